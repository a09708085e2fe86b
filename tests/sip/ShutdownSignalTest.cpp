#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>

#include "foundation/AppSettings.h"
#include "process/ProgramCopy.h"
#include "sip/SipPeers.h"

namespace {

const QString kRunning = QStringLiteral("velmarodin.startup: running\n");

// SIGTERM (logout, kill) to a copy registered at the test server: it unregisters before it ends.
TEST(ShutdownSignal, TermUnregistersFromTheServer)
{
    SipPeers::ensureApplication();
    SipPeers::Kamailio server;
    ASSERT_TRUE(server.start()) << "kamailio did not start";
    TestUser user;
    const QString exe = user.installCopy("portable");

    const AppSettings saved{appSettings};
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
    account.username = QStringLiteral("1002");
    account.password = QStringLiteral("pass1002");
    account.transport = QStringLiteral("udp");
    account.registerRefresh = 300;
    account.rememberCredentials = true;
    appSettings.AccountSave(1, account);
    appSettings.accountId = 1;
    appSettings.updatesInterval = QStringLiteral("never");
    appSettings.disableVideo = true;
    appSettings.Save();
    appSettings = saved;

    Program program(exe, user.environment());
    program.start();
    ASSERT_TRUE(program.waitForOutput(kRunning)) << program.output().toStdString();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return server.registered("1002"); }, 15000))
        << program.output().toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
    ASSERT_TRUE(program.waitForExit(10000)) << program.output().toStdString();
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(server.registered("1002")) << server.lookup("1002").toStdString();
}

} // namespace
