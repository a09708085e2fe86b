#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

#include "engine/CallUserData.h"
#include "engine/DtmfSender.h"
#include "engine/StackDtmf.h"
#include "engine/StatusLine.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/StackState.h"
#include "sip/SipPeers.h"
#include "sip/WindowAtServer.h"
#include "sip/WindowSettings.h"
#include "support/NamedCase.h"
#include "windows/CmainDlg.h"
#include "windows/NotificationIcon.h"
#include "windows/StatusBar.h"
#include "windows/WindowTimers.h"

namespace {

// The main window needs a widget application; made before any test of this program runs, so that
// the other suites find it instead of making a core application of their own.
class WidgetApplication : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (QCoreApplication::instance() == nullptr) {
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
                qputenv("QT_QPA_PLATFORM", "offscreen");
            }
            static int argc = 1;
            static char name[] = "sip_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }
};

[[maybe_unused]] const auto* const kWidgetApplication = ::testing::AddGlobalTestEnvironment(new WidgetApplication);

// The real main window, started as the application object starts it, on a loopback address of its
// own against the test server.
class MainWindowRegistration : public WindowAtServer
{
protected:
    // Creates the window and runs its late start, as the application object does.
    void start()
    {
        createWindow();
        CmainDlg::PageHooks hooks;
        hooks.subscribeAll = [this] { ++subscribeAll; };
        dlg->setPageHooks(hooks);
        bar = dlg->findChild<StatusBar*>(QString::number(StatusBar::ID));
        ASSERT_NE(bar, nullptr);
        dlg->PostCreate();
        ASSERT_TRUE(sipReady);
    }

    QString paneText(int pane) const
    {
        return bar->findChild<QLabel*>(QString::number(pane))->text();
    }

    bool waitForStatus(const QString& text, int timeoutMs = 5000)
    {
        return SipPeers::waitUntil([&] { return paneText(0) == text; }, timeoutMs);
    }

    StatusBar* bar = nullptr;
    int subscribeAll = 0;
};

TEST_F(MainWindowRegistration, RegisteredAccountShowsOnlineInTheStatusBar)
{
    start();
    ASSERT_TRUE(waitForStatus(QStringLiteral("Online"))) << paneText(0).toStdString();
    EXPECT_EQ(bar->PaneIcon(0), IconOnline);
    EXPECT_EQ(dlg->trayIcon()->iconId(), TrayNormal);
    EXPECT_EQ(paneText(1), QStringLiteral("1001"));
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Velmarodin - 1001"));
    EXPECT_TRUE(server->registered(QStringLiteral("1001")));
    // The first registration subscribes the contacts' presence, once.
    EXPECT_EQ(subscribeAll, 1);
    EXPECT_TRUE(dlg->timers()->IsActive(CmainDlg::TIMER_IDLE));
}

// What the status bar and the notification icon show for the registrar's answer.
struct Answer
{
    const char* name;
    QString user;
    QString password;
    QString text;
    int icon;
    bool accountDialog;
};

VELMARODIN_NAMED_CASE_PRINTER(Answer);

class RegistrarAnswer : public MainWindowRegistration, public ::testing::WithParamInterface<Answer>
{
};

TEST_P(RegistrarAnswer, RefusalShowsItsTextAndTheOfflineIcon)
{
    const Answer& c = GetParam();
    appSettings.account.username = c.user;
    appSettings.account.password = c.password;
    start();
    QSignalSpy accountDialog(dlg, &CmainDlg::accountDialogRequested);
    ASSERT_TRUE(waitForStatus(c.text)) << paneText(0).toStdString();
    EXPECT_EQ(bar->PaneIcon(0), c.icon);
    EXPECT_EQ(dlg->trayIcon()->iconId(), TrayOffline);
    // The request comes through the posted UM_ACCOUNT_DLG.
    if (c.accountDialog) {
        ASSERT_TRUE(SipPeers::waitUntil([&] { return accountDialog.size() > 0; }, 2000));
        EXPECT_TRUE(accountDialog.at(0).at(0).toBool());
    } else {
        EXPECT_FALSE(SipPeers::waitUntil([&] { return accountDialog.size() > 0; }, 300));
    }
    EXPECT_EQ(subscribeAll, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    RegistrarAnswer,
    ::testing::Values(Answer{"WrongPassword", "1001", "wrong", "Incorrect Password", IconFailed, true},
                      Answer{"RegistrarError", "1005", "pass1005", "Account suspended", IconNeutral, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowRegistration, TenIdleMinutesShowAwayAndInputShowsOnlineAgain)
{
    quint64 lastInput = 1000;
    start();
    dlg->lastInputSource = [&](quint64& tick) {
        tick = lastInput;
        return true;
    };
    ASSERT_TRUE(waitForStatus(QStringLiteral("Online")));
    // The idle timer's ticks, without waiting ten minutes for them.
    for (int i = 0; i <= IdleDetector::IdleTicksToAway; ++i) {
        dlg->OnTimer(CmainDlg::TIMER_IDLE);
    }
    EXPECT_EQ(dlg->engine().presenceState, 1);
    EXPECT_EQ(paneText(0), QStringLiteral("Away"));
    EXPECT_EQ(bar->PaneIcon(0), IconAway);
    lastInput = 2000;
    dlg->OnTimer(CmainDlg::TIMER_IDLE);
    EXPECT_EQ(dlg->engine().presenceState, 0);
    EXPECT_EQ(paneText(0), QStringLiteral("Online"));
    EXPECT_EQ(bar->PaneIcon(0), IconOnline);
}

TEST_F(MainWindowRegistration, DestroyingTheWindowUnregistersBeforeSaving)
{
    start();
    ASSERT_TRUE(waitForStatus(QStringLiteral("Online")));
    ASSERT_TRUE(server->registered(QStringLiteral("1001")));
    appSettings.activeTab = 2;
    dlg->destroyWindow();
    EXPECT_FALSE(sipReady);
    EXPECT_EQ(dlg->engine().ids().sipAccountId, -1);
    EXPECT_FALSE(dlg->timers()->IsActive(CmainDlg::TIMER_IDLE));
    // This window's contact: an earlier test's window may not have unregistered in time.
    EXPECT_TRUE(SipPeers::waitUntil([&] { return !server->registeredAt(QStringLiteral("1001"), address); }, 3000));
    AppSettings reread;
    reread.Load(portableEnvironment(dir));
    EXPECT_EQ(reread.activeTab, 2);
}

// The call line of a connected call counts its time, and the quality estimate of the call is
// made on each tick (which is what keeps the record's interval counters moving).
TEST_F(MainWindowRegistration, ConnectedCallShowsItsTimeAndIsMeasured)
{
    appSettings.audioCodecs = QStringLiteral("PCMU/8000/1");
    start();
    ASSERT_TRUE(waitForStatus(QStringLiteral("Online")));
    SipPeers::Baresip peer;
    SipPeers::Baresip::Options options;
    ASSERT_TRUE(peer.start(options)) << peer.log().toStdString();
    int callId = -1;
    ASSERT_EQ(dlg->engine().stack()->makeCall(dlg->engine().ids().sipAccountId, peer.uri(), callId), Status::Success);
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << peer.log().toStdString();
    // Two seconds or more: a busy machine may skip a tick.
    static const QRegularExpression counted(QStringLiteral("^Connected 0:0[2-9]"));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return counted.match(paneText(0)).hasMatch(); }, 6000))
        << paneText(0).toStdString();
    EXPECT_EQ(bar->PaneIcon(0), IconConnected);
    const auto record = dlg->engine().callRecord(callId);
    ASSERT_TRUE(record);
    EXPECT_GT(record->lastRxPackets, 0);
    dlg->engine().stack()->hangupAll();
}

// In-band digits silence the microphone while they play; the window's path of the level message
// that follows them gives it back at its stored level.
TEST_F(MainWindowRegistration, MicrophoneComesBackAfterInBandDigits)
{
    appSettings.audioCodecs = QStringLiteral("PCMU/8000/1");
    appSettings.DTMFMethod = DtmfInBand;
    appSettings.volumeInput = 60;
    appSettings.micAmplification = false;
    start();
    ASSERT_TRUE(waitForStatus(QStringLiteral("Online")));
    SipPeers::Baresip peer;
    ASSERT_TRUE(peer.start(SipPeers::Baresip::Options())) << peer.log().toStdString();
    int callId = -1;
    ASSERT_EQ(dlg->engine().stack()->makeCall(dlg->engine().ids().sipAccountId, peer.uri(), callId), Status::Success);
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << peer.log().toStdString();
    ASSERT_TRUE(SipPeers::waitUntil([&] {
        CallInfo info;
        return dlg->engine().stack()->callInfo(callId, info) == Status::Success
               && info.mediaStatus == MediaStatus::Active;
    }));
    QSignalSpy handled(&dlg->engine(), &SipEngine::mainMessageHandled);
    const auto levelsApplied = [&] {
        for (const auto& args : handled) {
            if (args.at(0).toInt() == UM_UPDATE_LEVELS) {
                return true;
            }
        }
        return false;
    };
    dlg->engine().dtmf().SendDtmfString("55", callId);
    ASSERT_EQ(dlg->engine().dtmf().tonesWaitingForCleanup(), 1);
    EXPECT_FLOAT_EQ(dlg->engine().transmitLevel(), 0.0f);
    ASSERT_TRUE(SipPeers::waitUntil(levelsApplied, 4000));
    EXPECT_EQ(dlg->engine().dtmf().tonesWaitingForCleanup(), 0);
    EXPECT_FLOAT_EQ(dlg->engine().transmitLevel(), 0.6f);
    dlg->engine().stack()->hangupAll();
}

} // namespace
