/*
 * Takes calls from start to end through the main window, its ringing windows and its conversation
 * tabs, with sipp scripts and baresip peers as the other side. A test changes appSettings, calls
 * start(), which creates the window and brings the stack up, and then clicks controls found by
 * their numeric id. Results are read in four places: the stack's call state, the tab, the history
 * row and the peer's events. The stack is ahead of the window, which learns of a change through a
 * later report, so what depends on such a report is waited for with waitUntil().
 */
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

#include "engine/CallServices.h"
#include "engine/CallUserData.h"
#include "engine/MainMessage.h"
#include "engine/Tones.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/StackState.h"
#include "foundation/UserMessage.h"
#include "phonebook/Calls.h"
#include "sip/SipPeers.h"
#include "sip/WindowAtServer.h"
#include "sip/WindowSettings.h"
#include "support/NamedCase.h"
#include "windows/CmainDlg.h"
#include "windows/KeyboardShortcuts.h"
#include "windows/MessagesDlg.h"
#include "windows/RinginDlg.h"
#include "windows/StatusIcons.h"
#include "windows/WindowTimers.h"

namespace {

// The real main window with its conversation and ringing windows, registered as 1001 at the test
// server; baresip peers registered as 1002 and up call it and are called.
class CallWindows : public WindowAtServer
{
protected:
    void prepare() override
    {
        useCallSettings();
    }

    // Without a server: calls go straight to the peers' addresses through the local account.
    void useLocalAccount()
    {
        // Call this before start(), which reads registers: with the server name cleared there is
        // no registration to wait for.
        appSettings.account.server.clear();
        appSettings.account.domain = QStringLiteral("example.invalid");
        appSettings.enableLocalAccount = true;
        registers = false;
    }

    void start()
    {
        // The window is created only here, so a test can change settings first. The member
        // messages is null until this has run, since the conversation window comes from the window
        // just made.
        createWindow();
        dlg->PostCreate();
        ASSERT_TRUE(sipReady);
        if (registers) {
            ASSERT_TRUE(SipPeers::waitUntil([&] { return server->registered(QStringLiteral("1001")); }));
        }
        messages = dlg->messagesDlg();
        ASSERT_NE(messages, nullptr);
    }

    bool startPeer(SipPeers::Baresip& peer, int user, const QString& answerMode = QStringLiteral("auto"))
    {
        // The answer mode auto makes the peer pick up by itself, so calls placed from the window
        // are established without a further command.
        SipPeers::Baresip::Options options = peerOptions(user);
        options.answerMode = answerMode;
        return peer.start(options);
    }

    template <class T = QAbstractButton> static T* control(QWidget* window, int id)
    {
        // Controls have their id as object name. The result is null when the window has no child
        // with that name and type; T defaults to the common base of buttons.
        return window->findChild<T*>(QString::number(id));
    }

    // 1002 calls, then 1003: two ringing windows.
    void ringFromTwo(SipPeers::Baresip& first, SipPeers::Baresip& second)
    {
        // The order is part of the contract: ringinDlgs[0] is then 1002's window and ringinDlgs[1]
        // is 1003's. Failed asserts return only from this helper, hence the
        // ASSERT_NO_FATAL_FAILURE around its calls.
        ASSERT_TRUE(startPeer(first, 1002)) << first.log().toStdString();
        ASSERT_TRUE(startPeer(second, 1003)) << second.log().toStdString();
        ASSERT_TRUE(ringFrom(first, 1)) << first.log().toStdString();
        ASSERT_TRUE(ringFrom(second, 2)) << second.log().toStdString();
    }

    static bool showsIcon(const QAbstractButton* button, int id)
    {
        // QIcon has no comparison, so both icons are rendered at 16 pixels and compared as images.
        return button->icon().pixmap(16).toImage() == StatusIcons::pixmap(id, 16).toImage();
    }

    ConversationTab* tabOf(const QString& user) const
    {
        for (int i = 0; i < messages->tabCount(); ++i) {
            // A tab is known by the full address, user@server, not by the bare number. The result
            // is null when no tab matches, so tests assert it before use.
            if (messages->GetTab(i)->number == user + u'@' + server->address()) {
                return messages->GetTab(i);
            }
        }
        return nullptr;
    }

    CallState stateOf(int callId) const
    {
        // Null is also the answer for a missing stack or an id it no longer knows, so waiting for
        // Null means waiting until the call has left the stack.
        CallInfo info;
        SipStack* stack = dlg->engine().stack();
        return stack != nullptr && stack->callInfo(callId, info) == Status::Success ? info.state : CallState::Null;
    }

    const CallRecord* historyRow(const QString& sipCallId) const
    {
        // Rows are found by the SIP Call-ID. The pointer leads into the history itself, so fetch
        // it again after events have run; it is null when there is no such row.
        const int row = dlg->callHistory().FindRow(sipCallId);
        return row < 0 ? nullptr : &dlg->callHistory().rowRecord(row);
    }

    MessagesDlg* messages = nullptr;
    bool registers = true;
};

// One message of a sipp trace: the first that starts with the line given.
QString TracedMessage(const QString& trace, const QString& firstLine)
{
    // An absent first line gives an empty string.
    const qsizetype start = trace.indexOf(firstLine);
    if (start < 0) {
        return QString();
    }
    // The trace puts a line of dashes between messages, which ends the cut; if none follows, a
    // length of -1 takes all up to the end.
    const qsizetype end = trace.indexOf(QLatin1String("\n-----"), start);
    return trace.mid(start, end < 0 ? -1 : end - start);
}

TEST_F(CallWindows, AnsweredCallOpensItsTabAndEndsInTheHistory)
{
    start();
    SipPeers::Baresip peer;
    ASSERT_TRUE(startPeer(peer, 1002)) << peer.log().toStdString();
    ASSERT_TRUE(ringFrom(peer)) << peer.log().toStdString();
    RinginDlg* ringing = dlg->ringinDlgs.first();
    EXPECT_EQ(control<QPlainTextEdit>(ringing, RinginDlg::IDC_NAME)->toPlainText(), QStringLiteral("1002"));
    EXPECT_TRUE(dlg->engine().tonePlayer.playing());
    // This id and, further down, the SIP Call-ID are copied while the call lives: the ringing
    // window goes with the answer and the tab's callId falls back to -1 at the end.
    const int callId = ringing->callId();

    control(ringing, RinginDlg::IDC_ANSWER)->click();
    // The peer's event does not tell that the window is up to date; the ringing window closes when
    // the stack's report is handled, so that needs its own wait.
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << peer.log().toStdString();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return dlg->ringinDlgs.isEmpty(); }));
    EXPECT_FALSE(dlg->engine().tonePlayer.playing());
    ConversationTab* tab = tabOf(QStringLiteral("1002"));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(SipPeers::waitUntil([&] { return stateOf(callId) == CallState::Confirmed; }));
    // The window shows the call once it has handled the stack's report.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return messages->isVisible(); }));
    EXPECT_EQ(tab->callId, callId);
    EXPECT_EQ(messages->GetTab(), tab);
    EXPECT_TRUE(control(messages, MessagesDlg::IDC_END)->isVisible());
    EXPECT_FALSE(control(messages, MessagesDlg::IDC_CALL)->isVisible());
    EXPECT_EQ(messages->CallsCount(), 1);
    const QString sipCallId = tab->sipCallId;

    // Hold and resume from the window.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return control(messages, MessagesDlg::IDC_HOLD)->isVisible(); }));
    // The button is a toggle: the first click puts the call on local hold, the second makes it
    // active again, and check mark, icon and log follow.
    control(messages, MessagesDlg::IDC_HOLD)->click();
    // lastMediaStatus is kept by the tab, so it changes when the window has handled the report;
    // the checks after it need no wait of their own.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return tab->lastMediaStatus == int(MediaStatus::LocalHold); }));
    EXPECT_TRUE(control(messages, MessagesDlg::IDC_HOLD)->isChecked());
    EXPECT_TRUE(showsIcon(control(messages, MessagesDlg::IDC_HOLD), StatusIcons::HeldIcon));
    EXPECT_TRUE(control<QTextBrowser>(messages, MessagesDlg::IDC_LOG)->toPlainText().contains("Call on Local Hold"));
    control(messages, MessagesDlg::IDC_HOLD)->click();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return tab->lastMediaStatus == int(MediaStatus::Active); }));
    EXPECT_FALSE(control(messages, MessagesDlg::IDC_HOLD)->isChecked());
    EXPECT_TRUE(showsIcon(control(messages, MessagesDlg::IDC_HOLD), StatusIcons::HoldIcon));
    EXPECT_TRUE(control<QTextBrowser>(messages, MessagesDlg::IDC_LOG)->toPlainText().contains("Call is Active"));

    control(messages, MessagesDlg::IDC_END)->click();
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_CLOSED"))) << peer.log().toStdString();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return stateOf(callId) == CallState::Null; }));
    EXPECT_EQ(tab->callId, -1);
    EXPECT_TRUE(control(messages, MessagesDlg::IDC_CALL)->isVisible());
    const CallRecord* row = historyRow(sipCallId);
    ASSERT_NE(row, nullptr);
    // Row types as the tests here expect them: 0 for a call this side placed, 1 for an incoming
    // one that was answered, 2 for declined or cancelled, 3 for answered elsewhere.
    EXPECT_EQ(row->type, 1);
    EXPECT_EQ(row->info, QStringLiteral("Call Ended"));
    // The call may last less than a second, so 0 is a fair duration.
    EXPECT_GE(row->duration, 0);
    // The local hang-up wrote the row; the later end report adds none.
    EXPECT_EQ(dlg->callHistory().rowCount(), 1);
    EXPECT_TRUE(control<QTextBrowser>(messages, MessagesDlg::IDC_LOG)->toPlainText().contains("Call Ended"));
}

TEST_F(CallWindows, DeclineRejectsBusyAndRecordsTheCallAsDeclined)
{
    start();
    SipPeers::Baresip peer;
    ASSERT_TRUE(startPeer(peer, 1002)) << peer.log().toStdString();
    ASSERT_TRUE(ringFrom(peer)) << peer.log().toStdString();
    RinginDlg* ringing = dlg->ringinDlgs.first();
    const int callId = ringing->callId();
    ConversationTab* tab = tabOf(QStringLiteral("1002"));
    ASSERT_NE(tab, nullptr);
    // Taken from the tab, which exists while the call still rings; the handled id and the history
    // row are compared with it later.
    const QString sipCallId = tab->sipCallId;

    control(ringing, RinginDlg::IDC_DECLINE)->click();
    // No wait here: the window goes and the tone stops within the click, without waiting for the
    // peer to hear of the refusal.
    EXPECT_TRUE(dlg->ringinDlgs.isEmpty());
    EXPECT_FALSE(dlg->engine().tonePlayer.playing());
    // 486 is Busy Here: declining refuses the call as busy, it does not leave the caller ringing.
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_CLOSED"), QStringLiteral("486"))) << peer.log().toStdString();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return stateOf(callId) == CallState::Null; }));
    EXPECT_EQ(dlg->engine().lastHandledCallId, sipCallId);
    const CallRecord* row = historyRow(sipCallId);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->type, 2);
    EXPECT_EQ(row->info, QStringLiteral("Declined"));
    EXPECT_EQ(row->duration, 0);
}

struct CallerGivesUpCase
{
    const char* name;
    const char* reason; // the CANCEL's Reason header
    int type; // of the history row
    const char* info; // the row's end text
};

VELMARODIN_NAMED_CASE_PRINTER(CallerGivesUpCase);

class CallerGivesUp : public CallWindows, public ::testing::WithParamInterface<CallerGivesUpCase>
{
};

// A caller who hangs up while it rings: a missed call in the history, with the text of the
// cancellation (the stack's own words never show).
TEST_P(CallerGivesUp, HistoryRowTellsWhatBecameOfTheCall)
{
    const CallerGivesUpCase& c = GetParam();
    start();
    SipPeers::Sipp caller;
    ASSERT_TRUE(caller.start(QStringLiteral("uac_cancel.xml"),
                             server->address() + QStringLiteral(":5060"),
                             {"-s",
                              "1001",
                              "-cid_str",
                              "gave-up-%u@test.invalid",
                              "-key",
                              "from",
                              "sip:tester@test.invalid",
                              "-key",
                              "reason",
                              QString::fromUtf8(c.reason)}));
    EXPECT_TRUE(caller.finish(8000)) << caller.log().toStdString();
    const CallRecord* row = nullptr;
    ASSERT_TRUE(SipPeers::waitUntil([&] {
        // The row can be there before its end text is; the wait asks for both.
        return (row = historyRow(QStringLiteral("gave-up-1@test.invalid"))) != nullptr && row->info != QString();
    }));
    // A pause of 300 ms in which a later report could still change the row. The pointer is fetched
    // anew after it, because events have run and the history may have moved its records.
    SipPeers::waitUntil([] { return false; }, 300);
    row = historyRow(QStringLiteral("gave-up-1@test.invalid"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->type, c.type);
    EXPECT_EQ(row->info, QString::fromUtf8(c.info));
    EXPECT_TRUE(dlg->ringinDlgs.isEmpty());
}

// Cause 487 stands for a request given up, cause 200 for one completed elsewhere; only the second
// gets a type and text of its own, so that it does not look like a missed call.
INSTANTIATE_TEST_SUITE_P(Cases,
                         CallerGivesUp,
                         ::testing::Values(CallerGivesUpCase{"Cancelled", "SIP;cause=487", 2, "Canceled"},
                                           CallerGivesUpCase{"AnsweredElsewhere",
                                                             "SIP;cause=200;text=\"Call completed elsewhere\"",
                                                             3,
                                                             "Answered Elsewhere"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same with a caller whose CANCEL gives no reason at all.
TEST_F(CallWindows, CallerWhoHangsUpWhileItRingsIsAMissedCall)
{
    start();
    SipPeers::Baresip peer;
    ASSERT_TRUE(startPeer(peer, 1002)) << peer.log().toStdString();
    ASSERT_TRUE(ringFrom(peer)) << peer.log().toStdString();
    const int callId = dlg->ringinDlgs.first()->callId();
    ConversationTab* tab = tabOf(QStringLiteral("1002"));
    ASSERT_NE(tab, nullptr);
    const QString sipCallId = tab->sipCallId;
    // For a call that is not yet answered the peer's hang-up is a CANCEL.
    ASSERT_TRUE(peer.command(QStringLiteral("hangup")));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return stateOf(callId) == CallState::Null; }));
    EXPECT_TRUE(dlg->ringinDlgs.isEmpty());
    const CallRecord* row = historyRow(sipCallId);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->type, 2);
    EXPECT_EQ(row->info, QStringLiteral("Canceled"));
}

// The setting decides what the close box does, and rejected is the outcome it should have.
struct CloseBoxCase
{
    const char* name;
    bool noIgnoreCall;
    bool rejected;
};

VELMARODIN_NAMED_CASE_PRINTER(CloseBoxCase);

class CloseBox : public CallWindows, public ::testing::WithParamInterface<CloseBoxCase>
{
};

TEST_P(CloseBox, ClosingTheRingingWindowIgnoresOrDeclines)
{
    appSettings.noIgnoreCall = GetParam().noIgnoreCall;
    start();
    SipPeers::Baresip peer;
    ASSERT_TRUE(startPeer(peer, 1002)) << peer.log().toStdString();
    ASSERT_TRUE(ringFrom(peer)) << peer.log().toStdString();
    RinginDlg* ringing = dlg->ringinDlgs.first();
    // isVisibleTo() asks whether the hint would show along with its window, so the result does not
    // depend on the window being on screen. The hint appears only where closing ignores the call.
    EXPECT_EQ(control<QWidget>(ringing, RinginDlg::IDC_HINT)->isVisibleTo(ringing), !GetParam().noIgnoreCall);
    const int callId = ringing->callId();
    // In both cases the window leaves the list and the tone stops at once; only what the caller
    // sees differs.
    ringing->close();
    EXPECT_TRUE(dlg->ringinDlgs.isEmpty());
    EXPECT_FALSE(dlg->engine().tonePlayer.playing());
    if (GetParam().rejected) {
        EXPECT_TRUE(peer.waitEvent(QStringLiteral("CALL_CLOSED"), QStringLiteral("486"))) << peer.log().toStdString();
    } else {
        // Ignored: it rings on and can still be answered.
        EXPECT_EQ(stateOf(callId), CallState::Incoming);
        // The ringing window is gone, so the answer goes through the main window with the call's
        // id, which stays valid.
        dlg->OnCallAnswer(callId, 0);
        EXPECT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << peer.log().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(CallWindows,
                         CloseBox,
                         ::testing::Values(CloseBoxCase{"Ignore", false, false}, CloseBoxCase{"Decline", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallWindows, TwoRingingWindowsCascadeAndTheToneStopsWithTheLast)
{
    start();
    SipPeers::Baresip first;
    SipPeers::Baresip second;
    ASSERT_NO_FATAL_FAILURE(ringFromTwo(first, second));
    // Index 0 is the window opened first; the second is placed 22 pixels further right and down,
    // so that it does not cover the first.
    RinginDlg* one = dlg->ringinDlgs[0];
    RinginDlg* two = dlg->ringinDlgs[1];
    EXPECT_EQ(two->pos(), one->pos() + QPoint(22, 22));
    EXPECT_TRUE(dlg->engine().tonePlayer.playing());
    // One of two: the tone must go on for the call that still has a window.
    one->close();
    EXPECT_EQ(dlg->ringinDlgs.size(), 1);
    EXPECT_TRUE(dlg->engine().tonePlayer.playing());
    // Returns true when there was a ringing window to decline, false when the list is empty, as
    // the last line checks.
    EXPECT_TRUE(dlg->DeclineLastRinging());
    EXPECT_TRUE(dlg->ringinDlgs.isEmpty());
    EXPECT_FALSE(dlg->engine().tonePlayer.playing());
    EXPECT_FALSE(dlg->DeclineLastRinging());
}

// The media keys act on the ringing window that opened first: stop declines its call, play then
// answers the one left.
TEST_F(CallWindows, MediaKeysActOnTheOldestRingingWindow)
{
    start();
    // Set after the start: no player on whatever session bus the test runs under.
    appSettings.enableMediaButtons = true;
    SipPeers::Baresip first;
    SipPeers::Baresip second;
    ASSERT_NO_FATAL_FAILURE(ringFromTwo(first, second));
    // Stop reaches 1002, whose window opened first. The checks that one window is left and that
    // 1003 has no closed call make sure only that call was touched.
    dlg->onMediaCommand(KeyboardShortcuts::MediaStop);
    EXPECT_TRUE(first.waitEvent(QStringLiteral("CALL_CLOSED"))) << first.log().toStdString();
    ASSERT_EQ(dlg->ringinDlgs.size(), 1);
    EXPECT_EQ(second.eventCount(QStringLiteral("CALL_CLOSED")), 0);
    // With the older window gone, 1003's has become the oldest, so play answers it.
    dlg->onMediaCommand(KeyboardShortcuts::MediaPlay);
    EXPECT_TRUE(second.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << second.log().toStdString();
}

TEST_F(CallWindows, CallButtonCallsThePeerOfTheTab)
{
    start();
    SipPeers::Baresip peer;
    ASSERT_TRUE(startPeer(peer, 1002)) << peer.log().toStdString();
    // Opens a tab without placing a call; the bare number is completed with the server's address.
    ASSERT_TRUE(dlg->MessagesOpen(QStringLiteral("1002"), false, false, QString()));
    ConversationTab* tab = messages->GetTab();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->number, QStringLiteral("1002@") + server->address());
    ASSERT_TRUE(control(messages, MessagesDlg::IDC_CALL)->isVisible());
    control(messages, MessagesDlg::IDC_CALL)->click();
    ASSERT_NE(tab->callId, -1);
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << peer.log().toStdString();
    auto* logControl = control<QTextBrowser>(messages, MessagesDlg::IDC_LOG);
    // The stack is confirmed before the window has handled the report.
    EXPECT_TRUE(SipPeers::waitUntil([&] { return logControl->toPlainText().contains(QLatin1String("Connected (")); }))
        << logControl->toPlainText().toStdString();
    const QString log = logControl->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("kbit/s"))) << log.toStdString();
    // What the user dialled is remembered, not the completed address of the tab.
    EXPECT_EQ(appSettings.lastCallNumber, QStringLiteral("1002"));
    const QString sipCallId = tab->sipCallId;
    // The peer hangs up.
    ASSERT_TRUE(peer.command(QStringLiteral("hangup")));
    // The tab's callId falls to -1 when the window has handled the end, and by then the history
    // row has its final text.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return tab->callId == -1; }));
    const CallRecord* row = historyRow(sipCallId);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->type, 0);
    EXPECT_EQ(row->info, QStringLiteral("Call Ended"));
}

// The outgoing-call command gets the call's own values in its placeholders, and the peer's user.
TEST_F(CallWindows, OutgoingCallCommandIsFilledWithTheCall)
{
    const QString ran = dir.filePath(QStringLiteral("outgoing.txt"));
    // With sh -c the first word after the script is $0, so $0, $1 and $2 are direction, call id
    // and number. The program adds the peer's user at the end, which becomes $3. arg() puts the
    // file name in for %1 and leaves the braces alone.
    appSettings.cmdOutgoingCall =
        QStringLiteral("/bin/sh -c 'echo \"$0 $1 $2 $3\" > %1' {direction} {callid} {number}").arg(ran);
    start();
    SipPeers::Baresip peer;
    ASSERT_TRUE(startPeer(peer, 1002)) << peer.log().toStdString();
    ASSERT_TRUE(dlg->MessagesOpen(QStringLiteral("1002"), false, false, QString()));
    ConversationTab* tab = messages->GetTab();
    ASSERT_NE(tab, nullptr);
    control(messages, MessagesDlg::IDC_CALL)->click();
    ASSERT_NE(tab->callId, -1);
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << peer.log().toStdString();
    QString line;
    // The shell creates the file before echo writes to it, so an empty line means not ready yet,
    // the same as a missing file.
    EXPECT_TRUE(SipPeers::waitUntil([&] {
        QFile file(ran);
        line = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readLine()).trimmed() : QString();
        return !line.isEmpty();
    }));
    const QStringList words = line.split(u' ');
    // An empty call id would still give four words, since out, two spaces, 1002 and 1002 split
    // into out, an empty word and the rest; so word 1 is checked by itself.
    ASSERT_EQ(words.size(), 4) << line.toStdString();
    EXPECT_EQ(words[0], u"out");
    EXPECT_FALSE(words[1].isEmpty());
    EXPECT_FALSE(words[1].contains(u'{')) << line.toStdString();
    EXPECT_EQ(words[2], u"1002");
    EXPECT_EQ(words[3], u"1002"); // the peer's user, as the command's own argument
    ASSERT_TRUE(peer.command(QStringLiteral("hangup")));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return tab->callId == -1; }));
}

// A number dialled while no account is in the stack and calls by address are off: without a first
// account the user is told and the account dialog opens; with one, it becomes the active account
// and the call goes out through it.
TEST_F(CallWindows, ANumberWithoutAnAccountTakesTheFirstOrAsksForOne)
{
    // Copied before the account is emptied; the second half of the test stores it as account 1.
    Account first = appSettings.account;
    first.rememberCredentials = true; // the password is stored with it
    appSettings.accountId = 0;
    appSettings.account = Account();
    registers = false;
    start();
    QStringList boxes;
    // Takes the place of the message box, which would wait for a user, and keeps its text.
    UserMessage::setHandler([&](const UserMessage::Box& box) {
        boxes.append(box.text);
        return UserMessage::Answer::Ok;
    });
    EXPECT_FALSE(dlg->MakeCall(QStringLiteral("1002"), false, false, QString()));
    // Taken off as soon as it has served: the handler refers to boxes, a local of this test.
    UserMessage::setHandler({});
    EXPECT_EQ(boxes, QStringList{QStringLiteral("Account or credentials not found.")});
    EXPECT_NE(dlg->accountDlg(), nullptr);
    EXPECT_EQ(messages->tabCount(), 0);

    // Stored in slot 1; the call below must then take it as the active account and register with
    // it.
    appSettings.AccountSave(1, first);
    SipPeers::Baresip peer;
    ASSERT_TRUE(startPeer(peer, 1002)) << peer.log().toStdString();
    ASSERT_TRUE(dlg->MakeCall(QStringLiteral("1002"), false, false, QString()));
    EXPECT_EQ(appSettings.accountId, 1);
    EXPECT_TRUE(SipPeers::waitUntil([&] { return server->registered(QStringLiteral("1001")); }));
    EXPECT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << peer.log().toStdString();
}

// ---- answering a video offer

struct VideoAnswerCase
{
    const char* name;
    int button; // of the ringing window; 0: the play media key
    // Whether our answer carries a video stream with a port other than 0.
    bool videoSent;
};

VELMARODIN_NAMED_CASE_PRINTER(VideoAnswerCase);

class VideoAnswer : public CallWindows, public ::testing::WithParamInterface<VideoAnswerCase>
{
};

// "Answer with Video" sends video in our 200, "Answer" does not; either way the caller offered
// video, so the video-answer command runs beside the answer command, each with the caller's user.
TEST_P(VideoAnswer, AnAudioAnswerSendsNoVideo)
{
    appSettings.disableVideo = false;
    const QString answered = dir.filePath(QStringLiteral("answered.txt"));
    const QString answeredVideo = dir.filePath(QStringLiteral("answered-video.txt"));
    // Each command writes its first argument, $0, to a file of its own, so the test sees which
    // commands ran and with which user.
    appSettings.cmdCallAnswer = QStringLiteral("/bin/sh -c 'echo \"$0\" > %1'").arg(answered);
    appSettings.cmdCallAnswerVideo = QStringLiteral("/bin/sh -c 'echo \"$0\" > %1'").arg(answeredVideo);
    start();
    SipPeers::Sipp peer;
    // sipp calls the window directly, past the server; -d sets the length of the script's pauses
    // in milliseconds, here 300.
    ASSERT_TRUE(peer.start(QStringLiteral("uac_video_call.xml"),
                           address + QStringLiteral(":5060"),
                           {"-s",
                            "1001",
                            "-key",
                            "from",
                            "sip:tester@test.invalid",
                            "-key",
                            "hdr1",
                            "X-Dummy: 1",
                            "-key",
                            "hdr2",
                            "X-Dummy2: 1",
                            "-d",
                            "300"},
                           true));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return dlg->ringinDlgs.size() == 1; })) << peer.log().toStdString();
    RinginDlg* ringing = dlg->ringinDlgs.first();
    EXPECT_TRUE(control(ringing, RinginDlg::IDC_ANSWER_VIDEO)->isEnabled());
    // Button 0 has no control to click; the media key is used instead, switched on only now as in
    // the media key test.
    if (GetParam().button == 0) {
        appSettings.enableMediaButtons = true;
        dlg->onMediaCommand(KeyboardShortcuts::MediaPlay);
    } else {
        control(ringing, GetParam().button)->click();
    }
    ASSERT_TRUE(SipPeers::waitUntil([&] { return peer.trace().contains(QLatin1String("SIP/2.0 200")); }))
        << peer.log().toStdString();
    const QString answer = TracedMessage(peer.trace(), QStringLiteral("SIP/2.0 200"));
    // An SDP answer refuses a stream by setting its port to 0: m=video 0 and a missing line both
    // mean no video, while m=video 4002 means video is sent.
    static const QRegularExpression video(QStringLiteral("m=video (\\d+)"));
    const QRegularExpressionMatch m = video.match(answer);
    const bool sent = m.hasMatch() && m.captured(1) != u"0";
    EXPECT_EQ(sent, GetParam().videoSent) << answer.toStdString();
    const auto firstLine = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readLine()).trimmed() : QString();
    };
    EXPECT_TRUE(SipPeers::waitUntil([&] { return firstLine(answered) == u"tester"; }));
    EXPECT_TRUE(SipPeers::waitUntil([&] { return firstLine(answeredVideo) == u"tester"; }));
    EXPECT_TRUE(peer.finish(8000)) << peer.log().toStdString();
    // The preview of a video answer goes with the last call.
    EXPECT_TRUE(SipPeers::waitUntil([&] { return dlg->previewWin.isNull(); }));
}

INSTANTIATE_TEST_SUITE_P(CallWindows,
                         VideoAnswer,
                         ::testing::Values(VideoAnswerCase{"Audio", RinginDlg::IDC_ANSWER, false},
                                           VideoAnswerCase{"Video", RinginDlg::IDC_ANSWER_VIDEO, true},
                                           // The window offers video: play answers with it.
                                           VideoAnswerCase{"PlayMediaKey", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- "(AUTO)" in the caller's name

struct AutoCase
{
    const char* name;
    // Goes into the caller's name as it stands, with or without quotes and with the blank at its
    // end.
    const char* fromName;
    // true sends the call through the server, false straight to the window's own address.
    bool viaServer;
    bool answered;
};

VELMARODIN_NAMED_CASE_PRINTER(AutoCase);

class AutoName : public CallWindows, public ::testing::WithParamInterface<AutoCase>
{
};

TEST_P(AutoName, AnsweredOnlyThroughTheServerAndNotAtTheStart)
{
    const AutoCase& c = GetParam();
    start();
    SipPeers::Sipp peer;
    const QString remote = (c.viaServer ? server->address() : address) + QStringLiteral(":5060");
    ASSERT_TRUE(peer.start(QStringLiteral("uac_named_call.xml"),
                           remote,
                           {"-s",
                            "1001",
                            "-key",
                            "from",
                            "sip:tester@test.invalid",
                            "-key",
                            "fromname",
                            c.fromName,
                            "-key",
                            "hdr1",
                            "X-Dummy: 1",
                            "-key",
                            "hdr2",
                            "X-Dummy2: 1",
                            "-d",
                            "300"}));
    // Ends at whichever comes first, a ringing window or an automatic answer; the check after it
    // tells which one it should have been.
    ASSERT_TRUE(SipPeers::waitUntil([&] {
        return !dlg->ringinDlgs.isEmpty() || !dlg->engine().lastHandledCallId.isEmpty();
    })) << peer.log().toStdString();
    EXPECT_EQ(!dlg->engine().lastHandledCallId.isEmpty(), c.answered);
    if (c.answered) {
        EXPECT_TRUE(peer.finish(8000)) << peer.log().toStdString();
        // An automatic answer does not bring up the main window.
        EXPECT_FALSE(dlg->isVisible());
    } else {
        EXPECT_EQ(dlg->ringinDlgs.size(), 1);
        // Nobody answers this call, so it is declined and the script stopped; its normal end is
        // not expected.
        EXPECT_TRUE(dlg->DeclineLastRinging());
        peer.stop();
    }
}

// Two conditions have to hold together: (AUTO) ends the name, and the call came through the
// server. The third case breaks the first condition, the last two break the second; quotes make no
// difference.
INSTANTIATE_TEST_SUITE_P(CallWindows,
                         AutoName,
                         ::testing::Values(AutoCase{"QuotedEndViaServer", "\"Paging (AUTO)\" ", true, true},
                                           AutoCase{"BareEndViaServer", "Paging (AUTO) ", true, true},
                                           AutoCase{"QuotedStartViaServer", "\"(AUTO) Paging\" ", true, false},
                                           AutoCase{"QuotedEndDirect", "\"Paging (AUTO)\" ", false, false},
                                           AutoCase{"BareEndDirect", "Paging (AUTO) ", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- ring-back and the end of an outgoing call

TEST_F(CallWindows, RingbackRingsOn180StopsOn183AndTheCallEndsWithTheAnswer)
{
    // The window's wording for the final answer of the script; the history row and the log must
    // both carry it.
    const QString endText = QStringLiteral("Incorrect dialing or non-existent number");
    useLocalAccount();
    start();
    SipPeers::Sipp uas;
    // sipp is the called side here; -d 1500 stretches the script's pauses to 1.5 seconds, so that
    // ring-back can be seen to start and to stop.
    ASSERT_TRUE(uas.start(QStringLiteral("uas_ringback.xml"), QString(), {"-s", "1003", "-d", "1500"}));
    ASSERT_TRUE(dlg->MessagesOpen(QStringLiteral("sip:1003@") + uas.address(), false, false, QString()));
    ConversationTab* tab = messages->GetTab();
    ASSERT_NE(tab, nullptr);
    control(messages, MessagesDlg::IDC_CALL)->click();
    const int callId = tab->callId;
    ASSERT_NE(callId, -1);
    const QString sipCallId = tab->sipCallId;
    // A call enters ringbackCalls with its 180 and leaves it with the early media of the 183; the
    // ring-back timer runs while it is in there.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return dlg->ringbackCalls.contains(callId); })) << uas.log().toStdString();
    EXPECT_TRUE(dlg->timers()->IsActive(CmainDlg::TIMER_RINGBACK));
    EXPECT_TRUE(SipPeers::waitUntil([&] { return dlg->engine().tonePlayer.playing(); }));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return dlg->ringbackCalls.isEmpty(); })) << uas.log().toStdString();
    EXPECT_FALSE(dlg->timers()->IsActive(CmainDlg::TIMER_RINGBACK));
    // Stopped by the early media, not by the end of the call.
    EXPECT_EQ(stateOf(callId), CallState::Early);
    // The tab loses its call once the script's final answer has been handled; the limit of 8
    // seconds allows for the script's pauses.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return tab->callId == -1; }, 8000)) << uas.log().toStdString();
    const CallRecord* row = historyRow(sipCallId);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->type, 0);
    EXPECT_EQ(row->info, endText);
    EXPECT_TRUE(control<QTextBrowser>(messages, MessagesDlg::IDC_LOG)->toPlainText().contains(endText));
    EXPECT_TRUE(uas.finish(5000)) << uas.log().toStdString();
}

// The peer's own reason phrases of its provisional answers are what the call's log shows.
TEST_F(CallWindows, EarlyStateShowsThePeersReasonPhrase)
{
    useLocalAccount();
    start();
    SipPeers::Sipp uas;
    ASSERT_TRUE(uas.start(QStringLiteral("uas_ringback_phrases.xml"), QString(), {"-s", "1003", "-d", "1000"}));
    ASSERT_TRUE(dlg->MessagesOpen(QStringLiteral("sip:1003@") + uas.address(), false, false, QString()));
    ConversationTab* tab = messages->GetTab();
    ASSERT_NE(tab, nullptr);
    control(messages, MessagesDlg::IDC_CALL)->click();
    ASSERT_NE(tab->callId, -1);
    const auto log = [&] { return control<QTextBrowser>(messages, MessagesDlg::IDC_LOG)->toPlainText(); };
    EXPECT_TRUE(SipPeers::waitUntil([&] { return log().contains(QLatin1String("Ringing at desk 7")); }))
        << log().toStdString();
    // Session Progress is the standard phrase of a 183; finding it would mean the peer's own words
    // were replaced.
    EXPECT_FALSE(log().contains(QLatin1String("Session Progress"))) << log().toStdString();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return tab->callId == -1; }, 8000)) << uas.log().toStdString();
    EXPECT_TRUE(uas.finish(5000)) << uas.log().toStdString();
}

// ---- headers of outgoing calls

TEST_F(CallWindows, HiddenCallerIdSendsPrivacyAndTheAnonymousFrom)
{
    useLocalAccount();
    // Set on both accounts, so the outcome does not hang on which one the call goes out through.
    appSettings.localAccount.hideCID = true;
    appSettings.account.hideCID = true;
    start();
    SipPeers::Sipp uas;
    ASSERT_TRUE(uas.start(QStringLiteral("uas_answer.xml"), QString(), {"-s", "1003"}, true));
    ASSERT_TRUE(dlg->MakeCall(QStringLiteral("sip:1003@") + uas.address(), false, false, QString()));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return uas.trace().contains(QLatin1String("INVITE sip:")); }))
        << uas.log().toStdString();
    const QString invite = TracedMessage(uas.trace(), QStringLiteral("INVITE sip:"));
    EXPECT_TRUE(invite.contains(QLatin1String("Privacy: id"))) << invite.toStdString();
    // (?m) lets ^ match at each line and the dot stops at the line's end, so the anonymous address
    // must stand in the From header itself.
    static const QRegularExpression from(QStringLiteral("(?m)^From:.*anonymous@anonymous\\.invalid"),
                                         QRegularExpression::CaseInsensitiveOption);
    EXPECT_TRUE(from.match(invite).hasMatch()) << invite.toStdString();
    dlg->engine().calls().HangupAllCalls(false);
    uas.finish(5000);
}

TEST_F(CallWindows, ConferenceInvitationNamesTheCallItJoins)
{
    useLocalAccount();
    start();
    SipPeers::Baresip first;
    SipPeers::Baresip::Options options;
    ASSERT_TRUE(first.start(options)) << first.log().toStdString();
    ASSERT_TRUE(dlg->MakeCall(first.uri(), false, false, QString()));
    ASSERT_TRUE(first.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << first.log().toStdString();
    ConversationTab* firstTab = messages->GetTab();
    ASSERT_NE(firstTab, nullptr);
    ASSERT_TRUE(SipPeers::waitUntil([&] { return stateOf(firstTab->callId) == CallState::Confirmed; }));
    SipPeers::Sipp uas;
    ASSERT_TRUE(uas.start(QStringLiteral("uas_answer.xml"), QString(), {"-s", "1003"}, true));
    ASSERT_TRUE(messages->CallAction(2, QStringLiteral("sip:1003@") + uas.address(), -1));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return uas.trace().contains(QLatin1String("INVITE sip:")); }))
        << uas.log().toStdString();
    const QString invite = TracedMessage(uas.trace(), QStringLiteral("INVITE sip:"));
    // Once and no more: a header added twice would still pass a plain contains().
    EXPECT_EQ(invite.count(QLatin1String("X-Conf-Call-ID:")), 1) << invite.toStdString();
    // The value is the SIP Call-ID of the first call, not the stack's small number for it.
    EXPECT_TRUE(invite.contains(QStringLiteral("X-Conf-Call-ID: ") + firstTab->sipCallId)) << invite.toStdString();
    EXPECT_FALSE(invite.contains(QLatin1String("Privacy:"))) << invite.toStdString();
    dlg->engine().calls().HangupAllCalls(false);
    uas.finish(5000);
}

// ---- automatic answer after a delay

TEST_F(CallWindows, DelayedAutoAnswerAnswersWhenItsTimerFires)
{
    appSettings.autoAnswer = QStringLiteral("all");
    // In seconds; the timer below is checked in milliseconds, so 1 becomes 1000.
    appSettings.autoAnswerDelay = 1;
    start();
    SipPeers::Sipp caller;
    ASSERT_TRUE(caller.start(QStringLiteral("uac_call.xml"),
                             address + QStringLiteral(":5060"),
                             {"-s",
                              "1001",
                              "-key",
                              "from",
                              "sip:tester@test.invalid",
                              "-key",
                              "hdr1",
                              "X-Dummy: 1",
                              "-key",
                              "hdr2",
                              "X-Dummy2: 1",
                              "-d",
                              "300"}));
    // During the delay the call rings with a window of its own, while the timer is already
    // running.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return dlg->ringinDlgs.size() == 1; })) << caller.log().toStdString();
    EXPECT_TRUE(dlg->engine().timerActive(TIMER_AUTO_ANSWER));
    EXPECT_EQ(dlg->engine().timerInterval(TIMER_AUTO_ANSWER), 1000);
    ASSERT_TRUE(SipPeers::waitUntil([&] { return !dlg->engine().lastHandledCallId.isEmpty(); }, 5000));
    // -1 means that no call waits for the timer any more.
    EXPECT_EQ(dlg->engine().autoAnswerCallId, -1);
    EXPECT_TRUE(caller.finish(8000)) << caller.log().toStdString();
    EXPECT_TRUE(SipPeers::waitUntil([&] { return dlg->ringinDlgs.isEmpty(); }));
}

// ---- chat

TEST_F(CallWindows, ChatShowsRemoteMarkupAsTextAndOpensOnlyWebLinks)
{
    start();
    SipPeers::Sipp sender;
    // One message with tags, a file link and a web link, so that escaping and the choice of links
    // are tested on the same text.
    ASSERT_TRUE(sender.run(QStringLiteral("message.xml"),
                           address + QStringLiteral(":5060"),
                           {"-s",
                            "1001",
                            "-key",
                            "from",
                            "sip:eve@test.invalid",
                            "-key",
                            "text",
                            "<b>bold</b> <img src=x> file:///etc/passwd https://example.org/x"}))
        << sender.log().toStdString();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return messages->tabCount() == 1; }));
    auto* log = control<QTextBrowser>(messages, MessagesDlg::IDC_LOG);
    // The tags can be read as letters in the plain text, which they could not if the log had taken
    // them as markup.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return log->toPlainText().contains(QLatin1String("<b>bold</b>")); }))
        << log->toPlainText().toStdString();
    EXPECT_TRUE(log->toPlainText().contains(QLatin1String("<img src=x>")));
    // The plain text does not show what is a link, so the HTML is searched: of the two addresses
    // only the web one may have become one.
    const QString html = log->toHtml();
    EXPECT_FALSE(html.contains(QLatin1String("href=\"file:"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QLatin1String("href=\"https://example.org/x\""))) << html.toStdString();
    QList<QUrl> opened;
    // Replaces the real opening of links, so no browser starts and each link let through is
    // recorded.
    messages->openLink = [&](const QUrl& url) {
        opened.append(url);
        return true;
    };
    // The signal is sent by hand because the log has no file link to click; the handler has to
    // refuse it by itself, so of two clicks one arrives.
    Q_EMIT log->anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
    Q_EMIT log->anchorClicked(QUrl(QStringLiteral("https://example.org/x")));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl(QStringLiteral("https://example.org/x")));
}

// ---- the conference menu

TEST_F(CallWindows, MergeFromTheConferenceMenuJoinsTheHeldCall)
{
    start();
    SipPeers::Baresip first;
    SipPeers::Baresip second;
    ASSERT_TRUE(startPeer(first, 1002)) << first.log().toStdString();
    ASSERT_TRUE(startPeer(second, 1003)) << second.log().toStdString();
    ASSERT_TRUE(dlg->MakeCall(QStringLiteral("1002"), false, false, QString()));
    ASSERT_TRUE(first.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << first.log().toStdString();
    ConversationTab* firstTab = tabOf(QStringLiteral("1002"));
    ASSERT_NE(firstTab, nullptr);
    const int firstCall = firstTab->callId;
    ASSERT_TRUE(SipPeers::waitUntil([&] { return stateOf(firstCall) == CallState::Confirmed; }));
    ASSERT_TRUE(dlg->MakeCall(QStringLiteral("1003"), false, false, QString()));
    ASSERT_TRUE(second.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << second.log().toStdString();
    ConversationTab* secondTab = tabOf(QStringLiteral("1003"));
    ASSERT_NE(secondTab, nullptr);
    const int secondCall = secondTab->callId;
    ASSERT_TRUE(SipPeers::waitUntil([&] { return stateOf(secondCall) == CallState::Confirmed; }));
    // The new call held the first one.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return firstTab->lastMediaStatus == int(MediaStatus::LocalHold); }));
    // The hold can be handled before the window has seen the second call confirmed.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return messages->GetTab() == secondTab; }));

    control(messages, MessagesDlg::IDC_CONFERENCE)->click();
    QMenu* menu = messages->callMenu();
    ASSERT_NE(menu, nullptr);
    // Menu entries too carry their id as object name; the merge entry is labelled with the user of
    // the other call.
    QAction* merge = menu->findChild<QAction*>(QStringLiteral("40300"));
    ASSERT_NE(merge, nullptr);
    EXPECT_EQ(merge->text(), QStringLiteral("1002"));
    EXPECT_FALSE(menu->findChild<QAction*>(QStringLiteral("32795"))->isEnabled()); // Separate: no conference yet
    merge->trigger();
    // Both flags are set within trigger(): the current call joins together with the one that was
    // merged.
    EXPECT_TRUE(dlg->engine().callRecord(firstCall)->inConference);
    EXPECT_TRUE(dlg->engine().callRecord(secondCall)->inConference);
    // Joining takes the first call off hold; the tab learns that from a later report, hence the
    // wait.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return firstTab->lastMediaStatus == int(MediaStatus::Active); }));
    EXPECT_EQ(stateOf(secondCall), CallState::Confirmed);
    menu->close();
    dlg->engine().calls().HangupAllCalls(false);
}

// ---- closing tabs

TEST_F(CallWindows, CloseAllKeepsTabsWithCalls)
{
    start();
    SipPeers::Baresip peer;
    ASSERT_TRUE(startPeer(peer, 1002)) << peer.log().toStdString();
    ASSERT_TRUE(dlg->MakeCall(QStringLiteral("1002"), false, false, QString()));
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << peer.log().toStdString();
    // A tab without a call; 1009 needs no peer because no call is placed to it.
    ASSERT_TRUE(dlg->MessagesOpen(QStringLiteral("1009"), false, false, QString()));
    ASSERT_EQ(messages->tabCount(), 2);
    control(messages, MessagesDlg::IDC_CLOSE_ALL)->click();
    ASSERT_EQ(messages->tabCount(), 1);
    EXPECT_NE(messages->GetTab(0)->callId, -1);
    EXPECT_EQ(peer.eventCount(QStringLiteral("CALL_CLOSED")), 0);
}

// The window's own menu, over the log too: "Last Call" and "Close All"; and where the user leaves
// the window is kept for the next start.
TEST_F(CallWindows, ContextMenuClosesAllAndTheWindowKeepsItsPlace)
{
    start();
    ASSERT_TRUE(dlg->MessagesOpen(QStringLiteral("1008"), false, false, QString()));
    ASSERT_TRUE(dlg->MessagesOpen(QStringLiteral("1009"), false, false, QString()));
    ASSERT_TRUE(messages->isVisible());
    auto* log = control<QTextBrowser>(messages, MessagesDlg::IDC_LOG);
    // With this policy Qt leaves the right click on the log to its parent, which is how the
    // window's menu comes up there.
    EXPECT_EQ(log->contextMenuPolicy(), Qt::NoContextMenu);

    // The save timer is stopped first, so that finding it active below proves the move started it.
    dlg->timers()->KillTimer(CmainDlg::TIMER_SAVE_SETTINGS);
    messages->move(messages->pos() + QPoint(13, 7));
    // The place is that of the frame, the size that of the inside: frameGeometry() for x and y,
    // width() and height() without the frame.
    EXPECT_EQ(appSettings.messagesX, messages->frameGeometry().x());
    EXPECT_EQ(appSettings.messagesY, messages->frameGeometry().y());
    EXPECT_TRUE(dlg->timers()->IsActive(CmainDlg::TIMER_SAVE_SETTINGS));
    messages->resize(messages->size() + QSize(20, 10));
    EXPECT_EQ(appSettings.messagesW, messages->width());
    EXPECT_EQ(appSettings.messagesH, messages->height());

    messages->OnContextMenu(messages->mapToGlobal(QPoint(20, 20)));
    QMenu* menu = messages->contextMenu();
    ASSERT_NE(menu, nullptr);
    QAction* lastCall = menu->findChild<QAction*>(QStringLiteral("32785"));
    QAction* closeAll = menu->findChild<QAction*>(QStringLiteral("32780"));
    ASSERT_NE(lastCall, nullptr);
    ASSERT_NE(closeAll, nullptr);
    EXPECT_EQ(lastCall->text(), QStringLiteral("Last Call"));
    EXPECT_EQ(closeAll->text(), QStringLiteral("Close All"));
    closeAll->trigger();
    EXPECT_EQ(messages->tabCount(), 0);
    // With the last tab gone the window hides itself.
    EXPECT_FALSE(messages->isVisible());
}

TEST_F(CallWindows, QueueTabClosesAloneAndLeavesHeldCalls)
{
    // Makes 1003 a queue number, which is what the test's second peer registers as.
    appSettings.queuesCode = QStringLiteral("1003");
    start();
    SipPeers::Baresip held;
    SipPeers::Baresip queue;
    ASSERT_TRUE(startPeer(held, 1002)) << held.log().toStdString();
    ASSERT_TRUE(startPeer(queue, 1003)) << queue.log().toStdString();
    ASSERT_TRUE(dlg->MakeCall(QStringLiteral("1002"), false, false, QString()));
    ASSERT_TRUE(held.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << held.log().toStdString();
    ConversationTab* heldTab = tabOf(QStringLiteral("1002"));
    ASSERT_NE(heldTab, nullptr);
    ASSERT_TRUE(SipPeers::waitUntil([&] { return stateOf(heldTab->callId) == CallState::Confirmed; }));
    ASSERT_TRUE(dlg->MakeCall(QStringLiteral("1003"), false, false, QString()));
    ASSERT_TRUE(queue.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << queue.log().toStdString();
    ConversationTab* queueTab = tabOf(QStringLiteral("1003"));
    ASSERT_NE(queueTab, nullptr);
    const int heldCall = heldTab->callId;
    ASSERT_TRUE(SipPeers::waitUntil([&] { return stateOf(queueTab->callId) == CallState::Confirmed; }));
    // Closed only once the window has handled the call's start, or that report would open the tab again.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return queueTab->lastMediaStatus == int(MediaStatus::Active); }));

    // The close box of the queue tab: its call ends once, the other tab and its held call stay.
    messages->OnTabClose(messages->indexOfTab(queueTab));
    ASSERT_TRUE(queue.waitEvent(QStringLiteral("CALL_CLOSED"))) << queue.log().toStdString();
    ASSERT_EQ(messages->tabCount(), 1);
    EXPECT_EQ(messages->GetTab(0), heldTab);
    EXPECT_EQ(heldTab->callId, heldCall);
    // Waits up to a second for the wrong outcome and ignores the result; only a state that is
    // still Confirmed afterwards passes.
    SipPeers::waitUntil([&] { return stateOf(heldCall) != CallState::Confirmed; }, 1000);
    EXPECT_EQ(stateOf(heldCall), CallState::Confirmed);
    EXPECT_EQ(held.eventCount(QStringLiteral("CALL_CLOSED")), 0);
}

TEST_F(CallWindows, QueueCallEndedByThePeerClosesOnlyItsTab)
{
    appSettings.queuesCode = QStringLiteral("1003");
    start();
    SipPeers::Baresip held;
    SipPeers::Baresip queue;
    ASSERT_TRUE(startPeer(held, 1002)) << held.log().toStdString();
    ASSERT_TRUE(startPeer(queue, 1003)) << queue.log().toStdString();
    ASSERT_TRUE(dlg->MakeCall(QStringLiteral("1002"), false, false, QString()));
    ASSERT_TRUE(held.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << held.log().toStdString();
    ConversationTab* heldTab = tabOf(QStringLiteral("1002"));
    ASSERT_NE(heldTab, nullptr);
    const int heldCall = heldTab->callId;
    ASSERT_TRUE(SipPeers::waitUntil([&] { return stateOf(heldCall) == CallState::Confirmed; }));
    ASSERT_TRUE(dlg->MakeCall(QStringLiteral("1003"), false, false, QString()));
    ASSERT_TRUE(queue.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << queue.log().toStdString();
    // The count comes first, so that tabOf() has a tab to return when its callId is read; the tab
    // is looked up anew on each poll.
    ASSERT_TRUE(SipPeers::waitUntil([&] {
        return messages->tabCount() == 2 && tabOf(QStringLiteral("1003"))->callId != -1
               && stateOf(tabOf(QStringLiteral("1003"))->callId) == CallState::Confirmed;
    }));
    ASSERT_TRUE(queue.command(QStringLiteral("hangup")));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return messages->tabCount() == 1; })) << queue.log().toStdString();
    // The closed tab takes only its own call along: the held call keeps its tab and id, and its
    // peer sees no end.
    EXPECT_EQ(messages->GetTab(0), heldTab);
    EXPECT_EQ(heldTab->callId, heldCall);
    EXPECT_NE(stateOf(heldCall), CallState::Null);
    EXPECT_EQ(held.eventCount(QStringLiteral("CALL_CLOSED")), 0);
}

} // namespace
