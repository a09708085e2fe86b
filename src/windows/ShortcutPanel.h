#pragma once

#include <QSize>

// The room the shortcut buttons add to the main window and its keypad page, in pixels at dpi:
// a column at the side, or rows at the bottom (two to a row from five buttons on).
struct ShortcutPanel
{
    static QSize extra(bool enabled, bool bottom, int count, int dpi);
};
