/*
 * Checks how placeholders in URL templates are filled from the active account, a call and its
 * remote party, and also the help address and the autostart entry. The template tests work on the
 * global appSettings: each creates an EngineStateGuard, fills in a known account through
 * withAccount, then changes what its case needs. The expected strings pin down which values are
 * percent-encoded and in which order placeholders are replaced. The autostart test works on real
 * files below a temporary configuration folder.
 */
#include "engine/UrlTemplates.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "engine/CallUserData.h"
#include "engine/stack/CallInfo.h"
#include "foundation/ParsedSipAddress.h"
#include "platform/autostart/Autostart.h"
#include "unit/engine/EngineStateGuard.h"

namespace {

// Writes to settings shared by the whole process, so callers create their EngineStateGuard before
// calling this. The values are chosen to show encoding: a blank, an ampersand, and a server with a
// port.
void withAccount()
{
    appSettings.accountId = 1;
    appSettings.account = Account();
    appSettings.account.label = QStringLiteral("My PBX");
    appSettings.account.server = QStringLiteral("pbx.example.org:5080");
    appSettings.account.domain = QStringLiteral("example.org");
    appSettings.account.username = QStringLiteral("a b");
    appSettings.account.password = QStringLiteral("x&y");
}

TEST(ExpandTemplateUrl, QueryValuesEncoded)
{
    EngineStateGuard guard;
    withAccount();
    // Without encoding, the ampersand in the password would start a new query parameter.
    EXPECT_EQ(ExpandTemplateUrl(appSettings, QStringLiteral("https://h/?u={username}&p={password}")),
              QStringLiteral("https://h/?u=a%20b&p=x%26y"));
    // The server loses its port and keeps its dots, while the dots of the domain become %2e. Text
    // outside the braces, such as the bars, is left alone. The version here has to follow the
    // program's.
    EXPECT_EQ(ExpandTemplateUrl(appSettings, QStringLiteral("{label}|{server}|{domain}|{version}|{md5_password}")),
              QStringLiteral("My%20PBX|pbx.example.org|example%2eorg|3.22.4|4869057cff6871cb68d89304b8a76b7c"));
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // Text that is not a number would convert to 0 and fail the lower bound.
    const qint64 stamp = ExpandTemplateUrl(appSettings, QStringLiteral("{time}")).toLongLong();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, before + 2);
}

TEST(ExpandTemplateUrl, LocalAccountLeavesAccountValuesEmpty)
{
    EngineStateGuard guard;
    withAccount();
    // The account record stays filled, so empty results show that the id decides, not the
    // contents.
    appSettings.accountId = 0;
    EXPECT_EQ(ExpandTemplateUrl(appSettings,
                                QStringLiteral("[{label}{server}{domain}{username}{password}{md5_password}]{version}")),
              QStringLiteral("[]3.22.4"));
}

TEST(ExpandTemplateUrl, ValueHoldingALaterPlaceholderIsReplacedAgain)
{
    EngineStateGuard guard;
    withAccount();
    appSettings.account.label = QStringLiteral("{domain}");
    // The label is encoded first, so its braces no longer form a placeholder.
    EXPECT_EQ(ExpandTemplateUrl(appSettings, QStringLiteral("{label}")), QStringLiteral("%7bdomain%7d"));
    // The server goes in unencoded and before {domain} is handled, so the braces it brings are
    // expanded in turn.
    appSettings.account.server = QStringLiteral("{domain}");
    EXPECT_EQ(ExpandTemplateUrl(appSettings, QStringLiteral("{server}")), QStringLiteral("example%2eorg"));
}

TEST(ExpandCallUrl, NoAccountServerIsLocalhost)
{
    EngineStateGuard guard;
    withAccount();
    appSettings.accountId = 0;
    // With all three pointers null the duration is 0 and the call values are empty. The server
    // becomes localhost, where ExpandTemplateUrl leaves it empty.
    EXPECT_EQ(
        ExpandCallUrl(appSettings,
                      QStringLiteral("{server}|{extension}|{password}|{md5_password}|{duration}|{callid}|{direction}"),
                      nullptr,
                      nullptr,
                      nullptr),
        QStringLiteral("localhost||||0||"));
}

TEST(ExpandCallUrl, CallAndRemoteParty)
{
    EngineStateGuard guard;
    withAccount();
    // An active account with a blank server also falls back to localhost.
    appSettings.account.server.clear();
    CallUserData data(3);
    data.finalDuration = 61;
    CallInfo call;
    call.callId = QStringLiteral("a b@c");
    call.outgoing = true;
    ParsedSipAddress remote;
    remote.user = QStringLiteral("200");
    remote.domain = QStringLiteral("pbx");
    remote.displayName = QStringLiteral("Ann B");
    // {extension} is the account's user name as it stands, "a b", while the password, call id and
    // names are encoded. {user} and {number} both give the remote user.
    EXPECT_EQ(ExpandCallUrl(appSettings,
                            QStringLiteral("{server} {extension} {password} {duration} {callid} {direction} "
                                           "{callerid} {user} {number} {domain} {name}"),
                            &data,
                            &call,
                            &remote),
              QStringLiteral("localhost a b x%26y 61 a%20b%40c out Ann%20B 200 200 pbx Ann%20B"));
    // Without a display name {callerid} falls back to the user, 200, but {name} stays empty.
    remote.displayName.clear();
    call.outgoing = false;
    EXPECT_EQ(ExpandCallUrl(appSettings, QStringLiteral("{callerid} {direction} {name}."), nullptr, &call, &remote),
              QStringLiteral("200 in ."));
    // Without a remote party its placeholders stay.
    EXPECT_EQ(ExpandCallUrl(appSettings, QStringLiteral("{user}"), nullptr, nullptr, nullptr),
              QStringLiteral("{user}"));
}

TEST(HelpTopic, BaseAddressHashTopic)
{
    EXPECT_TRUE(helpTopicUrl(QStringLiteral("account")).endsWith(QLatin1String("#account")));
    EXPECT_TRUE(helpTopicUrl(QStringLiteral("account")).startsWith(QLatin1String("https://")));
}

// Points XDG_CONFIG_HOME at a temporary folder, so the autostart entry of whoever runs the tests
// is not touched.
class AutostartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
    }
    void TearDown() override
    {
        // A variable that was unset comes back as empty, which the XDG rules treat the same way.
        qputenv("XDG_CONFIG_HOME", m_saved);
    }
    QTemporaryDir m_dir;
    QByteArray m_saved;
};

TEST_F(AutostartTest, WritesOneEntryAndRemovesIt)
{
    const QString path = m_dir.path() + QStringLiteral("/autostart/velmarodin.desktop");
    EXPECT_EQ(AutostartEntryPath(), path);
    SetRunAtStartup(false); // nothing there: nothing happens
    EXPECT_FALSE(IsRunAtStartup());
    SetRunAtStartup(true);
    // A second call must not add a second entry; the count of group headers below checks this.
    SetRunAtStartup(true);
    ASSERT_TRUE(IsRunAtStartup());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString entry = QString::fromUtf8(file.readAll());
    EXPECT_EQ(entry.count(QLatin1String("[Desktop Entry]")), 1);
    // The quotes keep a program path with blanks together as one argument; /minimized follows
    // outside them.
    EXPECT_TRUE(entry.contains(QLatin1String("\nExec=\""))) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QLatin1String("\" /minimized\n"))) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QLatin1String("\nName=Velmarodin\n")));
    // Nothing else, such as a temporary file, may stay in the folder, since desktops start what
    // they find there.
    EXPECT_EQ(QDir(m_dir.path() + QStringLiteral("/autostart")).entryList(QDir::Files).size(), 1);
    SetRunAtStartup(false);
    EXPECT_FALSE(IsRunAtStartup());
}

} // namespace
