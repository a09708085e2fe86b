#pragma once

#include <QFileInfo>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "foundation/AppSettings.h"
#include "process/ProgramCopy.h"
#include "sip/SipPeers.h"

// The settings of the program copy exe of the user: one account of user username at the server,
// over UDP, as the only account; tweak changes them before they are saved.
inline void writeServerAccount(const TestUser& user,
                               const QString& exe,
                               const SipPeers::Kamailio& server,
                               const QString& username,
                               const std::function<void(AppSettings&)>& tweak = {})
{
    writeProgramSettings(user, exe, [&](AppSettings& settings) {
        Account account;
        account.label = QStringLiteral("Test");
        account.server = server.address();
        account.domain = server.address();
        account.username = username;
        account.password = QStringLiteral("pass") + username;
        account.transport = QStringLiteral("udp");
        account.registerRefresh = 300;
        account.rememberCredentials = true;
        settings.AccountSave(1, account);
        settings.accountId = 1;
        settings.updatesInterval = QStringLiteral("never");
        settings.disableVideo = true;
        if (tweak) {
            tweak(settings);
        }
    });
}

// The real program in a portable folder of a test user, its settings holding one account of a
// test server (kamailio) started for the test. The test starts the first copy itself, with or
// without a command line, and may start second copies beside it.
class ProgramAtServer : public ::testing::Test
{
protected:
    static inline const QString Running = QStringLiteral("velmarodin.startup: running\n");

    void SetUp() override
    {
        SipPeers::ensureApplication();
        ASSERT_TRUE(server.start()) << "kamailio did not start";
        exe = user.installCopy(QStringLiteral("portable"));
        environment = user.environment();
        writeSettings();
    }

    // Starts the first copy; true once it runs and its account is registered.
    bool startFirst(const QStringList& arguments = {})
    {
        first = std::make_unique<Program>(exe, environment);
        first->start(arguments);
        return first->waitForOutput(Running) && SipPeers::waitUntil([&] { return server.registered(username); }, 15000);
    }

    // A second start with the arguments; what it printed once it ended.
    QString runSecond(const QStringList& arguments)
    {
        Program second(exe, environment);
        second.start(arguments);
        EXPECT_TRUE(second.waitForExit()) << second.output().toStdString();
        return second.output();
    }

    QString firstOutput()
    {
        return first ? first->output() : QString();
    }

    QString iniFile() const
    {
        return QFileInfo(exe).absolutePath() + QStringLiteral("/velmarodin.ini");
    }

    SipPeers::Kamailio server;
    TestUser user;
    QString exe;
    QProcessEnvironment environment; // of every start
    std::unique_ptr<Program> first;
    const QString username = QStringLiteral("1001");

    // Written through the program's own settings code, as the program reads them; tweak changes
    // them before they are saved.
    void writeSettings(const std::function<void(AppSettings&)>& tweak = {})
    {
        writeServerAccount(user, exe, server, username, tweak);
    }
};
