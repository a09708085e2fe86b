#pragma once

#include <QString>

// Encodes a finished 16-bit PCM WAV recording (mono or stereo) as an MP3 file with LAME. The MP3
// appears complete or not at all; the WAV is left in place.
bool EncodeWavToMp3(const QString& wavPath, const QString& mp3Path, QString* error = nullptr);
