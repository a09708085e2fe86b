#pragma once

// The microphone slider's level (0 to 100) applied to the sound device and the conference bridge.
// Only while the stack runs.
void ApplyMicrophoneLevel(int level, bool mute);

// The device input volume asked for: the level, or with amplification twice the level up to 100.
int MicrophoneDeviceVolume(int level, bool micAmplification);
// The bridge level in percent, when the device took the volume or when it did not (or software
// level adjustment is on).
int MicrophoneBridgeLevel(int level, bool micAmplification, bool deviceTookVolume);
