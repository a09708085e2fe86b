#pragma once

#include <QString>

// Sets the volume of a source (a microphone) on the sound server (PulseAudio, or PipeWire through
// its PulseAudio service), as its mixer would: the source whose description or name the device
// text holds, else the default source. percent 100 is the source's normal volume. Waits at most
// timeoutMs for the server; false when it is not reachable or has no such source.
bool SetSourceVolume(const QString& device, int percent, int timeoutMs = 500);
