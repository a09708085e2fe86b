/*
 * Tests how calls change hands: REFER received and sent, an INVITE with Replaces, and a
 * redirection. Transfers uses baresip peers registered at the fixture's server, while InDialog and
 * ReplacesWithVideo use sipp peers reached by address. Each test acts through a peer or the
 * engine, then judges the outcome from the messages the fixture recorded, the stack's call info
 * and the peers' own events or traces. Messages and traces arrive asynchronously, so tests wait
 * for a condition before reading what depends on it. Settings are global and are changed after the
 * fixture is made but before it starts.
 */
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>

#include "sip/CallFixture.h"

namespace {

// Transfers between registered peers: the engine is 1001, baresips are 1002 and 1003.
class Transfers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fixture = std::make_unique<CallFixture>(true);
        appSettings.AC = true; // calls placed here leave the others running
        ASSERT_TRUE(fixture->start());
    }
    // Starts a baresip with the password "pass" plus the user, so 1002 logs in with "pass1002".
    // The failure is recorded here with the peer's log, but gtest's ASSERT macros need a void
    // function, so the result is also returned and callers must assert on it to stop the test.
    bool startPeer(SipPeers::Baresip& peer, const QString& user, int toneHz = 1000)
    {
        SipPeers::Baresip::Options options;
        options.user = user;
        options.password = QStringLiteral("pass") + user;
        options.server = fixture->kamailio.address();
        options.toneHz = toneHz;
        const bool ok = peer.start(options);
        EXPECT_TRUE(ok) << peer.log().toStdString();
        return ok;
    }
    // Calls the user and returns the call id once both ends agree the call is up: first the peer's
    // event, then our Confirmed state. A negative id skips both waits. On failure it returns -1
    // after a non-fatal failure, so callers must check for an id of at least 0 before using it.
    int callPeer(SipPeers::Baresip& peer, const QString& user)
    {
        const int callId = fixture->call(fixture->serverUri(user));
        if (callId < 0 || !peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))
            || !fixture->waitState(callId, CallState::Confirmed)) {
            ADD_FAILURE() << "no call to " << user.toStdString();
            return -1;
        }
        return callId;
    }
    // The transfer reports of a call: (status code, text).
    QList<QPair<int, QString>> transferReports(int callId) const
    {
        QList<QPair<int, QString>> reports;
        for (const auto& m : fixture->calls<CallTransferMessage>(callId)) {
            reports.append({m.info.lastStatus, m.text});
        }
        return reports;
    }
    // Made anew for each test. The peers are locals of the test bodies, so they are gone before
    // the fixture is destroyed.
    std::unique_ptr<CallFixture> fixture;
};

TEST_F(Transfers, ReferFromThePeerMovesOurCallToItsTarget)
{
    SipPeers::Baresip b;
    SipPeers::Baresip c;
    ASSERT_TRUE(startPeer(b, QStringLiteral("1002")));
    ASSERT_TRUE(startPeer(c, QStringLiteral("1003"), 1400));
    const int callId = callPeer(b, QStringLiteral("1002"));
    ASSERT_GE(callId, 0);
    ASSERT_TRUE(b.command(QStringLiteral("transfer"), fixture->serverUri(QStringLiteral("1003"))));
    // The request is shown in the call's tab with the target's number (the account's own domain).
    ASSERT_TRUE(SipPeers::waitUntil([&] { return !transferReports(callId).isEmpty(); }));
    // Status 0 marks the request itself, as SIP progress codes start at 100.
    EXPECT_EQ(transferReports(callId).first(), (QPair<int, QString>{0, QStringLiteral("Call Transfer: 1003")}));
    // The new call reaches the target, and the peer learns how it went.
    ASSERT_TRUE(c.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << c.events().join(u'\n').toStdString();
    int newCall = -1;
    // The test is not told the id of the call the REFER starts, so it is found by exclusion: a
    // confirmed call other than the one to B.
    ASSERT_TRUE(SipPeers::waitUntil([&] {
        for (const auto& m : fixture->calls()) {
            if (m.info.id != callId && m.info.state == CallState::Confirmed) {
                newCall = m.info.id;
            }
        }
        return newCall != -1;
    }));
    EXPECT_TRUE(fixture->calls(newCall).last().info.remoteInfo.contains(QLatin1String("1003")));
    EXPECT_TRUE(b.waitEvent(QStringLiteral("CALL_CLOSED")));
}

// B asks us to call C while we already talk to C. This needs both calls up at once, which the AC
// setting from SetUp allows.
TEST_F(Transfers, ReferToAPartyOfOurOwnIsRefusedAndItsCallEnded)
{
    SipPeers::Baresip b;
    SipPeers::Baresip c;
    ASSERT_TRUE(startPeer(b, QStringLiteral("1002")));
    ASSERT_TRUE(startPeer(c, QStringLiteral("1003"), 1400));
    const int toB = callPeer(b, QStringLiteral("1002"));
    ASSERT_GE(toB, 0);
    const int toC = callPeer(c, QStringLiteral("1003"));
    ASSERT_GE(toC, 0);
    ASSERT_TRUE(b.command(QStringLiteral("transfer"), fixture->serverUri(QStringLiteral("1003"))));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return !transferReports(toB).isEmpty(); }));
    // The stack accepts every REFER and starts its call; a refused one's call is ended at once.
    int newCall = -1;
    // Both known calls are excluded, so a Disconnected state here can only belong to the call
    // started for the REFER.
    ASSERT_TRUE(SipPeers::waitUntil([&] {
        for (const auto& m : fixture->calls()) {
            if (m.info.id != toB && m.info.id != toC && m.info.state == CallState::Disconnected) {
                newCall = m.info.id;
            }
        }
        return newCall != -1;
    }));
    // That a call does not end cannot be waited for, so a wrongly ended one gets 300 ms to show
    // itself before the check.
    CallFixture::pause(300);
    // The calls to B and C go on.
    for (const int callId : {toB, toC}) {
        CallInfo info;
        ASSERT_EQ(fixture->stack().callInfo(callId, info), Status::Success);
        EXPECT_NE(info.state, CallState::Disconnected);
    }
}

TEST_F(Transfers, OurReferReportsTheProgressToTheEnd)
{
    SipPeers::Baresip b;
    SipPeers::Baresip c;
    ASSERT_TRUE(startPeer(b, QStringLiteral("1002")));
    ASSERT_TRUE(startPeer(c, QStringLiteral("1003"), 1400));
    const int callId = callPeer(b, QStringLiteral("1002"));
    ASSERT_GE(callId, 0);
    ASSERT_EQ(fixture->stack().transferCall(callId, fixture->serverUri(QStringLiteral("1003"))), Status::Success);
    ASSERT_TRUE(c.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << b.log().toStdString();
    // Progress arrives in several reports. The empty check must come first, as last() on an empty
    // list is invalid.
    ASSERT_TRUE(SipPeers::waitUntil([&] {
        const auto reports = transferReports(callId);
        return !reports.isEmpty() && reports.last().first == 200;
    })) << transferReports(callId).size();
    const auto reports = transferReports(callId);
    EXPECT_EQ(reports.last().second, QStringLiteral("Call Transfer: OK [Final]"));
    // Checks all but the last report: with codes 100, 180 and 200, only indexes 0 and 1 are
    // visited. A single report leaves nothing to check.
    for (int i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_LT(reports.at(i).first, 200);
        EXPECT_FALSE(reports.at(i).second.endsWith(QLatin1String("[Final]")));
    }
}

// Calls by address: sipp peers on addresses of their own.
class InDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fixture = std::make_unique<CallFixture>(false);
        ASSERT_TRUE(fixture->start());
    }
    std::unique_ptr<CallFixture> fixture;
};

TEST_F(InDialog, InviteWithReplacesTakesOverTheCall)
{
    SipPeers::Sipp a;
    ASSERT_TRUE(a.start(QStringLiteral("uas_answer.xml"), QString(), {"-s", "peer"}, true));
    const int callId = fixture->call(QStringLiteral("sip:peer@%1").arg(a.address()));
    ASSERT_GE(callId, 0);
    ASSERT_TRUE(fixture->waitState(callId, CallState::Confirmed));
    CallInfo info;
    ASSERT_EQ(fixture->stack().callInfo(callId, info), Status::Success);
    // The dialog's tags as sipp answered: From is ours, To is sipp's.
    const QString trace = a.trace();
    const QRegularExpressionMatch from =
        QRegularExpression(QStringLiteral("\\nFrom: [^\\n]*;tag=([^;\\s]+)")).match(trace);
    // The pattern has no group, so the whole match is the tag: captured(0) here, but captured(1)
    // for the From tag.
    const QRegularExpressionMatch to = QRegularExpression(QStringLiteral("[0-9]+SIPpTag01[0-9]+")).match(trace);
    ASSERT_TRUE(from.hasMatch() && to.hasMatch()) << trace.toStdString();
    // Replaces names the tags as its receiver sees them: to-tag is the receiver's own. The engine
    // receives this INVITE, so its tag, taken from the From of the call it placed, goes into
    // to-tag and sipp's goes into from-tag. With From tag "abc" and To tag "7SIPpTag011" this
    // gives "<Call-ID>;to-tag=abc;from-tag=7SIPpTag011".
    const QString replaces =
        QStringLiteral("%1;to-tag=%2;from-tag=%3").arg(info.callId, from.captured(1), to.captured(0));
    SipPeers::Sipp b;
    ASSERT_TRUE(b.start(QStringLiteral("uac_replaces.xml"),
                        fixture->engine->address + QStringLiteral(":5060"),
                        {"-s", "1001", "-d", "500", "-key", "replaces", replaces}));
    // The old call ends; its tab learns who took it over; the new call runs and ends with sipp's BYE.
    ASSERT_TRUE(fixture->waitState(callId, CallState::Disconnected));
    EXPECT_TRUE(b.finish(5000)) << b.log().toStdString();
    int newCall = -1;
    for (const auto& m : fixture->calls()) {
        if (m.info.remoteInfo.contains(QLatin1String("replacer@"))) {
            newCall = m.info.id;
        }
    }
    ASSERT_NE(newCall, -1);
    // The call may already be over by now, so its recorded states are searched rather than its
    // current one.
    EXPECT_TRUE(fixture->states(newCall).contains(CallState::Confirmed));
    // The replacing INVITE never went through the incoming-call policy.
    EXPECT_EQ(fixture->sink().count(UM_INCOMING_CALL), 0);
    bool reported = false;
    for (const auto& m : fixture->calls<CallTransferMessage>()) {
        if (m.text.startsWith(QLatin1String("Call Transfer: replacer@"))) {
            reported = true;
        }
    }
    EXPECT_TRUE(reported);
}

// A replacing INVITE that offers video gets video only when the call it replaces had video.
TEST(ReplacesWithVideo, RefusedWhenTheReplacedCallHadNone)
{
    // Not an InDialog test, because that SetUp starts the stack before the body runs, and
    // disableVideo has to be set before the start.
    auto fixture = std::make_unique<CallFixture>(false);
    appSettings.disableVideo = false;
    ASSERT_TRUE(fixture->start());
    SipPeers::Sipp a;
    ASSERT_TRUE(a.start(QStringLiteral("uas_answer.xml"), QString(), {"-s", "peer"}, true));
    const int callId = fixture->call(QStringLiteral("sip:peer@%1").arg(a.address()));
    ASSERT_GE(callId, 0);
    ASSERT_TRUE(fixture->waitState(callId, CallState::Confirmed));
    CallInfo info;
    ASSERT_EQ(fixture->stack().callInfo(callId, info), Status::Success);
    // The premise of the test: the call to be replaced has no video.
    ASSERT_FALSE(info.remoteVideo);
    const QString trace = a.trace();
    const QRegularExpressionMatch from =
        QRegularExpression(QStringLiteral("\\nFrom: [^\\n]*;tag=([^;\\s]+)")).match(trace);
    const QRegularExpressionMatch to = QRegularExpression(QStringLiteral("[0-9]+SIPpTag01[0-9]+")).match(trace);
    ASSERT_TRUE(from.hasMatch() && to.hasMatch()) << trace.toStdString();
    SipPeers::Sipp b;
    // Derives a scenario whose SDP also offers VP8 video, by adding a second media section after
    // the audio one. The searched text includes its indentation, so it has to match the XML file
    // exactly.
    const QString scenario = b.changedScenario(QStringLiteral("uac_replaces.xml"),
                                               QStringLiteral("uac_replaces_video.xml"),
                                               "      a=sendrecv\n    ]]>",
                                               "      a=sendrecv\n      m=video [media_port+2] RTP/AVP 96\n      "
                                               "a=rtpmap:96 VP8/90000\n      a=sendrecv\n    ]]>");
    ASSERT_FALSE(scenario.isEmpty());
    ASSERT_TRUE(b.start(scenario,
                        fixture->engine->address + QStringLiteral(":5060"),
                        {"-s",
                         "1001",
                         "-d",
                         "500",
                         "-key",
                         "replaces",
                         QStringLiteral("%1;to-tag=%2;from-tag=%3").arg(info.callId, from.captured(1), to.captured(0))},
                        true));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return b.trace().contains(QLatin1String("SIP/2.0 200")); }))
        << b.log().toStdString();
    const QString sent = b.trace();
    // Without this check, an offer that lost its video section would let the test pass for
    // nothing.
    ASSERT_TRUE(sent.contains(QLatin1String("m=video"))) << sent.toStdString();
    // Cuts off everything before the 200, since the INVITE in the same trace has an m=video line
    // of its own that would match first.
    const QString answer = sent.mid(sent.indexOf(QLatin1String("SIP/2.0 200")));
    const QRegularExpressionMatch video = QRegularExpression(QStringLiteral("m=video (\\d+)")).match(answer);
    // In SDP a port of 0 refuses a stream. "m=video 0" or no video line passes, while "m=video
    // 6002" fails.
    EXPECT_TRUE(!video.hasMatch() || video.captured(1) == u"0") << answer.toStdString();
    EXPECT_TRUE(b.finish(5000)) << b.log().toStdString();
}

TEST_F(InDialog, RedirectionIsFollowedToItsTarget)
{
    // The target starts first because its address goes into the redirector's arguments.
    SipPeers::Sipp target;
    ASSERT_TRUE(target.start(QStringLiteral("uas_answer.xml"), QString(), {"-s", "moved"}, true));
    SipPeers::Sipp redirector;
    ASSERT_TRUE(
        redirector.start(QStringLiteral("uas_redirect.xml"),
                         QString(),
                         {"-s", "peer", "-key", "target", QStringLiteral("sip:moved@%1").arg(target.address())}));
    const int callId = fixture->call(QStringLiteral("sip:peer@%1").arg(redirector.address()));
    ASSERT_GE(callId, 0);
    EXPECT_TRUE(redirector.finish(5000)) << redirector.log().toStdString();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return target.trace().contains(QLatin1String("INVITE sip:moved@")); }))
        << target.log().toStdString();
    // The target takes the place of the To.
    const QString trace = target.trace();
    // A SIP address may stand with or without angle brackets in To, so both forms are accepted.
    EXPECT_TRUE(trace.contains(QStringLiteral("To: <sip:moved@%1>").arg(target.address()))
                || trace.contains(QStringLiteral("To: sip:moved@%1").arg(target.address())))
        << trace.toStdString();
    // Stays true once any call was seen confirmed, whichever id the redirected call has.
    bool confirmed = false;
    ASSERT_TRUE(SipPeers::waitUntil([&] {
        for (const auto& m : fixture->calls()) {
            confirmed = confirmed || m.info.state == CallState::Confirmed;
        }
        return confirmed;
    }));
}

} // namespace
