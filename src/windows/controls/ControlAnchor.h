#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

// One anchored child of a resizable dialog: the fractions of the dialog's growth by which it
// moves and grows, and its rectangle when it was anchored. Placing always starts from that
// rectangle, so repeated resizing gathers no rounding.
struct ControlAnchor
{
    QPointer<QWidget> window; // not owned; a window gone before its dialog is skipped
    double moveX = 0;
    double moveY = 0;
    double sizeX = 0;
    double sizeY = 0;
    QRect rect;

    // From percentages (0 to 100).
    static ControlAnchor fromPercent(QWidget* window, int moveX, int moveY, int sizeX, int sizeY, const QRect& rect);

    // The rectangle for a client area that changed by dx, dy since the dialog started (negative
    // when smaller); each product is truncated.
    QRect placed(int dx, int dy) const;
    // Only moved: the content can be kept.
    bool resizes() const;
};
