#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "engine/SipEngine.h"
#include "engine/StatusLine.h"
#include "foundation/AppSettings.h"
#include "foundation/StackState.h"
#include "pages/Dialer.h"
#include "pages/MainPages.h"
#include "phonebook/Contacts.h"
#include "sip/SipPeers.h"
#include "sip/WindowAtServer.h"
#include "sip/WindowSettings.h"
#include "support/NamedCase.h"
#include "windows/CmainDlg.h"
#include "windows/NotificationIcon.h"
#include "windows/StatusBar.h"
#include "windows/WindowTimers.h"

namespace {

// The real main window with its keypad, registered as 1001 at the test server, one call at a time:
// the conversation window stays hidden and the status bar is where the user looks.
class FailedCallStatus : public WindowAtServer
{
protected:
    void prepare() override
    {
        useCallSettings();
        appSettings.singleMode = true;
    }

    void TearDown() override
    {
        pages.reset();
        WindowAtServer::TearDown();
    }

    void start()
    {
        createWindow();
        contacts.setContactFile(dir.filePath(QStringLiteral("Contacts.xml")));
        pages = std::make_unique<MainPages>(*dlg, contacts, appSettings.ini());
        CmainDlg::PageHooks hooks;
        pages->addKeypadHooks(hooks);
        dlg->setPageHooks(std::move(hooks));
        bar = dlg->findChild<StatusBar*>(QString::number(StatusBar::ID));
        ASSERT_NE(bar, nullptr);
        dlg->PostCreate();
        ASSERT_TRUE(sipReady);
    }

    QString status() const
    {
        return bar->findChild<QLabel*>(QStringLiteral("0"))->text();
    }

    // Types the text into the keypad's number box and presses Enter.
    void dial(const QString& text)
    {
        QLineEdit* box = pages->dialer()->findChild<QComboBox*>(QString::number(Dialer::IDC_NUMBER))->lineEdit();
        box->setFocus();
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    }

    Contacts contacts;
    std::unique_ptr<MainPages> pages;
    StatusBar* bar = nullptr;
};

// A refusal of the called side and what the status bar says about it.
struct Refusal
{
    const char* name;
    const char* statusLine;
    QString text;
};

VELMARODIN_NAMED_CASE_PRINTER(Refusal);

class RefusedCall : public FailedCallStatus, public ::testing::WithParamInterface<Refusal>
{
};

TEST_P(RefusedCall, ReasonStaysInTheStatusBarThenTheAccountComesBack)
{
    const Refusal& c = GetParam();
    start();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return status() == QLatin1String("Online"); })) << status().toStdString();
    SipPeers::Sipp uas;
    const QString scenario = uas.changedScenario(
        QStringLiteral("uas_reject.xml"), QStringLiteral("uas_refuse.xml"), "486 Busy Here", c.statusLine);
    ASSERT_FALSE(scenario.isEmpty());
    ASSERT_TRUE(uas.start(scenario, QString(), {"-s", "1003", "-key", "hdr1", "X-Dummy: 1"}));

    dial(QStringLiteral("sip:1003@") + uas.address());
    ASSERT_TRUE(SipPeers::waitUntil([&] { return status() == c.text; }, 8000)) << status().toStdString() << "\n"
                                                                               << uas.log().toStdString();
    EXPECT_TRUE(uas.finish(5000)) << uas.log().toStdString();
    EXPECT_EQ(bar->PaneIcon(0), IconOutgoing);
    EXPECT_EQ(dlg->timers()->Interval(CmainDlg::TIMER_CALL_END_STATUS), CmainDlg::CallEndStatusMs);
    // A registration refresh meanwhile waits for the reason's time.
    dlg->engine().OnRegState(200, QString());
    EXPECT_EQ(status(), c.text);
    // Its time is up: the account's state again.
    dlg->OnTimer(CmainDlg::TIMER_CALL_END_STATUS);
    EXPECT_EQ(status(), QStringLiteral("Online"));
    EXPECT_EQ(bar->PaneIcon(0), IconOnline);
    EXPECT_FALSE(dlg->timers()->IsActive(CmainDlg::TIMER_CALL_END_STATUS));
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    RefusedCall,
    ::testing::Values(Refusal{"NotFound", "404 Not Found", "Incorrect dialing or non-existent number"},
                      Refusal{"Busy", "486 Busy Here", "Busy Here"},
                      Refusal{"Unavailable", "480 Temporarily Unavailable", "Temporarily Unavailable"}),
    [](const auto& info) { return std::string(info.param.name); });

// A call of its own replaces the reason of the last one at once.
TEST_F(FailedCallStatus, NextCallShowsItsOwnText)
{
    start();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return status() == QLatin1String("Online"); })) << status().toStdString();
    SipPeers::Sipp uas;
    ASSERT_TRUE(uas.start(QStringLiteral("uas_reject.xml"), QString(), {"-s", "1003", "-key", "hdr1", "X-Dummy: 1"}));
    dial(QStringLiteral("sip:1003@") + uas.address());
    ASSERT_TRUE(SipPeers::waitUntil([&] { return status() == QLatin1String("Busy Here"); }, 8000))
        << status().toStdString();
    dlg->ShowStatus(QStringLiteral("Calling 1004..."), IconOutgoing, false);
    EXPECT_EQ(status(), QStringLiteral("Calling 1004..."));
    EXPECT_FALSE(dlg->timers()->IsActive(CmainDlg::TIMER_CALL_END_STATUS));
}

// ---- the server goes away

struct Transport
{
    const char* name;
    QString transport;
    QString text;
    QString callText;
};

VELMARODIN_NAMED_CASE_PRINTER(Transport);

class ServerGone : public FailedCallStatus, public ::testing::WithParamInterface<Transport>
{
protected:
    void prepare() override
    {
        FailedCallStatus::prepare();
        // A server of the test's own, refreshed every 10 s (the server's least).
        ASSERT_TRUE(own.start()) << own.log().toStdString();
        appSettings.account = SipPeers::Kamailio::account(own.address());
        appSettings.account.transport = GetParam().transport;
        appSettings.account.registerRefresh = 10;
    }
    SipPeers::Kamailio own;
};

TEST_P(ServerGone, FirstFailedRefreshShowsTheAccountUnreachable)
{
    const Transport& c = GetParam();
    start();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return status() == QLatin1String("Online"); })) << status().toStdString();
    own.stop();
    // The refresh comes within 10 s; over UDP the stack gives up on it after its 32 s.
    ASSERT_TRUE(SipPeers::waitUntil(
        [&] { return status() != QLatin1String("Online") && status() != QLatin1String("Connecting..."); }, 60000));
    EXPECT_EQ(status(), c.text);
    EXPECT_EQ(bar->PaneIcon(0), IconFailed);
    EXPECT_EQ(dlg->trayIcon()->iconId(), TrayOffline);
    // A call through the server that is gone ends with a reason too.
    dial(QStringLiteral("1002"));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return dlg->timers()->IsActive(CmainDlg::TIMER_CALL_END_STATUS); }, 40000))
        << status().toStdString();
    EXPECT_EQ(status(), c.callText);
    EXPECT_EQ(bar->PaneIcon(0), IconOutgoing);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         ServerGone,
                         ::testing::Values(Transport{"Udp", "udp", "Server not responding", "Server not responding"},
                                           Transport{"Tcp", "tcp", "Connection Failed", "Connection Failed"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
