/*
 * Follows a call recording from its file name to the finished file. recordingTargetFor() turns the
 * call's details into the path the recorder writes and the path the user ends up with;
 * finishRecording() then leaves a WAV in place or encodes it to MP3 and drops the WAV. The tests
 * play the recorder by writing synthetic tones into temporary folders. Encoded files are decoded
 * again and their tones measured, so a wrong rate or mixed channels show up. The asynchronous
 * variant additionally needs an application object and a wait for its callback.
 */
#include "engine/RecordingFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <lame/lame.h>
#include <numbers>
#include <ostream>
#include <string>

#include "engine/Mp3Encoder.h"
#include "engine/WavFile.h"
#include "support/CoreApplication.h"
#include "support/NamedCase.h"
#include "support/WaitFor.h"
#include "unit/engine/ToneMeter.h"

namespace {

void ensureRecordingApplication()
{
    ensureCoreApplication("unit_engine");
}

// Common starting point for the name and finishing tests. It returns a fresh value each time, so a
// change made for one case does not reach the next.
RecordingNameParts officeCall()
{
    RecordingNameParts parts;
    parts.folder = QStringLiteral("/rec");
    // Single-digit month, day, hour and second show the zero padding: the name starts with
    // 20240305-140709.
    parts.start = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
    parts.remoteUser = QStringLiteral("100");
    parts.outgoing = true;
    parts.accountId = 1;
    parts.accountLabel = QStringLiteral("Office");
    parts.localUser = QStringLiteral("200");
    return parts;
}

struct NameCase
{
    const char* name;
    // Applied to a copy of the office call, so a row states only what differs from it.
    std::function<void(RecordingNameParts&)> change;
    const char* recordingFormat;
    // Where the recorder writes. It ends in .wav for every format, because MP3 is made from the
    // WAV afterwards.
    const char16_t* recorderPath;
    // Where the recording ends up; it differs from recorderPath only for MP3.
    const char16_t* finalPath;
};

VELMARODIN_NAMED_CASE_PRINTER(NameCase);

class RecordingNameTable : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(RecordingNameTable, Names)
{
    RecordingNameParts parts = officeCall();
    GetParam().change(parts);
    // The format goes in as the stored setting text, so the fallback of empty and unknown values
    // to WAV is covered here too.
    const RecordingTarget target =
        recordingTargetFor(parts, recordingFormatFromSetting(QString::fromLatin1(GetParam().recordingFormat)));
    EXPECT_EQ(target.recorderPath, QString::fromUtf16(GetParam().recorderPath));
    EXPECT_EQ(target.finalPath, QString::fromUtf16(GetParam().finalPath));
}

// Name parts have blanks, dots and path characters replaced one by one, never removed:
// "../../etc/x" becomes six underscores, then "etc_x", which leaves no separator to climb out of
// the folder. The folder itself is not altered in this way. The account label gives the last part;
// account 0 or an empty label falls back to the local user, here 200.
INSTANTIATE_TEST_SUITE_P(Cases,
                         RecordingNameTable,
                         ::testing::Values(NameCase{"OutgoingOnLabelledAccount",
                                                    [](RecordingNameParts&) {},
                                                    "wav",
                                                    u"/rec/20240305-140709-100-outgoing-Office.wav",
                                                    u"/rec/20240305-140709-100-outgoing-Office.wav"},
                                           NameCase{"FolderWithSlashKept",
                                                    [](RecordingNameParts& p) { p.folder = "/rec/"; },
                                                    "wav",
                                                    u"/rec/20240305-140709-100-outgoing-Office.wav",
                                                    u"/rec/20240305-140709-100-outgoing-Office.wav"},
                                           NameCase{"NoFolder",
                                                    [](RecordingNameParts& p) { p.folder.clear(); },
                                                    "wav",
                                                    u"20240305-140709-100-outgoing-Office.wav",
                                                    u"20240305-140709-100-outgoing-Office.wav"},
                                           NameCase{"Incoming",
                                                    [](RecordingNameParts& p) { p.outgoing = false; },
                                                    "wav",
                                                    u"/rec/20240305-140709-100-incoming-Office.wav",
                                                    u"/rec/20240305-140709-100-incoming-Office.wav"},
                                           NameCase{"BlankAndDotBecomeUnderscores",
                                                    [](RecordingNameParts& p) {
                                                        p.accountLabel = "My Office";
                                                        p.remoteUser = "alice.smith";
                                                    },
                                                    "wav",
                                                    u"/rec/20240305-140709-alice_smith-outgoing-My_Office.wav",
                                                    u"/rec/20240305-140709-alice_smith-outgoing-My_Office.wav"},
                                           NameCase{
                                               "EveryUnsafeCharacterReplaced",
                                               [](RecordingNameParts& p) { p.remoteUser = "a/b\\c?d%e*f:g|h\"i<j>k"; },
                                               "wav",
                                               u"/rec/20240305-140709-a_b_c_d_e_f_g_h_i_j_k-outgoing-Office.wav",
                                               u"/rec/20240305-140709-a_b_c_d_e_f_g_h_i_j_k-outgoing-Office.wav"},
                                           NameCase{"RemoteUserCannotLeaveTheFolder",
                                                    [](RecordingNameParts& p) { p.remoteUser = "../../etc/x"; },
                                                    "wav",
                                                    u"/rec/20240305-140709-______etc_x-outgoing-Office.wav",
                                                    u"/rec/20240305-140709-______etc_x-outgoing-Office.wav"},
                                           NameCase{"LocalAccountUsesLocalUser",
                                                    [](RecordingNameParts& p) { p.accountId = 0; },
                                                    "wav",
                                                    u"/rec/20240305-140709-100-outgoing-200.wav",
                                                    u"/rec/20240305-140709-100-outgoing-200.wav"},
                                           NameCase{"EmptyLabelUsesLocalUser",
                                                    [](RecordingNameParts& p) { p.accountLabel.clear(); },
                                                    "wav",
                                                    u"/rec/20240305-140709-100-outgoing-200.wav",
                                                    u"/rec/20240305-140709-100-outgoing-200.wav"},
                                           NameCase{"Mp3RecordsWavFirst",
                                                    [](RecordingNameParts&) {},
                                                    "mp3",
                                                    u"/rec/20240305-140709-100-outgoing-Office.wav",
                                                    u"/rec/20240305-140709-100-outgoing-Office.mp3"},
                                           NameCase{"EmptyFormatRecordsWav",
                                                    [](RecordingNameParts&) {},
                                                    "",
                                                    u"/rec/20240305-140709-100-outgoing-Office.wav",
                                                    u"/rec/20240305-140709-100-outgoing-Office.wav"},
                                           NameCase{"UnknownFormatRecordsWav",
                                                    [](RecordingNameParts&) {},
                                                    "ogg",
                                                    u"/rec/20240305-140709-100-outgoing-Office.wav",
                                                    u"/rec/20240305-140709-100-outgoing-Office.wav"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Makes interleaved 16-bit samples, one value per channel for each frame. The result has rate *
// seconds frames, rounded down: 2 seconds of stereo at 16000 Hz are 32000 frames and 64000
// samples.
std::vector<qint16> sine(double frequency, int rate, int channels, double seconds)
{
    std::vector<qint16> samples;
    const int frames = static_cast<int>(rate * seconds);
    for (int i = 0; i < frames; ++i) {
        // Half of full scale, so the largest sample is about 16384 and the conversion to 16 bits
        // cannot overflow.
        const double value = 0.5 * std::sin(2.0 * std::numbers::pi * frequency * i / rate);
        for (int c = 0; c < channels; ++c) {
            // The second channel an octave up, so that a swapped or lost channel shows.
            const double v = c == 0 ? value : 0.5 * std::sin(4.0 * std::numbers::pi * frequency * i / rate);
            samples.push_back(static_cast<qint16>(std::lround(v * 32767)));
        }
    }
    return samples;
}

// Decodes an MP3 file with LAME's own decoder into the left and right channels.
bool decodeMp3(const QString& path, std::vector<qint16>& left, std::vector<qint16>& right, int& rate)
{
    // Both vectors are appended to, not cleared, so callers pass empty ones. Samples decoded
    // before a failure stay in them.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QByteArray data = file.readAll();
    hip_t hip = hip_decode_init();
    // Output room for one call. A Layer III frame holds at most 1152 samples per channel, so this
    // takes 64 frames, far more than 256 input bytes are expected to complete.
    std::vector<short> l(1152 * 64);
    std::vector<short> r(1152 * 64);
    // Zeroed, so that a file without any valid frame header leaves the rate at 0 and header_parsed
    // unset.
    mp3data_struct info{};
    for (qsizetype at = 0; at < data.size(); at += 256) {
        // The last piece may be shorter: 600 bytes are fed as 256, 256 and 88.
        const qsizetype n = std::min<qsizetype>(256, data.size() - at);
        const int got = hip_decode_headers(
            hip, reinterpret_cast<unsigned char*>(data.data() + at), size_t(n), l.data(), r.data(), &info);
        // Zero is no error: the decoder keeps the bytes and waits for the rest of a frame. Only a
        // negative value means failure, and the handle must be released on this way out as well.
        if (got < 0) {
            hip_decode_exit(hip);
            return false;
        }
        // The count is per channel, so both sides grow by the same amount. For mono files the
        // caller looks at the left side only.
        left.insert(left.end(), l.begin(), l.begin() + got);
        right.insert(right.end(), r.begin(), r.begin() + got);
    }
    hip_decode_exit(hip);
    rate = info.samplerate;
    return info.header_parsed == 1;
}

struct Mp3Case
{
    const char* name;
    int rate;
    int channels;
};

VELMARODIN_NAMED_CASE_PRINTER(Mp3Case);

class Mp3EncodeTable : public ::testing::TestWithParam<Mp3Case>
{
};

TEST_P(Mp3EncodeTable, KeepsLengthAndPitch)
{
    const Mp3Case& c = GetParam();
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("call.wav"));
    const QString mp3 = dir.filePath(QStringLiteral("call.mp3"));
    // The pitch of 500 Hz, and 1000 Hz for a second channel, lies well below half of the lowest
    // rate used, 8000 Hz, so every case can carry it.
    ASSERT_TRUE(WriteWavFile(wav, sine(500, c.rate, c.channels, 2.0), c.rate, c.channels));
    QString error;
    ASSERT_TRUE(EncodeWavToMp3(wav, mp3, &error)) << error.toStdString();
    // Encoding alone must not remove its source; that is left to finishRecording().
    EXPECT_TRUE(QFileInfo::exists(wav));

    std::vector<qint16> left;
    std::vector<qint16> right;
    int outRate = 0;
    ASSERT_TRUE(decodeMp3(mp3, left, right, outRate));
    // The checks below scale with this rate, and a rate of 0 would make them meaningless.
    ASSERT_GT(outRate, 0);
    // Two seconds, give or take the encoder's delay and padding, at the rate LAME chose.
    EXPECT_NEAR(double(left.size()), 2.0 * outRate, 4000.0);
    // Measured in the middle, away from the silence that encoder delay and padding add at the
    // ends.
    const size_t middle = left.size() / 2;
    EXPECT_GT(ToneLevel(left, middle, 4096, 500, outRate), 0.3);
    // The octave belongs to the second channel. Finding it on the left would mean that channels
    // were swapped or mixed.
    EXPECT_LT(ToneLevel(left, middle, 4096, 1000, outRate), 0.05);
    if (c.channels == 2) {
        EXPECT_GT(ToneLevel(right, middle, 4096, 1000, outRate), 0.3);
        EXPECT_LT(ToneLevel(right, middle, 4096, 500, outRate), 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         Mp3EncodeTable,
                         ::testing::Values(Mp3Case{"NarrowbandMono", 8000, 1},
                                           Mp3Case{"WidebandMono", 16000, 1},
                                           Mp3Case{"Stereo", 16000, 2},
                                           Mp3Case{"Stereo48k", 48000, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Mp3Encoder, RefusesWhatItCannotEncode)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("three.wav"));
    // A well-formed WAV whose only obstacle is its third channel, as MP3 encoding here takes one
    // or two.
    ASSERT_TRUE(WriteWavFile(wav, sine(500, 8000, 3, 0.1), 8000, 3));
    const QString mp3 = dir.filePath(QStringLiteral("out.mp3"));
    QString error;
    EXPECT_FALSE(EncodeWavToMp3(wav, mp3, &error));
    EXPECT_FALSE(error.isEmpty());
    // A refusal must not leave an empty or partial MP3 behind.
    EXPECT_FALSE(QFileInfo::exists(mp3));

    QFile text(dir.filePath(QStringLiteral("text.wav")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("hello");
    text.close();
    EXPECT_FALSE(EncodeWavToMp3(text.fileName(), mp3, &error));
    EXPECT_FALSE(EncodeWavToMp3(dir.filePath(QStringLiteral("missing.wav")), mp3, &error));
    EXPECT_FALSE(QFileInfo::exists(mp3));

    // The input is good this time, so the failure can only come from the output folder that does
    // not exist.
    const QString good = dir.filePath(QStringLiteral("good.wav"));
    ASSERT_TRUE(WriteWavFile(good, sine(500, 8000, 1, 0.1), 8000, 1));
    EXPECT_FALSE(EncodeWavToMp3(good, dir.filePath(QStringLiteral("no/such/folder.mp3")), &error));
}

TEST(RecordingFile, FinishingMp3ReplacesTheWav)
{
    QTemporaryDir dir;
    RecordingNameParts parts = officeCall();
    parts.folder = dir.filePath(QStringLiteral("Recordings"));
    ASSERT_TRUE(prepareRecordingFolder(parts.folder));
    ASSERT_TRUE(prepareRecordingFolder(parts.folder)); // existing is fine
    const RecordingTarget target = recordingTargetFor(parts, RecordingFormat::Mp3);
    // Takes the recorder's place: finishing expects the WAV to be complete at recorderPath.
    ASSERT_TRUE(WriteWavFile(target.recorderPath, sine(440, 16000, 2, 1.0), 16000, 2));
    const RecordingResult result = finishRecording(target);
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.path, target.finalPath);
    EXPECT_TRUE(QFileInfo::exists(target.finalPath));
    // The WAV goes only once the MP3 exists; the next test covers the case where it must stay.
    EXPECT_FALSE(QFileInfo::exists(target.recorderPath));
}

TEST(RecordingFile, FailedEncodingKeepsTheWavAndSaysSo)
{
    QTemporaryDir dir;
    RecordingNameParts parts = officeCall();
    parts.folder = dir.path();
    const RecordingTarget target = recordingTargetFor(parts, RecordingFormat::Mp3);
    QFile broken(target.recorderPath);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Starts with the RIFF and WAVE marks but has no usable chunks after them. As the file is not
    // empty, this reaches the encoder's failure and not the "nothing was recorded" one.
    broken.write("RIFF....WAVEjunk");
    broken.close();
    const RecordingResult result = finishRecording(target);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
    // The result names the file that really exists, so the caller can still point the user to the
    // recording.
    EXPECT_EQ(result.path, target.recorderPath);
    EXPECT_TRUE(QFileInfo::exists(target.recorderPath));
}

TEST(RecordingFile, NothingRecordedIsAFailure)
{
    QTemporaryDir dir;
    RecordingNameParts parts = officeCall();
    parts.folder = dir.path();
    // No file is ever written. WAV needs no conversion, yet its absence must be noticed just as
    // for MP3.
    for (const RecordingFormat format : {RecordingFormat::Wav, RecordingFormat::Mp3}) {
        const RecordingResult result = finishRecording(recordingTargetFor(parts, format));
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.error.contains(u"nothing was recorded"));
    }
}

TEST(RecordingFile, FolderThatCannotBeMadeIsReported)
{
    QString error;
    EXPECT_FALSE(prepareRecordingFolder(QStringLiteral("/nonexistent-root/a/b"), &error));
    EXPECT_FALSE(error.isEmpty());
    // An empty folder means there is nothing to create, which matches the NoFolder case, where the
    // name has no directory in front.
    EXPECT_TRUE(prepareRecordingFolder(QString()));
}

TEST(RecordingFile, FinishesOffTheCallingThread)
{
    ensureRecordingApplication();
    QTemporaryDir dir;
    RecordingNameParts parts = officeCall();
    parts.folder = dir.path();
    const RecordingTarget target = recordingTargetFor(parts, RecordingFormat::Mp3);
    ASSERT_TRUE(WriteWavFile(target.recorderPath, sine(440, 8000, 1, 1.0), 8000, 1));
    // Ties the callback to this thread: the object lives here, and the check at the end expects
    // the callback here.
    QObject context;
    bool done = false;
    RecordingResult got;
    QThread* thread = nullptr;
    // The lambda writes to locals by reference, so the test has to wait for it before reading
    // them.
    finishRecordingAsync(target, &context, [&](const RecordingResult& result) {
        done = true;
        got = result;
        thread = QThread::currentThread();
    });
    // Waits for at most 20 seconds, which leaves ample time for encoding one second of sound on a
    // slow machine.
    waitFor([&] { return done; }, 20000);
    ASSERT_TRUE(done);
    EXPECT_TRUE(got.ok) << got.error.toStdString();
    // Compares the thread the callback ran on with the test's own. It says nothing about where the
    // encoding took place.
    EXPECT_EQ(thread, QThread::currentThread());
    EXPECT_TRUE(QFileInfo::exists(target.finalPath));
}

} // namespace
