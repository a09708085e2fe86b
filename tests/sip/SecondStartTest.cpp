#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>

#include "foundation/AppSettings.h"
#include "platform/ini/ProfileIni.h"
#include "process/ProgramCopy.h"
#include "sip/SipPeers.h"

namespace {

const QString kRunning = QStringLiteral("velmarodin.startup: running\n");

// A running copy registered at the test server as 1001, with settings written before its start.
class RegisteredCopy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SipPeers::ensureApplication();
        ASSERT_TRUE(server.start()) << "kamailio did not start";
        exe = user.installCopy("portable");
        writeSettings();
        first = std::make_unique<Program>(exe, user.environment());
        first->start();
        ASSERT_TRUE(first->waitForOutput(kRunning)) << first->output().toStdString();
        ASSERT_TRUE(SipPeers::waitUntil([&] { return server.registered("1001"); }, 15000))
            << first->output().toStdString();
    }

    void TearDown() override
    {
        appSettings = saved;
    }

    void writeSettings()
    {
        SettingsEnvironment env;
        env.exePath = QFileInfo(exe).canonicalFilePath();
        env.appDataRoot = user.path("config");
        env.localAppDataRoot = user.path("state");
        env.installDir = user.path("prefix/bin");
        appSettings.Load(env);
        Account account;
        account.label = QStringLiteral("Test");
        account.server = server.address();
        account.domain = server.address();
        account.username = QStringLiteral("1001");
        account.password = QStringLiteral("pass1001");
        account.transport = QStringLiteral("udp");
        account.registerRefresh = 300;
        account.rememberCredentials = true;
        appSettings.AccountSave(1, account);
        appSettings.accountId = 1;
        appSettings.updatesInterval = QStringLiteral("never");
        appSettings.disableVideo = true;
        appSettings.Save();
    }

    QString runSecond(const QStringList& arguments)
    {
        Program second(exe, user.environment());
        second.start(arguments);
        EXPECT_TRUE(second.waitForExit());
        return second.output();
    }

    AppSettings saved{appSettings};
    SipPeers::Kamailio server;
    TestUser user;
    QString exe;
    std::unique_ptr<Program> first;
};

// The running copy takes the link and dials once it can: the call is placed and the number enters
// the keypad's dial history.
TEST_F(RegisteredCopy, LinkOfASecondStartIsDialledByTheRunningCopy)
{
    const QString link = QStringLiteral("sip:1002@") + server.address();
    const QString second = runSecond({link});
    EXPECT_TRUE(second.contains("handed over, answer 0")) << second.toStdString();
    const QString iniFile = QFileInfo(exe).absolutePath() + QStringLiteral("/velmarodin.ini");
    EXPECT_TRUE(SipPeers::waitUntil(
        [&] { return ProfileIni(iniFile).readString("Dialed", "0", {}) == "1002@" + server.address(); }, 15000))
        << first->output().toStdString();
    EXPECT_FALSE(first->output().contains("dialled once registered"));
}

// A call from a peer rings in the running copy: "/hangupall" spares it, "/hangupincoming" ends it,
// and the peer gets a final answer.
TEST_F(RegisteredCopy, HangupSwitchesOfASecondStartActOnARealCall)
{
    SipPeers::Sipp caller;
    ASSERT_TRUE(caller.start(QStringLiteral("uac_hungup.xml"),
                             server.address() + QStringLiteral(":5060"),
                             {"-s", "1001", "-key", "from", "sip:tester@test.invalid"},
                             true));
    // Until the INVITE has come, the running copy has no ringing call to spare.
    ASSERT_TRUE(SipPeers::waitUntil(
        [&] {
            runSecond({"/hangupall"});
            return first->output().contains("all calls hung up but ringing ones: 1");
        },
        8000))
        << first->output().toStdString();
    runSecond({"/hangupincoming"});
    EXPECT_TRUE(first->waitForOutput("ringing incoming calls hung up: 1"));
    EXPECT_TRUE(caller.finish(10000)) << caller.log().toStdString() << caller.trace().toStdString();
}

} // namespace
