/*
 * Checks how data from the stack becomes what the program shows or believes about other parties.
 * Tables cover buddy status with its text, message-summary bodies and the peer address of a
 * message; plain tests cover the hosts taken from an account and the comparison of a source with a
 * trusted list. Each table row is independent of the others. For summaries the order matters:
 * IsMessageSummary() decides whether the body is read at all, and only then is MessagesWaiting()
 * asked.
 */
#include <gtest/gtest.h>
#include <ostream>

#include "engine/BuddyPresence.h"
#include "engine/MessageSummary.h"
#include "engine/RemoteIdentity.h"
#include "foundation/Account.h"
#include "support/NamedCase.h"
#include "unit/engine/QStringPrinter.h"

namespace {

struct BuddyCase
{
    const char* name;
    BuddyStatus status;
    BuddyActivity activity;
    const char* text;
    const char* uri;
    int image;
    bool ringing;
    // Set only by rows whose URI has the queue number as its user part; the other rows expect it
    // unchanged.
    BuddyPresence::Queue queue;
};

VELMARODIN_NAMED_CASE_PRINTER(BuddyCase);

class BuddyPresenceTable : public ::testing::TestWithParam<BuddyCase>
{
};

TEST_P(BuddyPresenceTable, ImageRingingAndQueue)
{
    const BuddyCase& c = GetParam();
    StackBuddyInfo info;
    info.status = c.status;
    info.activity = c.activity;
    info.statusText = QString::fromUtf8(c.text);
    info.uri = QString::fromUtf8(c.uri);
    // The second argument is the queue number. Rows with *45100 in the URI match it, rows with
    // user 1 do not.
    const BuddyPresence p = DecideBuddyPresence(info, QStringLiteral("*45100"));
    EXPECT_EQ(p.image, c.image);
    EXPECT_EQ(p.ringing, c.ringing);
    EXPECT_EQ(p.queue, c.queue);
    // The text passes through unaltered, even where it decided the image.
    EXPECT_EQ(p.text, info.statusText);
}

using N = BuddyActivity;
using S = BuddyStatus;
constexpr auto Same = BuddyPresence::QueueUnchanged;

// Status comes before activity: Offline with Busy gives 2, not 6. When online, the text can
// override a missing activity: "On the phone" and "Ringing" give 5, but lower-case "ringing" stays
// at 4. For the queue number, "Online" means logged in and "On the phone" logged out, while
// ringing or offline says nothing about the login and leaves the state alone.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    BuddyPresenceTable,
    ::testing::Values(
        BuddyCase{"Online", S::Online, N::None, "Online", "<sip:1@x>", 4, false, Same},
        BuddyCase{"Away", S::Online, N::Away, "Away", "<sip:1@x>", 3, false, Same},
        BuddyCase{"Busy", S::Online, N::Busy, "Busy", "<sip:1@x>", 6, false, Same},
        BuddyCase{"Offline", S::Offline, N::Busy, "Offline", "<sip:1@x>", 2, false, Same},
        BuddyCase{"Unknown", S::Unknown, N::None, "Unknown", "<sip:1@x>", 1, false, Same},
        BuddyCase{"OnThePhone", S::Online, N::None, "On the phone", "<sip:1@x>", 5, false, Same},
        BuddyCase{"Ringing", S::Online, N::None, "Ringing", "<sip:1@x>", 5, true, Same},
        BuddyCase{"RingPrefixCaseSensitive", S::Online, N::None, "ringing", "<sip:1@x>", 4, false, Same},
        BuddyCase{
            "QueueLoggedIn", S::Online, N::None, "Online", "<sip:*45100@x>", 4, false, BuddyPresence::QueueLoggedIn},
        BuddyCase{"QueueLoggedOut",
                  S::Online,
                  N::None,
                  "On the phone",
                  "<sip:*45100@x>",
                  5,
                  false,
                  BuddyPresence::QueueLoggedOut},
        BuddyCase{"QueueRingingUnchanged", S::Online, N::None, "Ringing", "<sip:*45100@x>", 5, true, Same},
        BuddyCase{"OfflineQueueUnchanged", S::Offline, N::None, "Offline", "<sip:*45100@x>", 2, false, Same}),
    [](const auto& info) { return std::string(info.param.name); });

struct MwiCase
{
    const char* name;
    const char* contentType;
    const char* body;
    bool read;
    // Has no meaning when read is false, since the flag is then not asked for.
    bool waiting;
};

VELMARODIN_NAMED_CASE_PRINTER(MwiCase);

class MessageSummaryTable : public ::testing::TestWithParam<MwiCase>
{
};

TEST_P(MessageSummaryTable, WaitingFlag)
{
    const MwiCase& c = GetParam();
    const QByteArray body(c.body);
    EXPECT_EQ(IsMessageSummary(QString::fromUtf8(c.contentType), body), c.read);
    if (c.read) {
        EXPECT_EQ(MessagesWaiting(body), c.waiting);
    }
}

// A missing content type is accepted, a different one is not, and an empty body is refused even
// with the right type. Names and values are compared without regard to case or surrounding blanks.
// The first Messages-Waiting line wins, so "no" followed by "yes" gives false, and a body without
// that line also gives false.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    MessageSummaryTable,
    ::testing::Values(MwiCase{"UpperCaseYes",
                              "application/simple-message-summary",
                              "Messages-Waiting: YES\r\nVoice-Message: 1/0\r\n",
                              true,
                              true},
                      MwiCase{"No", "application/simple-message-summary", "Messages-Waiting: no\r\n", true, false},
                      MwiCase{"NoLine", "application/simple-message-summary", "Voice-Message: 2/0\r\n", true, false},
                      MwiCase{"NoContentTypeRead", "", "messages-waiting:yes", true, true},
                      MwiCase{"OtherContentTypeIgnored", "text/plain", "Messages-Waiting: yes", false, false},
                      MwiCase{"EmptyBodyIgnored", "application/simple-message-summary", "", false, false},
                      MwiCase{"FirstLineDecides", "", "Messages-Waiting: no\nMessages-Waiting: yes\n", true, false},
                      MwiCase{"BlankNamesSkipped", "", " : x\n\n  Messages-Waiting :  yes  \n", true, true},
                      MwiCase{"Garbage", "", "\x01\xff\xfe:::", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemoteIdentity, ServerHostsWithoutSchemePortOrParameters)
{
    Account account;
    account.server = QStringLiteral("pbx.example.org:5080");
    // Mixes the forms a proxy setting may take: with and without scheme, angle brackets, port,
    // parameter and IPv6 brackets, separated by one or more blanks. The last entry equals the
    // server apart from case, so it adds no second host, and five names yield four results.
    account.proxy = QStringLiteral("sip:edge1.example.org;lr  10.1.2.3:5060 <sip:[2001:db8::1]:5060> PBX.example.org");
    EXPECT_EQ(IdentityServerHosts(account),
              QStringList({"pbx.example.org", "edge1.example.org", "10.1.2.3", "2001:db8::1"}));
}

TEST(RemoteIdentity, OnlyTrustedSourcesMayAssert)
{
    const QStringList trusted = {"10.1.2.3", "2001:db8::1"};
    EXPECT_TRUE(IsTrustedIdentitySource(QStringLiteral("10.1.2.3"), trusted));
    // IPv6 text may differ in the case of its hex digits and still name the same host.
    EXPECT_TRUE(IsTrustedIdentitySource(QStringLiteral("2001:DB8::1"), trusted));
    EXPECT_FALSE(IsTrustedIdentitySource(QStringLiteral("10.1.2.4"), trusted));
    // Neither an unknown source nor an empty list may lead to trust.
    EXPECT_FALSE(IsTrustedIdentitySource(QString(), trusted));
    EXPECT_FALSE(IsTrustedIdentitySource(QStringLiteral("10.1.2.3"), {}));
    // A dual-stack socket names IPv4 peers in their mapped form.
    EXPECT_TRUE(IsTrustedIdentitySource(QStringLiteral("::ffff:10.1.2.3"), trusted));
    // Brackets and the case of the mapped prefix must not matter either.
    EXPECT_TRUE(IsTrustedIdentitySource(QStringLiteral("[::FFFF:10.1.2.3]"), trusted));
    EXPECT_FALSE(IsTrustedIdentitySource(QStringLiteral("::ffff:10.1.2.4"), trusted));
}

struct PeerCase
{
    const char* name;
    const char* address;
    // Identity asserted for the sender; empty when there is none, and then the address alone
    // counts.
    const char* identity;
    const char* expected;
};

VELMARODIN_NAMED_CASE_PRINTER(PeerCase);

class MessagePeerTable : public ::testing::TestWithParam<PeerCase>
{
};

TEST_P(MessagePeerTable, IdentityPartsTakePrecedence)
{
    const PeerCase& c = GetParam();
    EXPECT_EQ(MessagePeerAddress(QString::fromUtf8(c.address), QString::fromUtf8(c.identity)),
              QString::fromUtf8(c.expected));
}

// The identity supplies the URI, and its display name if it has one. "Ann" with 1@h and a nameless
// identity 2@pbx therefore becomes "Ann" with 2@pbx, whereas "Boss" comes over together with its
// URI. A bare URI gains angle brackets even when no identity is given.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    MessagePeerTable,
    ::testing::Values(PeerCase{"Plain", "<sip:tester@test.invalid>", "", "<sip:tester@test.invalid>"},
                      PeerCase{"NumericHostKept", "sip:200@192.168.1.7", "", "<sip:200@192.168.1.7>"},
                      PeerCase{"IdentityReplaces",
                               "sip:x@10.0.0.1",
                               "\"Boss\" <sip:2000@pbx.invalid>",
                               "\"Boss\" <sip:2000@pbx.invalid>"},
                      PeerCase{"DisplayNameKept", "\"Ann\" <sip:1@h>", "<sip:2@pbx>", "\"Ann\" <sip:2@pbx>"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
