/*
 * Works out the extra window size for the shortcuts: width at the side, height at the bottom,
 * scaled from 96 dpi.
 */
#include "windows/ShortcutPanel.h"

#include "windows/controls/DialogUnits.h"

QSize ShortcutPanel::extra(bool enabled, bool bottom, int count, int dpi)
{
    if (!enabled) {
        return QSize(0, 0);
    }
    const auto scaled = [dpi](int pixels) { return DialogUnits::mulDiv(pixels, dpi, 96); };
    if (!bottom) {
        return QSize(scaled(count <= 12 ? 140 : 200), 0);
    }
    if (count < 1) {
        return QSize(0, 0);
    }
    // Above 4 they stand in pairs, rounded up: 5 give 3 rows, 85 pixels at 96 dpi.
    const int rows = count <= 4 ? count : (count + 1) / 2;
    return QSize(0, scaled(25 * rows + 10));
}
