/*
 * Runs the engine on all addresses with an account registered at a local server, then has a sipp
 * peer send it a call or a message that carries an identity header. SetUp finds a free port,
 * configures the engine before starting it, and reads back the port really used, which the direct
 * cases then dial. The test picks the peer's target from the case, waits for the request to
 * arrive, and compares the identity that the engine reports with either the claim or the plain
 * From address.
 */
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/ParsedSipAddress.h"
#include "sip/CallFixture.h"
#include "support/NamedCase.h"

namespace {

// A UDP and TCP port that nothing holds on any address. Not 5060: the peers of the tests listen
// there on their own loopback addresses, which an engine bound to all addresses would meet.
int FreePortOnAllAddresses()
{
    // The system picks a free UDP port, and the same number is then tried for TCP. If TCP is taken
    // there, both sockets are closed and the next attempt starts with a new pair.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        // The zeroed address means port 0 on all addresses, so the first bind lets the system
        // choose.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        socklen_t length = sizeof sa;
        // getsockname writes the chosen port back into sa, which is what makes the TCP bind below
        // ask for the same number.
        const bool bound = ::bind(udp, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0
                           && ::getsockname(udp, reinterpret_cast<sockaddr*>(&sa), &length) == 0;
        const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        const bool tcpFree = bound && ::bind(tcp, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        ::close(tcp);
        ::close(udp);
        // Both sockets are closed by now, so the engine can bind the port itself.
        if (tcpFree) {
            return ntohs(sa.sin_port);
        }
    }
    // Zero means that no attempt found a port; SetUp stops the test on it.
    return 0;
}

enum class Carrier
{
    Call, // the caller of an incoming call
    Message, // the sender of a message
};

struct IdentityCase
{
    const char* name;
    Carrier carrier;
    bool viaServer; // relayed by the account's server, or sent straight to the engine
    const char* header; // the identity claim
    // Selects the expected identity: the claim when true, the From address when false.
    bool believed;
};

VELMARODIN_NAMED_CASE_PRINTER(IdentityCase);

// With the engine bound to all addresses (as it runs for users), an asserted identity is believed
// only when the request came through the account's own server; the same claim sent straight from
// another host proves nothing.
class AssertedIdentity : public ::testing::TestWithParam<IdentityCase>
{
protected:
    void SetUp() override
    {
        fixture = std::make_unique<CallFixture>(true);
        // The empty address stands for all addresses. It and the source port must be set before
        // start, which opens the transports.
        fixture->sipEngine().setBindAddress(QString());
        appSettings.sourcePort = FreePortOnAllAddresses();
        ASSERT_NE(appSettings.sourcePort, 0);
        fixture->onIncoming = [this](int callId) { incoming.append(callId); };
        ASSERT_TRUE(fixture->start()) << fixture->kamailio.log().toStdString();
        // The port is asked of the running transport instead of taken from the setting, because
        // the engine may fall back to another one when the source port is busy.
        port = fixture->stack().transportPort(fixture->sipEngine().ids().transportUdp);
        ASSERT_GT(port, 0);
        // The server reaches the engine over loopback, whatever its other addresses.
        ASSERT_TRUE(
            fixture->kamailio.lookup(QStringLiteral("1001")).contains(QStringLiteral("@127.0.0.1:%1;").arg(port)))
            << fixture->kamailio.lookup(QStringLiteral("1001")).toStdString();
    }
    void TearDown() override
    {
        // The callback appends to incoming, which is declared after the fixture and so would be
        // destroyed before it. Resetting here ends the fixture while the list still exists.
        fixture.reset();
    }
    std::unique_ptr<CallFixture> fixture;
    int port = 0;
    QList<int> incoming;
};

TEST_P(AssertedIdentity, BelievedOnlyFromTheServer)
{
    const IdentityCase& c = GetParam();
    const QString remote =
        c.viaServer ? fixture->kamailio.address() + QStringLiteral(":5060") : QStringLiteral("127.0.0.1:%1").arg(port);
    const QString claim = QString::fromLatin1(c.header);
    SipPeers::Sipp peer; // on a loopback address of its own, never the server's
    if (c.carrier == Carrier::Call) {
        ASSERT_TRUE(peer.start(QStringLiteral("uac_refused.xml"),
                               remote,
                               {"-s",
                                "1001",
                                "-key",
                                "from",
                                "sip:tester@test.invalid",
                                "-key",
                                "hdr1",
                                claim,
                                "-key",
                                "hdr2",
                                "X-Dummy: 1"}));
        // The call arrives asynchronously, so its record can be read only after the callback has
        // run.
        ASSERT_TRUE(SipPeers::waitUntil([&] { return !incoming.isEmpty(); })) << peer.log().toStdString();
        const IncomingCallMessage call = fixture->calls<IncomingCallMessage>().last();
        ParsedSipAddress shown;
        ResolveRemotePartyPj(call.info, call.record.get(), shown);
        if (c.believed) {
            // The header's parameters are not part of the stored identity: ;party=calling after
            // the closing bracket is gone.
            EXPECT_EQ(call.record->assertedIdentity, QStringLiteral("\"Boss\" <sip:2000@pbx.invalid>"));
            EXPECT_EQ(shown.user, QStringLiteral("2000"));
            EXPECT_EQ(shown.domain, QStringLiteral("pbx.invalid"));
            EXPECT_EQ(shown.displayName, QStringLiteral("Boss"));
        } else {
            EXPECT_TRUE(call.record->assertedIdentity.isEmpty()) << call.record->assertedIdentity.toStdString();
            EXPECT_EQ(shown.user, QStringLiteral("tester"));
            EXPECT_EQ(shown.domain, QStringLiteral("test.invalid"));
            EXPECT_TRUE(shown.displayName.isEmpty());
        }
        // The final answer 486 refuses the call and lets the peer's scenario end; without it,
        // finish would wait in vain.
        ASSERT_EQ(fixture->stack().answerCall(incoming.last(), 486), Status::Success);
        EXPECT_TRUE(peer.finish(5000)) << peer.log().toStdString();
    } else {
        ASSERT_TRUE(peer.run(QStringLiteral("message_headers.xml"),
                             remote,
                             {"-s",
                              "1001",
                              "-key",
                              "from",
                              "sip:tester@test.invalid",
                              "-key",
                              "ctype",
                              "text/plain",
                              "-key",
                              "hdr1",
                              claim,
                              "-key",
                              "text",
                              "who is it?"}))
            << peer.log().toStdString();
        // Waiting for the count first ensures that last finds a message to return.
        ASSERT_TRUE(SipPeers::waitUntil([&] { return fixture->sink().count(UM_PAGER) > 0; }));
        const auto* m = fixture->sink().last<PagerMessage>();
        EXPECT_EQ(m->body, QStringLiteral("who is it?"));
        EXPECT_EQ(m->from,
                  c.believed ? QStringLiteral("\"Boss\" <sip:2000@pbx.invalid>")
                             : QStringLiteral("<sip:tester@test.invalid>"));
    }
}

// Both headers claim the same person, so one set of expectations serves either form.
const char* const Pai = "P-Asserted-Identity: \"Boss\" <sip:2000@pbx.invalid>;party=calling";
const char* const Rpid = "Remote-Party-ID: \"Boss\" <sip:2000@pbx.invalid>;party=calling;screen=yes";

// Each carrier is paired with both paths and both headers, and believed equals viaServer in every
// row: the path alone decides, not the kind of header.
INSTANTIATE_TEST_SUITE_P(Cases,
                         AssertedIdentity,
                         ::testing::Values(IdentityCase{"CallViaServerPai", Carrier::Call, true, Pai, true},
                                           IdentityCase{"CallDirectPai", Carrier::Call, false, Pai, false},
                                           IdentityCase{"CallViaServerRpid", Carrier::Call, true, Rpid, true},
                                           IdentityCase{"CallDirectRpid", Carrier::Call, false, Rpid, false},
                                           IdentityCase{"MessageViaServerPai", Carrier::Message, true, Pai, true},
                                           IdentityCase{"MessageDirectPai", Carrier::Message, false, Pai, false},
                                           IdentityCase{"MessageViaServerRpid", Carrier::Message, true, Rpid, true},
                                           IdentityCase{"MessageDirectRpid", Carrier::Message, false, Rpid, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
