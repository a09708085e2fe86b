/*
 * Paints a button's face in layers: the window colour everywhere, light blue in a rounded shape
 * one pixel in, then the bevel or classic frame clipped to a shape two pixels in, which leaves a
 * thin blue rim. The clip is still set when draw returns, so a caller has to lift it before
 * painting further out. Text is left to the caller, and drawFocus is a separate step to run on
 * top.
 */
#include "windows/controls/ButtonFace.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <qdrawutil.h>

#include "windows/controls/ButtonLook.h"
#include "windows/controls/ThemeBinding.h"

namespace {

QPainterPath rounded(const QRect& r)
{
    QPainterPath path;
    // Corner ellipses of 20 x 20 pixels.
    path.addRoundedRect(QRectF(r), 10, 10);
    return path;
}

} // namespace

void ButtonFace::draw(QPainter& p, const QAbstractButton* button, bool hot)
{
    const QRect all = button->rect();
    p.fillRect(all, button->palette().window());
    const int w = all.width();
    const int h = all.height();
    const QPainterPath outer = rounded(QRect(1, 1, w - 2, h - 2));
    p.setClipPath(outer);
    p.fillPath(outer, ButtonLook::background());
    p.setClipPath(rounded(QRect(2, 2, w - 4, h - 4)), Qt::IntersectClip);

    const bool pressed = button->isDown();
    if (ThemeBinding::IsThemeActiveAndAppThemed()) {
        QStyleOptionButton option;
        option.initFrom(button);
        // initFrom takes the hover state from the widget itself; it is cleared so that the hot
        // argument alone decides.
        option.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_Raised);
        switch (ButtonLook::pushState(pressed, hot)) {
        case 3:
            option.state |= QStyle::State_Sunken;
            break;
        case 2:
            option.state |= QStyle::State_MouseOver | QStyle::State_Raised;
            break;
        default:
            option.state |= QStyle::State_Raised;
            break;
        }
        option.rect = all;
        // The bevel element has no label, so the style does not draw the button's text a second
        // time.
        button->style()->drawControl(QStyle::CE_PushButtonBevel, &option, &p, button);
    } else {
        qDrawWinButton(&p, all, button->palette(), pressed, &button->palette().button());
    }
}

void ButtonFace::drawFocus(QPainter& p, const QAbstractButton* button, int inset)
{
    if (!button->hasFocus()) {
        return;
    }
    QStyleOptionFocusRect focus;
    focus.initFrom(button);
    // With an inset of 3, a 60 x 40 button gets a 54 x 34 frame.
    focus.rect = button->rect().adjusted(inset, inset, -inset, -inset);
    focus.backgroundColor = button->palette().button().color();
    button->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, button);
}
