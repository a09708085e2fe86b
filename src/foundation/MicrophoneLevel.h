#pragma once

#include <functional>

class AppSettings;

// Where the microphone's level goes: the sound device's input volume in percent (false when the
// device refuses it) and the transmit level of the device's bridge port (1.0 leaves the signal
// unchanged). The engine gives its running stack's.
struct MicrophoneOutput
{
    std::function<bool(int percent)> setInputVolume;
    std::function<void(float level)> setTransmitLevel;
};

// The microphone slider's level (0 to 100) applied to the sound device and the conference bridge,
// by swLevelAdjustment and micAmplification.
void ApplyMicrophoneLevel(int level, bool mute, const AppSettings& settings, const MicrophoneOutput& output);

// The device input volume asked for: the level, or with amplification twice the level up to 100.
int microphoneDeviceVolume(int level, bool micAmplification);
// The bridge level in percent, when the device took the volume or when it did not (or software
// level adjustment is on).
int microphoneBridgeLevel(int level, bool micAmplification, bool deviceTookVolume);
