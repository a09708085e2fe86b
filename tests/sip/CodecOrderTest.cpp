/*
 * Puts a codec list into the settings, starts an engine, has invite() call a sipp peer and reads
 * back the audio formats of the INVITE that arrived. The payload numbers come from the m=audio
 * line, whose order is the order of preference, and become names through the rtpmap lines or a
 * table of static types. The setting is written before start(), so the engine comes up with the
 * case's list.
 */
#include <QMap>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

#include "sip/EngineFixture.h"
#include "support/NamedCase.h"

namespace {

struct OrderCase
{
    const char* name;
    const char* audioCodecs;
    QStringList rtpmaps; // the offer's audio formats, in order, by their rtpmap names
};

VELMARODIN_NAMED_CASE_PRINTER(OrderCase);

// The order of audioCodecs is the order of the formats in our SDP offer (seen by a sipp UAS).
class CodecOrder : public DirectCalls<::testing::TestWithParam<OrderCase>>
{
};

TEST_P(CodecOrder, OfferFollowsTheSetting)
{
    const OrderCase& c = GetParam();
    appSettings.audioCodecs = QString::fromUtf8(c.audioCodecs);
    fixture->start();
    ASSERT_TRUE(sipReady);
    const QString offer = invite();
    ASSERT_FALSE(offer.isEmpty());
    static const QRegularExpression mline(QStringLiteral("m=audio \\d+ RTP/\\S+ ([\\d ]+)"));
    const QRegularExpressionMatch m = mline.match(offer);
    ASSERT_TRUE(m.hasMatch()) << offer.toStdString();
    QStringList names;
    for (const QString& pt : m.captured(1).split(u' ', Qt::SkipEmptyParts)) {
        // The space after the number keeps payload 9 from matching the line of 96; "a=rtpmap:8
        // PCMA/8000" yields "PCMA".
        const QRegularExpression rtpmap(QStringLiteral("a=rtpmap:%1 ([^/\\r\\n]+)/").arg(pt));
        const QRegularExpressionMatch r = rtpmap.match(offer);
        // Static payload types may come without rtpmap.
        static const QMap<QString, QString> staticTypes = {
            {"0", "PCMU"}, {"3", "GSM"}, {"8", "PCMA"}, {"9", "G722"}, {"18", "G729"}};
        // A number with neither rtpmap nor table entry stands for itself, so it shows up in the
        // failed comparison.
        const QString name = r.hasMatch() ? r.captured(1) : staticTypes.value(pt, pt);
        // telephone-event carries digits and is no codec, so it does not count in the order.
        if (name != QLatin1String("telephone-event")) {
            names.append(name);
        }
    }
    EXPECT_EQ(names, c.rtpmaps) << offer.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    CodecOrder,
    ::testing::Values(OrderCase{"AlawFirst", "PCMA/8000/1 PCMU/8000/1", {"PCMA", "PCMU"}},
                      OrderCase{"UlawFirst", "PCMU/8000/1 PCMA/8000/1", {"PCMU", "PCMA"}},
                      OrderCase{"OpusGsmUlaw", "opus/48000/2 GSM/8000/1 PCMU/8000/1", {"opus", "GSM", "PCMU"}},
                      OrderCase{"MissingCodecSkipped", "iLBC/8000/1 PCMU/8000/1", {"PCMU"}},
                      OrderCase{"WidebandFirst", "G722/16000/1 PCMA/8000/1", {"G722", "PCMA"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
