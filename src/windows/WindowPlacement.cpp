#include "windows/WindowPlacement.h"

#include <QtGlobal>

int WindowPlacementRules::clampStart(int value, int low, int high)
{
    if (high < low) {
        return low;
    }
    return qBound(low, value, high);
}

namespace {

QRect clampInto(const QRect& area, int x, int y, int width, int height)
{
    // A size larger than the area is cut to it; the window keeps its left and top edge visible.
    const int w = qBound(1, width, qMax(1, area.width()));
    const int h = qBound(1, height, qMax(1, area.height()));
    const int right = area.x() + area.width();
    const int bottom = area.y() + area.height();
    return {WindowPlacementRules::clampStart(x, area.x(), right - w),
            WindowPlacementRules::clampStart(y, area.y(), bottom - h),
            w,
            h};
}

} // namespace

WindowPlacement WindowPlacementRules::place(const WindowPlacementInput& in)
{
    WindowPlacement out;
    const int width = in.mainW > 0 ? in.mainW : in.current.width();
    const int height = in.mainH > 0 ? in.mainH : in.current.height();
    if (in.mainX != 0 || in.mainY != 0) {
        out.main = clampInto(in.area, in.mainX, in.mainY, width, height);
    } else {
        // First start: the bottom right of the primary work area, left of the shortcut panel.
        const QRect& work = in.primaryWork;
        out.main = clampInto(work,
                             work.x() + work.width() - in.shortcutPanelWidth - width,
                             work.y() + work.height() - height,
                             width,
                             height);
    }
    const int mw = in.messagesW > 0 ? in.messagesW : DefaultMessagesWidth;
    const int mh = in.messagesH > 0 ? in.messagesH : out.main.height();
    int mx = in.messagesX;
    int my = in.messagesY;
    if (mx == 0 && my == 0) {
        mx = out.main.x() - mw;
        my = out.main.y();
        out.messagesPositionChosen = true;
    }
    out.messages = clampInto(in.area, mx, my, mw, mh);
    return out;
}
