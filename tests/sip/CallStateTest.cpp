/*
 * Calls a scripted sipp peer by its address and checks what the engine reports and keeps for the
 * call: its states, the record its messages share, the hang-up cause, the duration timer and the
 * codec. The engine posts CallStateMessages into the fixture's sink, and the helpers judge a
 * call's progress from that list alone. Some peers hang up by themselves after a short pause,
 * others stay until this side or the duration limit ends the call. A test that needs a duration
 * limit sets it before it starts the engine.
 */
#include <gtest/gtest.h>
#include <memory>

#include "engine/CallUserData.h"
#include "engine/MainMessage.h"
#include "sip/EngineFixture.h"

namespace {

// The call-state callback: record, states in order, the hang-up cause and the duration limit,
// with a sipp peer called by its address.
class CallStates : public DirectCalls<>
{
protected:
    // Both settings are off unless a test turns them on, so no timer or recorder interferes with a
    // call by default.
    void SetUp() override
    {
        DirectCalls::SetUp();
        appSettings.autoHangUpTime = 0;
        appSettings.autoRecording = false;
    }
    // Returns the messages of all calls since the sink was last cleared, without telling calls
    // apart, so the helpers below fit one call at a time.
    QList<CallStateMessage> states() const
    {
        return fixture->sink.all<CallStateMessage>();
    }
    // Looks only at the newest message, so a state that has already been passed is missed: waiting
    // for Confirmed times out if the call is already Disconnected. The empty check covers the time
    // before the first message.
    bool waitLastState(CallState state, int timeoutMs = 5000)
    {
        return SipPeers::waitUntil(
            [&] {
                const auto s = states();
                return !s.isEmpty() && s.last().info.state == state;
            },
            timeoutMs);
    }
    bool waitDisconnected(int timeoutMs = 5000)
    {
        return waitLastState(CallState::Disconnected, timeoutMs);
    }
    // Calls user 1003 at the peer; the call's id once it is confirmed, else -1.
    int confirmedCall(const SipPeers::Sipp& peer)
    {
        int callId = -1;
        const Status status = fixture->engine->stack()->makeCall(
            fixture->engine->ids().sipAccountId, QStringLiteral("<sip:1003@%1>").arg(peer.address()), callId);
        // Works only with a peer that stays on the line for a while, because Confirmed must still
        // be the latest state when the wait looks.
        return status == Status::Success && waitLastState(CallState::Confirmed) ? callId : -1;
    }
};

TEST_F(CallStates, RemoteHangUpCarriesItsCauseToTheRecord)
{
    fixture->start();
    SipPeers::Sipp peer;
    // The peer hangs up about 300 ms after the call is up and puts the given header into its
    // scenario; the connect duration checked below allows 50 ms less than that.
    ASSERT_TRUE(peer.start(QStringLiteral("uas_answer_bye.xml"),
                           QString(),
                           {"-s", "1003", "-d", "300", "-key", "hdr1", "X-Asterisk-HangupCause: Normal Clearing"}));
    int holds = 0;
    // Replaces the engine's hook with a counter, so the test sees how often holding was asked for
    // without any other call being there.
    fixture->engine->holdOtherCalls = [&](int) { ++holds; };
    int callId = -1;
    ASSERT_EQ(fixture->engine->stack()->makeCall(
                  fixture->engine->ids().sipAccountId, QStringLiteral("<sip:1003@%1>").arg(peer.address()), callId),
              Status::Success);
    ASSERT_TRUE(waitDisconnected());
    EXPECT_TRUE(peer.finish(5000)) << peer.log().toStdString();

    const QList<CallStateMessage> s = states();
    QList<CallState> seen;
    for (const auto& m : s) {
        seen.append(m.info.state);
    }
    EXPECT_EQ(seen.first(), CallState::Calling);
    EXPECT_TRUE(seen.contains(CallState::Connecting));
    EXPECT_TRUE(seen.contains(CallState::Confirmed));
    EXPECT_EQ(seen.count(CallState::Confirmed), 1);
    EXPECT_EQ(holds, 2); // at CALLING and at CONNECTING
    // One record travels with every message of the call.
    for (const auto& m : s) {
        // The pointers are compared, not the contents: a copy of the record would lose what later
        // callbacks write into it.
        EXPECT_EQ(m.record.get(), s.first().record.get());
        EXPECT_EQ(m.info.id, callId);
    }
    EXPECT_EQ(s.last().record->hangupCause, QStringLiteral("Normal Clearing"));
    EXPECT_TRUE(s.last().info.outgoing);
    EXPECT_FALSE(s.last().info.callId.isEmpty());
    EXPECT_GE(s.last().info.connectDurationMs, 250);
    // The record is detached at the end: a later call with the same id gets a fresh one.
    EXPECT_EQ(fixture->engine->stack()->callUserData(callId), nullptr);
}

TEST_F(CallStates, DurationLimitEndsTheCallWithItsReason)
{
    appSettings.autoHangUpTime = 1;
    fixture->start();
    SipPeers::Sipp peer;
    ASSERT_TRUE(peer.start(QStringLiteral("uas_answer.xml"), QString(), {"-s", "1003"}, true));
    const int callId = confirmedCall(peer);
    ASSERT_GE(callId, 0);
    // The timer carries the id of its call; -1 stands for no timer, as it does again after the
    // end.
    EXPECT_EQ(states().last().record->durationTimer, callId);
    // Not before its second (the wait above may have noticed the call late on a busy machine).
    EXPECT_FALSE(waitDisconnected(400));
    ASSERT_TRUE(waitDisconnected(3000));
    // The limit is 1 second; the 50 ms below it allow for small differences between the timer and
    // the measured duration.
    EXPECT_GE(states().last().info.connectDurationMs, 950);
    EXPECT_EQ(states().last().record->durationTimer, -1);
    // The peer has to finish first, so that its trace contains the whole call.
    peer.finish(5000);
    const QString trace = peer.trace();
    const int bye = int(trace.indexOf(QLatin1String("BYE sip:")));
    ASSERT_GE(bye, 0) << trace.toStdString();
    // Searching from the BYE onwards keeps an equal text in an earlier message from passing the
    // test.
    EXPECT_TRUE(trace.mid(bye).contains(QLatin1String("Call duration exceeded"))) << trace.mid(bye).toStdString();
}

// A limit too large for a millisecond count (it wrapped to about 0.7 s) still lets the call run.
TEST_F(CallStates, HugeDurationLimitDoesNotCutTheCall)
{
    // In milliseconds this is 4294968000, which is 704 more than 2^32 (4294967296). Cut to 32
    // bits, the limit would be 704 ms, and the wait of 1500 ms below would see the call end.
    appSettings.autoHangUpTime = 4294968;
    fixture->start();
    SipPeers::Sipp peer;
    ASSERT_TRUE(peer.start(QStringLiteral("uas_answer.xml"), QString(), {"-s", "1003"}));
    const int callId = confirmedCall(peer);
    ASSERT_GE(callId, 0);
    EXPECT_EQ(states().last().record->durationTimer, callId);
    EXPECT_FALSE(waitDisconnected(1500));
    ASSERT_EQ(fixture->engine->stack()->hangupCall(callId, 200, QString()), Status::Success);
    ASSERT_TRUE(waitDisconnected());
    // The cause stays empty because this side hung up and no cause header came from the peer.
    EXPECT_TRUE(states().last().record->hangupCause.isEmpty());
}

// The codec's details for the Connected line: a PCMU call runs at 64 kbit/s, not at an unknown rate.
TEST_F(CallStates, ConfirmedCallTellsItsCodecAndRate)
{
    fixture->start();
    SipPeers::Sipp peer;
    ASSERT_TRUE(peer.start(QStringLiteral("uas_answer.xml"), QString(), {"-s", "1003"}));
    const int callId = confirmedCall(peer);
    ASSERT_GE(callId, 0);
    const CallMediaDetails media = fixture->engine->stack()->callMediaDetails(callId);
    // The call has to be confirmed before this, since the codec is settled only by the peer's
    // answer.
    ASSERT_EQ(media.streams.size(), 1);
    EXPECT_EQ(media.streams[0].codec, QStringLiteral("PCMU"));
    EXPECT_EQ(media.streams[0].clockRate, 8000);
    // PCMU sends 8 bits for each of its 8000 samples a second, which makes 64 kbit/s.
    EXPECT_EQ(media.streams[0].bitrateKbps, 64);
    ASSERT_EQ(fixture->engine->stack()->hangupCall(callId, 200, QString()), Status::Success);
    ASSERT_TRUE(waitDisconnected());
}

TEST_F(CallStates, NoLimitNoTimer)
{
    fixture->start();
    SipPeers::Sipp peer;
    ASSERT_TRUE(peer.start(QStringLiteral("uas_answer.xml"), QString(), {"-s", "1003"}));
    const int callId = confirmedCall(peer);
    ASSERT_GE(callId, 0);
    EXPECT_EQ(states().last().record->durationTimer, -1);
    ASSERT_EQ(fixture->engine->stack()->hangupCall(callId, 200, QString()), Status::Success);
    ASSERT_TRUE(waitDisconnected());
    EXPECT_TRUE(states().last().record->hangupCause.isEmpty());
}

TEST_F(CallStates, ReusedCallIdGetsAFreshRecord)
{
    fixture->start();
    QList<int> ids;
    // Holding the records keeps the first one alive. If it were freed, the second could be
    // allocated at the same address, and the comparison of the pointers would fail although the
    // record is new.
    QList<std::shared_ptr<CallUserData>> firstRecords;
    QList<std::shared_ptr<CallUserData>> lastRecords;
    // Only the first call brings a cause. If its record were used again, the second call would end
    // with the first one's cause.
    for (const char* header : {"X-Asterisk-HangupCause: Normal Clearing", "X-Dummy: 1"}) {
        // Without this, the first call's Disconnected would satisfy the second wait at once, and
        // first() would return the first call's record.
        fixture->sink.received.clear();
        SipPeers::Sipp peer;
        ASSERT_TRUE(peer.start(
            QStringLiteral("uas_answer_bye.xml"), QString(), {"-s", "1003", "-d", "200", "-key", "hdr1", header}));
        int callId = -1;
        ASSERT_EQ(fixture->engine->stack()->makeCall(
                      fixture->engine->ids().sipAccountId, QStringLiteral("<sip:1003@%1>").arg(peer.address()), callId),
                  Status::Success);
        ASSERT_TRUE(waitDisconnected());
        EXPECT_TRUE(peer.finish(5000)) << peer.log().toStdString();
        ids.append(callId);
        firstRecords.append(states().first().record);
        lastRecords.append(states().last().record);
    }
    // The test proves something only if the id really was reused, so a different id stops it here.
    ASSERT_EQ(ids[0], ids[1]); // the stack hands out the freed id again
    EXPECT_NE(firstRecords[1].get(), firstRecords[0].get());
    EXPECT_EQ(lastRecords[0]->hangupCause, QStringLiteral("Normal Clearing"));
    EXPECT_TRUE(lastRecords[1]->hangupCause.isEmpty());
}

TEST_F(CallStates, HangUpCauseOfAnOversizedMessageIsIgnored)
{
    fixture->start();
    SipPeers::Sipp peer;
    // The header comes to 1024 characters, 24 for its name and separator and 1000 for the value,
    // which makes the whole message oversized.
    const std::string header = "X-Asterisk-HangupCause: " + std::string(1000, 'x');
    ASSERT_TRUE(peer.start(QStringLiteral("uas_answer_bye.xml"),
                           QString(),
                           {"-s", "1003", "-d", "200", "-key", "hdr1", QString::fromStdString(header)}));
    int callId = -1;
    ASSERT_EQ(fixture->engine->stack()->makeCall(
                  fixture->engine->ids().sipAccountId, QStringLiteral("<sip:1003@%1>").arg(peer.address()), callId),
              Status::Success);
    ASSERT_TRUE(waitDisconnected());
    EXPECT_TRUE(peer.finish(5000)) << peer.log().toStdString();
    // Only the cause is dropped: the call itself still ends normally, as the waits above require.
    EXPECT_TRUE(states().last().record->hangupCause.isEmpty());
}

} // namespace
