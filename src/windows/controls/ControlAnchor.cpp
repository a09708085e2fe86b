/*
 * Turns a dialog's change of size into a child's new rectangle, always computed from the stored
 * one, which placed leaves untouched.
 */
#include "windows/controls/ControlAnchor.h"

ControlAnchor ControlAnchor::fromPercent(QWidget* window, int moveX, int moveY, int sizeX, int sizeY, const QRect& rect)
{
    ControlAnchor anchor;
    anchor.window = window;
    anchor.moveX = moveX / 100.0;
    anchor.moveY = moveY / 100.0;
    anchor.sizeX = sizeX / 100.0;
    anchor.sizeY = sizeY / 100.0;
    anchor.rect = rect;
    return anchor;
}

QRect ControlAnchor::placed(int dx, int dy) const
{
    // QRect's right() is one short of the edge: work on the edges themselves.
    int left = rect.x();
    int top = rect.y();
    int right = rect.x() + rect.width();
    int bottom = rect.y() + rect.height();
    // Truncation is towards zero: with moveX 0.5, a dx of 101 gives 50 and -101 gives -50.
    const int shiftX = static_cast<int>(dx * moveX);
    const int shiftY = static_cast<int>(dy * moveY);
    left += shiftX;
    right += shiftX;
    top += shiftY;
    bottom += shiftY;
    right += static_cast<int>(dx * sizeX);
    bottom += static_cast<int>(dy * sizeY);
    // A dialog made much smaller can push the edges past each other; the size then stops at 0.
    return QRect(left, top, qMax(0, right - left), qMax(0, bottom - top));
}

bool ControlAnchor::resizes() const
{
    return sizeX != 0 || sizeY != 0;
}
