#pragma once

#include <QRect>
#include <optional>

// The geometry of a level slider's picture: the thin thumb, the channel and the level bar that
// spans the selection range. An empty range (max equal to min) has no position for any value,
// so it gives no bar.
class LevelBar
{
public:
    // value's pixel along a channel of length pixels starting at start; values outside the
    // range are held at its ends; none for an empty range.
    static std::optional<int> pixel(int value, int min, int max, int start, int length);

    // The style's thumb shrunk to a thin bar: a horizontal slider's loses 3 scaled pixels on the
    // left and right and 6 at the top and bottom; a vertical one's the other way round.
    static QRect thumb(const QRect& styleThumb, bool vertical, int dpi);
    // The style's thumb or groove made at least `across` scaled pixels thick across the slider
    // (centred where the style put it, kept inside bounds): some styles draw both hairline thin,
    // and the thin thumb and the level need room.
    static QRect thickened(const QRect& styleRect, const QRect& bounds, bool vertical, int across, int dpi);
    // The style's groove, normalised and shrunk by 2 pixels on every side.
    static QRect channel(const QRect& groove);
    // The selection across the channel's whole thickness; empty when there is nothing to draw.
    // Vertical sliders count from the top, as the selection is given.
    static QRect bar(const QRect& channel, bool vertical, int min, int max, int selStart, int selEnd);
    // The level reached the slider's setting: red.
    static bool full(bool vertical, int selStart, int selEnd, int position);
};
