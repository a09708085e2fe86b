#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <unistd.h>

#include "sip/CallFixture.h"
#include "sip/EngineFixture.h"
#include "support/LoopbackUdp.h"
#include "support/NamedCase.h"

namespace {

// Whether another program could bind the port on the address now, sharing it as the stack does.
bool sharingBindWorks(const QString& address, int port)
{
    const int fd = BindUdp(address, port, true);
    if (fd >= 0) {
        ::close(fd);
    }
    return fd >= 0;
}

int mediaPort(const QString& invite, const char* media)
{
    const QRegularExpression line(QStringLiteral("\\nm=%1 (\\d+) ").arg(QLatin1String(media)));
    const QRegularExpressionMatch m = line.match(invite);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

struct PortCase
{
    const char* name;
    int rtpPortMin;
    int rtpPortMax;
    bool video;
    QList<int> held; // by other sockets, on the engine's address
    bool heldShared; // those sockets share their port, as the stack's own do
    bool heldOnEveryAddress;
    int audio; // expected m=audio port; -1: any
    int videoPort; // expected m=video port of a video call
};

VELMARODIN_NAMED_CASE_PRINTER(PortCase);

// Another program holds media ports on our address: our call offers ports nobody holds, and while
// it runs nobody can take them from it.
class MediaPortTaken : public DirectCalls<::testing::TestWithParam<PortCase>>
{
protected:
    void TearDown() override
    {
        for (const int fd : held) {
            ::close(fd);
        }
        DirectCalls::TearDown();
    }
    QList<int> held;
};

TEST_P(MediaPortTaken, CallOffersTheFirstFreePairAndKeepsIt)
{
    const PortCase& c = GetParam();
    appSettings.rtpPortMin = c.rtpPortMin;
    appSettings.rtpPortMax = c.rtpPortMax;
    appSettings.disableVideo = !c.video;
    appSettings.videoVP8 = true;
    fixture->start();
    ASSERT_TRUE(sipReady);
    for (const int port : c.held) {
        held.append(BindUdp(c.heldOnEveryAddress ? QStringLiteral("0.0.0.0") : fixture->address, port, c.heldShared));
        ASSERT_GE(held.last(), 0) << port;
    }
    SipPeers::Sipp uas;
    ASSERT_TRUE(uas.start(QStringLiteral("uas_answer.xml"), QString(), {"-s", "1003"}, true));
    int callId = -1;
    ASSERT_EQ(
        fixture->engine->stack()->makeCall(
            fixture->engine->ids().sipAccountId, QStringLiteral("<sip:1003@%1>").arg(uas.address()), callId, c.video),
        Status::Success);
    ASSERT_TRUE(SipPeers::waitUntil([&] { return uas.trace().contains(QLatin1String("m=audio")); }));
    const QString invite = uas.trace();
    const int audio = mediaPort(invite, "audio");
    ASSERT_GT(audio, 0) << invite.toStdString();
    if (c.audio > 0) {
        EXPECT_EQ(audio, c.audio) << invite.toStdString();
    }
    if (c.video) {
        EXPECT_EQ(mediaPort(invite, "video"), c.videoPort) << invite.toStdString();
    }
    // The stack binds its ports for sharing; ours are made ours alone at its next turn.
    EXPECT_TRUE(SipPeers::waitUntil([&] { return !sharingBindWorks(fixture->address, audio); }, 2000));
    EXPECT_FALSE(sharingBindWorks(fixture->address, audio + 1));
    if (c.video) {
        EXPECT_FALSE(sharingBindWorks(fixture->address, c.videoPort));
    }
    fixture->engine->stack()->hangupAll();
    uas.finish(5000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    MediaPortTaken,
    // Each case has ports of its own: a program beside the test that binds every address (as the
    // program does by default) may hold the stack's default ports in a call of its own.
    ::testing::Values(PortCase{"NothingHeld", 8000, 8009, false, {}, false, false, 8000, 0},
                      PortCase{"HeldAlone", 8020, 8029, false, {8020}, false, false, 8022, 0},
                      PortCase{"HeldForSharing", 8040, 8049, false, {8040}, true, false, 8042, 0},
                      PortCase{"RtcpPortHeld", 8060, 8069, false, {8061}, false, false, 8062, 0},
                      PortCase{"HeldOnEveryAddress", 8200, 8209, false, {8200}, false, true, 8202, 0},
                      PortCase{"LastPairOfTheRange", 8080, 8083, false, {8080}, true, false, 8082, 0},
                      PortCase{"NoUpperPortIsAnOpenRange", 8100, 0, false, {8100}, false, false, 8102, 0},
                      // Video without a range starts at the stack's own first video port.
                      PortCase{"VideoPortHeld", 0, 0, true, {9078}, true, false, -1, 9080},
                      PortCase{"VideoAfterAudioInTheRange", 8120, 8129, true, {}, false, false, 8120, 8122}),
    [](const auto& info) { return std::string(info.param.name); });

class MediaPortIncoming : public DirectCalls<>
{
};

// A call that comes in while another program holds the first RTP port is answered with the next.
TEST_F(MediaPortIncoming, AnswerOffersThePortAfterAHeldOne)
{
    appSettings.rtpPortMin = 8140;
    appSettings.rtpPortMax = 8149;
    fixture->start();
    ASSERT_TRUE(sipReady);
    const int other = BindUdp(fixture->address, 8140);
    ASSERT_GE(other, 0);
    fixture->host.onIncoming = [this](int callId) { (void)fixture->engine->stack()->answerCall(callId, 200); };
    SipPeers::Sipp caller;
    ASSERT_TRUE(caller.start(QStringLiteral("uac_call.xml"),
                             fixture->address + QStringLiteral(":5060"),
                             {"-s",
                              "1001",
                              "-key",
                              "from",
                              "sip:tester@test.invalid",
                              "-key",
                              "hdr1",
                              "X-Dummy: 1",
                              "-key",
                              "hdr2",
                              "X-Dummy2: 1",
                              "-d",
                              "500"},
                             true));
    const bool answered = caller.finish(10000);
    ::close(other);
    ASSERT_TRUE(answered) << caller.log().toStdString();
    const QString trace = caller.trace();
    const qsizetype ok = trace.indexOf(QLatin1String("SIP/2.0 200"));
    ASSERT_GE(ok, 0) << trace.toStdString();
    EXPECT_EQ(mediaPort(trace.mid(ok), "audio"), 8142) << trace.toStdString();
}

// Two phones on one address with the same RTP port, each in a call of its own: another softphone
// holds that port for its call, and our call takes the next one. Each hears its own peer only.
TEST(MediaPortShared, TwoPhonesOnOneAddressEachHearTheirOwnPeer)
{
    CallFixture fixture(false);
    appSettings.rtpPortMin = 8160;
    appSettings.rtpPortMax = 8169;
    // The other phone: a baresip on our address, its SIP on another port, its RTP on our first one.
    SipPeers::Baresip other(fixture.engine->address);
    SipPeers::Baresip::Options otherOptions;
    otherOptions.sipPort = 5062;
    otherOptions.rtpPorts = QStringLiteral("8160-8161");
    otherOptions.toneHz = 1000;
    otherOptions.record = true;
    ASSERT_TRUE(other.start(otherOptions)) << other.log().toStdString();
    SipPeers::Baresip otherPeer;
    SipPeers::Baresip::Options otherPeerOptions;
    otherPeerOptions.toneHz = 1400;
    ASSERT_TRUE(otherPeer.start(otherPeerOptions)) << otherPeer.log().toStdString();
    ASSERT_TRUE(other.command(QStringLiteral("dial"), otherPeer.uri()));
    ASSERT_TRUE(other.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << other.log().toStdString();
    // The other phone's call holds our first RTP port.
    const int probe = BindUdp(fixture.engine->address, 8160);
    if (probe >= 0) {
        ::close(probe);
    }
    ASSERT_LT(probe, 0);

    ASSERT_TRUE(fixture.start());
    SipPeers::Baresip ours;
    SipPeers::Baresip::Options ourOptions;
    ourOptions.toneHz = 2400;
    ourOptions.record = true;
    const int callId = fixture.callBaresip(ours, ourOptions);
    ASSERT_GE(callId, 0);
    CallServices& services = fixture.sipEngine().calls();
    const auto record = fixture.sipEngine().callRecord(callId);
    services.StartRecording(record, callId);
    ASSERT_NE(record->recorderId, -1);
    const QString file = services.recordingFile(record->recorderId);
    CallFixture::pause(2500);

    ASSERT_EQ(fixture.stack().hangupCall(callId, 0, QString()), Status::Success);
    ASSERT_TRUE(fixture.waitState(callId, CallState::Disconnected));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return QFileInfo(file).size() > 8000; }));
    ASSERT_TRUE(other.command(QStringLiteral("hangup")));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return !other.recordings().isEmpty(); }));
    const QString otherHeard = other.recordings().first();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return SipPeers::ClosedWavSeconds(otherHeard) > 0; }, 10000));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return !ours.recordings().isEmpty(); }));
    const QString ourPeerHeard = ours.recordings().first();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return SipPeers::ClosedWavSeconds(ourPeerHeard) > 0; }, 10000));
    CallFixture::pause(200);

    // Our call: our peer's tone, never the other call's.
    EXPECT_GT(SipPeers::SoxToneLevel(file, 2400), 0.05) << file.toStdString();
    EXPECT_LT(SipPeers::SoxToneLevel(file, 1400), 0.01) << file.toStdString();
    EXPECT_GT(SipPeers::SoxToneLevel(ourPeerHeard, CallFixture::MicHz), 0.05) << ourPeerHeard.toStdString();
    // The other call: its own peer's tone, never ours.
    EXPECT_GT(SipPeers::SoxToneLevel(otherHeard, 1400), 0.05) << otherHeard.toStdString();
    EXPECT_LT(SipPeers::SoxToneLevel(otherHeard, 2400), 0.01) << otherHeard.toStdString();
}

} // namespace
