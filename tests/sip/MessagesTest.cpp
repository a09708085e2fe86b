/*
 * Runs the engine against a test server and SIPp peers and checks what the program is told about
 * instant messages. Incoming tests send a MESSAGE with a chosen sender, content type and extra
 * header, then wait for UM_PAGER in the fixture's sink and read the newest PagerMessage. Outgoing
 * tests call the engine's sendMessage and watch for UM_PAGER_STATUS, which here appears on failure
 * and stays away after acceptance. Delivery is asynchronous, so a wait comes before the newest
 * message is read, and an expected silence is a wait that has to run out.
 */
#include <gtest/gtest.h>
#include <memory>

#include "sip/EngineFixture.h"

namespace {

// Instant messages in and out, through the test server and straight from a peer.
class Messages : public ServerSuite
{
protected:
    // Registers the engine before the test body, since a MESSAGE to 1001 through the server needs
    // a registered contact to go to. The base set-up comes first because startRegistered is called
    // on the fixture. A fatal assertion here keeps the test body from running.
    void SetUp() override
    {
        ServerSuite::SetUp();
        ASSERT_TRUE(fixture->startRegistered());
    }
    // A MESSAGE to 1001, through the server or (direct) straight to the engine's address.
    bool send(const char* from, const char* type, const char* header, const char* text, bool direct = false)
    {
        // The return value is that of the sender's own scenario run. It says nothing about whether
        // the engine passed the text on, which is why callers also look at the sink.
        SipPeers::Sipp sipp;
        const QString remote = (direct ? fixture->address : server->address()) + QStringLiteral(":5060");
        return sipp.run(
            QStringLiteral("message_headers.xml"),
            remote,
            {"-s", "1001", "-key", "from", from, "-key", "ctype", type, "-key", "hdr1", header, "-key", "text", text});
    }
    // Counts messages since the sink was last emptied, not since the call: a test expecting its
    // second message has to ask for 2. When no message is expected, the call lasts the whole
    // time-out, so those callers pass a short one.
    bool waitPager(int count, int timeoutMs = 5000)
    {
        return SipPeers::waitUntil([&] { return fixture->sink.count(UM_PAGER) >= count; }, timeoutMs);
    }
};

TEST_F(Messages, PlainTextArrivesWithItsSender)
{
    ASSERT_TRUE(send("sip:tester@test.invalid", "text/plain", "X-Dummy: 1", "  hello there  "));
    // Has to stay a fatal assertion: the next lines dereference the newest message without a null
    // check.
    ASSERT_TRUE(waitPager(1));
    const auto* m = fixture->sink.last<PagerMessage>();
    // The sender comes out in angle brackets although the bare URI was given, and the body loses
    // the blanks around it: "  hello there  " becomes "hello there".
    EXPECT_EQ(m->from, QStringLiteral("<sip:tester@test.invalid>"));
    EXPECT_EQ(m->body, QStringLiteral("hello there"));
}

TEST_F(Messages, CharsetParameterStillMeansPlainText)
{
    // The parameter after the semicolon must not spoil the match on text/plain.
    ASSERT_TRUE(send("sip:tester@test.invalid", "text/plain;charset=UTF-8", "X-Dummy: 1", "with charset"));
    ASSERT_TRUE(waitPager(1));
    EXPECT_EQ(fixture->sink.last<PagerMessage>()->body, QStringLiteral("with charset"));
}

TEST_F(Messages, HtmlIsDroppedAndDisabledMessagingDropsAll)
{
    // The result is left unchecked, so the test holds whether or not the sender's scenario ends
    // well. What counts is that nothing reaches the sink within 500 ms.
    send("sip:tester@test.invalid", "text/html", "X-Dummy: 1", "<b>bold</b>");
    EXPECT_FALSE(waitPager(1, 500));
    appSettings.disableMessaging = true;
    // This send must succeed from the sender's side even though messaging is disabled; the text is
    // dropped without the sender's run failing.
    ASSERT_TRUE(send("sip:tester@test.invalid", "text/plain", "X-Dummy: 1", "plain"));
    // The count still starts from zero, so a late report of the HTML message would fail here too.
    EXPECT_FALSE(SipPeers::waitUntil([&] { return fixture->sink.count(UM_PAGER) > 0; }, 500));
}

TEST_F(Messages, NumericSenderHostIsNotRelabelled)
{
    ASSERT_TRUE(send("sip:200@192.0.2.7", "text/plain", "X-Dummy: 1", "hi"));
    ASSERT_TRUE(waitPager(1));
    EXPECT_EQ(fixture->sink.last<PagerMessage>()->from, QStringLiteral("<sip:200@192.0.2.7>"));
}

TEST_F(Messages, AssertedIdentityBelievedOnlyFromTheServer)
{
    // The identity differs from the From address in name, user and host, so the reported sender
    // shows which of the two was used. The trailing party parameter must not appear in the result.
    const char* pai = "P-Asserted-Identity: \"Boss\" <sip:2000@pbx.invalid>;party=calling";
    ASSERT_TRUE(send("sip:tester@test.invalid", "text/plain", pai, "via server"));
    ASSERT_TRUE(waitPager(1));
    EXPECT_EQ(fixture->sink.last<PagerMessage>()->from, QStringLiteral("\"Boss\" <sip:2000@pbx.invalid>"));

    // The same claim from a host that reaches us directly proves nothing.
    ASSERT_TRUE(send("sip:tester@test.invalid", "text/plain", pai, "direct", true));
    // Waits for 2 because the message sent through the server is still counted. Waiting for 1
    // would return at once and the checks below would read the earlier message.
    ASSERT_TRUE(waitPager(2));
    EXPECT_EQ(fixture->sink.last<PagerMessage>()->from, QStringLiteral("<sip:tester@test.invalid>"));
    // Proves that the sender checked above belongs to the direct message and not to the one before
    // it.
    EXPECT_EQ(fixture->sink.last<PagerMessage>()->body, QStringLiteral("direct"));
}

TEST_F(Messages, OutgoingFailureIsReported)
{
    // Success means only that the request was handed over. The refusal comes later, as a separate
    // status message.
    ASSERT_EQ(fixture->engine->sendMessage(QStringLiteral("1009"), QStringLiteral("anyone there?")), Status::Success);
    ASSERT_TRUE(SipPeers::waitUntil([&] { return fixture->sink.count(UM_PAGER_STATUS) > 0; }));
    const auto* m = fixture->sink.last<PagerStatusMessage>();
    EXPECT_EQ(m->code, 404);
    // The bare number was completed with the account's server, and the status names the completed
    // address in angle brackets.
    EXPECT_EQ(m->to, QStringLiteral("<sip:1009@%1>").arg(server->address()));
    EXPECT_EQ(m->reason, QStringLiteral("Not Found"));
}

TEST_F(Messages, OutgoingMessageReachesARegisteredPeer)
{
    SipPeers::Sipp peer;
    // The registration must be in place before the engine sends, or the server would have no
    // contact for 1004. Its 60 seconds cover the waits of this test.
    ASSERT_TRUE(peer.run(QStringLiteral("register.xml"),
                         server->address() + QStringLiteral(":5060"),
                         {"-s", "1004", "-au", "1004", "-ap", "pass1004", "-key", "expires", "60"}));
    // The receiver has to be listening before sendMessage is called below.
    ASSERT_TRUE(peer.start(QStringLiteral("recv_request.xml"), QString(), {}, true));
    ASSERT_EQ(fixture->engine->sendMessage(QStringLiteral("1004"), QStringLiteral("hello 1004")), Status::Success);
    ASSERT_TRUE(peer.finish(5000)) << peer.log().toStdString();
    EXPECT_TRUE(peer.trace().contains(QStringLiteral("hello 1004")));
    // An accepted message brings no status message, so silence for 300 ms is the expected result.
    EXPECT_FALSE(SipPeers::waitUntil([&] { return fixture->sink.count(UM_PAGER_STATUS) > 0; }, 300));
}

// A message that fails without any answer is reported as failed, even when an earlier message to
// the same address was accepted.
TEST_F(Messages, FailureWithoutAnswerAfterAnAcceptedOneIsReported)
{
    SipPeers::Sipp peer;
    ASSERT_TRUE(peer.start(QStringLiteral("recv_request.xml"), QString(), {}, true));
    // Names the peer's own address, so the message does not depend on a registration at the
    // server.
    const QString peerUri = QStringLiteral("sip:1004@%1").arg(peer.address());
    ASSERT_EQ(fixture->engine->sendMessage(peerUri, QStringLiteral("first")), Status::Success);
    ASSERT_TRUE(peer.finish(5000)) << peer.log().toStdString();
    // Also makes sure no status is left from the first message; the later wait for a count above 0
    // can then only be met by the second.
    EXPECT_FALSE(SipPeers::waitUntil([&] { return fixture->sink.count(UM_PAGER_STATUS) > 0; }, 300));

    // The peer is gone: no answer ever comes, and the stack gives up after its transaction
    // time-out (32 s).
    ASSERT_EQ(fixture->engine->sendMessage(peerUri, QStringLiteral("second")), Status::Success);
    // The limit of 40 s has to stay above the 32 s transaction time-out, with some room for a slow
    // machine.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return fixture->sink.count(UM_PAGER_STATUS) > 0; }, 40000));
    const auto* m = fixture->sink.last<PagerStatusMessage>();
    // No peer sent this code. The stack supplies 408 itself when the transaction times out.
    EXPECT_EQ(m->code, 408);
    EXPECT_EQ(m->reason, QStringLiteral("Request Timeout"));
}

} // namespace
