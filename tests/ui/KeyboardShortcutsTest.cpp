/*
 * Checks the keyboard handling on two levels. The tables call the pure decision functions with a
 * described key or media command and compare the answer, without any widget. The Filter tests then
 * send real key events to line edits in three windows and read from a recording object what the
 * keyboard filter asked for. The recorder also reports whether the menu has the focus, so its
 * answer to one key influences the decision on the next.
 */
#include "windows/KeyboardShortcuts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "OffscreenApplication.h"
#include "support/NamedCase.h"
#include "windows/CommandIds.h"
#include "windows/KeyboardFilter.h"

namespace {

using Action = KeyboardShortcuts::Action;
using Key = KeyboardShortcuts::Key;

// One key with the decision expected for it. The command is 0 in the rows whose action is not
// PostCommand.
struct KeyCase
{
    const char* name;
    Key key;
    Action action;
    int command;
    // Independent of the action: releasing Alt while the menu has the focus does nothing, yet it
    // counts as handled and is kept from the control.
    bool handled;
};

VELMARODIN_NAMED_CASE_PRINTER(KeyCase);

class KeyTable : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(KeyTable, Decides)
{
    const KeyboardShortcuts::Decision d = KeyboardShortcuts::decide(GetParam().key);
    EXPECT_EQ(d.action, GetParam().action);
    EXPECT_EQ(d.command, GetParam().command);
    EXPECT_EQ(d.handled, GetParam().handled);
}

// press, key, ctrl, alt, shift, main or page, menu has focus
constexpr Key
down(int key, bool ctrl = false, bool alt = false, bool shift = false, bool main = true, bool menu = false)
{
    // Fills the fields by position, so the order must match that of Key. The first field is true
    // for a press; the rows for a release build their Key directly.
    return Key{true, key, ctrl, alt, shift, main, menu};
}

// Some rules show only when rows are compared. Ctrl with Shift and Tab arrives from Qt as
// Key_Backtab, not as Key_Tab. Adding Alt to Ctrl+P turns the letter shortcut off, while F2 is the
// reverse: Ctrl alone blocks it and Ctrl with Alt lets it through. Ctrl+P and F2 work in another
// window too, but tab switching and F10 need the main window.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    KeyTable,
    ::testing::Values(
        KeyCase{"CtrlTab", down(Qt::Key_Tab, true), Action::NextTab, 0, true},
        KeyCase{"CtrlShiftTab", down(Qt::Key_Backtab, true, false, true), Action::PreviousTab, 0, true},
        KeyCase{"CtrlTabInAnotherWindow", down(Qt::Key_Tab, true, false, false, false), Action::None, 0, false},
        KeyCase{"CtrlM", down(Qt::Key_M, true), Action::PostCommand, CMD_ACCOUNT_EDIT, true},
        KeyCase{"CtrlL", down(Qt::Key_L, true), Action::PostCommand, CMD_ACCOUNT_LOCAL_EDIT, true},
        KeyCase{"CtrlP", down(Qt::Key_P, true), Action::PostCommand, CMD_SETTINGS, true},
        KeyCase{"CtrlPInAnotherWindow",
                down(Qt::Key_P, true, false, false, false),
                Action::PostCommand,
                CMD_SETTINGS,
                true},
        KeyCase{"CtrlS", down(Qt::Key_S, true), Action::PostCommand, CMD_SHORTCUTS, true},
        KeyCase{"CtrlQ", down(Qt::Key_Q, true), Action::PostCommand, CMD_EXIT, true},
        KeyCase{"CtrlI", down(Qt::Key_I, true), Action::PostCommand, CMD_MIC_MUTE, true},
        KeyCase{"CtrlGrave", down(Qt::Key_QuoteLeft, true), Action::PostCommand, CMD_MIC_MUTE, true},
        KeyCase{"CtrlO", down(Qt::Key_O, true), Action::PostCommand, CMD_SPEAKER_MUTE, true},
        KeyCase{"CtrlW", down(Qt::Key_W, true), Action::PostCommand, CMD_WEBSITE, true},
        KeyCase{"CtrlAltP", down(Qt::Key_P, true, true), Action::None, 0, false},
        KeyCase{"CtrlX", down(Qt::Key_X, true), Action::None, 0, false},
        KeyCase{"F2", down(Qt::Key_F2), Action::AnswerRingingCall, 0, true},
        KeyCase{"CtrlF2", down(Qt::Key_F2, true), Action::None, 0, false},
        KeyCase{"CtrlAltF2", down(Qt::Key_F2, true, true), Action::AnswerRingingCall, 0, true},
        KeyCase{"F4", down(Qt::Key_F4), Action::HangupAll, 0, true},
        KeyCase{"AltF4", down(Qt::Key_F4, false, true), Action::HangupAll, 0, true},
        KeyCase{"F2InAnotherWindow", down(Qt::Key_F2, false, false, false, false), Action::AnswerRingingCall, 0, true},
        KeyCase{
            "EscapeOnMenu", down(Qt::Key_Escape, false, false, false, true, true), Action::FocusCurrentTab, 0, true},
        KeyCase{"EscapeElsewhere", down(Qt::Key_Escape), Action::None, 0, false},
        KeyCase{"F10ToMenu", down(Qt::Key_F10), Action::FocusMenu, 0, true},
        KeyCase{"F10BackToPage", down(Qt::Key_F10, false, false, false, true, true), Action::FocusCurrentTab, 0, true},
        KeyCase{"CtrlF10", down(Qt::Key_F10, true), Action::None, 0, false},
        KeyCase{"F10InAnotherWindow", down(Qt::Key_F10, false, false, false, false), Action::None, 0, false},
        KeyCase{"AltPressIsNothing", down(Qt::Key_Alt, false, true), Action::None, 0, false},
        KeyCase{"AltRelease", Key{false, Qt::Key_Alt, false, false, false, true, false}, Action::FocusMenu, 0, true},
        KeyCase{"AltReleaseOnMenu", Key{false, Qt::Key_Alt, false, false, false, true, true}, Action::None, 0, true},
        KeyCase{"CtrlAltRelease", Key{false, Qt::Key_Alt, true, false, false, true, false}, Action::None, 0, false},
        KeyCase{"Enter", down(Qt::Key_Return), Action::None, 0, false},
        KeyCase{"ReleaseOfF2", Key{false, Qt::Key_F2, false, false, false, true, false}, Action::None, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

using Media = KeyboardShortcuts::MediaAction;

struct MediaCase
{
    const char* name;
    int command;
    // Three flags given by position. The rows depend on their order, so a new flag in the middle
    // would silently change their meaning.
    KeyboardShortcuts::MediaState state;
    Media action;
};

VELMARODIN_NAMED_CASE_PRINTER(MediaCase);

class MediaTable : public ::testing::TestWithParam<MediaCase>
{
};

TEST_P(MediaTable, Decides)
{
    EXPECT_EQ(KeyboardShortcuts::decideMedia(GetParam().command, GetParam().state), GetParam().action);
}

// For play, the first flag with the second unset answers the call, even when the third is set as
// well. With the first and second both set nothing happens. With neither, the third decides
// between calling from the box and toggling hold. Stop looks at the first flag to choose between
// declining and ending, and pause toggles hold even when the first flag is set.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    MediaTable,
    ::testing::Values(
        MediaCase{"StopRinging", KeyboardShortcuts::MediaStop, {true, false, true}, Media::DeclineRinging},
        MediaCase{"StopInCall", KeyboardShortcuts::MediaStop, {false, false, true}, Media::EndCall},
        MediaCase{"PlayRinging", KeyboardShortcuts::MediaPlay, {true, false, false}, Media::AnswerRinging},
        MediaCase{"PlayPauseRinging", KeyboardShortcuts::MediaPlayPause, {true, false, true}, Media::AnswerRinging},
        MediaCase{"PlayAnsweredAlready", KeyboardShortcuts::MediaPlay, {true, true, true}, Media::None},
        MediaCase{
            "PlayWithNumberInTheBox", KeyboardShortcuts::MediaPlayPause, {false, false, true}, Media::CallFromBox},
        MediaCase{"PlayWithEmptyBoxHolds", KeyboardShortcuts::MediaPlay, {false, false, false}, Media::ToggleHold},
        MediaCase{"PauseHolds", KeyboardShortcuts::MediaPause, {true, false, true}, Media::ToggleHold},
        MediaCase{"OtherCommand", 12, {true, false, true}, Media::None}),
    [](const auto& info) { return std::string(info.param.name); });

// Keeps what the keys asked for; the menu's focus follows the focus actions.
class RecordingActions : public KeyActions
{
public:
    // Kept in the order of the calls, so that a test can compare a whole sequence at once.
    QStringList actions;
    bool menuFocused = false;

    void selectTab(int index) override
    {
        // The index is recorded as it is passed in. The filter uses -1 to ask for the next tab and
        // -2 for the previous one.
        actions << QStringLiteral("tab:%1").arg(index);
    }
    void postCommand(int command) override
    {
        actions << QStringLiteral("command:%1").arg(command);
    }
    void answerRingingCall() override
    {
        actions << "answer";
    }
    void hangupAll() override
    {
        actions << "hangupAll";
    }
    void focusCurrentTab() override
    {
        actions << "page";
        // Without this change the following F10 or Escape would be decided as if the menu still
        // had the focus.
        menuFocused = false;
    }
    void focusMenu() override
    {
        actions << "menu";
        menuFocused = true;
    }
    bool menuHasFocus() override
    {
        // The filter asks this while it handles a key, which closes the loop between the recorded
        // actions and later decisions.
        return menuFocused;
    }
};

// A main window with a page and a conversation window, real widgets receiving real key events.
class Filter : public ::testing::Test
{
protected:
    // Each line edit belongs to its parent window and is deleted with it. The main window is known
    // to the filter from its constructor, the conversation is added here, and the third window is
    // left out on purpose.
    void SetUp() override
    {
        page = new QLineEdit(&mainWindow);
        other = new QLineEdit(&conversation);
        stranger = new QLineEdit(&unrelated);
        filter.watch(&conversation);
    }

    // The event as the window system delivers it: false when the filter consumed it.
    bool send(QWidget* to, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(type, key, modifiers);
        // Delivery is synchronous: when this returns, the filter has run and the actions are
        // recorded.
        QApplication::sendEvent(to, &event);
        return event.isAccepted();
    }

    // Must stay the first member. Members are initialised in the order of declaration, and the
    // widgets below cannot be created without an application.
    QApplication* app = offscreenApplication();
    QWidget mainWindow;
    QWidget conversation;
    QWidget unrelated;
    QLineEdit* page = nullptr;
    QLineEdit* other = nullptr;
    QLineEdit* stranger = nullptr;
    RecordingActions actions;
    // Declared after the window and the recorder that it refers to, so it is destroyed before
    // them.
    KeyboardFilter filter{&mainWindow, actions};
};

TEST_F(Filter, CtrlTabOnAPageSwitchesTabsButNotInTheConversation)
{
    send(page, QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier);
    send(page, QEvent::KeyPress, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    send(other, QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier);
    // Only the two keys sent to the main window's page leave an entry. The Ctrl+Tab in the
    // conversation adds nothing.
    EXPECT_EQ(actions.actions, QStringList({"tab:-1", "tab:-2"}));
}

TEST_F(Filter, CtrlPInTheConversationPostsSettings)
{
    send(other, QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier);
    // With Alt added it is no longer the shortcut, so a single command is expected from the two
    // presses.
    send(other, QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(actions.actions, QStringList({QStringLiteral("command:%1").arg(CMD_SETTINGS)}));
}

TEST_F(Filter, HandledKeysGoNoFurther)
{
    page->setText("12");
    send(page, QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
    send(page, QEvent::KeyPress, Qt::Key_F2);
    // An ordinary key reaches the control.
    send(page, QEvent::KeyPress, Qt::Key_3, Qt::NoModifier);
    // Of the three keys only F2 means something to the filter; Ctrl+Alt+P and the digit leave no
    // action.
    EXPECT_EQ(actions.actions, QStringList({"answer"}));
}

TEST_F(Filter, AltF4HangsUpAndTheWindowStays)
{
    // The window has to be visible first, or the check at the end would say nothing about Alt+F4.
    mainWindow.show();
    send(page, QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier);
    EXPECT_EQ(actions.actions, QStringList({"hangupAll"}));
    EXPECT_TRUE(mainWindow.isVisible());
}

TEST_F(Filter, AltReleaseGoesToTheMenuAndF10Back)
{
    // Pressing Alt does nothing and its release goes to the menu. The two F10 presses go to the
    // page and back to the menu, and the first Escape returns to the page. The second Escape finds
    // the menu without focus and records nothing, so six events give four actions. All are sent to
    // the page, so the decision rests on menuHasFocus and not on the receiver.
    send(page, QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    send(page, QEvent::KeyRelease, Qt::Key_Alt);
    send(page, QEvent::KeyPress, Qt::Key_F10);
    send(page, QEvent::KeyPress, Qt::Key_F10);
    send(page, QEvent::KeyPress, Qt::Key_Escape);
    send(page, QEvent::KeyPress, Qt::Key_Escape);
    EXPECT_EQ(actions.actions, QStringList({"menu", "page", "menu", "page"}));
}

TEST_F(Filter, WindowsItDoesNotWatchKeepTheirKeys)
{
    // Both keys work in a watched window other than the main one, so the empty list is due to the
    // missing watch.
    send(stranger, QEvent::KeyPress, Qt::Key_F2);
    send(stranger, QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(actions.actions.isEmpty());
}

} // namespace
