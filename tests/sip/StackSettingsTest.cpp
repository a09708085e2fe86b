// Settings of the stack start as a peer sees them.
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

#include "sip/EngineFixture.h"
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

} // namespace
