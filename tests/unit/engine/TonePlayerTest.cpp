/*
 * Drives the tone player against a fake device that logs each request, so tests can compare what
 * was asked for and in which order. A sound that plays once ends in two steps: the device reports
 * the end to the player, which posts a token, and handling that token stops the sound and answers
 * the waiting calls. The fixture collects the tokens in a vector, which lets a test put other
 * events between the two steps. One test restores the real posting and goes through the event
 * loop.
 */
#include "engine/TonePlayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "engine/MainMessage.h"
#include "engine/Tones.h"
#include "engine/WavFile.h"
#include "foundation/AppSettings.h"
#include "support/CoreApplication.h"
#include "support/NamedCase.h"
#include "support/WaitFor.h"

namespace {

// Timers and posted events need a Qt application object, so the fixture calls this before anything
// else.
void ensureToneApplication()
{
    ensureCoreApplication("unit_engine");
}

// Plays nothing aloud: opens the WAV to prove it is playable, logs what the player asks, and, when
// timed, reports the end of a once-player after the file's own length.
class FakeToneDevice : public ToneDevice
{
public:
    // Not owned; set by the fixture and used only to report the end of a timed sound.
    TonePlayer* player = nullptr;
    bool callAudio = false;
    // False stands for a device that can play a sound but will never report its end.
    bool canWatchEnd = true;
    // Off by default, so that tests report the end themselves at the moment they choose.
    bool timed = false;
    QStringList log;
    // Ids created and not yet destroyed; an empty list at the end of a test means no player was
    // left behind.
    std::vector<int> live;

    int createPlayer(const QString& path, bool once) override
    {
        std::vector<qint16> samples;
        WavFormat format;
        if (!ReadWavFile(path, samples, format)) {
            log << QStringLiteral("fail %1").arg(QFileInfo(path).fileName());
            // A negative id tells the player that nothing was created; valid ids start at 0.
            return -1;
        }
        // Ids are never reused, so a late timer cannot mistake a newer player for its own.
        const int id = m_next++;
        live.push_back(id);
        // The samples of all channels are counted together, hence the division by rate times
        // channels: 8000 mono samples at 8000 Hz last 1000 ms.
        m_lengthMs[id] = int(samples.size() * 1000 / (format.sampleRate * format.channels));
        log << QStringLiteral("create %1 %2").arg(QFileInfo(path).fileName(), once ? "once" : "loop");
        return id;
    }
    bool watchEnd(int id) override
    {
        log << QStringLiteral("watch");
        if (canWatchEnd && timed) {
            QTimer::singleShot(m_lengthMs[id], [this, id] {
                // The sound may have been stopped before the timer fires, and a destroyed player
                // must not report an end.
                if (std::find(live.begin(), live.end(), id) != live.end()) {
                    player->playerEnded(id);
                }
            });
        }
        return canWatchEnd;
    }
    bool callAudioActive() override
    {
        return callAudio;
    }
    void selectPlayback(bool outputDevice) override
    {
        log << (outputDevice ? QStringLiteral("device output") : QStringLiteral("device ring"));
    }
    void connectPlayer(int, float level) override
    {
        // The default number format rounds the widened float, so 0.8f is logged as "level 0.8".
        log << QStringLiteral("level %1").arg(double(level));
    }
    void destroyPlayer(int id) override
    {
        log << QStringLiteral("destroy");
        live.erase(std::remove(live.begin(), live.end(), id), live.end());
    }

private:
    int m_next = 0;
    std::map<int, int> m_lengthMs;
};

// The program's resource folder with our generated sounds, and a player on the fake device.
class TonePlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureToneApplication();
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(WriteProgramSounds(m_dir.path()));
        settings.resourceDir = m_dir.path();
        // A ring volume of 80 is what the expected logs show as level 0.8.
        settings.volumeRing = 80;
        // Player and device point at each other: requests go one way, end reports come back the
        // other.
        device.player = &player;
        player.setDevice(&device);
        player.answerCall = [this](int callId) { answered.push_back(callId); };
        // Saved before it is replaced, so that a test can put the real path back.
        defaultPoster = player.postStopTone;
        player.postStopTone = [this](quint64 token) { posted.push_back(token); };
    }

    QString exeFile(const QString& name) const
    {
        return QDir(m_dir.path()).filePath(name);
    }

    QTemporaryDir m_dir;
    AppSettings settings;
    FakeToneDevice device;
    // Declared after the settings and the device it uses, so it is destroyed before them.
    TonePlayer player{settings};
    std::vector<int> answered;
    std::vector<quint64> posted;
    std::function<void(quint64)> defaultPoster; // to the main window
};

struct SoundCase
{
    const char* name;
    int sound;
    const char* fileSetting;
    QStringList log;
};

VELMARODIN_NAMED_CASE_PRINTER(SoundCase);

class TonePlayerSounds : public TonePlayerTest, public ::testing::WithParamInterface<SoundCase>
{
};

TEST_P(TonePlayerSounds, PlaysFileOnItsDeviceAndLevel)
{
    // Any readable sound will do here; only the file's name appears in the log.
    ASSERT_TRUE(WriteWavFile(exeFile("custom.wav"), ProgramSoundSamples(ProgramSound::MsgIn), kToneSampleRate, 1));
    // Gives the %VELMARODIN_TONE_DIR% in the first row something to expand to.
    qputenv("VELMARODIN_TONE_DIR", m_dir.path().toUtf8());
    player.PlayTone(GetParam().sound, QString::fromLatin1(GetParam().fileSetting));
    // Compares the full sequence: create, watch for sounds that play once, choose the device, then
    // set the level.
    EXPECT_EQ(device.log, GetParam().log);
    EXPECT_TRUE(player.playing());
    // The fake is not timed here, so nothing may have reported an end yet.
    EXPECT_TRUE(posted.empty());
}

// Sounds that announce something use the ring device and its volume; call progress sounds use the
// output device at its own level.
const QStringList kRing{"device ring", "level 0.8"};
const QStringList kOutput{"device output", "level 0.4"};

// Looping sounds have no "watch" entry, as they have no end to wait for. A bare file name is found
// in the program's folder, while the first row names its folder through the environment variable.
INSTANTIATE_TEST_SUITE_P(
    Sounds,
    TonePlayerSounds,
    ::testing::Values(
        SoundCase{"CustomLoopExpanded",
                  SoundCustomLoop,
                  "%VELMARODIN_TONE_DIR%/custom.wav",
                  QStringList{"create custom.wav loop"} + kRing},
        SoundCase{"CustomOnceBareName",
                  SoundCustomOnce,
                  "custom.wav",
                  QStringList{"create custom.wav once", "watch"} + kRing},
        SoundCase{"MessageIn", SoundMessageIn, "", QStringList{"create msgin.wav once", "watch"} + kRing},
        SoundCase{"MessageOut", SoundMessageOut, "", QStringList{"create msgout.wav once", "watch"} + kRing},
        SoundCase{"Hangup", SoundHangup, "", QStringList{"create hangup.wav once", "watch"} + kOutput},
        SoundCase{"Ringtone", SoundRingtone, "", QStringList{"create ringtone.wav loop"} + kRing},
        SoundCase{"CallWaiting", SoundCallWaiting, "", QStringList{"create ringing2.wav once", "watch"} + kOutput},
        SoundCase{"Ringback", SoundRingback, "", QStringList{"create ringing.wav once", "watch"} + kOutput}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TonePlayerTest, PathsResolveAgainstTheProgramFolder)
{
    EXPECT_EQ(player.soundPath(SoundRingtone, QString()), exeFile("ringtone.wav"));
    EXPECT_EQ(player.soundPath(SoundCustomLoop, QStringLiteral("/music/ring.wav")), u"/music/ring.wav");
    // A name that contains a folder is taken as it stands; only bare names are joined to the
    // program's folder.
    EXPECT_EQ(player.soundPath(SoundCustomLoop, QStringLiteral("sub\\ring.wav")), u"sub\\ring.wav");
    EXPECT_TRUE(player.soundPath(SoundCustomLoop, QString()).isEmpty());
    // An unknown sound number gives an empty path instead of a default sound.
    EXPECT_TRUE(player.soundPath(8, QString()).isEmpty());
}

TEST_F(TonePlayerTest, DuringACallTheDeviceStays)
{
    device.callAudio = true;
    player.PlayTone(SoundHangup);
    // No "device output" entry: switching the device would disturb the call's own audio, so only
    // the level is set.
    EXPECT_EQ(device.log, (QStringList{"create hangup.wav once", "watch", "level 0.4"}));
}

TEST_F(TonePlayerTest, LoopingRingToneStopsWhenAsked)
{
    player.PlayTone(SoundRingtone);
    ASSERT_TRUE(player.playing());
    EXPECT_EQ(device.live.size(), 1u);
    player.StopTone();
    EXPECT_FALSE(player.playing());
    EXPECT_TRUE(device.live.empty());
    player.StopTone(); // nothing plays: safe
    // Still one after two stops, so the second did not reach the device.
    EXPECT_EQ(device.log.count(QStringLiteral("destroy")), 1);
    EXPECT_TRUE(answered.empty());
}

TEST_F(TonePlayerTest, StartingAnySoundStopsTheOnePlaying)
{
    player.PlayTone(SoundRingtone);
    player.PlayTone(SoundCallWaiting);
    EXPECT_EQ(device.live.size(), 1u);
    EXPECT_EQ(player.currentPath(), exeFile("ringing2.wav"));
    // The first sound logs three entries at 0 to 2, so position 3 means it was destroyed before
    // the next was created.
    EXPECT_EQ(device.log.indexOf(QStringLiteral("destroy")), 3);
}

TEST_F(TonePlayerTest, EndOfOneShotSoundIsReportedAndAnswersTheWaitingCall)
{
    // The real path: the end report goes to the main window as UM_STOP_TONE and its handler stops.
    class MainWindow : public QObject
    {
    public:
        TonePlayer* player = nullptr;
        int stops = 0;

    protected:
        bool event(QEvent* e) override
        {
            // Other events go on to QObject, which needs them for its own work.
            if (e->type() != MainMessage::eventType()) {
                return QObject::event(e);
            }
            if (const auto* stop = static_cast<MainMessage*>(e)->get<StopToneMessage>()) {
                ++stops;
                player->OnStopTone(stop->token);
                return true;
            }
            return QObject::event(e);
        }
    } window;
    window.player = &player;
    setMainMessageReceiver(&window);
    // Replaces the collecting function from the fixture, so the token really travels as an event.
    player.postStopTone = defaultPoster;
    device.timed = true;

    // Has to come before the sound starts, because its end answers the calls already in the list.
    player.addPendingAnswer(2);
    player.PlayTone(SoundCallWaiting);
    ASSERT_TRUE(player.playing());
    // The fake reports after the file's own length, so this waits for an actual timer and gives up
    // after five seconds.
    waitFor([&] { return window.stops != 0; }, 5000);
    // The window is local to this test and must not stay registered as the receiver once it is
    // gone.
    setMainMessageReceiver(nullptr);
    EXPECT_EQ(window.stops, 1);
    EXPECT_FALSE(player.playing());
    EXPECT_TRUE(device.live.empty());
    EXPECT_EQ(answered, std::vector<int>{2});
    EXPECT_TRUE(player.pendingAnswers().isEmpty());
}

// A second call that arrives during the beep restarts it; at its end both calls are answered, in
// the order they came, and one that ended meanwhile is not.
TEST_F(TonePlayerTest, EachCallWaitingForTheBeepIsAnswered)
{
    player.addPendingAnswer(1);
    player.PlayTone(SoundCallWaiting);
    player.addPendingAnswer(2);
    player.addPendingAnswer(3);
    // Replaces the running beep; call 1 must stay in the list although its own beep never
    // finished.
    player.PlayTone(SoundCallWaiting);
    player.dropPendingAnswer(3);
    player.playerEnded(player.playerId());
    // Guards the access to the first token below.
    ASSERT_EQ(posted.size(), 1u);
    player.OnStopTone(posted[0]);
    EXPECT_EQ(answered, (std::vector<int>{1, 2}));
    EXPECT_TRUE(player.pendingAnswers().isEmpty());
}

TEST_F(TonePlayerTest, LateEndReportDoesNotCutTheNextSound)
{
    player.PlayTone(SoundRingback);
    player.playerEnded(player.playerId());
    ASSERT_EQ(posted.size(), 1u);
    player.PlayTone(SoundRingtone); // starts before the report is handled
    // The token belongs to the ringback, which is no longer playing, so it is ignored and the ring
    // tone goes on.
    player.OnStopTone(posted[0]);
    EXPECT_TRUE(player.playing());
    EXPECT_EQ(player.currentPath(), exeFile("ringtone.wav"));
    player.OnStopTone(0); // a plain stop request stops whatever plays
    EXPECT_FALSE(player.playing());
}

TEST_F(TonePlayerTest, EndOfAnotherPlayerIgnored)
{
    player.PlayTone(SoundMessageIn);
    // An id that belongs to no player, so no token may be posted.
    player.playerEnded(player.playerId() + 7);
    EXPECT_TRUE(posted.empty());
}

struct NoEndCase
{
    const char* name;
    bool stackDown;
    bool removeFile;
    // False lets the player be created, but its end cannot be observed.
    bool canWatchEnd;
};

VELMARODIN_NAMED_CASE_PRINTER(NoEndCase);

class TonePlayerNoEnd : public TonePlayerTest, public ::testing::WithParamInterface<NoEndCase>
{
};

// A beep that will never report its end must not leave the waiting answer hanging.
TEST_P(TonePlayerNoEnd, AnswersAtOnce)
{
    if (GetParam().stackDown) {
        player.setDevice(nullptr);
    }
    if (GetParam().removeFile) {
        // Removed after the fixture has written the sounds, and only from this test's own
        // temporary folder.
        QFile::remove(exeFile("ringing2.wav"));
    }
    device.canWatchEnd = GetParam().canWatchEnd;
    player.addPendingAnswer(1);
    player.PlayTone(SoundCallWaiting);
    // The answer comes from within PlayTone itself, with no token handled in between.
    EXPECT_EQ(answered, std::vector<int>{1});
    EXPECT_TRUE(player.pendingAnswers().isEmpty());
    EXPECT_FALSE(player.playing());
    // Matters most when the end cannot be watched: that player was created and has to be destroyed
    // again.
    EXPECT_TRUE(device.live.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         TonePlayerNoEnd,
                         ::testing::Values(NoEndCase{"StackDown", true, false, true},
                                           NoEndCase{"MissingFile", false, true, true},
                                           NoEndCase{"EndCannotBeWatched", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TonePlayerTest, MissingLoopFilePlaysNothing)
{
    player.PlayTone(SoundCustomLoop, QStringLiteral("nothere.wav"));
    EXPECT_FALSE(player.playing());
    // A failed load ends the attempt, so neither the device nor the level is touched.
    EXPECT_EQ(device.log, QStringList{"fail nothere.wav"});
}

TEST_F(TonePlayerTest, NewStackForgetsTheOldPlayer)
{
    player.PlayTone(SoundRingtone);
    // Forgets the player without destroying it, since its id belonged to the previous stack and
    // might mean another player in the new one.
    player.reset();
    EXPECT_FALSE(player.playing());
    player.StopTone();
    EXPECT_EQ(device.log.count(QStringLiteral("destroy")), 0);
}

} // namespace
