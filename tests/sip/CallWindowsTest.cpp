#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <gtest/gtest.h>
#include <memory>

#include "engine/CallUserData.h"
#include "engine/MainMessage.h"
#include "engine/Tones.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/StackState.h"
#include "phonebook/Calls.h"
#include "sip/SipPeers.h"
#include "windows/CmainDlg.h"
#include "windows/MessagesDlg.h"
#include "windows/RinginDlg.h"

namespace {

// The real main window with its conversation and ringing windows, registered as 1001 at the test
// server; baresip peers registered as 1002 and up call it and are called.
class CallWindows : public ::testing::Test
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
        SettingsEnvironment env;
        env.exePath = dir.filePath("velmarodin");
        env.appDataRoot = dir.filePath("config");
        env.localAppDataRoot = dir.filePath("state");
        env.installDir = dir.filePath("prefix/bin");
        appSettings.Load(env);
        appSettings.accountId = 1;
        appSettings.account = Account();
        appSettings.account.server = server->address();
        appSettings.account.domain = server->address();
        appSettings.account.username = QStringLiteral("1001");
        appSettings.account.password = QStringLiteral("pass1001");
        appSettings.account.transport = QStringLiteral("udp");
        appSettings.account.registerRefresh = 300;
        appSettings.enableLocalAccount = false;
        appSettings.sourcePort = 5060;
        appSettings.updatesInterval = QStringLiteral("never");
        appSettings.headsetSupport = false;
        appSettings.disableVideo = true;
        appSettings.localDTMF = false;
        appSettings.autoAnswer = QStringLiteral("button");
        appSettings.AA = false;
        appSettings.denyIncoming = QStringLiteral("button");
        appSettings.DND = false;
        appSettings.callWaiting = true;
        appSettings.singleMode = false;
        appSettings.AC = false;
        appSettings.exeDir = media.path();
        appSettings.resourceDir = media.path();
        WriteProgramSounds(media.path());
        address = SipPeers::freeLoopbackAddress();
    }

    void TearDown() override
    {
        delete dlg;
        appSettings = saved;
        appCommandLine.clear();
    }

    void start()
    {
        dlg = new CmainDlg();
        dlg->engine().setBindAddress(address);
        dlg->engine().setDataDir(stackDir.path());
        dlg->engine().setUseFiles(QString(), QString());
        dlg->PostCreate();
        ASSERT_TRUE(sipReady);
        ASSERT_TRUE(SipPeers::waitUntil([&] { return server->registered(QStringLiteral("1001")); }));
        messages = dlg->messagesDlg();
        ASSERT_NE(messages, nullptr);
    }

    bool startPeer(SipPeers::Baresip& peer, int user, const QString& answerMode = QStringLiteral("auto"))
    {
        SipPeers::Baresip::Options options;
        options.user = QString::number(user);
        options.password = QStringLiteral("pass") + options.user;
        options.server = server->address();
        options.answerMode = answerMode;
        return peer.start(options);
    }

    // The peer calls 1001 through the server; true once the ringing window is up.
    bool ringFrom(SipPeers::Baresip& peer, qsizetype windows = 1)
    {
        return peer.command(QStringLiteral("dial"), QStringLiteral("sip:1001@") + server->address())
               && SipPeers::waitUntil([&] { return dlg->ringinDlgs.size() == windows; }, 8000);
    }

    template <class T = QAbstractButton> static T* control(QWidget* window, int id)
    {
        return window->findChild<T*>(QString::number(id));
    }

    ConversationTab* tabOf(const QString& user) const
    {
        for (int i = 0; i < messages->tabCount(); ++i) {
            if (messages->GetTab(i)->number == user + u'@' + server->address()) {
                return messages->GetTab(i);
            }
        }
        return nullptr;
    }

    CallState stateOf(int callId) const
    {
        CallInfo info;
        SipStack* stack = dlg->engine().stack();
        return stack != nullptr && stack->callInfo(callId, info) == Status::Success ? info.state : CallState::Null;
    }

    const CallRecord* historyRow(const QString& sipCallId) const
    {
        const int row = dlg->callHistory().FindRow(sipCallId);
        return row < 0 ? nullptr : &dlg->callHistory().rowRecord(row);
    }

    static std::unique_ptr<SipPeers::Kamailio> server;
    static bool serverUp;
    AppSettings saved{appSettings};
    QTemporaryDir dir;
    QTemporaryDir stackDir;
    QTemporaryDir media;
    QString address;
    CmainDlg* dlg = nullptr;
    MessagesDlg* messages = nullptr;
};

std::unique_ptr<SipPeers::Kamailio> CallWindows::server;
bool CallWindows::serverUp = false;

TEST_F(CallWindows, AnsweredCallOpensItsTabAndEndsInTheHistory)
{
    start();
    SipPeers::Baresip peer;
    ASSERT_TRUE(startPeer(peer, 1002)) << peer.log().toStdString();
    ASSERT_TRUE(ringFrom(peer)) << peer.log().toStdString();
    RinginDlg* ringing = dlg->ringinDlgs.first();
    EXPECT_EQ(control<QPlainTextEdit>(ringing, RinginDlg::IDC_NAME)->toPlainText(), QStringLiteral("1002"));
    EXPECT_TRUE(dlg->engine().tonePlayer.playing());
    const int callId = ringing->callId();

    control(ringing, RinginDlg::IDC_ANSWER)->click();
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << peer.log().toStdString();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return dlg->ringinDlgs.isEmpty(); }));
    EXPECT_FALSE(dlg->engine().tonePlayer.playing());
    ConversationTab* tab = tabOf(QStringLiteral("1002"));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(SipPeers::waitUntil([&] { return stateOf(callId) == CallState::Confirmed; }));
    EXPECT_EQ(tab->callId, callId);
    EXPECT_TRUE(messages->isVisible());
    EXPECT_EQ(messages->GetTab(), tab);
    EXPECT_TRUE(control(messages, MessagesDlg::IDC_END)->isVisible());
    EXPECT_FALSE(control(messages, MessagesDlg::IDC_CALL)->isVisible());
    EXPECT_EQ(messages->CallsCount(), 1);
    const QString sipCallId = tab->sipCallId;

    // Hold and resume from the window.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return control(messages, MessagesDlg::IDC_HOLD)->isVisible(); }));
    control(messages, MessagesDlg::IDC_HOLD)->click();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return tab->lastMediaStatus == int(MediaStatus::LocalHold); }));
    EXPECT_TRUE(control(messages, MessagesDlg::IDC_HOLD)->isChecked());
    EXPECT_TRUE(control<QTextBrowser>(messages, MessagesDlg::IDC_LOG)->toPlainText().contains("Call on Local Hold"));
    control(messages, MessagesDlg::IDC_HOLD)->click();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return tab->lastMediaStatus == int(MediaStatus::Active); }));
    EXPECT_TRUE(control<QTextBrowser>(messages, MessagesDlg::IDC_LOG)->toPlainText().contains("Call is Active"));

    control(messages, MessagesDlg::IDC_END)->click();
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_CLOSED"))) << peer.log().toStdString();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return stateOf(callId) == CallState::Null; }));
    EXPECT_EQ(tab->callId, -1);
    EXPECT_TRUE(control(messages, MessagesDlg::IDC_CALL)->isVisible());
    const CallRecord* row = historyRow(sipCallId);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->type, 1);
    EXPECT_EQ(row->info, QStringLiteral("Call Ended"));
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
    const QString sipCallId = tab->sipCallId;

    control(ringing, RinginDlg::IDC_DECLINE)->click();
    EXPECT_TRUE(dlg->ringinDlgs.isEmpty());
    EXPECT_FALSE(dlg->engine().tonePlayer.playing());
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_CLOSED"), QStringLiteral("486"))) << peer.log().toStdString();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return stateOf(callId) == CallState::Null; }));
    EXPECT_EQ(dlg->engine().lastHandledCallId, sipCallId);
    const CallRecord* row = historyRow(sipCallId);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->type, 2);
    EXPECT_EQ(row->info, QStringLiteral("Declined"));
    EXPECT_EQ(row->duration, 0);
}

struct CloseBoxCase
{
    const char* name;
    bool noIgnoreCall;
    bool rejected;
};

void PrintTo(const CloseBoxCase& c, std::ostream* os)
{
    *os << c.name;
}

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
    EXPECT_EQ(control<QWidget>(ringing, RinginDlg::IDC_HINT)->isVisibleTo(ringing), !GetParam().noIgnoreCall);
    const int callId = ringing->callId();
    ringing->close();
    EXPECT_TRUE(dlg->ringinDlgs.isEmpty());
    EXPECT_FALSE(dlg->engine().tonePlayer.playing());
    if (GetParam().rejected) {
        EXPECT_TRUE(peer.waitEvent(QStringLiteral("CALL_CLOSED"), QStringLiteral("486"))) << peer.log().toStdString();
    } else {
        // Ignored: it rings on and can still be answered.
        EXPECT_EQ(stateOf(callId), CallState::Incoming);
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
    ASSERT_TRUE(startPeer(first, 1002)) << first.log().toStdString();
    ASSERT_TRUE(startPeer(second, 1003)) << second.log().toStdString();
    ASSERT_TRUE(ringFrom(first, 1)) << first.log().toStdString();
    ASSERT_TRUE(ringFrom(second, 2)) << second.log().toStdString();
    RinginDlg* one = dlg->ringinDlgs[0];
    RinginDlg* two = dlg->ringinDlgs[1];
    EXPECT_EQ(two->pos(), one->pos() + QPoint(22, 22));
    EXPECT_TRUE(dlg->engine().tonePlayer.playing());
    one->close();
    EXPECT_EQ(dlg->ringinDlgs.size(), 1);
    EXPECT_TRUE(dlg->engine().tonePlayer.playing());
    EXPECT_TRUE(dlg->DeclineLastRinging());
    EXPECT_TRUE(dlg->ringinDlgs.isEmpty());
    EXPECT_FALSE(dlg->engine().tonePlayer.playing());
    EXPECT_FALSE(dlg->DeclineLastRinging());
}

TEST_F(CallWindows, CallButtonCallsThePeerOfTheTab)
{
    start();
    SipPeers::Baresip peer;
    ASSERT_TRUE(startPeer(peer, 1002)) << peer.log().toStdString();
    ASSERT_TRUE(dlg->MessagesOpen(QStringLiteral("1002"), false, false, QString()));
    ConversationTab* tab = messages->GetTab();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->number, QStringLiteral("1002@") + server->address());
    ASSERT_TRUE(control(messages, MessagesDlg::IDC_CALL)->isVisible());
    control(messages, MessagesDlg::IDC_CALL)->click();
    ASSERT_NE(tab->callId, -1);
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << peer.log().toStdString();
    const int callId = tab->callId;
    ASSERT_TRUE(SipPeers::waitUntil([&] { return stateOf(callId) == CallState::Confirmed; }));
    const QString log = control<QTextBrowser>(messages, MessagesDlg::IDC_LOG)->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("Connected ("))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("kbit/s"))) << log.toStdString();
    EXPECT_EQ(appSettings.lastCallNumber, QStringLiteral("1002"));
    const QString sipCallId = tab->sipCallId;
    // The peer hangs up.
    ASSERT_TRUE(peer.command(QStringLiteral("hangup")));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return tab->callId == -1; }));
    const CallRecord* row = historyRow(sipCallId);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->type, 0);
    EXPECT_EQ(row->info, QStringLiteral("Call Ended"));
}

} // namespace
