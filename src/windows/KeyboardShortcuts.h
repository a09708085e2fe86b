#pragma once

// The keys every window of the program shares (tabs, menu commands, answer and hang-up, the way to
// the "Menu" button), and the media keys of the main window, as decisions without widgets.
class KeyboardShortcuts
{
public:
    enum class Action
    {
        None,
        NextTab,
        PreviousTab,
        PostCommand,
        AnswerRingingCall,
        HangupAll,
        FocusCurrentTab,
        FocusMenu,
    };

    struct Key
    {
        bool press = true; // key down; false: key up
        int key = 0; // Qt::Key
        bool ctrl = false;
        bool alt = false;
        bool shift = false;
        bool mainOrPage = false; // the main window or one of its pages, not another window
        bool menuHasFocus = false; // the main window's "Menu" button has the keyboard focus
    };

    struct Decision
    {
        Action action = Action::None;
        int command = 0; // for PostCommand
        bool handled = false; // the key goes no further
    };

    static Decision decide(const Key& key);

    // Media commands as the desktop's player interface delivers them.
    enum MediaCommand
    {
        MediaStop = 13,
        MediaPlayPause = 14,
        MediaPlay = 46,
        MediaPause = 47,
    };

    enum class MediaAction
    {
        None,
        DeclineRinging, // the oldest ringing window declines its call
        AnswerRinging, // the oldest ringing window's call is answered
        EndCall, // the current call ends
        CallFromBox, // the keypad calls the number in its box
        ToggleHold, // the current call is held or resumed
    };

    struct MediaState
    {
        bool ringingWindow = false; // a ringing window is open
        bool ringingAnswered = false; // the oldest one's call is answered already
        bool callButtonEnabled = false; // the keypad's Call button is visible and enabled
    };

    static MediaAction decideMedia(int command, const MediaState& state);
};
