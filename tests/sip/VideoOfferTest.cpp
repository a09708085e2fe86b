#include <QMap>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

#include "sip/EngineFixture.h"
#include "support/NamedCase.h"

namespace {

struct VideoCase
{
    const char* name;
    bool disableVideo;
    bool h264;
    bool h263;
    bool vp8;
    bool vp9;
    const char* videoCodec; // the preferred codec
    QStringList needs; // codecs the case is about: skipped when the stack lacks one
};

VELMARODIN_NAMED_CASE_PRINTER(VideoCase);

// The codecs the settings leave on, in the order the offer must list them: the stack's own order,
// the preferred codec first. A codec the settings do not name keeps the stack's choice (on).
QStringList ExpectedFormats(const VideoCase& c, const QStringList& stackNames)
{
    const QMap<QString, bool> flags = {{"H264", c.h264}, {"H263-1998", c.h263}, {"VP8", c.vp8}, {"VP9", c.vp9}};
    QStringList ordered = stackNames;
    const QString preferred = QString::fromLatin1(c.videoCodec).section(u'/', 0, 0).toUpper();
    if (ordered.contains(preferred)) {
        ordered.removeAll(preferred);
        ordered.prepend(preferred);
    }
    QStringList result;
    for (const QString& name : ordered) {
        if (flags.value(name, true)) {
            result.append(name);
        }
    }
    return result;
}

// The video settings reach the stack: our INVITE offers video only when video is on, with exactly
// the codecs the settings leave on (seen by a sipp UAS).
class VideoOffer : public DirectCalls<::testing::TestWithParam<VideoCase>>
{
protected:
    // The stack's video codecs by their SDP names ("VP8"), in its order.
    QStringList stackCodecNames() const
    {
        QStringList names;
        for (const QString& id : fixture->engine->stack()->videoCodecs()) {
            names.append(id.section(u'/', 0, 0).toUpper());
        }
        return names;
    }
};

TEST_P(VideoOffer, FormatsAreTheCodecsLeftOn)
{
    const VideoCase& c = GetParam();
    appSettings.disableVideo = c.disableVideo;
    appSettings.videoH264 = c.h264;
    appSettings.videoH263 = c.h263;
    appSettings.videoVP8 = c.vp8;
    appSettings.videoVP9 = c.vp9;
    appSettings.videoCodec = QString::fromLatin1(c.videoCodec);
    appSettings.videoBitrate = 0;
    fixture->start();
    ASSERT_TRUE(sipReady);
    const QStringList stackNames = stackCodecNames();
    for (const QString& needed : c.needs) {
        if (!stackNames.contains(needed)) {
            GTEST_SKIP() << "the stack has no " << needed.toStdString() << " (it has "
                         << stackNames.join(u' ').toStdString() << ")";
        }
    }

    const QString offer = invite(true);
    ASSERT_TRUE(offer.contains(QLatin1String("m=audio"))) << offer.toStdString();
    const int video = int(offer.indexOf(QLatin1String("m=video")));
    if (c.disableVideo) {
        EXPECT_LT(video, 0) << offer.toStdString();
        return;
    }
    const QStringList expected = ExpectedFormats(c, stackNames);
    // Formats of the video section only: its payload numbers may repeat those of the audio section.
    const int next = int(offer.indexOf(QLatin1String("\nm="), video));
    const QString section = video < 0 ? QString() : offer.mid(video, next < 0 ? -1 : next - video);
    static const QRegularExpression mline(QStringLiteral("^m=video (\\d+) RTP/\\S+ ([\\d ]+)"));
    const QRegularExpressionMatch m = mline.match(section);
    if (expected.isEmpty()) {
        // Nothing left to offer: no video stream, or one refused at once (port 0).
        EXPECT_TRUE(video < 0 || (m.hasMatch() && m.captured(1) == QLatin1String("0"))) << offer.toStdString();
        return;
    }
    ASSERT_TRUE(m.hasMatch()) << offer.toStdString();
    EXPECT_NE(m.captured(1), QLatin1String("0"));
    QStringList names;
    for (const QString& pt : m.captured(2).split(u' ', Qt::SkipEmptyParts)) {
        const QRegularExpression rtpmap(QStringLiteral("a=rtpmap:%1 ([^/\\r\\n]+)/").arg(pt));
        const QRegularExpressionMatch r = rtpmap.match(section);
        names.append(r.hasMatch() ? r.captured(1).toUpper() : pt);
    }
    EXPECT_EQ(names, expected) << offer.toStdString();
}

// With video on, a voice call still offers no video.
TEST_F(VideoOffer, VoiceCallOffersNoVideo)
{
    appSettings.disableVideo = false;
    appSettings.videoVP8 = true;
    fixture->start();
    ASSERT_TRUE(sipReady);
    const QString offer = invite(false);
    ASSERT_TRUE(offer.contains(QLatin1String("m=audio"))) << offer.toStdString();
    EXPECT_FALSE(offer.contains(QLatin1String("m=video"))) << offer.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    VideoOffer,
    ::testing::Values(VideoCase{"AllOn", false, true, true, true, true, "", {}},
                      VideoCase{"VideoDisabled", true, true, true, true, true, "", {}},
                      VideoCase{"Vp8Only", false, false, false, true, false, "", {"VP8"}},
                      VideoCase{"Vp8SwitchedOff", false, true, true, false, true, "", {"VP8"}},
                      VideoCase{"PreferredButSwitchedOff", false, true, true, false, true, "VP8/100", {"VP8"}},
                      VideoCase{"PreferredGoesFirst", false, false, false, true, true, "VP9/101", {"VP8", "VP9"}},
                      VideoCase{"H264Only", false, true, false, false, false, "", {"H264"}},
                      VideoCase{"H263Only", false, false, true, false, false, "", {"H263-1998"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
