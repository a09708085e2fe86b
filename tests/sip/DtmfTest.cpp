/*
 * Sends digits from the engine into live calls and checks how they arrive: as INFO requests in
 * sipp's trace, as events baresip reports, or as sound in baresip's recording. Other tests go the
 * opposite way and check that digits from the peer start a local tone. Each test chooses its DTMF
 * setting before it places the call, and hangs up before it reads a finished trace or recording.
 * The parameterised suites derive from the plain fixture to reuse its engine and call helpers.
 */
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <memory>

#include "sip/CallFixture.h"
#include "support/NamedCase.h"

namespace {

// Digits into calls, by each DTMFMethod, and digits from the peer.
class Dtmf : public ::testing::Test
{
protected:
    // A failed assertion here makes GoogleTest skip the test body, so the tests use the fixture
    // without checking it again.
    void SetUp() override
    {
        fixture = std::make_unique<CallFixture>(false);
        ASSERT_TRUE(fixture->start());
    }
    // A connected call to a sipp that answers and takes INFO requests until the BYE.
    int callSipp(SipPeers::Sipp& peer)
    {
        if (!peer.start(QStringLiteral("uas_answer.xml"), QString(), {"-s", "peer"}, true)) {
            return -1;
        }
        const int callId = fixture->call(QStringLiteral("sip:peer@%1").arg(peer.address()));
        // A peer that did not start, a refused call and a call that was never confirmed all give
        // -1, so callers need just one check.
        return callId >= 0 && fixture->waitState(callId, CallState::Confirmed) ? callId : -1;
    }
    int callBaresip(SipPeers::Baresip& peer, bool record = false)
    {
        SipPeers::Baresip::Options options;
        options.record = record;
        return fixture->callBaresip(peer, options);
    }
    std::unique_ptr<CallFixture> fixture;
};

TEST_F(Dtmf, SipInfoSendsOneRequestPerDigit)
{
    appSettings.DTMFMethod = DtmfSipInfo;
    SipPeers::Sipp peer;
    const int callId = callSipp(peer);
    ASSERT_GE(callId, 0);
    fixture->sipEngine().dtmf().SendDtmfString("5#", callId);
    // The second INFO waits in the dialog for the answer to the first: hang up only once it left.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return peer.trace().contains(QLatin1String("Signal=#\r\n")); }))
        << peer.trace().toStdString();
    // ... and let its answer come back: the peer's scenario takes no INFO after the BYE.
    CallFixture::pause(300);
    ASSERT_EQ(fixture->stack().hangupCall(callId, 0, QString()), Status::Success);
    EXPECT_TRUE(peer.finish(5000)) << peer.log().toStdString();
    const QString trace = peer.trace();
    // Each request once: a retransmission under load repeats one word for word.
    QStringList infos;
    // The leading line break ties the match to a request line, and searching on from at + 1 keeps
    // the loop from finding the same request again.
    for (qsizetype at = trace.indexOf(QLatin1String("\nINFO sip:")); at >= 0;
         at = trace.indexOf(QLatin1String("\nINFO sip:"), at + 1)) {
        // sipp puts a line of dashes between messages; the last one may have none after it, and
        // then a length of -1 takes the rest of the trace.
        const qsizetype end = trace.indexOf(QLatin1String("\n-----"), at);
        const QString info = trace.mid(at, end < 0 ? -1 : end - at);
        // The whole text is compared, not the digit: a new request has its own CSeq, so even a
        // repeated digit would count as a second request.
        if (!infos.contains(info)) {
            infos.append(info);
        }
    }
    ASSERT_EQ(infos.size(), 2) << trace.toStdString();
    EXPECT_TRUE(infos.at(0).contains(QLatin1String("Signal=5\r\nDuration=160"))) << trace.toStdString();
    EXPECT_TRUE(infos.at(1).contains(QLatin1String("Signal=#\r\nDuration=160"))) << trace.toStdString();
    for (const QString& info : infos) {
        EXPECT_TRUE(info.contains(QLatin1String("Content-Type: application/dtmf-relay"))) << info.toStdString();
        // "Signal=5" and its line break are 10 bytes and "Duration=160" is 12, so 22 also means
        // that no line break follows the duration.
        EXPECT_TRUE(info.contains(QLatin1String("Content-Length: 22"))) << info.toStdString();
    }
}

struct MethodCase
{
    const char* name;
    int method;
};

VELMARODIN_NAMED_CASE_PRINTER(MethodCase);

class Rfc2833 : public Dtmf, public ::testing::WithParamInterface<MethodCase>
{
};

// Both cases expect the same result: against this peer the automatic method has to choose events,
// just as the explicit one does.
TEST_P(Rfc2833, EventsReachThePeer)
{
    appSettings.DTMFMethod = GetParam().method;
    SipPeers::Baresip peer;
    const int callId = callBaresip(peer);
    ASSERT_GE(callId, 0);
    fixture->sipEngine().dtmf().SendDtmfString("4", callId);
    // The quotes around the value make the match exact. Waiting here before sending the 7 keeps
    // the two digits apart.
    EXPECT_TRUE(peer.waitEvent(QStringLiteral("CALL_DTMF_START"), QStringLiteral("\"param\":\"4\"")))
        << peer.events().join(u'\n').toStdString();
    fixture->sipEngine().dtmf().SendDtmfString("7", callId);
    EXPECT_TRUE(peer.waitEvent(QStringLiteral("CALL_DTMF_START"), QStringLiteral("\"param\":\"7\"")));
    // Sent as events, not as tones: no generator was made for the call.
    EXPECT_EQ(fixture->sipEngine().dtmf().tonesWaitingForCleanup(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         Rfc2833,
                         ::testing::Values(MethodCase{"Rfc2833", DtmfRfc2833}, MethodCase{"Automatic", DtmfAuto}),
                         [](const ::testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.name); });

// Two clocks run here: one places the tones within the peer's recording, the other measures how
// long the levels stay away after the send.
TEST_F(Dtmf, InBandTonesPlayIntoTheCallWhileTheMicrophoneIsSilent)
{
    appSettings.DTMFMethod = DtmfInBand;
    SipPeers::Baresip peer;
    const int callId = callBaresip(peer, true);
    ASSERT_GE(callId, 0);
    QElapsedTimer talking; // the peer's recording begins about now
    talking.start();
    CallFixture::pause(1000);
    // Level messages may have been posted already, so the wait below looks for a count above this
    // one.
    const int before = fixture->sink().count(UM_UPDATE_LEVELS);
    QElapsedTimer clock;
    clock.start();
    // Where the tones begin in the recording: a busy machine lets the pause run over.
    const double tonesAt = double(talking.elapsed()) / 1000;
    // Five digits of 210 ms last 1050 ms, enough to fill the 1 s windows measured from tonesAt.
    fixture->sipEngine().dtmf().SendDtmfString("55555", callId);
    EXPECT_NE(fixture->sipEngine().callRecord(callId)->toneGenerator, nullptr);
    EXPECT_EQ(fixture->sipEngine().dtmf().tonesWaitingForCleanup(), 1);
    // The levels come back at the first cleanup tick after the last tone (5 x 210 ms).
    ASSERT_TRUE(SipPeers::waitUntil([&] { return fixture->sink().count(UM_UPDATE_LEVELS) > before; }, 4000));
    EXPECT_GE(clock.elapsed(), 1050);
    EXPECT_EQ(fixture->sipEngine().dtmf().tonesWaitingForCleanup(), 0);
    CallFixture::pause(500);
    ASSERT_EQ(fixture->stack().hangupCall(callId, 0, QString()), Status::Success);
    ASSERT_TRUE(fixture->waitState(callId, CallState::Disconnected));
    // The call's generator goes with the call.
    EXPECT_EQ(fixture->calls(callId).last().record->toneGenerator, nullptr);
    // The peer completes its recording as it drops the call, after it reported the end.
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_CLOSED")));
    // The list is checked first because first() must not be called on an empty list; a positive
    // length shows that the file is complete.
    ASSERT_TRUE(SipPeers::waitUntil(
        [&] { return !peer.recordings().isEmpty() && SipPeers::ClosedWavSeconds(peer.recordings().first()) > 0; }));
    const QString heard = peer.recordings().first();
    // Tone 5 is 770 Hz and 1336 Hz; the microphone's tone was silent meanwhile.
    const double low = SipPeers::SoxToneLevel(heard, 770, tonesAt, 1.0);
    const double high = SipPeers::SoxToneLevel(heard, 1336, tonesAt, 1.0);
    // This window runs from 0.1 s to 0.9 s after the tones begin, clear of both ends of the 1.05 s
    // they last.
    const double micDuring = SipPeers::SoxToneLevel(heard, CallFixture::MicHz, tonesAt + 0.1, 0.8);
    // 0.2 s to 0.8 s lies within the one second pause before the digits, when just the microphone
    // is heard.
    const double micBefore = SipPeers::SoxToneLevel(heard, CallFixture::MicHz, 0.2, 0.6);
    EXPECT_GT(low, 0.02) << heard.toStdString();
    EXPECT_GT(high, 0.02);
    EXPECT_GT(micBefore, 0.05);
    // The limit is relative to the level before: with 0.2 measured there, less than 0.02 may
    // remain during the tones.
    EXPECT_LT(micDuring, micBefore / 10);
}

TEST_F(Dtmf, AutomaticFallsBackToTonesWithoutTelephoneEvents)
{
    appSettings.DTMFMethod = DtmfAuto;
    SipPeers::Sipp peer;
    ASSERT_TRUE(peer.start(QStringLiteral("uas_answer_noevents.xml"), QString(), {"-s", "peer"}, true));
    const int callId = fixture->call(QStringLiteral("sip:peer@%1").arg(peer.address()));
    ASSERT_GE(callId, 0);
    // The test waits for active media, not just a confirmed call, because the tones have to be
    // played into the call's audio.
    ASSERT_TRUE(fixture->waitMedia(callId, MediaStatus::Active));
    fixture->sipEngine().dtmf().SendDtmfString("1", callId);
    // One generator awaiting cleanup marks the fallback; the Automatic case of Rfc2833 expects
    // none.
    EXPECT_EQ(fixture->sipEngine().dtmf().tonesWaitingForCleanup(), 1);
    EXPECT_NE(fixture->sipEngine().callRecord(callId)->toneGenerator, nullptr);
}

// The signal is the value sipp puts into its INFO, and heard tells whether a local tone has to
// follow.
struct InfoCase
{
    const char* name;
    const char* signal;
    bool heard;
};

VELMARODIN_NAMED_CASE_PRINTER(InfoCase);

class DigitsByInfo : public Dtmf, public ::testing::WithParamInterface<InfoCase>
{
};

TEST_P(DigitsByInfo, AUsableSignalIsHeardLocally)
{
    appSettings.localDTMF = true;
    SipPeers::Sipp peer;
    ASSERT_TRUE(peer.start(QStringLiteral("uas_info.xml"),
                           QString(),
                           {"-s", "peer", "-key", "signal", QString::fromLatin1(GetParam().signal)},
                           true));
    const int callId = fixture->call(QStringLiteral("sip:peer@%1").arg(peer.address()));
    ASSERT_GE(callId, 0);
    ASSERT_TRUE(fixture->waitState(callId, CallState::Confirmed));
    // The stack answers every INFO itself; sipp's run fails unless it got its 200.
    ASSERT_TRUE(SipPeers::waitUntil([&] {
        // A response repeats the CSeq of its request, so the second sighting is taken as the
        // answer to the peer's INFO.
        return peer.trace().contains(QLatin1String("CSeq: 2 INFO\n\n"))
               || peer.trace().count(QLatin1String("CSeq: 2 INFO")) >= 2;
    }));
    // One case expects no tone, which cannot be waited for, so both get a fixed time in which a
    // tone could start.
    CallFixture::pause(200);
    EXPECT_EQ(fixture->sipEngine().dtmf().localToneActive(), GetParam().heard);
    ASSERT_EQ(fixture->stack().hangupCall(callId, 0, QString()), Status::Success);
    EXPECT_TRUE(peer.finish(5000)) << peer.log().toStdString();
}

// "10" has to stay silent altogether, and must not sound as its first digit.
INSTANTIATE_TEST_SUITE_P(Cases,
                         DigitsByInfo,
                         ::testing::Values(InfoCase{"OneCharacter", "5", true}, InfoCase{"TwoCharacters", "10", false}),
                         [](const ::testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.name); });

TEST_F(Dtmf, DigitsFromThePeerAreHeardLocally)
{
    appSettings.localDTMF = true;
    SipPeers::Baresip peer;
    const int callId = callBaresip(peer);
    ASSERT_GE(callId, 0);
    // Without this check a tone that was already active would satisfy the wait below.
    EXPECT_FALSE(fixture->sipEngine().dtmf().localToneActive());
    ASSERT_TRUE(peer.command(QStringLiteral("sndcode"), QStringLiteral("3")));
    EXPECT_TRUE(SipPeers::waitUntil([&] { return fixture->sipEngine().dtmf().localToneActive(); }));
}

TEST_F(Dtmf, PostDialDigitsGoOutGroupByGroup)
{
    appSettings.DTMFMethod = DtmfSipInfo;
    SipPeers::Sipp peer;
    const int callId = callSipp(peer);
    ASSERT_GE(callId, 0);
    {
        const auto record = fixture->sipEngine().callRecord(callId);
        // Commas separate the groups, so this text holds three: an empty one, "1" and "2". The
        // leading comma thus delays the first digit.
        record->postDialDigits = QStringLiteral(",1,2");
    }
    StackDtmf& dtmf = fixture->sipEngine().dtmf();
    dtmf.startPostDialTimer(callId);
    EXPECT_EQ(dtmf.postDialInterval(callId), 1000);
    // 1 s: the empty group; 2 s: "1"; 3.2 s: "2".
    ASSERT_TRUE(SipPeers::waitUntil([&] { return !dtmf.postDialTimerActive(callId); }, 8000));
    EXPECT_TRUE(fixture->sipEngine().callRecord(callId)->postDialDigits.isEmpty());
    // As the timer stops once the last digit is handed over, this leaves time for its INFO to be
    // answered before the BYE.
    CallFixture::pause(300);
    ASSERT_EQ(fixture->stack().hangupCall(callId, 0, QString()), Status::Success);
    EXPECT_TRUE(peer.finish(5000));
    const QString trace = peer.trace();
    const int one = int(trace.indexOf(QLatin1String("Signal=1\r\n")));
    EXPECT_GE(one, 0) << trace.toStdString();
    // A missing "2" gives -1, which is never greater than one; a missing "1" is caught by the
    // check before.
    EXPECT_GT(trace.indexOf(QLatin1String("Signal=2\r\n")), one);
}

} // namespace
