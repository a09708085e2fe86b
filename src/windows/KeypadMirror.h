#pragma once

#include <QString>

// What the call windows show on the keypad page: the state of the conversation's current call
// (hold, transfer, recording), the number box in single call mode, the call buttons and the levels.
// The keypad page answers; the windows reach it only through this.
class KeypadMirror
{
public:
    virtual ~KeypadMirror() = default;

    // The number box shows the text (unless it already holds its start); the call buttons follow.
    virtual void SetNumber(const QString& text, int callCount) = 0;
    // callCount -1: the conversation window counts its calls.
    virtual void UpdateCallButtons(bool hasText, int callCount) = 0;
    // The "C" key: the number box emptied.
    virtual void clearNumber() = 0;
    // The number box's text stays, unselected.
    virtual void clearNumberSelection() = 0;
    // Hold (1057) enabled while the current call can be held, ticked while it is held.
    virtual void setHoldState(bool enabled, bool held) = 0;
    // "Call Transfer" (1135) and the conference button (1011).
    virtual void setTransferEnabled(bool enabled) = 0;
    // The record toggle (1005): enabled while calls exist, ticked while the current call records.
    virtual void setRecordingEnabled(bool enabled) = 0;
    virtual void setRecordingChecked(bool checked) = 0;
    // The speaker and microphone sliders applied again to the calls.
    virtual void applyLevels() = 0;
    // TIMER_LEVELS: the live level display while a call's media runs.
    virtual void startLevelsTimer() = 0;
};
