/*
 * Draws a flat toggle by itself and follows the pointer in m_hot. Enter, leave, move and focus
 * events all go through setHot, which asks for a repaint only on a change, and paintEvent then
 * takes its colours from the down, checked and hot states through ButtonLook.
 */
#include "windows/controls/CButtonBottom.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include "windows/controls/ButtonLook.h"

CButtonBottom::CButtonBottom(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    setFlat(true);
    // Without tracking, move events would arrive only while a mouse button is held.
    setMouseTracking(true);
}

bool CButtonBottom::hot() const
{
    return m_hot;
}

QColor CButtonBottom::faceColor() const
{
    return ButtonLook::bottomColours(isDown(), isCheckable() && isChecked(), m_hot).face;
}

QColor CButtonBottom::textColor() const
{
    return ButtonLook::bottomColours(isDown(), isCheckable() && isChecked(), m_hot).text;
}

void CButtonBottom::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
    // The scaled 8 is the corner's diameter, so the radius is 4 at 96 per inch and 6 at 144.
    const qreal corner = ButtonLook::scaled(8, dpi) / 2.0;
    QPainterPath face;
    face.addRoundedRect(QRectF(rect()), corner, corner);
    p.setClipPath(face);
    p.fillPath(face, faceColor());
    if (!icon().isNull()) {
        const QSize size = iconSize();
        const QRect box = text().isEmpty() ? QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, size, rect())
                                           : QRect(QPoint(4, (height() - size.height()) / 2), size);
        icon().paint(&p, box);
    }
    p.setPen(textColor());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    // The outline runs along the clip's edge and would be partly cut off if the clip stayed.
    p.setClipping(false);
    p.setPen(QPen(ButtonLook::outline(), ButtonLook::outlineWidth(dpi)));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect().adjusted(0, 0, -1, -1)), corner, corner);
}

void CButtonBottom::mouseMoveEvent(QMouseEvent* event)
{
    // While a button is held, moves outside the widget still arrive here, so the position has to
    // be tested.
    setHot(rect().contains(event->position().toPoint()));
    QPushButton::mouseMoveEvent(event);
}

void CButtonBottom::enterEvent(QEnterEvent* event)
{
    setHot(true);
    QPushButton::enterEvent(event);
}

void CButtonBottom::leaveEvent(QEvent* event)
{
    setHot(false);
    QPushButton::leaveEvent(event);
}

void CButtonBottom::focusOutEvent(QFocusEvent* event)
{
    QPushButton::focusOutEvent(event);
    // The highlight goes even if the pointer is still over the button; the next move brings it
    // back.
    setHot(false);
    repaint();
}

void CButtonBottom::setHot(bool hot)
{
    if (hot != m_hot) {
        m_hot = hot;
        update();
    }
}
