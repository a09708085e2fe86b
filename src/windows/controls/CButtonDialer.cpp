/*
 * Paints a keypad key on the face that ButtonFace draws and adds the text, the focus frame and the
 * outline, in that order. ButtonLook decides by the key's text between a digit with letters beside
 * it and a single centred text. The pointer events feed m_hot through setHot, which repaints only
 * on a change.
 */
#include "windows/controls/CButtonDialer.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include "windows/controls/ButtonFace.h"
#include "windows/controls/ButtonLook.h"
#include "windows/controls/ThemeBinding.h"

CButtonDialer::CButtonDialer(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    setMouseTracking(true);
}

bool CButtonDialer::hot() const
{
    return m_hot;
}

int CButtonDialer::dpi() const
{
    // A value from setDpi wins over the device's; setting zero or less returns to the device's.
    if (m_dpi > 0) {
        return m_dpi;
    }
    const int device = logicalDpiY();
    return device > 0 ? device : 96;
}

void CButtonDialer::setDpi(int dpi)
{
    m_dpi = dpi;
    update();
}

void CButtonDialer::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ButtonFace::draw(p, this, m_hot);
    // ButtonFace::draw leaves its inner clip on the painter, which would cut into the outline
    // drawn below.
    p.setClipping(false);

    const int scale = dpi();
    QRect area = rect();
    // Without the theme a pressed key shows its text one pixel down and right.
    if (isDown() && !ThemeBinding::IsThemeActiveAndAppThemed()) {
        // The shift comes before the layout, so digit and letters move together, while the focus
        // frame and the outline stay in place.
        area.translate(1, 1);
    }
    const std::optional<QString> letters = ButtonLook::dialerLetters(text());
    if (!letters) {
        p.setPen(ButtonLook::keyText());
        p.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, text());
    } else {
        const ButtonLook::DialerText place = ButtonLook::dialerText(area, scale);
        p.setPen(palette().buttonText().color());
        p.drawText(place.digit, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
        // The digit is already drawn in the key's own font; the smaller copy is set on the painter
        // only, so the widget's font does not change.
        QFont small = font();
        small.setPixelSize(ButtonLook::letterFontPixels(scale));
        p.setFont(small);
        p.setPen(ButtonLook::keyText());
        p.drawText(place.letters, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, *letters);
    }

    ButtonFace::drawFocus(p, this, 3);
    p.setPen(QPen(ButtonLook::outline(), ButtonLook::outlineWidth(scale)));
    p.setBrush(Qt::NoBrush);
    // The corner radius is fixed at 10, like that of the face, so the two curves match at any
    // resolution.
    p.drawRoundedRect(QRectF(rect().adjusted(2, 2, -2, -2)), 10, 10);
}

void CButtonDialer::mouseMoveEvent(QMouseEvent* event)
{
    // A pressed key dragged off loses its highlight here, since moves keep coming while the button
    // is held.
    setHot(rect().contains(event->position().toPoint()));
    QPushButton::mouseMoveEvent(event);
}

void CButtonDialer::enterEvent(QEnterEvent* event)
{
    setHot(true);
    QPushButton::enterEvent(event);
}

void CButtonDialer::leaveEvent(QEvent* event)
{
    setHot(false);
    QPushButton::leaveEvent(event);
}

void CButtonDialer::setHot(bool hot)
{
    if (hot != m_hot) {
        m_hot = hot;
        update();
    }
}
