#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>

// Set while the SIP stack runs; every subsystem tests it before calling the stack, and the crash
// handler reads it to decide on a restart.
extern std::atomic<bool> sipReady;
// The stack's state number, as the crash text reports it.
extern std::atomic<int> sipStackState;

// What the foundation helpers need of the running stack. The engine fills these in when it
// starts; until then they answer as a stack that knows nothing would.
struct StackHooks
{
    // The stack's own text for a status code.
    std::function<QString(int code)> errorText;
    // The stack's check of a SIP URL in its 8-bit form: 0 when valid, else a status code.
    std::function<int(const QByteArray& url)> verifySipUrl;
    // Sets the sound device's input volume in percent; false when the device refuses it.
    std::function<bool(int percent)> setInputVolume;
    // Sets the transmit level of the sound device's bridge port (1.0 leaves the signal unchanged).
    std::function<void(float level)> setTransmitLevel;
};

void setStackHooks(StackHooks hooks);
const StackHooks& stackHooks();
