/*
 * Drives the Dialer page offscreen, partly with simulated key presses and clicks and partly by
 * direct calls, then compares what the page asked of its host, what its widgets show and what it
 * stored. The fixture owns a temporary INI file, a RecordingHost and a page that is built on first
 * use, so a case sets the global settings and the host's answers first and touches the page
 * afterwards. Two parameterised suites run tables of DTMF and call button cases over the same
 * fixture. The settings and shortcuts are process-wide, so the fixture copies them before each
 * case and puts them back after it.
 */
#include "pages/Dialer.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <ostream>

#include "foundation/AppSettings.h"
#include "foundation/LanguagePack.h"
#include "foundation/Shortcut.h"
#include "phonebook/DialedHistory.h"
#include "platform/ini/ProfileIni.h"
#include "support/NamedCase.h"
#include "ui/OffscreenApplication.h"
#include "ui/pages/RecordingHost.h"
#include "unit/phonebook/QtPrinters.h"
#include "windows/controls/CLevelsSliderCtrl.h"

namespace {

// Controls are found by object name, which is the control id written in decimal. The result is
// null when no child of type T has that name, and several cases rely on this to show that a button
// was not built.
template <typename T> T* item(QWidget& page, int id)
{
    return page.findChild<T*>(QString::number(id));
}

// A keypad page over a temporary INI file; the settings a case changes are restored afterwards.
class DialerPage : public ::testing::Test
{
protected:
    // The body runs after the member initialisers, so the members must not need the application.
    // The first widget is made later, in page().
    DialerPage()
    {
        offscreenApplication();
    }
    // The globals are put back here while the page still exists. The members go afterwards in
    // reverse order of declaration.
    ~DialerPage() override
    {
        appSettings = saved;
        shortcuts = savedShortcuts;
    }

    // Builds the page on the first call and returns the same one after that. Settings and INI
    // entries meant to be read while the page is built must be in place before this call. The page
    // is shown because a child's isVisible() stays false as long as its window is hidden.
    Dialer& page()
    {
        if (!m_page) {
            m_page = std::make_unique<Dialer>(host, ini);
            m_page->show();
        }
        return *m_page;
    }
    // The box is an editable combo box, so typed text lives in its inner line edit. The lookup is
    // not checked for null.
    QLineEdit* edit()
    {
        return item<QComboBox>(page(), Dialer::IDC_NUMBER)->lineEdit();
    }
    // Builds the page if there is none yet, and returns null for a button that the current
    // settings leave out.
    QPushButton* button(int id)
    {
        return item<QPushButton>(page(), id);
    }
    // Goes through press and release events, so the page reacts as it would to a user. The button
    // must exist.
    void click(int id)
    {
        QTest::mouseClick(button(id), Qt::LeftButton);
    }

    // Copied while the fixture is constructed, before the test body can change the globals.
    AppSettings saved{appSettings};
    QList<Shortcut> savedShortcuts{shortcuts};
    QTemporaryDir dir;
    ProfileIni ini{dir.filePath("velmarodin.ini")};
    RecordingHost host;
    // Declared last so that it is destroyed first, while the host and the INI file it was built on
    // are still alive.
    std::unique_ptr<Dialer> m_page;
};

TEST_F(DialerPage, KeysTypedIntoTheBoxAreDialledAndRemembered)
{
    page();
    edit()->setFocus();
    // The blanks leave no entry in the log. Each of the four digits is logged with call id -1,
    // because the host reports no current call.
    QTest::keyClicks(edit(), "  1001 ");
    EXPECT_TRUE(button(Dialer::IDC_CALL)->isEnabled());
    // Digits typed in the box play their local tones only (no call yet).
    EXPECT_EQ(host.log.filter("dtmf").join(u'|'), "dtmf 1 -1|dtmf 0 -1|dtmf 0 -1|dtmf 1 -1");
    // Drops the tone entries so that the next comparison sees the call alone.
    host.log.clear();
    click(Dialer::IDC_CALL);
    // The blank at the end comes from the host's log format, where an empty display name follows
    // the number.
    EXPECT_EQ(host.log, QStringList{"call 1001 "}); // trimmed, dial plan on, no name
    EXPECT_EQ(page().dialedHistory().entries(), QStringList{"1001"});
    EXPECT_TRUE(edit()->text().isEmpty());
    // The newest number is stored under key 0, and it is written as soon as the call succeeds.
    EXPECT_EQ(ini.readString("Dialed", "0", {}), "1001");
}

TEST_F(DialerPage, AFailedCallKeepsTheBoxAndTheHistory)
{
    // The host still logs the request but answers false, and the page must then keep the text for
    // another try.
    host.callResult = false;
    page();
    QTest::keyClicks(edit(), "1002");
    QTest::keyClick(edit(), Qt::Key_Return);
    // Typing has logged tones as well, so only the entries containing "call" are compared.
    EXPECT_EQ(host.log.filter("call"), QStringList{"call 1002 "});
    EXPECT_EQ(edit()->text(), "1002");
    EXPECT_TRUE(page().dialedHistory().entries().isEmpty());
}

TEST_F(DialerPage, TheEleventhNumberDropsTheOldestAndAnotherCaseReplacesAnEntry)
{
    // Key 0 gets user9 and key 9 gets user0, so user9 is the newest entry and user0 the oldest.
    // The entries must be written before page() builds the page, which loads them.
    for (int n = 0; n < 10; ++n) {
        ini.writeString("Dialed", QString::number(n), QStringLiteral("sip:user%1@Example.org").arg(9 - n));
    }
    page();
    auto* box = item<QComboBox>(page(), Dialer::IDC_NUMBER);
    ASSERT_EQ(box->count(), 10);
    QTest::keyClicks(edit(), "SIP:USER3@example.org");
    QTest::keyClick(edit(), Qt::Key_Return);
    // The typed address differs from the stored user3 only in case, so it takes that entry's place
    // at the top and the count stays at 10.
    ASSERT_EQ(box->count(), 10);
    EXPECT_EQ(box->itemText(0), "SIP:USER3@example.org");
    EXPECT_EQ(page().dialedHistory().entries().filter("user3", Qt::CaseInsensitive).size(), 1);
    QTest::keyClicks(edit(), "2000");
    QTest::keyClick(edit(), Qt::Key_Return);
    // This number matches no entry, so it would be the eleventh. The list stays at 10 by losing
    // its last entry, user0.
    ASSERT_EQ(box->count(), 10);
    EXPECT_EQ(box->itemText(0), "2000");
    EXPECT_FALSE(page().dialedHistory().entries().contains("sip:user0@Example.org")); // the oldest went
    // The file must follow the box down to the last entry, and no key 10 may be left behind.
    EXPECT_EQ(ini.readString("Dialed", "9", {}), box->itemText(9));
    EXPECT_TRUE(ini.readString("Dialed", "10", {}).isEmpty());
}

// One row of the DTMF table: the state of the call, the input, and the exact log and box text
// expected afterwards.
struct DtmfCase
{
    const char* name;
    // The call id the host reports; -1 stands for no conversation.
    int currentCall;
    bool sendShows; // a text was put into the box during a call
    const char* typed; // on the keypad (focus not in the box), or a whole string from outside
    // True hands the string to OnKey in one piece, false types it key by key on a focused keypad
    // button.
    bool fromOutside;
    // The whole log joined with "|". An empty string means that nothing at all was asked of the
    // host.
    const char* expectedLog;
    const char* expectedBox;
};

VELMARODIN_NAMED_CASE_PRINTER(DtmfCase);

class DialerDtmf : public DialerPage, public ::testing::WithParamInterface<DtmfCase>
{
};

TEST_P(DialerDtmf, FollowsTheRule)
{
    const DtmfCase& c = GetParam();
    host.currentCall = c.currentCall;
    page();
    if (c.sendShows) {
        // Text set during a call brings up the Send button. While it shows, keys only extend the
        // text, so 12 followed by 5 gives 125 and no tone is sent.
        page().SetNumberText(QStringLiteral("12"));
        ASSERT_TRUE(button(Dialer::IDC_SEND)->isVisible());
    }
    if (c.fromOutside) {
        page().OnKey(QString::fromUtf8(c.typed), false);
    } else {
        // With the focus on a keypad button the key does not go straight into the line edit; the
        // page handles it and writes the box itself.
        button(Dialer::IDC_KEY_0)->setFocus();
        QTest::keyClicks(button(Dialer::IDC_KEY_0), QString::fromUtf8(c.typed));
    }
    EXPECT_EQ(host.log.join(u'|'), QString::fromUtf8(c.expectedLog));
    EXPECT_EQ(edit()->text(), QString::fromUtf8(c.expectedBox));
}

// The question mark decides what happens to a string from outside. During call 2, "123?" puts 123
// into the box and sends nothing, while "1#9" goes to the call as one string and leaves the box
// empty. Without a call, "123?" changes neither the log nor the box.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    DialerDtmf,
    ::testing::Values(DtmfCase{"KeyDuringACallSendsIntoIt", 3, false, "5", false, "dtmf 5 3", "5"},
                      DtmfCase{"SendShowingOnlyEditsTheBox", 3, true, "5", false, "", "125"},
                      DtmfCase{"SlashSendsGrate", 3, false, "/", false, "dtmf # 3", "#"},
                      DtmfCase{"PlusIsNoDtmf", 3, false, "+", false, "", "+"},
                      DtmfCase{"NoConversationOnlyLocalTones", -1, false, "7", false, "dtmf 7 -1", "7"},
                      DtmfCase{"PromptDuringACallShowsTheDigits", 2, false, "123?", true, "", "123"},
                      DtmfCase{"PromptWithoutACallDoesNothing", -1, false, "123?", true, "", ""},
                      DtmfCase{"StringFromOutsideIsSent", 2, false, "1#9", true, "dtmf 1#9 2", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialerPage, SlashTypedInTheBoxSendsGrateAndTheBoxKeepsTheSlash)
{
    host.currentCall = 1;
    page();
    edit()->setFocus();
    QTest::keyClicks(edit(), "/");
    // Only the tone is translated here. The same key pressed on the keypad puts "#" into the box
    // instead, as the SlashSendsGrate row shows.
    EXPECT_EQ(host.log, QStringList{"dtmf # 1"});
    EXPECT_EQ(edit()->text(), "/");
}

TEST_F(DialerPage, SendSendsTheWholeBoxWithForceAndHidesItself)
{
    host.currentCall = 4;
    page();
    // The blanks are there to show trimming: the host gets 55 as a single string for call 4, not
    // digit by digit.
    page().SetNumberText(QStringLiteral(" 55 "));
    ASSERT_TRUE(button(Dialer::IDC_SEND)->isVisible());
    click(Dialer::IDC_SEND);
    EXPECT_EQ(host.log, QStringList{"dtmf 55 4"});
    EXPECT_FALSE(button(Dialer::IDC_SEND)->isVisible());
    EXPECT_TRUE(edit()->text().isEmpty());
}

// One row of the button table: settings, number of calls and box text on the input side, then the
// expected state of the buttons.
struct ButtonsCase
{
    const char* name;
    bool singleMode;
    int calls;
    // True types 42 into the box, false leaves it empty.
    bool text;
    bool disableVideo;
    bool disableMessaging;
    // Call, video and message share callShown, and End, Hold and Transfer share endShown. A true
    // backspace means that Delete is visible and Redial hidden; false means the reverse.
    bool callShown, endShown, callEnabled, videoEnabled, messageEnabled, backspace;
};

VELMARODIN_NAMED_CASE_PRINTER(ButtonsCase);

class DialerButtons : public DialerPage, public ::testing::WithParamInterface<ButtonsCase>
{
};

TEST_P(DialerButtons, Matrix)
{
    const ButtonsCase& c = GetParam();
    // The settings and the call count are set before the page is built, so they hold from its
    // first update on.
    appSettings.singleMode = c.singleMode;
    appSettings.disableVideo = c.disableVideo;
    appSettings.disableMessaging = c.disableMessaging;
    host.calls = c.calls;
    page();
    if (c.text) {
        QTest::keyClicks(edit(), "42");
    }
    // Rows without text type nothing, so the update is requested explicitly for all rows.
    page().UpdateCallButtons(false, -1);
    EXPECT_EQ(button(Dialer::IDC_CALL)->isVisible(), c.callShown);
    EXPECT_EQ(button(Dialer::IDC_VIDEO_CALL)->isVisible(), c.callShown);
    EXPECT_EQ(button(Dialer::IDC_MESSAGE)->isVisible(), c.callShown);
    EXPECT_EQ(button(Dialer::IDC_END)->isVisible(), c.endShown);
    EXPECT_EQ(button(Dialer::IDC_HOLD)->isVisible(), c.endShown);
    EXPECT_EQ(button(Dialer::IDC_TRANSFER)->isVisible(), c.endShown);
    // Enabled and visible are separate states. In SingleInCallEmpty the call button is hidden
    // behind End and is still expected to be enabled, although the box is empty.
    EXPECT_EQ(button(Dialer::IDC_CALL)->isEnabled(), c.callEnabled);
    EXPECT_EQ(button(Dialer::IDC_VIDEO_CALL)->isEnabled(), c.videoEnabled);
    EXPECT_EQ(button(Dialer::IDC_MESSAGE)->isEnabled(), c.messageEnabled);
    EXPECT_EQ(button(Dialer::IDC_DELETE)->isVisible(), c.backspace);
    EXPECT_EQ(button(Dialer::IDC_REDIAL)->isVisible(), !c.backspace);
    if (c.endShown) {
        // focusWidget() names the child that last asked for the focus within the page, so this
        // check does not need an active window.
        EXPECT_EQ(page().focusWidget(), button(Dialer::IDC_END));
    }
}

// Two calls outside single mode give the same result as IdleEmpty. In SingleInCallVideoOff both
// video and messaging are disabled, so of the three call buttons only the hidden Call stays
// enabled.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    DialerButtons,
    ::testing::Values(
        ButtonsCase{"IdleEmpty", false, 0, false, false, false, true, false, false, false, false, false},
        ButtonsCase{"IdleText", false, 0, true, false, false, true, false, true, true, true, true},
        ButtonsCase{"CallsNeverShowEndOutsideSingleMode",
                    false,
                    2,
                    false,
                    false,
                    false,
                    true,
                    false,
                    false,
                    false,
                    false,
                    false},
        ButtonsCase{"VideoOff", false, 0, true, true, false, true, false, true, false, true, true},
        ButtonsCase{"MessagingOff", false, 0, true, false, true, true, false, true, true, false, true},
        ButtonsCase{"SingleIdleEmpty", true, 0, false, false, false, true, false, false, false, false, false},
        ButtonsCase{"SingleIdleText", true, 0, true, false, false, true, false, true, true, true, true},
        ButtonsCase{"SingleInCallEmpty", true, 1, false, false, false, false, true, true, true, true, true},
        ButtonsCase{"SingleInCallVideoOff", true, 1, true, true, true, false, true, true, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialerPage, SingleModeSwitchesBackWhenTheLastCallEnds)
{
    appSettings.singleMode = true;
    host.calls = 1;
    // The page asks the host for the number of calls during this update, so a changed count shows
    // only after another update.
    page().UpdateCallButtons(false, -1);
    ASSERT_TRUE(button(Dialer::IDC_END)->isVisible());
    // The key goes to the page itself. While End is showing, Return hangs up all calls instead of
    // dialling.
    QTest::keyClick(&page(), Qt::Key_Return);
    EXPECT_EQ(host.log, QStringList{"hangup all"});
    host.calls = 0;
    page().UpdateCallButtons(false, -1);
    EXPECT_FALSE(button(Dialer::IDC_END)->isVisible());
    EXPECT_TRUE(button(Dialer::IDC_CALL)->isVisible());
    // Call is back but disabled, because the box is empty.
    EXPECT_FALSE(button(Dialer::IDC_CALL)->isEnabled());
}

TEST_F(DialerPage, MuteSurvivesKeysAndMovingTheSliderUnmutes)
{
    appSettings.volumeOutput = 60;
    appSettings.volumeInput = 70;
    host.currentCall = 0;
    page();
    page().SetSpeakerMute(true);
    page().SetMicrophoneMute(true);
    EXPECT_TRUE(page().speakerMuted);
    EXPECT_TRUE(button(Dialer::IDC_MUTE_OUTPUT)->isChecked());
    // Muting the speaker applies level 0, while the microphone's mute travels as a flag of its
    // own.
    EXPECT_EQ(host.speakerLevel, 0);
    EXPECT_TRUE(host.microphoneMuted);
    // Keys played into the call (in-band or not) leave the mute alone.
    button(Dialer::IDC_KEY_0)->setFocus();
    QTest::keyClicks(button(Dialer::IDC_KEY_0), "123");
    EXPECT_TRUE(page().microphoneMuted);
    EXPECT_TRUE(button(Dialer::IDC_MUTE_INPUT)->isChecked());

    auto* speaker = item<CLevelsSliderCtrl>(page(), Dialer::IDC_VOLUME_OUTPUT);
    speaker->setSliderPosition(40);
    // The handler is called directly with the slider that moved, and it uses that argument to
    // decide which of the two mutes to lift.
    page().OnHScroll(speaker);
    EXPECT_FALSE(page().speakerMuted);
    EXPECT_FALSE(button(Dialer::IDC_MUTE_OUTPUT)->isChecked());
    EXPECT_EQ(host.speakerLevel, 40);
    EXPECT_TRUE(page().microphoneMuted); // only the slider that moved unmutes
    EXPECT_TRUE(host.microphoneMuted);
    // The new position also becomes the stored volume, replacing the 60 from the start.
    EXPECT_EQ(appSettings.volumeOutput, 40);
}

TEST_F(DialerPage, MicrophoneMuteIsToldEveryTime)
{
    appSettings.volumeInput = 70;
    page();
    click(Dialer::IDC_MUTE_INPUT);
    page().SetMicrophoneMute(true);
    auto* microphone = item<CLevelsSliderCtrl>(page(), Dialer::IDC_VOLUME_INPUT);
    microphone->setSliderPosition(50);
    page().OnHScroll(microphone); // moving the slider unmutes
    click(Dialer::IDC_MUTE_OUTPUT); // the speaker is not the microphone
    // The first true comes from the click and the second from SetMicrophoneMute(true), which is
    // reported although the state was already muted. The slider gives the false, and the click on
    // the speaker box adds nothing.
    EXPECT_EQ(host.muteChanges, (QList<bool>{true, true, false}));
}

TEST_F(DialerPage, RedialCallsTheLastNumberAsItWas)
{
    page();
    // There is no last number yet, so redial must not ask the host for anything.
    page().redial();
    EXPECT_TRUE(host.log.isEmpty());
    appSettings.lastCallNumber = QStringLiteral("1002");
    appSettings.lastCallHasVideo = true;
    page().redial();
    // The stored video flag is used again, and the number goes out marked raw, unlike a number
    // called from the box.
    EXPECT_EQ(host.log, QStringList{"call 1002 video raw "});
}

TEST_F(DialerPage, PlusStopsAt100)
{
    // Close enough to the top that one step up would pass 100 and has to be cut off there.
    appSettings.volumeOutput = 97;
    page();
    auto* speaker = item<CLevelsSliderCtrl>(page(), Dialer::IDC_VOLUME_OUTPUT);
    QWidget* plus = page().findChild<QWidget*>(QString::number(Dialer::IDC_OUTPUT_UP));
    QTest::mouseClick(plus, Qt::LeftButton);
    EXPECT_EQ(speaker->value(), 100);
    EXPECT_EQ(host.speakerLevel, 100);
    // A marker that no real level uses. If it is still there after the second click, the host was
    // not called again.
    host.speakerLevel = -1;
    QTest::mouseClick(plus, Qt::LeftButton);
    EXPECT_EQ(speaker->value(), 100);
    EXPECT_EQ(host.speakerLevel, -1); // nothing happened
}

TEST_F(DialerPage, SlidersChangeNothingWhileTheStackIsDown)
{
    // With the stack down the move must reach neither the stored volume nor the host. The speaker
    // level keeps the -1 that RecordingHost starts with.
    host.running = false;
    appSettings.volumeOutput = 50;
    page();
    auto* speaker = item<CLevelsSliderCtrl>(page(), Dialer::IDC_VOLUME_OUTPUT);
    speaker->setSliderPosition(10);
    page().OnHScroll(speaker);
    EXPECT_EQ(appSettings.volumeOutput, 50);
    EXPECT_EQ(host.speakerLevel, -1);
}

TEST_F(DialerPage, LevelsShowWhileACallRunsAndTheTimerStopsAfterwards)
{
    host.calls = 1;
    host.levels = true;
    host.levelMicrophone = 95;
    host.levelSpeaker = 46;
    page().startLevelsTimer();
    // The tick is called by hand, so the test does not have to wait for the timer.
    page().onLevelsTimer();
    auto* mic = item<CLevelsSliderCtrl>(page(), Dialer::IDC_VOLUME_INPUT);
    auto* speaker = item<CLevelsSliderCtrl>(page(), Dialer::IDC_VOLUME_OUTPUT);
    // The display is coarser than the level. Here 95 shows as 100 and 46 as 40, in both cases the
    // nearest multiple of 20.
    EXPECT_EQ(mic->selEnd(), 100);
    EXPECT_EQ(speaker->selEnd(), 40);
    EXPECT_TRUE(mic->levelDisplay);
    host.calls = 0;
    // The tick that finds no calls clears both the bar and the display flag and stops the timer
    // itself.
    page().onLevelsTimer();
    EXPECT_FALSE(page().levelsTimerActive());
    EXPECT_EQ(mic->selEnd(), 0);
    EXPECT_FALSE(mic->levelDisplay);
}

TEST_F(DialerPage, BottomRowFollowsTheSettings)
{
    // The row is chosen while the page is built, so every setting comes before page().
    appSettings.autoAnswer = "button";
    appSettings.AA = true;
    appSettings.buttonAC = true;
    appSettings.singleMode = true; // no AC in single-call mode
    appSettings.forwarding = "button"; // without a number: no FWD
    appSettings.queuesCode = "*55";
    page();
    EXPECT_TRUE(button(Dialer::IDC_AA) != nullptr);
    EXPECT_TRUE(button(Dialer::IDC_AA)->isChecked());
    // A null lookup means that the button was left out altogether, not merely hidden.
    EXPECT_EQ(button(Dialer::IDC_AC), nullptr);
    EXPECT_EQ(button(Dialer::IDC_FWD), nullptr);
    ASSERT_NE(button(Dialer::IDC_CALLCENTER), nullptr);
    click(Dialer::IDC_AA);
    EXPECT_FALSE(appSettings.AA);
    // One click flips the setting, restarts the save timer once and has the status refreshed.
    EXPECT_EQ(host.saveTimerRestarts, 1);
    EXPECT_TRUE(host.log.contains("status"));
}

// The conversation window sets what the call buttons show; a click on REC only asks for the
// recording, the tick comes back with the call's state.
TEST_F(DialerPage, CallStateFromTheConversationShowsOnTheButtons)
{
    appSettings.recordingButton = true;
    appSettings.buttonCONF = true;
    page();
    QPushButton* rec = button(Dialer::IDC_REC);
    ASSERT_NE(rec, nullptr);
    EXPECT_FALSE(rec->isEnabled());
    // The button starts disabled, and a disabled button would swallow the click.
    page().setRecordingEnabled(true);
    click(Dialer::IDC_REC);
    EXPECT_TRUE(host.log.contains("rec"));
    EXPECT_FALSE(rec->isChecked());
    page().setRecordingChecked(true);
    EXPECT_TRUE(rec->isChecked());
    click(Dialer::IDC_REC);
    // The second click asks again, but it may not clear the tick that setRecordingChecked() has
    // set.
    EXPECT_TRUE(rec->isChecked());

    EXPECT_FALSE(button(Dialer::IDC_HOLD)->isEnabled());
    page().setHoldState(true, true);
    EXPECT_TRUE(button(Dialer::IDC_HOLD)->isEnabled());
    EXPECT_TRUE(button(Dialer::IDC_HOLD)->isChecked());
    // Hold asks the conversation window; the tick waits for the call's media.
    button(Dialer::IDC_HOLD)->show();
    click(Dialer::IDC_HOLD);
    EXPECT_TRUE(host.log.contains("hold"));
    EXPECT_TRUE(button(Dialer::IDC_HOLD)->isChecked());
    page().setTransferEnabled(true);
    EXPECT_TRUE(button(Dialer::IDC_TRANSFER)->isEnabled());
    // Transfer and conference are switched together by the one setter.
    EXPECT_TRUE(button(Dialer::IDC_CONF)->isEnabled());
    page().setTransferEnabled(false);
    EXPECT_FALSE(button(Dialer::IDC_CONF)->isEnabled());

    // The peer's number keeps digits typed so far that begin it; "C" empties the box.
    QTest::keyClicks(edit(), "12");
    // The box holds 12, which begins 1234, so the text stays. Once the box has been emptied, the
    // same call fills in the whole number.
    page().SetNumber("1234", 1);
    EXPECT_EQ(edit()->text(), "12");
    page().clearNumber();
    EXPECT_EQ(edit()->text(), "");
    page().SetNumber("1234", 1);
    EXPECT_EQ(edit()->text(), "1234");
}

TEST_F(DialerPage, TheQueueStateAndDndReachTheBottomRow)
{
    appSettings.denyIncoming = "button";
    appSettings.queuesCode = "*55";
    page();
    ASSERT_NE(button(Dialer::IDC_CALLCENTER), nullptr);
    // The button has no icon until the queue state has been reported for the first time.
    EXPECT_TRUE(button(Dialer::IDC_CALLCENTER)->icon().isNull());
    page().setQueueLoggedIn(true);
    // Icons cannot be compared with each other, so each state is rendered at 16 by 16 and the
    // images are compared.
    const QImage in = button(Dialer::IDC_CALLCENTER)->icon().pixmap(16, 16).toImage();
    EXPECT_FALSE(in.isNull());
    page().setQueueLoggedIn(false);
    EXPECT_NE(button(Dialer::IDC_CALLCENTER)->icon().pixmap(16, 16).toImage(), in);
    page().setBottomButtonChecked(Dialer::IDC_DND, true);
    page().setBottomButtonEnabled(Dialer::IDC_CALLCENTER, false);
    EXPECT_TRUE(button(Dialer::IDC_DND)->isChecked());
    EXPECT_FALSE(button(Dialer::IDC_CALLCENTER)->isEnabled());
}

TEST_F(DialerPage, TheLogoStandsBelowTheBottomRowInsideThePage)
{
    appSettings.autoAnswer = "button";
    // The extra 200 pixels of height make room for the logo below the bottom row.
    page().resize(page().width(), page().height() + 200);
    const QRect logo = page().logoRect();
    ASSERT_FALSE(logo.isEmpty());
    EXPECT_TRUE(page().rect().contains(logo));
    EXPECT_GE(logo.top(), button(Dialer::IDC_AA)->geometry().bottom());
    // Drawn: the page's picture differs where the logo stands from the bare background.
    const QImage shot = page().grab().toImage();
    int painted = 0;
    // bottom() and right() of a QRect are the last row and column inside it, hence the inclusive
    // bounds.
    for (int y = logo.top(); y <= logo.bottom(); ++y) {
        for (int x = logo.left(); x <= logo.right(); ++x) {
            painted += shot.pixelColor(x, y) != QColor(190, 213, 228) ? 1 : 0;
        }
    }
    // More than a tenth of the rectangle must differ from the background colour, so a few stray
    // pixels are not enough.
    EXPECT_GT(painted, logo.width() * logo.height() / 10);
}

TEST_F(DialerPage, ARightToLeftPackLeavesTheKeypadLeftToRight)
{
    // Both switches matter only while the page is built. They are reset before the checks, because
    // the fixture does not restore them and later cases would run mirrored.
    langRtl = true;
    QApplication::setLayoutDirection(Qt::RightToLeft);
    page();
    langRtl = false;
    QApplication::setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(page().layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(button(Dialer::IDC_KEY_1)->layoutDirection(), Qt::LeftToRight);
    // The number box and the sliders keep right-to-left although the application is already back
    // to left-to-right, so their direction was set on the widgets themselves.
    EXPECT_EQ(item<QComboBox>(page(), Dialer::IDC_NUMBER)->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(item<CLevelsSliderCtrl>(page(), Dialer::IDC_VOLUME_INPUT)->layoutDirection(), Qt::RightToLeft);
}

TEST_F(DialerPage, OnlyTheQueueCodeBuildsNoRow)
{
    // The queue button joins a row that another button has brought about, as with denyIncoming in
    // the queue state case. On its own the code gives no row.
    appSettings.queuesCode = "*55";
    page();
    EXPECT_EQ(button(Dialer::IDC_CALLCENTER), nullptr);
}

TEST_F(DialerPage, ShortcutsToggleAndBlink)
{
    appSettings.enableShortcuts = true;
    appSettings.shortcutsBottom = true;
    shortcuts.clear();
    Shortcut toggle;
    toggle.label = "Toggle";
    toggle.number = "*1";
    toggle.number2 = "*2";
    Shortcut lamp;
    lamp.label = "Lamp";
    lamp.number = "201";
    lamp.presence = true;
    // Shares the number of the lamp, so a single state update has to reach both buttons.
    Shortcut twin = lamp;
    twin.label = "Twin";
    shortcuts << toggle << lamp << twin;
    // States arrive under the full address while shortcuts store the short number. The function
    // turns 201 into sip:201@pbx so that the two can be matched.
    page().setNumberToSipUri([](const QString& number) -> QString { return "sip:" + number + "@pbx"; });
    ASSERT_EQ(page().shortcutButtonCount(), 3);
    // Each presence shortcut subscribes for itself, even with a repeated number. The toggle has no
    // presence flag and does not subscribe.
    EXPECT_EQ(host.subscribed, (QStringList{"201", "201"}));
    EXPECT_EQ(page().shortcutButtonImage(1), 7);

    // The toggle changes sides with each click: the first runs its first number, the next one its
    // second.
    click(Dialer::IDC_SHORTCUT_FIRST);
    click(Dialer::IDC_SHORTCUT_FIRST);
    EXPECT_EQ(host.log, (QStringList{"shortcut 0", "shortcut 0 second"}));

    page().UpdateShortcutState("sip:201@pbx", 5, true, false);
    EXPECT_TRUE(page().blinkTimerActive());
    EXPECT_EQ(page().shortcutButtonImage(1), 0); // the first step at once: dark phase
    EXPECT_EQ(page().shortcutButtonImage(2), 0);
    // Further steps are called by hand. After the dark phase with picture 0, the state's own
    // picture 5 returns on both buttons.
    page().BlinkShortcuts();
    EXPECT_EQ(page().shortcutButtonImage(1), 5);
    EXPECT_EQ(page().shortcutButtonImage(2), 5);
    page().UpdateShortcutState("sip:201@pbx", 4, false, false);
    // An update without blinking does not have to stop the timer at once. The next step finds
    // nothing left to blink, stops it and resets the phase.
    page().BlinkShortcuts();
    EXPECT_FALSE(page().blinkTimerActive());
    EXPECT_FALSE(page().shortcutsBlinkPhase);
    EXPECT_EQ(page().shortcutButtonImage(1), 4);
    // A directory item matches the stored number, presence flag or not.
    page().UpdateShortcutState("*1", 6, false, true);
    EXPECT_EQ(page().shortcutButtonImage(0), 6);
}

} // namespace
