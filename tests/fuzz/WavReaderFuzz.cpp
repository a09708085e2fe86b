// Reads arbitrary bytes as a WAV recording, the way the MP3 encoder reads the stack's file.
#include <QBuffer>
#include <cstdint>
#include <cstdlib>

#include "engine/WavFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    WavReader reader;
    if (!reader.open(&buffer)) {
        return 0;
    }
    const WavFormat format = reader.format();
    if (format.channels < 1 || format.channels > WavReader::MaxChannels || format.sampleRate <= 0) {
        std::abort();
    }
    qint64 total = 0;
    qint16 samples[64 * WavReader::MaxChannels];
    while (const qint64 frames = reader.read(samples, 64)) {
        if (frames < 0 || frames > 64) {
            std::abort();
        }
        total += frames * format.channels * 2;
    }
    if (total > bytes.size()) {
        std::abort(); // never more samples than the input holds
    }
    return 0;
}
