#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

// The sounds the program ships next to its executable. Made by our own synthesis at build time.
enum class ProgramSound
{
    Ringtone, // incoming call, played in a loop
    Ringing, // local ring-back of an outgoing call
    Ringing2, // call-waiting beep
    Hangup,
    MsgIn,
    MsgOut,
};

inline constexpr int kToneSampleRate = 16000;

const QList<ProgramSound>& AllProgramSounds();
// "ringtone.wav", "ringing.wav", ...
QString ProgramSoundFile(ProgramSound sound);
// Mono samples at kToneSampleRate.
std::vector<qint16> ProgramSoundSamples(ProgramSound sound);
// Writes every program sound into the folder.
bool WriteProgramSounds(const QString& folder, QString* error = nullptr);

// Digit tones: each digit sounds 160 ms and is followed by 50 ms of silence; at most 16 digits a
// request.
inline constexpr int kToneDigitOnMs = 160;
inline constexpr int kToneDigitOffMs = 50;
inline constexpr int kMaxToneDigits = 16;
// Peak amplitude of digits played into a call.
inline constexpr int kToneDefaultVolume = 12288;

// Peak amplitude of digits echoed to the user: volumeRing (0..100) x 12288 / 100 + 1.
int LocalToneVolume(int volumeRing);

struct DtmfPair
{
    int low = 0;
    int high = 0;
};
// The two frequencies of 0-9, *, #, A-D (a-d too); none for other characters.
std::optional<DtmfPair> DtmfFrequencies(char digit);
// The first 16 digits as tones at the peak amplitude; other characters are skipped.
std::vector<qint16> DtmfToneSamples(const QByteArray& digits, int sampleRate, int volume);
