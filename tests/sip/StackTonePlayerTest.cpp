#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <memory>

#include "sip/CallFixture.h"

namespace {

// The program's sounds through the running stack's players.
class StackTones : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fixture = std::make_unique<CallFixture>(false);
        ASSERT_TRUE(fixture->start());
    }
    TonePlayer& player() const
    {
        return fixture->sipEngine().tonePlayer;
    }
    std::unique_ptr<CallFixture> fixture;
};

TEST_F(StackTones, LoopingRingToneStopsWhenAsked)
{
    player().PlayTone(SoundRingtone);
    ASSERT_TRUE(player().playing());
    const int stackPlayer = 0; // the first player of this stack
    EXPECT_TRUE(fixture->stack().playerPlaying(stackPlayer));
    // Longer than the file: the tone starts over instead of ending.
    const int length = int(ProgramSoundSamples(ProgramSound::Ringtone).size() * 1000 / kToneSampleRate);
    CallFixture::pause(length + 500);
    EXPECT_TRUE(player().playing());
    EXPECT_TRUE(fixture->stack().playerPlaying(stackPlayer));
    EXPECT_EQ(fixture->sink().count(UM_STOP_TONE), 0);
    player().StopTone();
    EXPECT_FALSE(player().playing());
    EXPECT_FALSE(fixture->stack().playerPlaying(stackPlayer));
}

TEST_F(StackTones, EndOfAOneShotSoundIsReported)
{
    int answered = -1;
    player().answerCall = [&](int callId) { answered = callId; };
    player().addPendingAnswer(2);
    QElapsedTimer clock;
    clock.start();
    player().PlayTone(SoundHangup);
    ASSERT_TRUE(player().playing());
    ASSERT_TRUE(SipPeers::waitUntil([&] { return fixture->sink().count(UM_STOP_TONE) > 0; }, 5000));
    const int length = int(ProgramSoundSamples(ProgramSound::Hangup).size() * 1000 / kToneSampleRate);
    EXPECT_GE(clock.elapsed(), length - 100);
    // The fixture hands UM_STOP_TONE to OnStopTone, as the main window does.
    EXPECT_FALSE(player().playing());
    EXPECT_EQ(answered, 2);
    EXPECT_TRUE(player().pendingAnswers().isEmpty());
}

TEST_F(StackTones, MissingFileEndsAtOnce)
{
    int answered = -1;
    player().answerCall = [&](int callId) { answered = callId; };
    player().addPendingAnswer(1);
    player().PlayTone(SoundCustomOnce, fixture->media.path() + QStringLiteral("/none.wav"));
    EXPECT_FALSE(player().playing());
    EXPECT_EQ(answered, 1);
}

TEST_F(StackTones, KeysEchoLocallyWithoutACall)
{
    appSettings.localDTMF = true;
    fixture->sipEngine().dtmf().SendDtmfString("123", -1);
    EXPECT_TRUE(fixture->sipEngine().dtmf().localToneActive());
    // The local generator goes once nothing played for its 5 s tick.
    EXPECT_TRUE(SipPeers::waitUntil([&] { return !fixture->sipEngine().dtmf().localToneActive(); }, 10000));
}

} // namespace
