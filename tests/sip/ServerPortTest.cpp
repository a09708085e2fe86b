/*
 * Runs an engine against a test server on port 5160 and checks that calls, messages and presence
 * use addresses with that port. A templated fixture starts the server, joins its address and port
 * into one domain string and builds the engine fixture from it. The tests start the engine
 * themselves, so settings can still change after SetUp. Sipp processes play user 1004, and results
 * are read from sipp's trace or from what the engine reported to the fixture's sink and host.
 */
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

#include "engine/BuddyPresence.h"
#include "engine/SipUri.h"
#include "sip/EngineFixture.h"
#include "support/NamedCase.h"

namespace {

// The method selects both what the engine sends and which sipp scenario receives it; the password
// flag selects which set of checks runs.
struct ServerPortCase
{
    const char* name;
    const char* method; // INVITE or MESSAGE
    bool rightPassword;
};

VELMARODIN_NAMED_CASE_PRINTER(ServerPortCase);

// An engine with an account at a test server listening on another port than 5060.
template <class Base> class AtServerPort : public Base
{
protected:
    static constexpr int Port = 5160;

    // A failed assertion here leaves the fixture pointer null; googletest then skips the test body
    // but still calls TearDown.
    void SetUp() override
    {
        SipPeers::ensureApplication();
        ASSERT_TRUE(server.start(Port)) << "kamailio did not start";
        domain = QStringLiteral("%1:%2").arg(server.address()).arg(Port);
        fixture = std::make_unique<EngineFixture>(domain);
    }
    void TearDown() override
    {
        // Destroys the engine while the server object still exists; on a null pointer the reset
        // does nothing.
        fixture.reset();
    }

    SipPeers::Kamailio server;
    QString domain; // host:port
    std::unique_ptr<EngineFixture> fixture;
};

class ServerPortPresence : public AtServerPort<::testing::Test>
{
};

// An account at a server on a port other than 5060: its calls and messages name that port in From
// and To, so the server knows them for its own user's and challenges them. A wrong password is
// then refused; a request the server took for a foreign one would pass unchallenged.
class ServerPort : public AtServerPort<::testing::TestWithParam<ServerPortCase>>
{
protected:
    // The first request of that method sipp received, as it traced it.
    static QString request(const QString& trace, const QString& method)
    {
        // The " sip:" suffix ties the match to a request line: "INVITE sip:" is found, while a
        // header such as "CSeq: 1 INVITE" is passed over.
        const qsizetype start = trace.indexOf(method + QStringLiteral(" sip:"));
        if (start < 0) {
            return QString();
        }
        // A dashed line separates messages in the trace. If none follows, the length -1 makes
        // mid() take everything up to the end.
        const qsizetype end = trace.indexOf(QLatin1String("\n-----"), start);
        return trace.mid(start, end < 0 ? -1 : end - start);
    }
};

TEST_P(ServerPort, RequestsNameTheServerPortAndAreChallenged)
{
    const ServerPortCase& c = GetParam();
    const QString method = QString::fromLatin1(c.method);
    const bool message = method == QLatin1String("MESSAGE");
    if (!c.rightPassword) {
        // Has to happen before the engine starts below, so that it starts with the wrong password.
        appSettings.account.password = QStringLiteral("wrong");
    }
    fixture->start();
    ASSERT_TRUE(sipReady);
    // With a wrong password this wait could only time out, so that case goes on as soon as the
    // stack is ready.
    if (c.rightPassword) {
        ASSERT_TRUE(SipPeers::waitUntil([&] { return server.registered(QStringLiteral("1001")); }));
    }
    SipPeers::Sipp peer;
    // Registering first gives the server a contact for 1004 to route to; the second sipp run then
    // waits there for the request.
    ASSERT_TRUE(peer.run(QStringLiteral("register.xml"),
                         domain,
                         {"-s", "1004", "-au", "1004", "-ap", "pass1004", "-key", "expires", "60"}));
    ASSERT_TRUE(peer.start(message ? QStringLiteral("recv_request.xml") : QStringLiteral("uas_answer.xml"),
                           QString(),
                           message ? QStringList() : QStringList{"-s", "1004"},
                           true));
    int callId = -1;
    if (message) {
        ASSERT_EQ(fixture->engine->sendMessage(QStringLiteral("1004"), QStringLiteral("hello 1004")), Status::Success);
    } else {
        // The bare number must expand to a URI that carries the port before an account is picked
        // for it; checking it here separates an addressing error from a failed call.
        const AddressContext context = fixture->engine->addressing();
        const QString uri = NumberToSipUri(context, QStringLiteral("1004"));
        ASSERT_EQ(uri, QStringLiteral("<sip:1004@%1>").arg(domain));
        int accountId = -1;
        QString stackUri;
        ASSERT_TRUE(PickAccountForUri(context, uri, accountId, &stackUri));
        ASSERT_EQ(fixture->engine->stack()->makeCall(accountId, stackUri, callId), Status::Success);
    }

    if (c.rightPassword) {
        ASSERT_TRUE(SipPeers::waitUntil([&] { return !request(peer.trace(), method).isEmpty(); }))
            << server.log().toStdString();
        const QString received = request(peer.trace(), method);
        const QRegularExpression from(
            QStringLiteral("\\nFrom:[^\\n]*<sip:1001@%1>").arg(QRegularExpression::escape(domain)),
            QRegularExpression::CaseInsensitiveOption);
        // The domain is escaped because its dots would otherwise match any character. The class
        // after it ends the port, so 5160 does not match the start of 51601, and it accepts the
        // URI with or without angle brackets.
        const QRegularExpression to(
            QStringLiteral("\\nTo:[^\\n]*sip:1004@%1[>;\\s]").arg(QRegularExpression::escape(domain)),
            QRegularExpression::CaseInsensitiveOption);
        EXPECT_TRUE(from.match(received).hasMatch()) << received.toStdString();
        EXPECT_TRUE(to.match(received).hasMatch()) << received.toStdString();
        if (message) {
            EXPECT_TRUE(received.contains(QLatin1String("hello 1004")));
        }
    } else if (message) {
        ASSERT_TRUE(SipPeers::waitUntil([&] { return fixture->sink.count(UM_PAGER_STATUS) > 0; }));
        EXPECT_EQ(fixture->sink.last<PagerStatusMessage>()->code, 407);
    } else {
        // Returns 0 until this call is reported as disconnected, so the same lambda serves as wait
        // condition and as result. Messages of other calls or states are skipped.
        const auto ended = [&] {
            for (const auto& m : fixture->sink.all<CallStateMessage>()) {
                if (m.info.id == callId && m.info.state == CallState::Disconnected) {
                    return m.info.lastStatus;
                }
            }
            return 0;
        };
        ASSERT_TRUE(SipPeers::waitUntil([&] { return ended() != 0; }));
        EXPECT_EQ(ended(), 407);
    }
    // Checked only after the 407 has arrived, when the server's decision is known; an earlier look
    // could find the trace empty merely because nothing had been sent yet.
    if (!c.rightPassword) {
        // The server refused it: nothing reached the peer.
        EXPECT_TRUE(request(peer.trace(), method).isEmpty()) << peer.trace().toStdString();
    }
    fixture->engine->stack()->hangupAll();
    peer.stop();
}

// The presence of a user of that server is subscribed there and reported under its address.
TEST_F(ServerPortPresence, ContactStateArrives)
{
    ASSERT_TRUE(fixture->startRegistered());
    fixture->engine->PresenceSubscribe(QStringLiteral("1004"));
    ASSERT_EQ(fixture->engine->stack()->buddies().size(), 1);
    SipPeers::Sipp publisher;
    ASSERT_TRUE(publisher.run(QStringLiteral("publish_presence.xml"),
                              domain,
                              {"-s",
                               "1004",
                               "-au",
                               "1004",
                               "-ap",
                               "pass1004",
                               "-key",
                               "basic",
                               "closed",
                               "-key",
                               "note",
                               "Gone home",
                               "-key",
                               "expires",
                               "600"}));
    // Looks at the newest report only, since others with a different state may come before the
    // published one.
    ASSERT_TRUE(SipPeers::waitUntil([&] {
        const auto& p = fixture->host.presence;
        return !p.isEmpty() && p.last().image == PresenceOffline && p.last().text == QStringLiteral("Gone home");
    })) << server.log().toStdString();
    // The subscription was made with the bare number, yet the report is keyed by the full URI
    // including the port.
    EXPECT_EQ(fixture->host.presence.last().key, QStringLiteral("<sip:1004@%1>").arg(domain));
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         ServerPort,
                         ::testing::Values(ServerPortCase{"Call", "INVITE", true},
                                           ServerPortCase{"CallWithWrongPassword", "INVITE", false},
                                           ServerPortCase{"Message", "MESSAGE", true},
                                           ServerPortCase{"MessageWithWrongPassword", "MESSAGE", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
