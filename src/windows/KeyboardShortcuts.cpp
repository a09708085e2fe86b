/*
 * Maps keys and media commands to decisions, using only the state passed in, so the same input
 * gives the same answer. decide handles key presses first, then the release of Alt, the one
 * release that does anything; decideMedia is independent of it.
 */
#include "windows/KeyboardShortcuts.h"

#include <Qt>

#include "windows/CommandIds.h"

namespace {

int commandOf(int key)
{
    // Zero stands for no command, and decide then leaves the key to the window.
    switch (key) {
    case Qt::Key_M:
        return CMD_ACCOUNT_EDIT;
    case Qt::Key_L:
        return CMD_ACCOUNT_LOCAL_EDIT;
    case Qt::Key_P:
        return CMD_SETTINGS;
    case Qt::Key_S:
        return CMD_SHORTCUTS;
    case Qt::Key_Q:
        return CMD_EXIT;
    case Qt::Key_I:
    case Qt::Key_QuoteLeft:
        return CMD_MIC_MUTE;
    case Qt::Key_O:
        return CMD_SPEAKER_MUTE;
    case Qt::Key_W:
        return CMD_WEBSITE;
    default:
        return 0;
    }
}

} // namespace

KeyboardShortcuts::Decision KeyboardShortcuts::decide(const Key& k)
{
    Decision d;
    // Alt alone is no key down; its release is handled below.
    if (k.press && k.key != Qt::Key_Alt) {
        // With Ctrl held, F2, F4 and Escape are not tried, so Ctrl+F4 passes through. Ctrl+Alt
        // combinations run no menu command.
        if (k.ctrl && !k.alt) {
            // Shift+Tab arrives as Backtab.
            if ((k.key == Qt::Key_Tab || k.key == Qt::Key_Backtab) && k.mainOrPage) {
                d.action = k.shift || k.key == Qt::Key_Backtab ? Action::PreviousTab : Action::NextTab;
                d.handled = true;
            } else if (const int command = commandOf(k.key); command != 0) {
                d.action = Action::PostCommand;
                d.command = command;
                d.handled = true;
            }
        } else if (k.key == Qt::Key_F2) {
            d.action = Action::AnswerRingingCall;
            d.handled = true;
        } else if (k.key == Qt::Key_F4) {
            d.action = Action::HangupAll;
            d.handled = true;
        } else if (k.key == Qt::Key_Escape && k.mainOrPage && k.menuHasFocus) {
            d.action = Action::FocusCurrentTab;
            d.handled = true;
        }
        if (d.handled) {
            return d;
        }
        // F10 goes to the menu button and, pressed again, back to the current tab.
        if (k.key == Qt::Key_F10 && k.mainOrPage && !k.ctrl) {
            d.action = k.menuHasFocus ? Action::FocusCurrentTab : Action::FocusMenu;
            d.handled = true;
        }
        return d;
    }
    // Alt acts on release, since at its press it may still become part of a combination. With the
    // menu focused nothing is done, yet the key is swallowed.
    if (!k.press && k.key == Qt::Key_Alt && k.mainOrPage && !k.ctrl) {
        d.action = k.menuHasFocus ? Action::None : Action::FocusMenu;
        d.handled = true;
    }
    return d;
}

KeyboardShortcuts::MediaAction KeyboardShortcuts::decideMedia(int command, const MediaState& state)
{
    // A ringing window comes before the current call for stop and play: play answers it, or does
    // nothing if it is answered already. Without one, play calls from the keypad if its button is
    // enabled, else toggles hold. Pause toggles hold whatever is ringing.
    switch (command) {
    case MediaStop:
        return state.ringingWindow ? MediaAction::DeclineRinging : MediaAction::EndCall;
    case MediaPlayPause:
    case MediaPlay:
        if (state.ringingWindow) {
            return state.ringingAnswered ? MediaAction::None : MediaAction::AnswerRinging;
        }
        return state.callButtonEnabled ? MediaAction::CallFromBox : MediaAction::ToggleHold;
    case MediaPause:
        return MediaAction::ToggleHold;
    default:
        return MediaAction::None;
    }
}
