/*
 * Checks when a CRM page is opened for a call, how its address is filled in, and which pager
 * messages count as commands. Much of the input comes from the other side of a call or chat, so
 * the tests watch that such text stays plain data. Callers' values must not change the structure
 * of a URL, and a command is read just when its sender and its position in the message fit.
 */
#include "engine/CrmPop.h"

#include <QUrl>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "QStringPrinter.h"
#include "support/NamedCase.h"

namespace {

struct WantedCase
{
    const char* name;
    const char* crmMode;
    const char* popMode;
    bool wanted;
};

VELMARODIN_NAMED_CASE_PRINTER(WantedCase);

class CrmPopWantedTable : public ::testing::TestWithParam<WantedCase>
{
};

TEST_P(CrmPopWantedTable, Decides)
{
    EXPECT_EQ(CrmPopWanted(QString::fromUtf8(GetParam().crmMode), QString::fromUtf8(GetParam().popMode)),
              GetParam().wanted);
}

// The mode "popall" needs no pop mode. Otherwise the pop mode must occur in the CRM mode, as
// "popanswer" does in "popring,popanswer", with one special pair: "queueansw" goes with
// "popqueue". An empty pop mode doesn't count as contained in everything.
INSTANTIATE_TEST_SUITE_P(Cases,
                         CrmPopWantedTable,
                         ::testing::Values(WantedCase{"PopAllAlways", "popall", "", true},
                                           WantedCase{"PopModeInCrmMode", "popring,popanswer", "popanswer", true},
                                           WantedCase{"QueueAnswerWithPopQueue", "queueansw", "popqueue", true},
                                           WantedCase{"QueueAnswerWithoutPopQueue", "queueansw", "", false},
                                           WantedCase{"EmptyModes", "", "", false},
                                           WantedCase{"PopModeNotInCrmMode", "popring", "popother", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every value lands in its own place: nothing the caller sends opens a query field, a path, a
// fragment or another placeholder of its own.
TEST(CrmPopUrl, EveryValueIsPercentEncoded)
{
    // The party is the text between "sip:" and "@", the queue is the text in parentheses without
    // its "-1" tail, and the ticket follows "tk:" up to the closing parenthesis.
    const QString caller = QStringLiteral("\"A & B\" <sip:a&b=1#x/y z@pbx> (sales q&a-1) tk:T#1/2 $user)");
    const QString url = CrmPopUrl(QStringLiteral("https://crm.example/pop?q=$queue&p=$party&u=$user&pw=$password"
                                                 "&t=$ticket&id=$unique"),
                                  caller,
                                  QStringLiteral("agent one"),
                                  QStringLiteral("p&ss#w/rd"),
                                  QStringLiteral("42&x=$party"));
    // The "$user" inside the ticket and the "$party" inside the unique id come out as %24user and
    // %24party. Replacing the placeholders one after another in the growing text could fill them
    // in by mistake.
    EXPECT_EQ(url,
              QStringLiteral("https://crm.example/pop?q=sales%20q%26a&p=a%26b%3D1%23x%2Fy%20z&u=agent%20one"
                             "&pw=p%26ss%23w%2Frd&t=T%231%2F2%20%24user&id=42%26x%3D%24party"));
    const QUrl parsed(url);
    // An unencoded "#" from the party or the password would start a fragment here and cut off the
    // fields after it.
    EXPECT_TRUE(parsed.fragment().isEmpty());
    EXPECT_EQ(parsed.path(), QStringLiteral("/pop"));
}

TEST(CrmPopUrl, MissingMarkersGiveEmptyFields)
{
    // There is no "@", no closing parenthesis and no "tk:", so each value is empty. The
    // placeholders are still removed and the page gets empty fields.
    EXPECT_EQ(CrmPopUrl(QStringLiteral("http://h/?q=$queue&p=$party&t=$ticket"),
                        QStringLiteral("sip:noat (noend"),
                        QString(),
                        QString(),
                        QString()),
              QStringLiteral("http://h/?q=&p=&t="));
}

TEST(CrmHangupPopWanted, PageSetNotAtAnswerNotTheQueueLine)
{
    const QString url = QStringLiteral("http://crm/?p=$party");
    EXPECT_TRUE(CrmHangupPopWanted(url, QStringLiteral("popall"), QString(), QStringLiteral("<sip:200@pbx>")));
    EXPECT_FALSE(CrmHangupPopWanted(QString(), QStringLiteral("popall"), QString(), QStringLiteral("<sip:200@pbx>")));
    // With "queueansw" the page belongs to the moment of answering, so it isn't opened again at
    // hangup.
    EXPECT_FALSE(CrmHangupPopWanted(url, QStringLiteral("queueansw"), QString(), QStringLiteral("<sip:200@pbx>")));
    // The remote user is the queue's own number *45 and not a customer; the same setting with user
    // 200 does open the page.
    EXPECT_FALSE(
        CrmHangupPopWanted(url, QStringLiteral("popall"), QStringLiteral("*45"), QStringLiteral("<sip:*45@pbx>")));
    EXPECT_TRUE(
        CrmHangupPopWanted(url, QStringLiteral("popall"), QStringLiteral("*45"), QStringLiteral("<sip:200@pbx>")));
}

TEST(IsWebUrl, OnlyHttpAndHttpsWithAHost)
{
    EXPECT_TRUE(IsWebUrl(QUrl(QStringLiteral("http://crm.example/a"))));
    // QUrl turns the scheme into lower case, so an upper-case one is accepted.
    EXPECT_TRUE(IsWebUrl(QUrl(QStringLiteral("HTTPS://crm.example/a"))));
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b", "ftp://h/x", "http://", "crm"}) {
        EXPECT_FALSE(IsWebUrl(QUrl(QString::fromLatin1(bad)))) << bad;
    }
}

struct CommandCase
{
    const char* name;
    const char* body;
    bool crmConfigured;
    bool ownServer;
    PagerCommand::Kind kind;
    const char* value;
};

VELMARODIN_NAMED_CASE_PRINTER(CommandCase);

class PagerCommandTable : public ::testing::TestWithParam<CommandCase>
{
};

TEST_P(PagerCommandTable, Reads)
{
    const PagerCommand command =
        ReadPagerCommand(QString::fromUtf8(GetParam().body), GetParam().crmConfigured, GetParam().ownServer);
    EXPECT_EQ(command.kind, GetParam().kind);
    EXPECT_EQ(command.value, QString::fromUtf8(GetParam().value));
}

// A command must stand at the very start of the body and in lower case, a CRM must be configured,
// and ownServer must be true. If one of these fails, the kind is None and the value is empty, so
// the message is left as chat.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    PagerCommandTable,
    ::testing::Values(CommandCase{"Unique", "unique:1234.5", true, true, PagerCommand::Unique, "1234.5"},
                      CommandCase{"PopMode", "popmode:popqueue", true, true, PagerCommand::PopMode, "popqueue"},
                      CommandCase{"MidChatIsChat", "see unique:1234 here", true, true, PagerCommand::None, ""},
                      CommandCase{"MidChatPopModeIsChat", "set popmode:popall", true, true, PagerCommand::None, ""},
                      CommandCase{"UntrustedSenderIsChat", "unique:1234", true, false, PagerCommand::None, ""},
                      CommandCase{"NoCrmIsChat", "popmode:popall", false, true, PagerCommand::None, ""},
                      CommandCase{"CaseMatters", "Unique:1", true, true, PagerCommand::None, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
