#pragma once

#include <functional>
#include <memory>

class QObject;

// Watches the sound server (PulseAudio, or PipeWire through its PulseAudio service) on a thread of
// its own and reports on the application's thread whenever a card, sink or source comes or goes or
// the default sink or source changes; volume and other property changes are not reported. A server
// that goes away is waited for, and its return counts as a change.
class AudioDeviceWatcher
{
public:
    AudioDeviceWatcher();
    ~AudioDeviceWatcher(); // stops, as stop() does
    AudioDeviceWatcher(const AudioDeviceWatcher&) = delete;
    AudioDeviceWatcher& operator=(const AudioDeviceWatcher&) = delete;

    // Starts the thread; changed runs on the application's thread, and only while context exists.
    // False when the sound server's client library cannot run.
    bool start(QObject* context, std::function<void()> changed);
    void stop();
    bool running() const;
    // How often the sound server was tried since start (for tests).
    int connectAttempts() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
