#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

class QIODevice;

// Sample layout of a 16-bit PCM WAV file.
struct WavFormat
{
    int sampleRate = 0;
    int channels = 0;
};

// A complete 16-bit PCM WAV file of interleaved samples.
QByteArray WavBytes(const std::vector<qint16>& samples, int sampleRate, int channels);
// Writes the file in one go (a crash leaves the old file or none, never half a file).
bool WriteWavFile(
    const QString& path, const std::vector<qint16>& samples, int sampleRate, int channels, QString* error = nullptr);

// Reads 16-bit PCM WAV data in pieces. A recording whose header was never completed (data size 0
// or beyond the end) reads to the end of the file.
class WavReader
{
public:
    static constexpr int MaxChannels = 8;

    // The device stays the caller's and must outlive the reader.
    bool open(QIODevice* device, QString* error = nullptr);
    const WavFormat& format() const;
    // Frames not yet read.
    qint64 framesLeft() const;
    // Reads up to maxFrames frames into samples (maxFrames x channels values); 0 at the end.
    qint64 read(qint16* samples, qint64 maxFrames);

private:
    QIODevice* m_device = nullptr; // not owned
    WavFormat m_format;
    qint64 m_framesLeft = 0;
};

// The whole file's samples; false with a reason when it is no 16-bit PCM WAV file.
bool ReadWavFile(const QString& path, std::vector<qint16>& samples, WavFormat& format, QString* error = nullptr);
