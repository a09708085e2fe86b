/*
 * Measures generated tones instead of comparing them with stored audio: length, peak, quiet edges
 * and the strength of chosen frequencies. Two parameterized suites run one table row per program
 * sound or DTMF digit, and the PrintTo overloads give gtest a short text for a failing row. PeakOf
 * and ToneLevel do the measuring on the sample vectors. The single tests write the sounds to files
 * and read them back, and check the digit limit and the volume mapping.
 */
#include "engine/Tones.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "engine/WavFile.h"
#include "unit/engine/ToneMeter.h"

namespace {

struct SoundCase
{
    ProgramSound sound;
    const char* file;
    int ms; // length
    // It need not sound through the whole file: the test looks for the window where it is
    // strongest.
    double pitch; // a frequency that sounds in it
};

void PrintTo(const SoundCase& c, std::ostream* os)
{
    *os << c.file;
}

class ProgramSoundTable : public ::testing::TestWithParam<SoundCase>
{
};

TEST_P(ProgramSoundTable, IsAudibleAndClickFree)
{
    const SoundCase& c = GetParam();
    EXPECT_EQ(ProgramSoundFile(c.sound), QString::fromLatin1(c.file));
    const std::vector<qint16> samples = ProgramSoundSamples(c.sound);
    // The length may be off by 10 ms worth of samples, so a 550 ms sound passes from 540 to 560
    // ms.
    EXPECT_NEAR(double(samples.size()), kToneSampleRate * c.ms / 1000.0, kToneSampleRate * 0.01);
    const int peak = PeakOf(samples);
    // Loud enough to hear, yet with room below 32767, so the wave is not clipped.
    EXPECT_GT(peak, 8000);
    EXPECT_LT(peak, 32000);
    // Soft edges: no jump at the start or the end (a loop must not click either).
    EXPECT_LT(std::abs(int(samples.front())), 200);
    EXPECT_LT(std::abs(int(samples.back())), 200);
    double best = 0;
    // Windows of 640 samples overlap by half, so a short note is not missed by falling across a
    // border. A sound shorter than one window leaves best at 0 and fails.
    for (size_t at = 0; at + 640 <= samples.size(); at += 320) {
        best = std::max(best, ToneLevel(samples, at, 640, c.pitch, kToneSampleRate));
    }
    EXPECT_GT(best, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Sounds,
                         ProgramSoundTable,
                         ::testing::Values(SoundCase{ProgramSound::Ringtone, "ringtone.wav", 4000, 880},
                                           SoundCase{ProgramSound::Ringing, "ringing.wav", 2000, 440},
                                           SoundCase{ProgramSound::Ringing2, "ringing2.wav", 550, 440},
                                           SoundCase{ProgramSound::Hangup, "hangup.wav", 580, 660},
                                           SoundCase{ProgramSound::MsgIn, "msgin.wav", 320, 784},
                                           SoundCase{ProgramSound::MsgOut, "msgout.wav", 220, 1174.7}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             // Test names may not hold a dot, so "ringtone.wav" becomes
                             // "ringtone".
                             return name.substr(0, name.find('.'));
                         });

TEST(Tones, WritesEveryProgramSound)
{
    QTemporaryDir dir;
    // This folder does not exist yet, so the writer has to create it.
    const QString folder = dir.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(WriteProgramSounds(folder));
    for (const ProgramSound sound : AllProgramSounds()) {
        std::vector<qint16> samples;
        WavFormat format;
        ASSERT_TRUE(ReadWavFile(QDir(folder).filePath(ProgramSoundFile(sound)), samples, format));
        EXPECT_EQ(format.sampleRate, kToneSampleRate);
        EXPECT_EQ(format.channels, 1);
        // An exact match is fair, since 16-bit PCM stores each sample without loss.
        EXPECT_EQ(samples, ProgramSoundSamples(sound));
    }
}

struct DigitCase
{
    char digit;
    int low;
    int high;
};

void PrintTo(const DigitCase& c, std::ostream* os)
{
    *os << c.digit;
}

class DtmfDigitTable : public ::testing::TestWithParam<DigitCase>
{
};

TEST_P(DtmfDigitTable, SoundsItsTwoFrequencies)
{
    const DigitCase& c = GetParam();
    const std::vector<qint16> samples = DtmfToneSamples(QByteArray(1, c.digit), 8000, kToneDefaultVolume);
    // Fatal on purpose: the code below measures the first part of the vector and needs it to be
    // there.
    ASSERT_EQ(samples.size(), size_t(8000 * (kToneDigitOnMs + kToneDigitOffMs) / 1000));
    const size_t on = 8000 * kToneDigitOnMs / 1000;
    EXPECT_GT(ToneLevel(samples, 0, on, c.low, 8000), 0.15);
    EXPECT_GT(ToneLevel(samples, 0, on, c.high, 8000), 0.15);
    // These are the eight DTMF frequencies. The six that do not belong to the digit must stay far
    // below the 0.15 asked of its own two.
    for (const int other : {697, 770, 852, 941, 1209, 1336, 1477, 1633}) {
        if (other != c.low && other != c.high) {
            EXPECT_LT(ToneLevel(samples, 0, on, other, 8000), 0.02) << other;
        }
    }
    // 50 ms of silence after the tone.
    for (size_t i = on; i < samples.size(); ++i) {
        // ASSERT stops at the first sample that is not silent, instead of reporting hundreds of
        // them.
        ASSERT_EQ(samples[i], 0);
    }
    EXPECT_LE(PeakOf(samples), kToneDefaultVolume);
    // The sum of both waves has to use the requested volume nearly in full, not half of it.
    EXPECT_GT(PeakOf(samples), kToneDefaultVolume * 9 / 10);
}

// The last row gives a lower-case letter: 'd' must sound as D, with 941 and 1633 Hz.
INSTANTIATE_TEST_SUITE_P(Digits,
                         DtmfDigitTable,
                         ::testing::Values(DigitCase{'1', 697, 1209},
                                           DigitCase{'5', 770, 1336},
                                           DigitCase{'9', 852, 1477},
                                           DigitCase{'0', 941, 1336},
                                           DigitCase{'*', 941, 1209},
                                           DigitCase{'#', 941, 1477},
                                           DigitCase{'A', 697, 1633},
                                           DigitCase{'d', 941, 1633}),
                         [](const auto& info) {
                             const char d = info.param.digit;
                             // gtest allows no '*' or '#' in a test name, so these two are spelled
                             // out.
                             return d == '*'   ? std::string("Star")
                                    : d == '#' ? std::string("Hash")
                                               : std::string("Digit") + d;
                         });

TEST(Tones, PlaysOnlyTheFirstSixteenDigits)
{
    const size_t perDigit = 8000 * (kToneDigitOnMs + kToneDigitOffMs) / 1000;
    // Twenty digits go in and sixteen tones come out; the rest is dropped.
    EXPECT_EQ(DtmfToneSamples("12345678901234567890", 8000, 1000).size(), 16 * perDigit);
    // The x is skipped without leaving a gap, so two digits' worth of samples remain.
    EXPECT_EQ(DtmfToneSamples("1x2", 8000, 1000).size(), 2 * perDigit);
    EXPECT_TRUE(DtmfToneSamples("", 8000, 1000).empty());
}

TEST(Tones, LocalVolumeFollowsRingVolume)
{
    EXPECT_EQ(LocalToneVolume(0), 1);
    EXPECT_EQ(LocalToneVolume(50), 6145);
    EXPECT_EQ(LocalToneVolume(100), 12289);
    const std::vector<qint16> quiet = DtmfToneSamples("5", 8000, LocalToneVolume(10));
    EXPECT_LE(PeakOf(quiet), LocalToneVolume(10));
    EXPECT_GT(PeakOf(quiet), LocalToneVolume(10) * 9 / 10);
}

} // namespace
