#pragma once

#include <QRect>
#include <QSize>

// Where the main window and the conversation window go at start-up, from the saved values and
// the screen. Saved values are outside input (a hand-edited or copied file): whatever they are,
// the windows land inside the clamping area.
struct WindowPlacementInput
{
    QRect area; // the primary work area, or the whole virtual screen with multiMonitor
    QRect primaryWork; // the primary work area
    QSize current; // the window's size before placing
    int mainX = 0;
    int mainY = 0;
    int mainW = 0;
    int mainH = 0;
    int shortcutPanelWidth = 0;
    int messagesX = 0;
    int messagesY = 0;
    int messagesW = 0;
    int messagesH = 0;
};

struct WindowPlacement
{
    QRect main;
    QRect messages;
    // The conversation window had no saved place: these are to be written to the settings.
    bool messagesPositionChosen = false;
};

namespace WindowPlacementRules {
constexpr int DefaultMessagesWidth = 550;
WindowPlacement place(const WindowPlacementInput& in);
// value within [low, high]; a window wider than the area starts at its low edge.
int clampStart(int value, int low, int high);
} // namespace WindowPlacementRules
