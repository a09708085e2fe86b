#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class AddressWatcher;
class AudioDeviceWatcher;
class LogindWatcher;
class SipEngine;

// How the program follows changes around it so that calls and registration survive them: the
// host's addresses (a cable pulled, a new network, a VPN), the audio devices (a headset plugged in,
// the default switched), sleep and wake, and the session becoming active again. The watchers only
// signal; bursts are debounced here, and the handling runs on the window thread.
class HostChanges : public QObject
{
    Q_OBJECT

public:
    static constexpr int TIMER_IP_CHANGE = 1320;
    static constexpr int TIMER_DEVICES = 1321;
    static constexpr int IpChangeDelayMs = 1000;
    static constexpr int DevicesDelayMs = 1500;
    static constexpr int WatcherJoinMs = 2000;

    explicit HostChanges(SipEngine& engine, QObject* parent = nullptr);
    ~HostChanges() override; // stops the watchers

    // The address and audio-device watchers; sleep and session through logind on this bus
    // (the system bus by default). Each that cannot run is left out.
    void startWatchers();
    void startLogind(std::unique_ptr<LogindWatcher> logind);
    // Joins the watcher threads, each within WatcherJoinMs.
    void stopWatchers();
    LogindWatcher* logind() const;

    // UM_NETWORK_CHANGE: TIMER_IP_CHANGE restarted.
    void OnNetworkChange();
    // Run 1 s after the last address change: the ports are knocked, then the stack follows.
    void IpChangeHandler();
    // An audio device came or went (fromAudioClient) or the system says devices changed:
    // TIMER_DEVICES restarted.
    void OnDeviceChange(bool fromAudioClient);
    // Console or remote connect of this session: the device refresh scheduled too.
    void OnSessionChange();
    // Run 1.5 s after the last device change.
    void refreshDevices();
    // Sleep: the stack stops (unregistering), then the sleep delay lock is let go. Wake: the stack
    // starts, registers, and the lock is taken again.
    void onSuspend();
    void onResume();

    bool timerActive(int timerId) const;

    // What the handling uses of the world; tests and the window may replace them.
    std::function<bool()> networkConnected; // IsNetworkConnected
    // Port knocking; run on a worker thread, as it blocks (a name lookup, 200 ms per port).
    std::function<void(const QString& host, const QString& ports)> knockPorts;
    std::function<QStringList()> hostAddresses; // the host's IPv4 addresses
    std::function<void()> openHeadset; // HidOpenDevice
    // Stop before sleep and start after it (CmainDlg::OnPowerBroadcast); by default the engine's.
    std::function<void()> suspend;
    std::function<void()> resume;

Q_SIGNALS:
    void ipChangeHandled(); // the stack was asked to follow an address change
    void portsKnocked(); // a port knock has run
    void devicesRefreshed();
    void stackStoppedForSleep();
    void stackStartedAfterSleep();

private:
    void log(const QString& text);
    void followIpChange(); // after the knock, when networkChanges is set

    SipEngine& m_engine;
    QTimer m_ipChangeTimer; // TIMER_IP_CHANGE
    QTimer m_devicesTimer; // TIMER_DEVICES
    std::unique_ptr<AddressWatcher> m_addresses;
    std::unique_ptr<AudioDeviceWatcher> m_audio;
    std::unique_ptr<LogindWatcher> m_logind;
};
