#include <QFile>
#include <gtest/gtest.h>
#include <memory>

#include "engine/StatusLine.h"
#include "sip/EngineFixture.h"

namespace {

// One test server for the whole file; each test brings its own engine.
class Registration : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        SipPeers::ensureApplication();
        server = std::make_unique<SipPeers::Kamailio>();
        serverUp = server->start();
    }
    static void TearDownTestSuite()
    {
        server.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(serverUp) << "kamailio did not start";
        fixture = std::make_unique<EngineFixture>(server->address());
    }
    void TearDown() override
    {
        fixture.reset();
    }

    static std::unique_ptr<SipPeers::Kamailio> server;
    static bool serverUp;
    std::unique_ptr<EngineFixture> fixture;
};

std::unique_ptr<SipPeers::Kamailio> Registration::server;
bool Registration::serverUp = false;

TEST_F(Registration, DigestAuthSucceedsWithTheConfiguredExpiry)
{
    appSettings.account.registerRefresh = 123;
    fixture->start();
    ASSERT_TRUE(fixture->waitRegState(200));
    EXPECT_GE(fixture->sink.count(UM_REG_STARTED), 1);
    EXPECT_EQ(fixture->host.status.text, QStringLiteral("Online"));
    EXPECT_EQ(fixture->host.status.icon, IconOnline);
    EXPECT_EQ(fixture->host.status.trayIcon, TrayNormal);
    EXPECT_EQ(fixture->host.subscribeAll, 1);
    EXPECT_TRUE(fixture->engine->presenceSubscribed);
    const QString entry = server->lookup(QStringLiteral("1001"));
    EXPECT_TRUE(entry.contains(QStringLiteral("sip:1001@") + fixture->address)) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral("User-Agent: Velmarodin/3.22.4"))) << entry.toStdString();
    const int expires = server->expiresOf(QStringLiteral("1001"));
    EXPECT_GT(expires, 115);
    EXPECT_LE(expires, 123);
}

TEST_F(Registration, WrongPasswordSaysIncorrectPasswordAndAsksForTheAccount)
{
    appSettings.account.password = QStringLiteral("wrong");
    fixture->start();
    ASSERT_TRUE(fixture->waitRegState(401));
    EXPECT_EQ(fixture->host.status.text, QStringLiteral("Incorrect Password"));
    EXPECT_EQ(fixture->host.status.icon, IconFailed);
    EXPECT_EQ(fixture->host.status.trayIcon, TrayOffline);
    EXPECT_TRUE(fixture->host.accountDialogPosted);
    EXPECT_FALSE(fixture->engine->presenceSubscribed);
    EXPECT_FALSE(server->registered(QStringLiteral("1001")));
}

TEST_F(Registration, WrongPasswordWhileHiddenGivesABalloonInstead)
{
    appSettings.account.password = QStringLiteral("wrong");
    fixture->host.windowOnScreen = false;
    fixture->start();
    ASSERT_TRUE(fixture->waitRegState(401));
    EXPECT_TRUE(fixture->host.status.passwordBalloon);
    EXPECT_FALSE(fixture->host.accountDialogPosted);
}

TEST_F(Registration, RegistrarErrorTextIsShown)
{
    appSettings.account.username = QStringLiteral("1005");
    appSettings.account.password = QStringLiteral("pass1005");
    fixture->start();
    ASSERT_TRUE(fixture->waitRegState(403));
    const auto* state = fixture->sink.last(UM_REG_STATE);
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->hasText);
    EXPECT_EQ(state->text, QStringLiteral("Account suspended"));
    EXPECT_EQ(fixture->host.status.text, QStringLiteral("Account suspended"));
    EXPECT_FALSE(fixture->host.accountDialogPosted);
}

TEST_F(Registration, ForbiddenWithoutRegistrarTextIsAPasswordProblem)
{
    appSettings.account.username = QStringLiteral("1006");
    appSettings.account.password = QStringLiteral("pass1006");
    fixture->start();
    ASSERT_TRUE(fixture->waitRegState(403));
    EXPECT_FALSE(fixture->sink.last(UM_REG_STATE)->hasText);
    EXPECT_EQ(fixture->host.status.text, QStringLiteral("Incorrect Password"));
}

TEST_F(Registration, SettingsChangeRegistersTheNewAccountAndDropsTheOld)
{
    fixture->start();
    ASSERT_TRUE(fixture->waitRegState(200));
    ASSERT_TRUE(server->registered(QStringLiteral("1001")));

    // Applying the settings: stop, change, start, register.
    fixture->engine->StopSip();
    EXPECT_FALSE(sipReady);
    EXPECT_EQ(transportUdp, -1);
    EXPECT_FALSE(server->registered(QStringLiteral("1001")));
    appSettings.account.username = QStringLiteral("1002");
    appSettings.account.password = QStringLiteral("pass1002");
    appSettings.account.registerRefresh = 60;
    fixture->sink.received.clear();
    fixture->start();
    ASSERT_TRUE(fixture->waitRegState(200));
    EXPECT_TRUE(server->registered(QStringLiteral("1002")));
    EXPECT_FALSE(server->registered(QStringLiteral("1001")));
    EXPECT_LE(server->expiresOf(QStringLiteral("1002")), 60);
}

TEST_F(Registration, CommandLinePasswordReplacesTheStoredOne)
{
    appSettings.account.password = QStringLiteral("wrong");
    commandLinePassword = QStringLiteral("pass1001");
    fixture->start();
    EXPECT_TRUE(fixture->waitRegState(200));
}

TEST_F(Registration, AccountWithoutServerIsIdleAndSubscribesAtOnce)
{
    appSettings.account.server.clear();
    fixture->start();
    ASSERT_NE(sipAccountId, -1);
    EXPECT_TRUE(fixture->engine->presenceSubscribed);
    EXPECT_EQ(fixture->host.subscribeAll, 1);
    fixture->host.ShowStatus(QString(), IconNeutral, false);
    EXPECT_EQ(fixture->host.status.text, QStringLiteral("Idle"));
    EXPECT_EQ(fixture->host.status.trayIcon, TrayNormal);
    EXPECT_FALSE(SipPeers::waitUntil([&] { return fixture->sink.count(UM_REG_STATE) > 0; }, 300));
}

TEST_F(Registration, StopTwiceOnlyResetsAndLogBeginsAnew)
{
    QTemporaryDir logDir;
    appSettings.enableLog = true;
    appSettings.logFile = logDir.filePath(QStringLiteral("velmarodin_log.txt"));
    fixture->start();
    ASSERT_TRUE(fixture->waitRegState(200));
    fixture->engine->StopSip();
    fixture->engine->StopSip();
    EXPECT_FALSE(sipReady);
    EXPECT_EQ(transportTcp, -1);
    QFile first(appSettings.logFile);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    const QByteArray firstLog = first.readAll();
    first.close();
    EXPECT_TRUE(firstLog.contains("Create transport"));
    EXPECT_TRUE(firstLog.endsWith("\r\n"));
    const qint64 firstSize = firstLog.size();
    fixture->engine->StartSip();
    ASSERT_TRUE(sipReady);
    QFile second(appSettings.logFile);
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_LT(second.size(), firstSize); // begun anew, not appended
}

TEST_F(Registration, LocalAccountOnTheStandardPort)
{
    appSettings.enableLocalAccount = true;
    appSettings.sourcePort = 0;
    fixture->start();
    ASSERT_TRUE(fixture->waitRegState(200));
    EXPECT_NE(sipLocalAccountId, -1);
    EXPECT_NE(sipLocalAccountId, sipAccountId);
    EXPECT_EQ(transportUdpLocal, transportUdp);
    EXPECT_EQ(fixture->engine->stack()->transportPort(transportUdp), 5060);
    EXPECT_EQ(fixture->engine->stack()->transportPort(transportTcp), 5060);
}

} // namespace
