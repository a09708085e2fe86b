#include "windows/controls/CButtonEx.h"

CButtonEx::CButtonEx(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    setAttribute(Qt::WA_Hover, false);
}

void CButtonEx::setFaceColor(const QColor& colour)
{
    QPalette colours = palette();
    colours.setColor(QPalette::Button, colour);
    setPalette(colours);
    // Styles that draw a gradient ignore the button colour unless the face is filled.
    setAutoFillBackground(true);
}

void CButtonEx::setTextColor(const QColor& colour)
{
    QPalette colours = palette();
    colours.setColor(QPalette::ButtonText, colour);
    setPalette(colours);
}
