/*
 * Turns a WAV recording into an MP3 by pulling PCM in chunks from the WAV reader through LAME into
 * a save file. LAME is configured before the output is opened, so an unsupported format creates no
 * file. Once the input ends, the encoder is flushed, the summary frame is written over the start
 * and the file is committed. Every failure before the commit returns false and leaves a previous
 * file at the target path untouched.
 */
#include "engine/Mp3Encoder.h"

#include <QFile>
#include <QSaveFile>
#include <lame/lame.h>
#include <memory>
#include <vector>

#include "engine/WavFile.h"

namespace {

// Frames per read, a frame being one sample per channel. The output buffer below follows from it:
// 5760 + 7200 = 12960 bytes.
constexpr int ChunkFrames = 4608;
// LAME's own worst case for one buffer: 1.25 x samples + 7200 bytes.
constexpr int Mp3BufferSize = ChunkFrames * 5 / 4 + 7200;
// Variable bit rate; 4 keeps speech clear at a modest size.
constexpr int VbrQuality = 4;

struct LameDeleter
{
    void operator()(lame_global_flags* flags) const
    {
        lame_close(flags);
    }
};

// Gives false back so that a caller can report and leave in one statement; error may be null.
bool fail(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
    return false;
}

bool writeAll(QSaveFile& file, const unsigned char* data, int size)
{
    // Zero bytes count as success, because LAME often takes a chunk without completing a frame.
    // Negative sizes pass too, so callers test for LAME's error codes first. A short write is a
    // failure.
    return size <= 0 || file.write(reinterpret_cast<const char*>(data), size) == size;
}

} // namespace

bool EncodeWavToMp3(const QString& wavPath, const QString& mp3Path, QString* error)
{
    QFile wav(wavPath);
    if (!wav.open(QIODevice::ReadOnly)) {
        return fail(error, QStringLiteral("%1: %2").arg(wavPath, wav.errorString()));
    }
    WavReader reader;
    QString reason;
    if (!reader.open(&wav, &reason)) {
        return fail(error, QStringLiteral("%1: %2").arg(wavPath, reason));
    }
    const WavFormat format = reader.format();
    if (format.channels > 2) {
        return fail(error, QStringLiteral("%1: more than two channels").arg(wavPath));
    }

    std::unique_ptr<lame_global_flags, LameDeleter> lame(lame_init());
    if (!lame) {
        return fail(error, QStringLiteral("MP3 encoder unavailable"));
    }
    lame_set_in_samplerate(lame.get(), format.sampleRate);
    lame_set_num_channels(lame.get(), format.channels);
    lame_set_mode(lame.get(), format.channels == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR(lame.get(), vbr_default);
    lame_set_VBR_quality(lame.get(), VbrQuality);
    // Must follow all the setters and precede the first encode call, as LAME checks and fixes its
    // settings here.
    if (lame_init_params(lame.get()) < 0) {
        return fail(error,
                    QStringLiteral("%1: sample rate %2 not supported for MP3").arg(wavPath).arg(format.sampleRate));
    }

    QSaveFile mp3(mp3Path);
    if (!mp3.open(QIODevice::WriteOnly)) {
        return fail(error, QStringLiteral("%1: %2").arg(mp3Path, mp3.errorString()));
    }
    std::vector<qint16> pcm(static_cast<size_t>(ChunkFrames * format.channels));
    std::vector<unsigned char> out(Mp3BufferSize);
    for (;;) {
        const qint64 frames = reader.read(pcm.data(), ChunkFrames);
        if (frames <= 0) {
            break;
        }
        const int n = static_cast<int>(frames);
        // The interleaved call expects two samples per frame, so mono goes through the two-channel
        // call with the same buffer as left and right.
        const int bytes = format.channels == 1
                              ? lame_encode_buffer(lame.get(), pcm.data(), pcm.data(), n, out.data(), Mp3BufferSize)
                              : lame_encode_buffer_interleaved(lame.get(), pcm.data(), n, out.data(), Mp3BufferSize);
        if (bytes < 0) {
            return fail(error, QStringLiteral("MP3 encoding failed (%1)").arg(bytes));
        }
        if (!writeAll(mp3, out.data(), bytes)) {
            return fail(error, QStringLiteral("%1: %2").arg(mp3Path, mp3.errorString()));
        }
    }
    // LAME holds back the last samples until flushed; without this the end of the recording would
    // be lost.
    const int tail = lame_encode_flush(lame.get(), out.data(), Mp3BufferSize);
    if (tail < 0 || !writeAll(mp3, out.data(), tail)) {
        return fail(error, QStringLiteral("%1: %2").arg(mp3Path, mp3.errorString()));
    }
    // The first frame was kept free for the summary that lets players seek in a VBR file.
    const size_t tagSize = lame_get_lametag_frame(lame.get(), out.data(), out.size());
    // LAME returns the size it needs when the buffer is too small, and then has written nothing,
    // hence the upper bound.
    if (tagSize > 0 && tagSize <= out.size()) {
        if (!mp3.seek(0) || !writeAll(mp3, out.data(), static_cast<int>(tagSize))) {
            return fail(error, QStringLiteral("%1: %2").arg(mp3Path, mp3.errorString()));
        }
    }
    if (!mp3.commit()) {
        return fail(error, QStringLiteral("%1: %2").arg(mp3Path, mp3.errorString()));
    }
    return true;
}
