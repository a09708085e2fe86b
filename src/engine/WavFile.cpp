/*
 * Writes and reads WAV files of 16-bit PCM samples. Writing builds the whole file in memory with
 * WavBytes, and WriteWavFile saves it in one go. Reading goes through WavReader: open walks the
 * chunks up to the sample data and leaves the device there, then read delivers interleaved frames
 * until framesLeft reaches 0. The device is kept as a plain pointer, so it must outlive the
 * reading and not be moved by others meanwhile. ReadWavFile runs both steps for a complete file.
 */
#include "engine/WavFile.h"

#include <QFile>
#include <QIODevice>
#include <QSaveFile>
#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace {

constexpr quint16 FormatPcm = 1;
constexpr quint16 FormatExtensible = 0xFFFE;
constexpr int MinSampleRate = 1000;
constexpr int MaxSampleRate = 384000;

void appendLe32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendLe16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

bool fail(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
    return false;
}

bool readExactly(QIODevice* device, char* data, qint64 size)
{
    return device->read(data, size) == size;
}

bool skipBytes(QIODevice* device, qint64 size)
{
    // On a QFile a seek past the end can succeed; the next chunk header read then fails and ends
    // the search.
    if (!device->isSequential()) {
        return device->seek(device->pos() + size);
    }
    return device->skip(size) == size;
}

} // namespace

QByteArray WavBytes(const std::vector<qint16>& samples, int sampleRate, int channels)
{
    const quint32 dataSize = static_cast<quint32>(samples.size() * 2);
    QByteArray out;
    // The header takes 44 bytes: 12 for RIFF and WAVE, 24 for the format chunk and 8 for the data
    // chunk's head. The RIFF size leaves out its own first 8 bytes, hence 36 plus the data.
    out.reserve(44 + static_cast<qsizetype>(dataSize));
    out.append("RIFF", 4);
    appendLe32(out, 36 + dataSize);
    out.append("WAVEfmt ", 8);
    appendLe32(out, 16);
    appendLe16(out, FormatPcm);
    appendLe16(out, static_cast<quint16>(channels));
    appendLe32(out, static_cast<quint32>(sampleRate));
    // Bytes per second: 16000 Hz mono gives 32000.
    appendLe32(out, static_cast<quint32>(sampleRate * channels * 2));
    appendLe16(out, static_cast<quint16>(channels * 2));
    appendLe16(out, 16);
    out.append("data", 4);
    appendLe32(out, dataSize);
    for (const qint16 sample : samples) {
        appendLe16(out, static_cast<quint16>(sample));
    }
    return out;
}

bool WriteWavFile(const QString& path, const std::vector<qint16>& samples, int sampleRate, int channels, QString* error)
{
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed write
    // leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return fail(error, file.errorString());
    }
    const QByteArray bytes = WavBytes(samples, sampleRate, channels);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        return fail(error, file.errorString());
    }
    return true;
}

bool WavReader::open(QIODevice* device, QString* error)
{
    // Cleared first and set again only on success, so read returns 0 after a failed open.
    m_device = nullptr;
    m_format = WavFormat();
    m_framesLeft = 0;

    char header[12];
    if (!readExactly(device, header, 12) || memcmp(header, "RIFF", 4) != 0 || memcmp(header + 8, "WAVE", 4) != 0) {
        return fail(error, QStringLiteral("not a WAV file"));
    }
    bool haveFormat = false;
    int blockAlign = 0;
    for (;;) {
        char chunk[8];
        if (!readExactly(device, chunk, 8)) {
            return fail(error, haveFormat ? QStringLiteral("no data chunk") : QStringLiteral("no format chunk"));
        }
        const quint32 size = qFromLittleEndian<quint32>(chunk + 4);
        if (memcmp(chunk, "fmt ", 4) == 0) {
            // The fields read below need 16 bytes; the upper bound keeps a damaged size from
            // causing a huge allocation.
            if (size < 16 || size > 1024) {
                return fail(error, QStringLiteral("bad format chunk"));
            }
            QByteArray fmt(static_cast<qsizetype>(size + (size & 1)), '\0');
            if (!readExactly(device, fmt.data(), static_cast<qint64>(size))) {
                return fail(error, QStringLiteral("bad format chunk"));
            }
            // Chunks are padded to an even length: a size of 17 is followed by one filler byte
            // that the size does not count.
            if ((size & 1) && !skipBytes(device, 1)) {
                return fail(error, QStringLiteral("bad format chunk"));
            }
            quint16 tag = qFromLittleEndian<quint16>(fmt.constData());
            const int channels = qFromLittleEndian<quint16>(fmt.constData() + 2);
            const quint32 rate = qFromLittleEndian<quint32>(fmt.constData() + 4);
            blockAlign = qFromLittleEndian<quint16>(fmt.constData() + 12);
            const int bits = qFromLittleEndian<quint16>(fmt.constData() + 14);
            // The extensible form keeps the real format tag in the first two bytes of its
            // sub-format, at offset 24.
            if (tag == FormatExtensible && size >= 40) {
                tag = qFromLittleEndian<quint16>(fmt.constData() + 24);
            }
            if (tag != FormatPcm || bits != 16) {
                return fail(error, QStringLiteral("not 16-bit PCM"));
            }
            // Also guarantees that blockAlign is not 0 when the data size is divided by it.
            if (channels < 1 || channels > MaxChannels || blockAlign != channels * 2) {
                return fail(error, QStringLiteral("unsupported channel layout"));
            }
            if (rate < MinSampleRate || rate > MaxSampleRate) {
                return fail(error, QStringLiteral("unsupported sample rate"));
            }
            m_format.sampleRate = static_cast<int>(rate);
            m_format.channels = channels;
            haveFormat = true;
        } else if (memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                return fail(error, QStringLiteral("no format chunk"));
            }
            qint64 bytes = size;
            if (!device->isSequential()) {
                const qint64 rest = device->size() - device->pos();
                // A size of 0 or 0xFFFFFFFF, as left by a writer that never filled it in, or one
                // beyond the end means everything up to the end. A sequential device cannot tell
                // its rest, so there the size is taken as written.
                if (bytes == 0 || size == 0xFFFFFFFFu || bytes > rest) {
                    bytes = rest;
                }
            }
            // An incomplete last frame is dropped: 10 bytes of stereo, at 4 bytes a frame, give 2
            // frames.
            m_framesLeft = bytes / blockAlign;
            m_device = device;
            return true;
        } else if (!skipBytes(device, qint64(size) + (size & 1))) {
            return fail(error, QStringLiteral("no data chunk"));
        }
    }
}

const WavFormat& WavReader::format() const
{
    return m_format;
}

qint64 WavReader::framesLeft() const
{
    return m_framesLeft;
}

qint64 WavReader::read(qint16* samples, qint64 maxFrames)
{
    if (!m_device || maxFrames <= 0 || m_framesLeft == 0) {
        return 0;
    }
    const qint64 blockAlign = m_format.channels * 2;
    const qint64 want = std::min(maxFrames, m_framesLeft);
    // The buffer must hold maxFrames times the channel count in samples, not maxFrames alone.
    const qint64 got = m_device->read(reinterpret_cast<char*>(samples), want * blockAlign);
    if (got <= 0) {
        m_framesLeft = 0;
        return 0;
    }
    const qint64 frames = got / blockAlign;
    for (qint64 i = 0; i < frames * m_format.channels; ++i) {
        samples[i] = qFromLittleEndian(samples[i]);
    }
    // A short read counts as the end of the data: 1000 frames when 1024 were wanted sets the rest
    // to 0, and the next call returns 0.
    m_framesLeft = frames < want ? 0 : m_framesLeft - frames;
    return frames;
}

bool ReadWavFile(const QString& path, std::vector<qint16>& samples, WavFormat& format, QString* error)
{
    samples.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(error, file.errorString());
    }
    WavReader reader;
    if (!reader.open(&file, error)) {
        return false;
    }
    format = reader.format();
    samples.resize(static_cast<size_t>(reader.framesLeft() * format.channels));
    const qint64 frames = reader.read(samples.data(), reader.framesLeft());
    // Cut to what was really read, so a file that ends early leaves no zero samples at the end and
    // still counts as success.
    samples.resize(static_cast<size_t>(frames * format.channels));
    return true;
}
