#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

#include "engine/StatusLine.h"
#include "foundation/AppSettings.h"
#include "foundation/ProvisioningData.h"
#include "sip/EngineFixture.h"
#include "support/NamedCase.h"

namespace {

// The main window's side of the start and of the account application: the retry box, the
// settings and account dialogs, and the address book.
class StartHost : public RecordingHost
{
public:
    int attempts = 0; // each start attempt begins by resetting the window's call members
    int asks = 0;
    QList<bool> answers; // Retry (true) or Cancel for each box in turn; Cancel once they run out
    int repairAtAsk = 0; // the box (from 1) before whose answer the user mends the cause
    std::function<void()> repair;
    int settingsOpened = 0;
    int accountDialogs = 0;
    int saves = 0;
    QList<QPair<QString, int>> shown; // text and icon of every status line asked for
    QString paneText;
    QString title;
    QStringList knownNumbers; // the address book's numbers
    QStringList askedNumbers;
    QStringList added; // "name | number"

    void resetCallMembers() override
    {
        ++attempts;
    }
    bool askRetryStart() override
    {
        ++asks;
        if (asks == repairAtAsk && repair) {
            repair();
        }
        return asks <= answers.size() && answers.at(asks - 1);
    }
    void OnMenuSettings() override
    {
        ++settingsOpened;
    }
    void OnAccountDialog(bool) override
    {
        ++accountDialogs;
    }
    void saveSettings() override
    {
        ++saves;
    }
    void ShowStatus(const QString& text, int icon, bool registrationResult) override
    {
        shown.append({text, icon});
        RecordingHost::ShowStatus(text, icon, registrationResult);
    }
    void SetStatusPaneText(const QString& text) override
    {
        paneText = text;
    }
    void setMainWindowTitle(const QString& text) override
    {
        title = text;
    }
    bool hasContactNumber(const QString& number) override
    {
        askedNumbers.append(number);
        return knownNumbers.contains(number);
    }
    void addPresenceContact(const QString& name, const QString& number) override
    {
        added.append(name + QStringLiteral(" | ") + number);
        knownNumbers.append(number);
    }
};

// One engine per test against the suite's server, answered by StartHost.
class StartAndProvisioning : public ServerSuite
{
protected:
    void SetUp() override
    {
        ServerSuite::SetUp();
        if (!fixture) {
            return;
        }
        host.engine = fixture->engine.get();
        fixture->engine->setHost(&host);
    }

    // The server holds this user's contact on our engine's address.
    bool registeredHere(const QString& user) const
    {
        return server->lookup(user).contains(QStringLiteral("sip:%1@%2").arg(user, fixture->address));
    }

    // Outlives the engine: ServerSuite::TearDown stops and drops it before this member goes.
    StartHost host;
};

// ---- the retry box of the stack start

struct RetryCase
{
    const char* name;
    QList<bool> answers;
    int repairAtAsk; // 0: the cause stays
    int attempts;
    int asks;
    bool settingsOpened;
    bool running;
};

VELMARODIN_NAMED_CASE_PRINTER(RetryCase);

class StartRetry : public StartAndProvisioning, public ::testing::WithParamInterface<RetryCase>
{
};

TEST_P(StartRetry, AsksWhileTheStackCannotStartAndOpensTheSettingsOnCancel)
{
    const RetryCase& c = GetParam();
    // The stack's private folder cannot be made: a file stands where its parent should be.
    const QString blocker = fixture->dataDir.filePath(QStringLiteral("state"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString stackDir = blocker + QStringLiteral("/stack");
    fixture->engine->setDataDir(stackDir);
    host.answers = c.answers;
    host.repairAtAsk = c.repairAtAsk;
    host.repair = [&] { ASSERT_TRUE(QFile::remove(blocker)); };

    fixture->engine->StartSip();

    EXPECT_EQ(host.attempts, c.attempts);
    EXPECT_EQ(host.asks, c.asks);
    EXPECT_EQ(host.settingsOpened, c.settingsOpened ? 1 : 0);
    EXPECT_EQ(bool(sipReady), c.running);
    // Every failed attempt shows the stack-down state before its box.
    ASSERT_EQ(host.shown.size(), c.asks);
    for (const auto& [text, icon] : host.shown) {
        EXPECT_TRUE(text.isEmpty()) << text.toStdString();
        EXPECT_EQ(icon, IconNeutral);
    }

    fixture->engine->AccountRegister();
    if (!c.running) {
        EXPECT_EQ(fixture->engine->stack(), nullptr);
        EXPECT_EQ(fixture->engine->ids().transportUdp, -1);
        EXPECT_EQ(fixture->engine->ids().sipAccountId, -1);
        // Without a local account a stack that is down reads as offline.
        EXPECT_EQ(host.status.text, QStringLiteral("Offline"));
        EXPECT_EQ(host.status.icon, IconFailed);
        EXPECT_EQ(host.status.trayIcon, TrayOffline);
        EXPECT_EQ(host.accountDialogs, 0);
        EXPECT_EQ(fixture->sink.count(UM_REG_STARTED), 0);
        return;
    }
    EXPECT_EQ(fixture->engine->dataDir(), stackDir);
    EXPECT_NE(fixture->engine->ids().transportUdp, -1);
    ASSERT_TRUE(fixture->waitRegState(200));
    EXPECT_TRUE(registeredHere(QStringLiteral("1001"))) << server->lookup(QStringLiteral("1001")).toStdString();
    EXPECT_EQ(host.status.text, QStringLiteral("Online"));
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         StartRetry,
                         ::testing::Values(RetryCase{"CancelAtOnce", {false}, 0, 1, 1, true, false},
                                           RetryCase{"RetryOnceThenCancel", {true, false}, 0, 2, 2, true, false},
                                           RetryCase{"RetryAfterTheCauseIsMended", {true}, 1, 2, 1, false, true},
                                           RetryCase{
                                               "SecondRetryAfterTheCauseIsMended", {true, true}, 2, 3, 2, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the account of a provisioning login

struct ProvisionCase
{
    const char* name;
    QByteArray settings; // [Settings] lines of the file found at start; empty: the first run
    bool provisioned; // a login answer is at hand
    QString extension;
    QString addressBookUrl;
    bool codeContactKnown; // the address book already has the queue code number
    bool registers;
};

VELMARODIN_NAMED_CASE_PRINTER(ProvisionCase);

class Provisioning : public StartAndProvisioning, public ::testing::WithParamInterface<ProvisionCase>
{
protected:
    void SetUp() override
    {
        StartAndProvisioning::SetUp();
        if (!fixture) {
            return;
        }
        // The settings as start-up loads them, so the account holds what the file gives it.
        QFile ini(settingsDir.filePath(QStringLiteral("velmarodin.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Settings]\r\n" + GetParam().settings);
        ini.close();
        SettingsEnvironment env;
        env.exePath = settingsDir.filePath(QStringLiteral("velmarodin"));
        env.appDataRoot = settingsDir.filePath(QStringLiteral("config"));
        env.localAppDataRoot = settingsDir.filePath(QStringLiteral("state"));
        env.installDir = settingsDir.filePath(QStringLiteral("prefix/bin"));
        appSettings = AppSettings(); // a fresh process
        appSettings.Load(env);
        ASSERT_EQ(appSettings.accountId, 0);
        appSettings.updatesInterval = QStringLiteral("never");
        appSettings.disableVideo = true;
        appSettings.headsetSupport = false;
        appSettings.enableLog = qEnvironmentVariableIsSet("VELMARODIN_TEST_STACKLOG");
        appSettings.logFile = qEnvironmentVariable("VELMARODIN_TEST_STACKLOG");
        appSettings.queuesCode = QStringLiteral("*41");
        appSettings.ProvisioningUrl = QStringLiteral("http://127.0.0.1/old");
        appSettings.singleMode = true;
        appSettings.usersDirectory = QStringLiteral("http://127.0.0.1/directory.xml");
    }

    QTemporaryDir settingsDir;
    ProvisioningData data;
};

TEST_P(Provisioning, LoginAnswerBecomesTheRegisteredAccount)
{
    const ProvisionCase& c = GetParam();
    data.url = QStringLiteral("http://127.0.0.1/provision?user={user}");
    data.server = server->address();
    data.extension = c.extension;
    data.password = QStringLiteral("pass") + c.extension;
    data.displayName = QStringLiteral("Front Desk");
    data.dialRule = QStringLiteral("0xxxxxxxxx");
    data.addressBookUrl = c.addressBookUrl;
    if (c.provisioned) {
        fixture->engine->setProvisioning(&data);
    }
    const QString code = QStringLiteral("*41") + c.extension;
    if (c.codeContactKnown) {
        host.knownNumbers.append(code);
    }
    const Account before = appSettings.account;

    fixture->engine->StartSip();
    ASSERT_TRUE(sipReady);
    EXPECT_NE(fixture->engine->ids().sipLocalAccountId, -1);
    fixture->engine->AccountRegister();
    EXPECT_EQ(host.accountDialogs, 0);
    EXPECT_EQ(host.saves, 0); // taken for this run only

    if (!c.registers) {
        EXPECT_EQ(fixture->engine->ids().sipAccountId, -1);
        EXPECT_EQ(appSettings.accountId, 0);
        EXPECT_EQ(appSettings.account, before);
        EXPECT_EQ(appSettings.ProvisioningUrl, QStringLiteral("http://127.0.0.1/old"));
        EXPECT_TRUE(appSettings.singleMode);
        EXPECT_EQ(appSettings.usersDirectory, QStringLiteral("http://127.0.0.1/directory.xml"));
        EXPECT_TRUE(host.askedNumbers.isEmpty());
        EXPECT_TRUE(host.added.isEmpty());
        EXPECT_FALSE(SipPeers::waitUntil([&] { return fixture->sink.count(UM_REG_STARTED) > 0; }, 300));
        return;
    }

    EXPECT_EQ(appSettings.accountId, 1);
    const Account& a = appSettings.account;
    EXPECT_EQ(a.username, c.extension);
    EXPECT_EQ(a.password, data.password);
    EXPECT_EQ(a.server, server->address());
    EXPECT_EQ(a.domain, server->address());
    EXPECT_EQ(a.displayName, QStringLiteral("Front Desk"));
    EXPECT_EQ(a.label, QStringLiteral("Front Desk"));
    EXPECT_TRUE(a.publish);
    EXPECT_EQ(a.dialPlan, QStringLiteral("0xxxxxxxxx"));
    EXPECT_EQ(appSettings.ProvisioningUrl, data.url);
    EXPECT_FALSE(appSettings.singleMode);
    EXPECT_EQ(appSettings.usersDirectory,
              c.addressBookUrl.isEmpty() ? QStringLiteral("http://127.0.0.1/directory.xml") : c.addressBookUrl);
    EXPECT_EQ(host.title, QStringLiteral("Velmarodin - Front Desk"));
    EXPECT_EQ(host.paneText, c.extension);
    EXPECT_EQ(host.askedNumbers, QStringList{code});
    const QStringList expectedAdded =
        c.codeContactKnown ? QStringList() : QStringList{QStringLiteral("Code | ") + code};
    EXPECT_EQ(host.added, expectedAdded);

    ASSERT_NE(fixture->engine->ids().sipAccountId, -1);
    ASSERT_TRUE(fixture->waitRegState(200));
    EXPECT_TRUE(registeredHere(c.extension)) << server->lookup(c.extension).toStdString();
    EXPECT_EQ(host.status.text, QStringLiteral("Online"));

    // Registering again, or after a restart of the stack, keeps the one contact.
    fixture->engine->AccountRegister();
    fixture->engine->StopSip();
    fixture->sink.received.clear();
    fixture->engine->StartSip();
    ASSERT_TRUE(sipReady);
    fixture->engine->AccountRegister();
    EXPECT_EQ(host.added, expectedAdded);
    EXPECT_TRUE(fixture->waitRegState(200));
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    Provisioning,
    ::testing::Values(
        ProvisionCase{
            "ExtensionRegistersAndAddsTheCodeContact", "", true, "1003", "http://127.0.0.1/book.xml", false, true},
        ProvisionCase{"KnownCodeContactIsNotAddedAgain", "", true, "1004", "", true, true},
        // The active account was never read from the file: it still registers for the default
        // refresh, not with "Expires: 0".
        ProvisionCase{"LocalAccountOnlySettingsRegisterToo",
                      "accountId=0\r\nenableLocalAccount=1\r\n",
                      true,
                      "1003",
                      "",
                      false,
                      true},
        ProvisionCase{"EmptyExtensionKeepsTheLocalAccount", "", true, "", "http://127.0.0.1/book.xml", false, false},
        ProvisionCase{"NoLoginKeepsTheLocalAccount", "", false, "1003", "http://127.0.0.1/book.xml", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
