/*
 * Runs the real main window against a Kamailio server, with sipp and baresip processes as the
 * other parties, and checks what becomes of a first call when a second one arrives. SetUp only
 * builds the window; a test then adjusts the global appSettings and calls start(), which brings up
 * the stack and waits for the registration, so settings the stack reads belong before that call.
 * From there the tests click controls or call the window's methods, and judge the result from both
 * ends: by the call records of the stack and by the trace or events of the peer.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "engine/CallServices.h"
#include "engine/SipEngine.h"
#include "engine/Tones.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/StackState.h"
#include "pages/Dialer.h"
#include "pages/MainPages.h"
#include "phonebook/Contacts.h"
#include "sip/PrivateSoundServer.h"
#include "sip/SipPeers.h"
#include "sip/WindowSettings.h"
#include "support/NamedCase.h"
#include "windows/CmainDlg.h"
#include "windows/MessagesDlg.h"
#include "windows/RinginDlg.h"
#include "windows/controls/CLevelsSliderCtrl.h"

namespace {

// The real main window with its pages, registered as 1001 at the test server, over a sound server
// of the test's own: the keypad's level sliders act on the calls' audio as with a sound card.
class CallWaitingWindow : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = std::make_unique<SipPeers::Kamailio>();
        serverUp = server->start();
    }
    static void TearDownTestSuite()
    {
        server.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr);
        ASSERT_TRUE(serverUp) << "kamailio did not start";
        // A null sink is the default output and its monitor the default input, so calls have a
        // working sound device without hardware, and what is played comes back as microphone
        // signal.
        ASSERT_TRUE(soundServer.start(QStringLiteral("load-module module-null-sink sink_name=line\n"
                                                     "set-default-sink line\n"
                                                     "set-default-source line.monitor\n")))
            << "the sound server did not start";
        loadTestServerAccount(dir, server->address());
        appSettings.localDTMF = false;
        appSettings.callWaiting = true;
        appSettings.volumeOutput = 80;
        appSettings.volumeInput = 80;
        appSettings.exeDir = dir.path();
        appSettings.resourceDir = dir.path();
        contacts.setContactFile(dir.filePath("Contacts.xml"));
        dlg = new CmainDlg();
        // Address and data directory have to be set before PostCreate() in start(), after which
        // the stack is expected to be ready.
        dlg->engine().setBindAddress(SipPeers::freeLoopbackAddress());
        dlg->engine().setDataDir(stackDir.path());
        pages = std::make_unique<MainPages>(*dlg, contacts, appSettings.ini());
        CmainDlg::PageHooks hooks;
        pages->addKeypadHooks(hooks);
        dlg->setPageHooks(std::move(hooks));
    }
    void TearDown() override
    {
        // The order matters: pages before the window they refer to, the window before the settings
        // are restored, so nothing it writes there while closing survives, and the sound server
        // last. After a failed SetUp dlg may still be null, which delete accepts.
        pages.reset();
        delete dlg;
        appSettings = saved;
        appCommandLine.clear();
        soundServer.stop();
    }

    // Kept apart from SetUp so that a test can change settings first. It returns once the server
    // knows 1001, because a call to that number sent earlier would find no registered contact.
    void start()
    {
        dlg->PostCreate();
        ASSERT_TRUE(sipReady);
        ASSERT_TRUE(SipPeers::waitUntil([&] { return server->registered(QStringLiteral("1001")); }));
    }

    SipStack& stack() const
    {
        return *dlg->engine().stack();
    }

    // The one call of the stack that is up with its audio running; -1 when none is (or several).
    int runningCall() const
    {
        // With calls 0 and 1 both up, found becomes 0 and the loop returns -1 at id 1. A wait for
        // one certain id therefore cannot succeed while the other call still runs.
        int found = -1;
        for (int id = 0; id < SipStack::MaxCalls; ++id) {
            CallInfo info;
            // A held call is Confirmed too, but its media status differs from Active, so it does
            // not count.
            if (stack().callInfo(id, info) == Status::Success && info.state == CallState::Confirmed
                && info.mediaStatus == MediaStatus::Active) {
                if (found != -1) {
                    return -1;
                }
                found = id;
            }
        }
        return found;
    }

    SipPeers::Baresip::Options peerOptions(int user) const
    {
        SipPeers::Baresip::Options options;
        options.user = QString::number(user);
        options.password = QStringLiteral("pass") + options.user;
        options.server = server->address();
        return options;
    }

    static inline std::unique_ptr<SipPeers::Kamailio> server;
    static inline bool serverUp = false;
    PrivateSoundServer soundServer;
    AppSettings saved{appSettings};
    QTemporaryDir dir;
    QTemporaryDir stackDir;
    Contacts contacts;
    CmainDlg* dlg = nullptr;
    std::unique_ptr<MainPages> pages;
};

enum class FirstCall
{
    Incoming, // a caller this side answered
    Outgoing, // a call this side placed
};

enum class AnswerBy
{
    Button, // the ringing window's Answer button
    Key, // F2 in the main window
    CommandLine, // "/answer" handed over by a second start
};

struct WaitingCase
{
    const char* name;
    FirstCall first;
    AnswerBy answer;
};

VELMARODIN_NAMED_CASE_PRINTER(WaitingCase);

class AnswerWaitingCall : public CallWaitingWindow, public ::testing::WithParamInterface<WaitingCase>
{
};

// One call at a time: answering the call that waits ends the first one with a BYE, and the second
// call is up with its audio.
TEST_P(AnswerWaitingCall, EndsTheFirstCallAndConnectsTheSecond)
{
    const WaitingCase& c = GetParam();
    // The test rests on the one-call mode without setting it, so a changed default fails here and
    // not in some later check.
    ASSERT_TRUE(appSettings.singleMode);
    start();
    SipPeers::Sipp first;
    if (c.first == FirstCall::Incoming) {
        // The trailing true goes with trace(): the starts whose trace is read later pass it.
        ASSERT_TRUE(first.start(QStringLiteral("uac_answered.xml"),
                                server->address() + QStringLiteral(":5060"),
                                {"-s", "1001", "-key", "from", "sip:tester@test.invalid", "-timeout", "30s"},
                                true));
        ASSERT_TRUE(SipPeers::waitUntil([&] { return dlg->ringinDlgs.size() == 1; }, 8000))
            << first.log().toStdString();
        // Controls carry their numeric id as object name, which is how a button is found.
        dlg->ringinDlgs.first()->findChild<QAbstractButton*>(QString::number(RinginDlg::IDC_ANSWER))->click();
    } else {
        // The order counts: run() finishes the registration of 1004, so the server can route to
        // it, and the answering scenario is started before the call is placed.
        ASSERT_TRUE(first.run(QStringLiteral("register.xml"),
                              server->address() + QStringLiteral(":5060"),
                              {"-s", "1004", "-au", "1004", "-ap", "pass1004", "-key", "expires", "60"}));
        ASSERT_TRUE(first.start(QStringLiteral("uas_answer.xml"), QString(), {"-timeout", "30s"}, true));
        ASSERT_TRUE(dlg->MakeCall(QStringLiteral("1004"), false, false, QString()));
    }
    int firstId = -1;
    // The predicate stores the id as it polls. Waiting for the ringing window to go as well keeps
    // the later size() == 1 from matching the first call's window.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return (firstId = runningCall()) != -1 && dlg->ringinDlgs.isEmpty(); }, 8000))
        << first.log().toStdString();

    SipPeers::Baresip second;
    ASSERT_TRUE(second.start(peerOptions(1003))) << second.log().toStdString();
    ASSERT_TRUE(second.command(QStringLiteral("dial"), QStringLiteral("sip:1001@") + server->address()));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return dlg->ringinDlgs.size() == 1; }, 8000)) << second.log().toStdString();
    // Read now, because the ringing window goes when its call is answered.
    const int secondId = dlg->ringinDlgs.first()->callId();
    ASSERT_NE(secondId, firstId);
    switch (c.answer) {
    case AnswerBy::Button:
        dlg->ringinDlgs.first()->findChild<QAbstractButton*>(QString::number(RinginDlg::IDC_ANSWER))->click();
        break;
    case AnswerBy::Key:
        QTest::keyClick(dlg, Qt::Key_F2);
        break;
    case AnswerBy::CommandLine:
        dlg->OnCommandLineMessage(QStringLiteral("/answer"));
        break;
    }

    EXPECT_TRUE(second.waitEvent(QStringLiteral("CALL_ESTABLISHED"), QString(), 8000)) << second.log().toStdString();
    // The first caller got the BYE and answered it: its scenario ends well only so.
    EXPECT_TRUE(first.finish(15000)) << first.log().toStdString() << first.trace().toStdString();
    EXPECT_TRUE(first.trace().contains(QLatin1String("BYE sip:"))) << first.trace().toStdString();
    EXPECT_TRUE(SipPeers::waitUntil([&] { return runningCall() == secondId; }, 8000));
    CallInfo info;
    // The slot may already be free, or still hold the ended call; both count as over. The state is
    // read only when callInfo() succeeded.
    EXPECT_TRUE(stack().callInfo(firstId, info) != Status::Success || info.state == CallState::Disconnected);
    // The second call goes on.
    second.clearEvents();
    // Half a second for a late hang-up: the events were cleared just before, so a CALL_CLOSED
    // counted below belongs to this stretch.
    QTest::qWait(500);
    EXPECT_EQ(second.eventCount(QStringLiteral("CALL_CLOSED")), 0) << second.log().toStdString();
    EXPECT_EQ(runningCall(), secondId);
}

// Two kinds of first call times three ways to answer. The lambda puts the case's name into the
// test's name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    AnswerWaitingCall,
    ::testing::Values(WaitingCase{"IncomingThenButton", FirstCall::Incoming, AnswerBy::Button},
                      WaitingCase{"IncomingThenKey", FirstCall::Incoming, AnswerBy::Key},
                      WaitingCase{"IncomingThenCommandLine", FirstCall::Incoming, AnswerBy::CommandLine},
                      WaitingCase{"OutgoingThenButton", FirstCall::Outgoing, AnswerBy::Button},
                      WaitingCase{"OutgoingThenKey", FirstCall::Outgoing, AnswerBy::Key},
                      WaitingCase{"OutgoingThenCommandLine", FirstCall::Outgoing, AnswerBy::CommandLine}),
    [](const auto& info) { return std::string(info.param.name); });

// Several calls up and merged in the local conference (Auto Conference) while the speaker slider
// moves: the level goes to every call as the calls join, hold and leave, and nothing breaks.
TEST_F(CallWaitingWindow, SpeakerLevelMovesWhileCallsJoinTheConference)
{
    appSettings.singleMode = false;
    appSettings.AC = true;
    start();
    auto* speaker = pages->dialer()->findChild<CLevelsSliderCtrl*>(QString::number(Dialer::IDC_VOLUME_OUTPUT));
    ASSERT_NE(speaker, nullptr);
    bool up = true;
    // One step of the slider on every turn of the event loop while waiting.
    const auto moving = [&](const std::function<bool()>& done, int timeoutMs = 10000) {
        // waitUntil() polls its predicate, so the slider step is placed there: the level changes
        // between one look at the condition and the next.
        return SipPeers::waitUntil(
            [&] {
                // triggerAction() makes the step the way the user's input does, including the
                // actionTriggered signal that setValue() does not send.
                speaker->triggerAction(up ? QAbstractSlider::SliderSingleStepAdd
                                          : QAbstractSlider::SliderSingleStepSub);
                // Turns at the ends and otherwise keeps its direction: at 100 up becomes false and
                // the level falls, at 10 it becomes true again, at 50 it stays as it was.
                up = speaker->value() >= 100 ? false : speaker->value() <= 10 ? true : up;
                return done();
            },
            timeoutMs);
    };
    std::array<SipPeers::Baresip, 3> peers;
    for (size_t i = 0; i < peers.size(); ++i) {
        // Users 1002, 1003 and 1004 in turn; each call is established before the next is placed,
        // so a new call joins with the earlier ones up.
        ASSERT_TRUE(peers[i].start(peerOptions(1002 + int(i)))) << peers[i].log().toStdString();
        ASSERT_TRUE(dlg->MakeCall(QString::number(1002 + int(i)), false, false, QString()));
        ASSERT_TRUE(moving([&] { return peers[i].eventCount(QStringLiteral("CALL_ESTABLISHED")) == 1; }))
            << peers[i].log().toStdString();
    }
    // Every call ends up in the conference, its audio running.
    const auto members = [&] {
        int count = 0;
        for (int id = 0; id < SipStack::MaxCalls; ++id) {
            CallInfo info;
            count += stack().callInfo(id, info) == Status::Success && info.state == CallState::Confirmed
                             && info.inConference && info.mediaStatus == MediaStatus::Active
                         ? 1
                         : 0;
        }
        return count;
    };
    EXPECT_TRUE(moving([&] { return members() == 3; })) << members();
    // The last member hangs up: the others stay in the conference.
    ASSERT_TRUE(peers[2].command(QStringLiteral("hangup")));
    EXPECT_TRUE(moving([&] { return members() == 2; })) << members();
    // A predicate that is never true turns waitUntil() into a pause of 300 ms with events still
    // handled; a wrong hang-up would show in it.
    SipPeers::waitUntil([] { return false; }, 300);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(peers[i].eventCount(QStringLiteral("CALL_CLOSED")), 0) << i << peers[i].log().toStdString();
    }
    dlg->engine().calls().HangupAllCalls(false);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(peers[i].waitEvent(QStringLiteral("CALL_CLOSED"))) << i;
    }
}

struct AutoAnswerCase
{
    const char* name;
    bool singleMode;
    const char* autoAnswerCalls;
    bool secondAnswered; // else it rings: a 180 and its ringing window
};

VELMARODIN_NAMED_CASE_PRINTER(AutoAnswerCase);

class AutoAnswerTwoCalls : public CallWaitingWindow, public ::testing::WithParamInterface<AutoAnswerCase>
{
};

// Automatic answer after the call-waiting beep, two callers 100 ms apart: the second call's beep
// takes nothing from the first. The first is answered; the second too when the rule lets two
// calls be up, else it rings as a waiting call.
TEST_P(AutoAnswerTwoCalls, FirstCallerIsAnsweredAndTheSecondIsNotForgotten)
{
    const AutoAnswerCase& c = GetParam();
    appSettings.autoAnswer = QStringLiteral("all");
    // The fixture had switched this off. The sounds are written before start(), into the directory
    // the settings already name.
    appSettings.localDTMF = true;
    appSettings.singleMode = c.singleMode;
    appSettings.autoAnswerCalls = QString::fromUtf8(c.autoAnswerCalls);
    ASSERT_TRUE(WriteProgramSounds(dir.path()));
    start();
    const QString remote = server->address() + QStringLiteral(":5060");
    SipPeers::Sipp first;
    SipPeers::Sipp second;
    const QStringList timeout = {"-timeout", "30s"};
    ASSERT_TRUE(first.start(QStringLiteral("uac_answered.xml"),
                            remote,
                            QStringList{"-s", "1001", "-key", "from", "sip:alice@test.invalid"} + timeout,
                            true));
    // Only a pause: it puts the second INVITE about 100 ms after the first.
    SipPeers::waitUntil([] { return false; }, 100);
    ASSERT_TRUE(second.start(c.secondAnswered ? QStringLiteral("uac_answered.xml") : QStringLiteral("uac_hungup.xml"),
                             remote,
                             QStringList{"-s", "1001", "-key", "from", "sip:bob@test.invalid"} + timeout,
                             true));
    // In a caller's trace this status line means its INVITE was accepted, as long as it has sent
    // nothing else that earns a 200; the check that the second was not answered therefore comes
    // before the decline.
    const auto answered = [](const SipPeers::Sipp& caller) {
        return caller.trace().contains(QLatin1String("SIP/2.0 200 "));
    };
    EXPECT_TRUE(SipPeers::waitUntil([&] { return answered(first); }, 8000)) << first.trace().toStdString();
    if (c.secondAnswered) {
        EXPECT_TRUE(SipPeers::waitUntil([&] { return answered(second); }, 8000)) << second.trace().toStdString();
    } else {
        ASSERT_TRUE(SipPeers::waitUntil([&] { return dlg->ringinDlgs.size() == 1; }, 8000));
        EXPECT_TRUE(second.trace().contains(QLatin1String("SIP/2.0 180 "))) << second.trace().toStdString();
        EXPECT_FALSE(answered(second)) << second.trace().toStdString();
        // Declining gives the second script its end, which finish() waits for below.
        dlg->ringinDlgs.first()->findChild<QAbstractButton*>(QString::number(RinginDlg::IDC_DECLINE))->click();
    }
    // Ends whatever is still up, so that the answered callers get their BYE and their scripts can
    // complete.
    dlg->engine().calls().HangupAllCalls(false);
    EXPECT_TRUE(first.finish(15000)) << first.log().toStdString() << first.trace().toStdString();
    EXPECT_TRUE(second.finish(15000)) << second.log().toStdString() << second.trace().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         AutoAnswerTwoCalls,
                         ::testing::Values(AutoAnswerCase{"AllCallsUp", false, "all", true},
                                           AutoAnswerCase{"OneCallAtATime", true, "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
