/*
 * Computes a level slider's rectangles without painting or keeping state. Callers thicken the
 * style's groove and thumb first, then derive the channel and the thin thumb; bar maps both ends
 * of the selection through pixel.
 */
#include "windows/controls/LevelBar.h"

#include "windows/controls/ButtonLook.h"

std::optional<int> LevelBar::pixel(int value, int min, int max, int start, int length)
{
    if (max <= min) {
        return std::nullopt;
    }
    // 64 bits keep the span and the product from overflowing. For 50 in 0 to 100 over 25 pixels,
    // (25 x 50 x 2 + 100) / 200 = 13. The maximum gives start + length, one past the last pixel.
    const qint64 span = qint64(max) - min;
    const qint64 offset = qint64(qBound(min, value, max)) - min;
    // length x offset / span, rounded half up.
    const qint64 scaled = (qint64(length) * offset * 2 + span) / (span * 2);
    return start + int(scaled);
}

QRect LevelBar::thumb(const QRect& styleThumb, bool vertical, int dpi)
{
    const int three = ButtonLook::scaled(3, dpi);
    const int six = ButtonLook::scaled(6, dpi);
    const int dx = vertical ? six : three;
    const int dy = vertical ? three : six;
    return styleThumb.adjusted(dx, dy, -dx, -dy);
}

QRect LevelBar::thickened(const QRect& styleRect, const QRect& bounds, bool vertical, int across, int dpi)
{
    const QRect r = styleRect.normalized();
    const int want = ButtonLook::scaled(across, dpi);
    if (vertical) {
        const int width = qMin(qMax(r.width(), want), bounds.width());
        // The width is first held to the bounds, so the limits here stay in order. Bounds of 0 to
        // 29 and a width of 21 allow a left edge up to 9.
        const int left = qBound(bounds.left(), r.center().x() - width / 2, bounds.right() + 1 - width);
        return QRect(left, r.top(), width, r.height());
    }
    const int height = qMin(qMax(r.height(), want), bounds.height());
    const int top = qBound(bounds.top(), r.center().y() - height / 2, bounds.bottom() + 1 - height);
    return QRect(r.left(), top, r.width(), height);
}

QRect LevelBar::channel(const QRect& groove)
{
    return groove.normalized().adjusted(2, 2, -2, -2);
}

QRect LevelBar::bar(const QRect& channel, bool vertical, int min, int max, int selStart, int selEnd)
{
    // A groove of 4 pixels or less in either direction leaves no channel.
    if (!channel.isValid()) {
        return QRect();
    }
    const int start = vertical ? channel.top() : channel.left();
    const int length = vertical ? channel.height() : channel.width();
    // The ends may come in either order. The larger one is exclusive, so the difference is the
    // bar's length.
    const std::optional<int> from = pixel(qMin(selStart, selEnd), min, max, start, length);
    const std::optional<int> to = pixel(qMax(selStart, selEnd), min, max, start, length);
    if (!from || !to || *to <= *from) {
        return QRect();
    }
    if (vertical) {
        return QRect(channel.left(), *from, channel.width(), *to - *from);
    }
    return QRect(*from, channel.top(), *to - *from, channel.height());
}

bool LevelBar::full(bool vertical, int selStart, int selEnd, int position)
{
    // A vertical level is full when its start reaches the top, whatever the position; a horizontal
    // one when its end reaches the position, as 70 does for 60.
    return vertical ? selStart <= 0 : selEnd >= position;
}
