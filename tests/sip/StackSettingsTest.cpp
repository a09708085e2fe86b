// Settings of the stack start as a peer sees them.
#include <QFile>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <sys/socket.h>

#include "sip/EngineFixture.h"
#include "support/FakeNatStunServer.h"
#include "support/NamedCase.h"

namespace {

struct VadCase
{
    const char* name;
    bool vad;
};

VELMARODIN_NAMED_CASE_PRINTER(VadCase);

class VadOffer : public DirectCalls<::testing::TestWithParam<VadCase>>
{
};

// With VAD on, silence goes as comfort noise: the offer names CN beside the codecs.
TEST_P(VadOffer, ComfortNoiseIsOfferedOnlyWithVad)
{
    appSettings.VAD = GetParam().vad;
    fixture->start();
    ASSERT_TRUE(sipReady);
    const QString invite = this->invite();
    ASSERT_FALSE(invite.isEmpty());
    // Static payload types: 13 is comfort noise, 8 PCMA.
    static const QRegularExpression audio(QStringLiteral("\\nm=audio \\d+ RTP/\\w+ ([\\d ]+)"));
    const QRegularExpressionMatch m = audio.match(invite);
    ASSERT_TRUE(m.hasMatch()) << invite.toStdString();
    const QStringList payloads = m.captured(1).split(u' ', Qt::SkipEmptyParts);
    EXPECT_EQ(payloads.contains(QStringLiteral("13")), GetParam().vad) << invite.toStdString();
    EXPECT_TRUE(payloads.contains(QStringLiteral("8"))) << invite.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         VadOffer,
                         ::testing::Values(VadCase{"On", true}, VadCase{"Off", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NatCase
{
    const char* name;
    FakeNatStunServer::Nat nat;
    const char* logged; // the log line the test ends with
    bool balloon; // "Symmetric NAT detected!"
};

VELMARODIN_NAMED_CASE_PRINTER(NatCase);

class NatDetection : public ::testing::TestWithParam<NatCase>
{
};

// With STUN on, the NAT in front of the host is tested at the start; a symmetric one is told to the
// user, as STUN then gives peers addresses that do not reach us.
TEST_P(NatDetection, SymmetricNatIsToldToTheUser)
{
    const NatCase& c = GetParam();
    FakeNatStunServer stun(c.nat);
    EngineFixture fixture{QString()};
    appSettings.account.server.clear();
    appSettings.account.domain = QStringLiteral("example.invalid");
    appSettings.enableSTUN = true;
    appSettings.STUN = stun.address();
    appSettings.enableLog = true;
    appSettings.logFile = fixture.dataDir.filePath(QStringLiteral("velmarodin_log.txt"));
    fixture.start();
    ASSERT_TRUE(sipReady);
    const auto log = [&] {
        QFile file(appSettings.logFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    ASSERT_TRUE(SipPeers::waitUntil([&] { return log().contains(QLatin1String(c.logged)); }, 10000))
        << fixture.host.balloons.join(u',').toStdString();
    const QString symmetric = QStringLiteral("Symmetric NAT detected! | The softphpne may not work properly with "
                                             "enabled STUN and your internet connection.");
    EXPECT_EQ(fixture.host.balloons.contains(symmetric), c.balloon) << fixture.host.balloons.join(u',').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    NatDetection,
    ::testing::Values(NatCase{"Symmetric", FakeNatStunServer::Nat::Symmetric, "NAT detected as Symmetric", true},
                      NatCase{"Cone", FakeNatStunServer::Nat::Cone, "NAT detected as Cone", false},
                      NatCase{
                          "NoSecondAddress", FakeNatStunServer::Nat::NoSecondAddress, "NAT detection failed", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The local UDP ports the stack's sockets are bound to.
QList<int> udpPorts(const SipStack& stack)
{
    QList<int> ports;
    for (int fd : stack.signalingSockets()) {
        int type = 0;
        socklen_t typeLength = sizeof type;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_DGRAM
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            ports.append(ntohs(address.sin_port));
        }
    }
    return ports;
}

// A fixed source port with the local account on would want a second UDP listener on 5060 for calls
// by address. The stack has one UDP transport: opening 5060 moves it there and drops the source
// port, so the source port serves both and calls by address reach 5060 over TCP only.
TEST(SourcePort, StackHasOneUdpPortSoCallsByAddressUseTcpOn5060)
{
    EngineFixture fixture{QString()};
    appSettings.account.server.clear();
    appSettings.account.domain = QStringLiteral("example.invalid");
    appSettings.sourcePort = 5070;
    appSettings.enableLocalAccount = true;
    fixture.start();
    ASSERT_TRUE(sipReady);
    SipStack& stack = *fixture.engine->stack();
    const StackIds& ids = fixture.engine->ids();
    EXPECT_EQ(ids.transportUdpLocal, ids.transportUdp);
    EXPECT_EQ(stack.transportPort(ids.transportUdp), 5070);
    EXPECT_EQ(stack.transportPort(ids.transportTcp), 5060);
    EXPECT_EQ(udpPorts(stack), QList<int>({5070}));
    // A call by address to 5060 over TCP reaches the program.
    int incoming = 0;
    fixture.host.onIncoming = [&](int) { ++incoming; };
    {
        SipPeers::Sipp caller;
        ASSERT_TRUE(caller.start(QStringLiteral("uac_call.xml"),
                                 fixture.address + QStringLiteral(":5060"),
                                 {"-t",
                                  "t1",
                                  "-s",
                                  "1001",
                                  "-key",
                                  "from",
                                  "sip:1002@example.invalid",
                                  "-key",
                                  "hdr1",
                                  "X-Dummy: 1",
                                  "-key",
                                  "hdr2",
                                  "X-Dummy2: 1"}));
        EXPECT_TRUE(SipPeers::waitUntil([&] { return incoming > 0; })) << caller.log().toStdString();
        caller.stop();
    }

    // Asked for 5060 as well, the stack gives up 5070.
    int id = -1;
    ASSERT_EQ(stack.createTransport(TransportType::Udp, 5060, id), Status::Success);
    EXPECT_EQ(stack.transportPort(id), 5060);
    EXPECT_EQ(udpPorts(stack), QList<int>({5060}));
}

} // namespace
