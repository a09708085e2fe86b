// Settings of the stack start as a peer sees them.
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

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

} // namespace
