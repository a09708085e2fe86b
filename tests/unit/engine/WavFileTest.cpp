/*
 * Checks reading and writing of 16-bit PCM WAV files, above all how the reader copes with odd or
 * broken headers. Most cases start from plain(), a correct file built in memory, and patch, cut or
 * reorder its bytes at fixed offsets. WavReadTable opens each result through a QBuffer and either
 * expects an error text or reads the samples in small pieces. The last tests go through real files
 * on disk.
 */
#include "engine/WavFile.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtEndian>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "support/NamedCase.h"

namespace {

// Holds both ends of the 16-bit range. Eight samples divide evenly into mono and stereo frames.
const std::vector<qint16> kSamples{0, 1000, -1000, 32767, -32768, 12, -12, 7};

// The offset is not checked, so four bytes from it must lie inside the array. data() detaches
// first, so other copies of the array keep their bytes.
void putLe32(QByteArray& bytes, qsizetype at, quint32 value)
{
    qToLittleEndian(value, bytes.data() + at);
}

void putLe16(QByteArray& bytes, qsizetype at, quint16 value)
{
    qToLittleEndian(value, bytes.data() + at);
}

struct ReadCase
{
    const char* name;
    std::function<QByteArray()> file;
    // When false, the test ends after checking the error, and channels and samples are not looked
    // at.
    bool opens;
    int channels;
    std::vector<qint16> samples;
};

VELMARODIN_NAMED_CASE_PRINTER(ReadCase);

class WavReadTable : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(WavReadTable, Reads)
{
    QByteArray bytes = GetParam().file();
    // QBuffer works on this array through the pointer, so the array has to outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    WavReader reader;
    QString error;
    ASSERT_EQ(reader.open(&buffer, &error), GetParam().opens) << error.toStdString();
    if (!GetParam().opens) {
        EXPECT_FALSE(error.isEmpty());
        return;
    }
    EXPECT_EQ(reader.format().channels, GetParam().channels);
    EXPECT_EQ(reader.format().sampleRate, 16000);
    std::vector<qint16> got;
    // Three mono samples fit, or one stereo frame, as 3 / 2 gives 1.
    qint16 piece[6];
    // Small pieces: the reader keeps its place between reads.
    while (const qint64 frames = reader.read(piece, 3 / GetParam().channels)) {
        // read() counts frames, so the number of values is frames times channels.
        got.insert(got.end(), piece, piece + frames * GetParam().channels);
    }
    EXPECT_EQ(got, GetParam().samples);
    EXPECT_EQ(reader.framesLeft(), 0);
}

// Layout the offsets below rely on: RIFF header at 0, fmt chunk at 12, data chunk at 36 with its
// size at 40, samples from 44. Eight samples make 60 bytes.
QByteArray plain()
{
    return WavBytes(kSamples, 16000, 1);
}

// The change may touch any byte of the file, not just the fmt chunk.
QByteArray withFmt(std::function<void(QByteArray&)> change)
{
    QByteArray bytes = plain();
    change(bytes);
    return bytes;
}

QByteArray extensible()
{
    // fmt chunk of 40 bytes whose sub-format is PCM.
    QByteArray bytes = plain();
    // Eight bytes of chunk header and the 16-byte body; the 24 bytes added below bring the body to
    // 40.
    QByteArray fmt = bytes.mid(12, 24);
    putLe32(fmt, 4, 40);
    // 0xFFFE marks the extensible format, whose real format stands in the extension.
    putLe16(fmt, 8, 0xFFFE);
    QByteArray extra(24, '\0');
    // The extension holds its own length of 22, then 16 valid bits, and at offset 8 the
    // sub-format, which starts with 1 for PCM. The speaker mask between them stays zero.
    putLe16(extra, 0, 22);
    putLe16(extra, 2, 16);
    putLe16(extra, 8, 1);
    return bytes.left(12) + fmt + extra + bytes.mid(36);
}

QByteArray listBeforeData()
{
    QByteArray bytes = plain();
    // The length is given because the literal holds zero bytes. The size field says 3, but a pad
    // byte follows; a reader that forgot it would look for the next chunk one byte early.
    QByteArray list("LIST\x03\0\0\0abc\0", 12); // odd size, padded
    return bytes.left(36) + list + bytes.mid(36);
}

QByteArray truncatedData()
{
    // The header still promises 16 bytes, but only 7 follow.
    return plain().left(44 + 7); // three whole samples and one byte
}

// A data size of 0, all ones or more than is left means "read to the end"; a smaller one is
// obeyed, so 4 bytes give two samples. The refused rows patch the format tag at 20, the rate at
// 24, the block size at 32 (4 where 16-bit mono needs 2) and the bits at 34.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    WavReadTable,
    ::testing::Values(
        ReadCase{"Plain", plain, true, 1, kSamples},
        ReadCase{"Stereo", [] { return WavBytes(kSamples, 16000, 2); }, true, 2, kSamples},
        ReadCase{"UnfinishedHeaderReadsToEnd",
                 [] { return withFmt([](QByteArray& b) { putLe32(b, 40, 0); }); },
                 true,
                 1,
                 kSamples},
        ReadCase{"AllOnesSizeReadsToEnd",
                 [] { return withFmt([](QByteArray& b) { putLe32(b, 40, 0xFFFFFFFF); }); },
                 true,
                 1,
                 kSamples},
        ReadCase{"SizeBeyondEndReadsToEnd",
                 [] { return withFmt([](QByteArray& b) { putLe32(b, 40, 4000); }); },
                 true,
                 1,
                 kSamples},
        ReadCase{"ShortSizeReadsOnlyThat",
                 [] { return withFmt([](QByteArray& b) { putLe32(b, 40, 4); }); },
                 true,
                 1,
                 {0, 1000}},
        ReadCase{"TruncatedStopsAtLastWholeFrame", truncatedData, true, 1, {0, 1000, -1000}},
        ReadCase{"ExtensiblePcm", extensible, true, 1, kSamples},
        ReadCase{"OtherChunkSkipped", listBeforeData, true, 1, kSamples},
        ReadCase{"NotRiff", [] { return withFmt([](QByteArray& b) { b[0] = 'X'; }); }, false, 0, {}},
        ReadCase{"FloatRefused", [] { return withFmt([](QByteArray& b) { putLe16(b, 20, 3); }); }, false, 0, {}},
        ReadCase{"EightBitRefused", [] { return withFmt([](QByteArray& b) { putLe16(b, 34, 8); }); }, false, 0, {}},
        ReadCase{"BlockAlignMismatchRefused",
                 [] { return withFmt([](QByteArray& b) { putLe16(b, 32, 4); }); },
                 false,
                 0,
                 {}},
        ReadCase{"ZeroRateRefused", [] { return withFmt([](QByteArray& b) { putLe32(b, 24, 0); }); }, false, 0, {}},
        ReadCase{"DataBeforeFormatRefused",
                 []() -> QByteArray {
                     // Swaps the two chunks, so samples arrive before the reader knows their
                     // format.
                     const QByteArray b = plain();
                     return b.left(12) + b.mid(36) + b.mid(12, 24);
                 },
                 false,
                 0,
                 {}},
        ReadCase{"HeaderOnlyRefused", [] { return plain().left(30); }, false, 0, {}},
        ReadCase{"Empty", [] { return QByteArray(); }, false, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WavFile, WrittenFileReadsBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.wav"));
    ASSERT_TRUE(WriteWavFile(path, kSamples, 8000, 2));
    std::vector<qint16> samples;
    WavFormat format;
    ASSERT_TRUE(ReadWavFile(path, samples, format));
    EXPECT_EQ(samples, kSamples);
    EXPECT_EQ(format.sampleRate, 8000);
    EXPECT_EQ(format.channels, 2);
}

TEST(WavFile, UnwritablePathReported)
{
    QString error;
    // The writer does not create missing folders here; it fails and says why.
    EXPECT_FALSE(WriteWavFile(QStringLiteral("/nonexistent-folder/t.wav"), kSamples, 8000, 1, &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
