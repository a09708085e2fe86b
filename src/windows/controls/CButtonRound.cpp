/*
 * Draws a push button by itself and keeps one hover flag that picks the look of its face. The
 * enter, move and leave handlers feed the flag through setHot, and paintEvent draws the face, then
 * the icon or text, then the focus mark. The event override answers with the text when an icon has
 * taken its place.
 */
#include "windows/controls/CButtonRound.h"

#include <QEnterEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include "windows/controls/ButtonFace.h"
#include "windows/controls/ButtonLook.h"
#include "windows/controls/PlainText.h"

CButtonRound::CButtonRound(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    // Without tracking, moves arrive only while a mouse button is held.
    setMouseTracking(true);
}

bool CButtonRound::hot() const
{
    return m_hot;
}

void CButtonRound::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ButtonFace::draw(p, this, m_hot);
    // Drops any clip still set after the face, so that the content can use the whole widget.
    p.setClipping(false);
    QFont face = font();
    face.setPixelSize(ButtonLook::letterFontPixels(logicalDpiY() > 0 ? logicalDpiY() : 96));
    p.setFont(face);
    // A button with an icon shows the icon alone: its text would not fit beside it.
    if (!icon().isNull()) {
        const QRect box(QPoint(0, 0), iconSize());
        icon().paint(&p,
                     QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, box.size(), rect()),
                     Qt::AlignCenter,
                     isEnabled() ? QIcon::Normal : QIcon::Disabled);
    } else {
        p.setPen(ButtonLook::roundText());
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
    ButtonFace::drawFocus(p, this, 6);
}

void CButtonRound::mouseMoveEvent(QMouseEvent* event)
{
    // During a press, moves also arrive from outside the button; the test turns the hover off
    // there.
    setHot(rect().contains(event->position().toPoint()));
    QPushButton::mouseMoveEvent(event);
}

void CButtonRound::enterEvent(QEnterEvent* event)
{
    setHot(true);
    QPushButton::enterEvent(event);
}

void CButtonRound::leaveEvent(QEvent* event)
{
    setHot(false);
    QPushButton::leaveEvent(event);
}

bool CButtonRound::event(QEvent* event)
{
    // A tool tip set on the button wins: the base class shows it.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && !icon().isNull() && !text().isEmpty()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), PlainText::toolTip(text()), this);
        return true;
    }
    return QPushButton::event(event);
}

void CButtonRound::setHot(bool hot)
{
    if (hot != m_hot) {
        m_hot = hot;
        update();
    }
}
