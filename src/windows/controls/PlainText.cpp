#include "windows/controls/PlainText.h"

#include <QLabel>

namespace PlainText {

void setLabel(QLabel* label, const QString& text)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

QString toolTip(const QString& text)
{
    if (text.isEmpty()) {
        return text;
    }
    // Tool tips have no plain-text switch: escape, and mark the result as rich text so that the
    // escapes are read back as the characters they stand for.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace PlainText
