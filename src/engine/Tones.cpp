/*
 * Synthesises the program's sounds and DTMF digits as 16-bit mono samples from sine waves. Synth
 * collects samples note by note: play renders a note, tied before it joins it to the following
 * one, rest adds silence, and take hands over the result and ends the use of that Synth.
 * ProgramSoundSamples scripts each program sound with these calls, and WriteProgramSounds stores
 * them as WAV files. DtmfToneSamples looks up each key with DtmfFrequencies and uses the same
 * Synth, at the caller's rate and volume.
 */
#include "engine/Tones.h"

#include <QDir>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/WavFile.h"

namespace {

// One stretch of sound: up to two sine waves, or silence when both frequencies are 0.
struct Note
{
    double f1 = 0;
    double f2 = 0;
    int ms = 0;
    double amplitude = 0; // of each wave, full scale 1.0
    bool decay = false; // fades out over the note, a struck sound; else flat with soft edges
};

constexpr double Pi2 = 2.0 * std::numbers::pi;
constexpr int RampMs = 5;

// Renders notes with continuous phase, so that a change of pitch inside a burst does not click.
class Synth
{
public:
    explicit Synth(int sampleRate)
        : m_rate(sampleRate)
    {
    }

    void add(const Note& note)
    {
        // At 16000 Hz a 160 ms note has 2560 samples and the 5 ms ramp 80; the ramp is at least 1
        // so that the divisions below hold at very low rates.
        const int count = m_rate * note.ms / 1000;
        const int ramp = std::max(1, m_rate * RampMs / 1000);
        for (int i = 0; i < count; ++i) {
            double gain = note.amplitude;
            if (note.decay) {
                // Falls to about 0.018 of the starting level by the end of the note, which is
                // exp(-4); the closing ramp then takes it to zero.
                gain *= std::exp(-4.0 * i / count);
            }
            if (!m_inBurst && i < ramp) {
                gain *= double(i) / ramp;
            }
            // With a ramp of 80 the factors run from 79/80 down to 0 on the last sample; a tied
            // note keeps its level up to the join.
            if (!m_next && count - i <= ramp) {
                gain *= double(count - i - 1) / ramp;
            }
            double value = 0;
            if (note.f1 > 0) {
                value += std::sin(m_phase1);
                // The phase is kept within one turn and carried on, so a tied note with another
                // pitch picks up where this one left the wave.
                m_phase1 = std::fmod(m_phase1 + Pi2 * note.f1 / m_rate, Pi2);
            }
            if (note.f2 > 0) {
                value += std::sin(m_phase2);
                m_phase2 = std::fmod(m_phase2 + Pi2 * note.f2 / m_rate, Pi2);
            }
            m_samples.push_back(static_cast<qint16>(std::lround(std::clamp(value * gain, -1.0, 1.0) * 32767.0)));
        }
        // play clears m_next only after add, as this line needs it to tell the following note
        // whether it continues the burst.
        m_inBurst = m_next;
        if (!m_inBurst) {
            m_phase1 = 0;
            m_phase2 = 0;
        }
    }

    // The next note continues this one without a fade between them.
    Synth& tied()
    {
        m_next = true;
        return *this;
    }

    Synth& play(const Note& note)
    {
        add(note);
        m_next = false;
        return *this;
    }

    Synth& rest(int ms)
    {
        m_samples.insert(m_samples.end(), static_cast<size_t>(m_rate * ms / 1000), 0);
        m_inBurst = false;
        m_phase1 = 0;
        m_phase2 = 0;
        return *this;
    }

    std::vector<qint16> take()
    {
        return std::move(m_samples);
    }

private:
    int m_rate;
    std::vector<qint16> m_samples;
    double m_phase1 = 0;
    double m_phase2 = 0;
    bool m_inBurst = false;
    bool m_next = false;
};

// A warbling burst: two pitches swapped every 40 ms.
void warble(Synth& synth, int ms)
{
    constexpr int Step = 40;
    for (int t = 0; t < ms; t += Step) {
        // 800 ms gives 20 steps, the last at t = 760, which is not tied so that the burst fades
        // out. A length that is no multiple of 40 is rounded up to whole steps.
        const bool last = t + Step >= ms;
        const Note note{(t / Step) % 2 ? 1108.7 : 880.0, 0, Step, 0.4, false};
        if (last) {
            synth.play(note);
        } else {
            synth.tied().play(note);
        }
    }
}

} // namespace

const QList<ProgramSound>& AllProgramSounds()
{
    static const QList<ProgramSound> all{ProgramSound::Ringtone,
                                         ProgramSound::Ringing,
                                         ProgramSound::Ringing2,
                                         ProgramSound::Hangup,
                                         ProgramSound::MsgIn,
                                         ProgramSound::MsgOut};
    return all;
}

QString ProgramSoundFile(ProgramSound sound)
{
    switch (sound) {
    case ProgramSound::Ringtone:
        return QStringLiteral("ringtone.wav");
    case ProgramSound::Ringing:
        return QStringLiteral("ringing.wav");
    case ProgramSound::Ringing2:
        return QStringLiteral("ringing2.wav");
    case ProgramSound::Hangup:
        return QStringLiteral("hangup.wav");
    case ProgramSound::MsgIn:
        return QStringLiteral("msgin.wav");
    case ProgramSound::MsgOut:
        return QStringLiteral("msgout.wav");
    }
    return QString();
}

std::vector<qint16> ProgramSoundSamples(ProgramSound sound)
{
    Synth synth(kToneSampleRate);
    switch (sound) {
    case ProgramSound::Ringtone:
        // Two warbling bursts, then quiet: 4 s a cycle when looped.
        warble(synth, 800);
        synth.rest(200);
        warble(synth, 800);
        synth.rest(2200);
        break;
    case ProgramSound::Ringing:
        synth.play({440, 480, 2000, 0.22, false});
        break;
    case ProgramSound::Ringing2:
        synth.play({440, 0, 200, 0.35, false}).rest(150).play({440, 0, 200, 0.35, false});
        break;
    case ProgramSound::Hangup:
        synth.play({660, 0, 140, 0.4, true}).rest(40).play({554.4, 0, 140, 0.4, true}).rest(40);
        synth.play({440, 0, 220, 0.4, true});
        break;
    case ProgramSound::MsgIn:
        synth.play({784, 0, 100, 0.4, true}).play({1174.7, 0, 220, 0.4, true});
        break;
    case ProgramSound::MsgOut:
        synth.play({1174.7, 0, 80, 0.35, true}).play({784, 0, 140, 0.35, true});
        break;
    }
    return synth.take();
}

bool WriteProgramSounds(const QString& folder, QString* error)
{
    if (!QDir().mkpath(folder)) {
        if (error) {
            *error = QStringLiteral("cannot create %1").arg(folder);
        }
        return false;
    }
    for (const ProgramSound sound : AllProgramSounds()) {
        const QString path = QDir(folder).filePath(ProgramSoundFile(sound));
        // Stops at the first failure; files already written stay in the folder.
        if (!WriteWavFile(path, ProgramSoundSamples(sound), kToneSampleRate, 1, error)) {
            return false;
        }
    }
    return true;
}

int LocalToneVolume(int volumeRing)
{
    // 50 gives 6145 and 100 gives 12289; the added 1 keeps the result above zero at volume 0.
    return volumeRing * 12288 / 100 + 1;
}

std::optional<DtmfPair> DtmfFrequencies(char digit)
{
    // Key 5 is found at row 1, column 1, giving 770 and 1336 Hz. The fifth char of each row is the
    // string's terminator and is left out of the search.
    static const char keys[4][5] = {"123A", "456B", "789C", "*0#D"};
    static const int rows[4] = {697, 770, 852, 941};
    static const int columns[4] = {1209, 1336, 1477, 1633};
    const char key = digit >= 'a' && digit <= 'd' ? static_cast<char>(digit - 'a' + 'A') : digit;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (keys[r][c] == key) {
                return DtmfPair{rows[r], columns[c]};
            }
        }
    }
    return std::nullopt;
}

std::vector<qint16> DtmfToneSamples(const QByteArray& digits, int sampleRate, int volume)
{
    Synth synth(sampleRate);
    // Each of the two waves at half the peak, so that their sum stays within it.
    const double amplitude = std::clamp(volume, 0, 32767) / 32767.0 / 2.0;
    // The cut to 16 comes before the lookup, so a skipped character still takes one of the places.
    for (const char digit : digits.left(kMaxToneDigits)) {
        if (const std::optional<DtmfPair> pair = DtmfFrequencies(digit)) {
            synth.play({double(pair->low), double(pair->high), kToneDigitOnMs, amplitude, false});
            synth.rest(kToneDigitOffMs);
        }
    }
    return synth.take();
}
