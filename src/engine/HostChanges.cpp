/*
 * Brings the SIP stack back in step with the machine after changes of address, audio device,
 * session or sleep state. Address, device and session events only start a single-shot timer, so
 * that a burst is handled once, while sleep and resume act at once. An address change runs in two
 * halves, a port knock off the window thread and then followIpChange; the stack can stop in
 * between, so both halves test it.
 */
#include "engine/HostChanges.h"

#include <QLoggingCategory>

#include "engine/AccountSetup.h"
#include "engine/SipEngine.h"
#include "foundation/AppSettings.h"
#include "foundation/NetworkHelpers.h"
#include "foundation/OffThread.h"
#include "foundation/StackState.h"
#include "foundation/StringFunctions.h"
#include "platform/audio/AudioDeviceWatcher.h"
#include "platform/net/AddressWatcher.h"
#include "platform/session/LogindWatcher.h"

namespace {
Q_LOGGING_CATEGORY(lcChanges, "velmarodin.changes")
} // namespace

HostChanges::HostChanges(SipEngine& engine, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
{
    networkConnected = [] { return IsNetworkConnected(); };
    knockPorts = [](const QString& host, const QString& ports) { KnockPorts(host, ports); };
    hostAddresses = [] { return localIpv4Addresses(); };
    suspend = [this] { m_engine.StopSip(); };
    // The stack has to be started before the account can register with it.
    resume = [this] {
        m_engine.StartSip();
        m_engine.AccountRegister();
    };
    m_ipChangeTimer.setSingleShot(true);
    m_ipChangeTimer.setInterval(IpChangeDelayMs);
    connect(&m_ipChangeTimer, &QTimer::timeout, this, &HostChanges::IpChangeHandler);
    m_devicesTimer.setSingleShot(true);
    m_devicesTimer.setInterval(DevicesDelayMs);
    connect(&m_devicesTimer, &QTimer::timeout, this, &HostChanges::refreshDevices);
}

HostChanges::~HostChanges()
{
    stopWatchers();
}

void HostChanges::log(const QString& text)
{
    qCInfo(lcChanges).noquote() << text;
    m_engine.log(text);
}

void HostChanges::startWatchers()
{
    if (!m_addresses) {
        m_addresses = std::make_unique<AddressWatcher>();
        // A watcher that fails to start is dropped, so a later startWatchers tries it again; a
        // running one is kept.
        if (!m_addresses->start(this, [this] { OnNetworkChange(); })) {
            m_addresses.reset();
        }
    }
    if (!m_audio) {
        m_audio = std::make_unique<AudioDeviceWatcher>();
        if (!m_audio->start(this, [this] { OnDeviceChange(true); })) {
            m_audio.reset();
        }
    }
}

void HostChanges::startLogind(std::unique_ptr<LogindWatcher> logind)
{
    m_logind = std::move(logind);
    // An inactive watcher is still held, but its signals are not connected and no inhibitor is
    // taken.
    if (!m_logind || !m_logind->active()) {
        return;
    }
    connect(m_logind.get(), &LogindWatcher::preparingForSleep, this, &HostChanges::onSuspend);
    connect(m_logind.get(), &LogindWatcher::resumed, this, &HostChanges::onResume);
    connect(m_logind.get(), &LogindWatcher::sessionActivated, this, &HostChanges::OnSessionChange);
    // Held from now on, so that a sleep waits for the stop; let go once stopped.
    m_logind->takeInhibitor();
}

LogindWatcher* HostChanges::logind() const
{
    return m_logind.get();
}

// The watchers stop before the timers, since a late event would otherwise start a timer again. The
// logind watcher is left running.
void HostChanges::stopWatchers()
{
    if (m_addresses) {
        m_addresses->stop(WatcherJoinMs);
        m_addresses.reset();
    }
    if (m_audio) {
        m_audio->stop();
        m_audio.reset();
    }
    m_ipChangeTimer.stop();
    m_devicesTimer.stop();
}

bool HostChanges::timerActive(int timerId) const
{
    switch (timerId) {
    case TIMER_IP_CHANGE:
        return m_ipChangeTimer.isActive();
    case TIMER_DEVICES:
        return m_devicesTimer.isActive();
    default:
        return false;
    }
}

// ---- addresses

void HostChanges::OnNetworkChange()
{
    m_ipChangeTimer.start(); // restarted: a burst gives one handling after its last change
}

void HostChanges::IpChangeHandler()
{
    m_ipChangeTimer.stop();
    if (!sipReady || m_engine.stack() == nullptr || !networkConnected()) {
        return;
    }
    // The knock blocks for its pauses: off the window thread, with what it needs read here. The
    // stack follows the change only after it, or a knock-protected server refuses the re-REGISTER.
    const AppSettings& settings = m_engine.settings();
    const QString host =
        settings.portKnockerHost.isEmpty() ? StripPort(settings.account.server) : settings.portKnockerHost;
    const QString ports = settings.portKnockerPorts;
    // The worker gets copies of the knock function and both strings instead of this, so it reads
    // no member that the window thread may change meanwhile.
    runOffThread(
        this,
        [knock = knockPorts, host, ports] { knock(host, ports); },
        [this] {
            Q_EMIT portsKnocked();
            followIpChange();
        });
}

void HostChanges::followIpChange()
{
    // Tested again because the knock took time. The networkChanges setting is looked at only here,
    // so the knock happens even when the stack is not to follow the change.
    if (!m_engine.settings().networkChanges || !sipReady || m_engine.stack() == nullptr) {
        return;
    }
    SipStack& stack = *m_engine.stack();
    if (stack.handleIpChange() != Status::Success) {
        return;
    }
    Q_EMIT ipChangeHandled();
    const QStringList addresses = hostAddresses();
    const QList<int> accounts = stack.accounts();
    for (int i = 0; i < accounts.size() && i < SipStack::MaxAccounts; ++i) {
        const QString announced = stack.accountMediaAddress(accounts.at(i));
        if (announced.isEmpty()) {
            continue;
        }
        const QString picked = PickLocalAddress(announced, addresses);
        // Accounts without an announced media address were skipped above; one whose address is
        // picked again is not set anew.
        if (picked != announced) {
            log(QStringLiteral("Media address %1 moves to %2").arg(announced, picked));
            (void)stack.setAccountMediaAddress(accounts.at(i), picked);
        }
    }
}

// ---- devices

void HostChanges::OnDeviceChange(bool fromAudioClient)
{
    if (!sipReady) {
        return;
    }
    log(fromAudioClient ? QStringLiteral("OnDeviceStateChanged event, schedule refresh devices")
                        : QStringLiteral("WM_DEVICECHANGE received, schedule refresh devices"));
    m_devicesTimer.start();
}

void HostChanges::OnSessionChange()
{
    if (!sipReady) {
        return;
    }
    log(QStringLiteral("WM_WTSSESSION_CHANGE received, schedule refresh devices"));
    // Shares the timer of OnDeviceChange, so a session switch that also brings device events leads
    // to one refresh after the last of them.
    m_devicesTimer.start();
}

void HostChanges::refreshDevices()
{
    m_devicesTimer.stop();
    SipStack* stack = m_engine.stack();
    if (!sipReady || stack == nullptr) {
        return;
    }
    log(QStringLiteral("Execute refresh devices"));
    TonePlayer& tones = m_engine.tonePlayer;
    // Read before the devices are reloaded, because the ring tone is started again from this path
    // afterwards. Only the standard or the configured ringing sound counts as ringing; another
    // tone is not restarted.
    const QString playing = tones.playing() ? tones.currentPath() : QString();
    const bool ringing = !playing.isEmpty()
                         && (playing == tones.soundPath(SoundRingtone, QString())
                             || playing == tones.soundPath(SoundCustomLoop, m_engine.settings().ringingSound));
    stack->reloadSoundDevices();
    m_engine.SetSoundDevices();
    if (stack->callAudioActive()) {
        m_engine.SelectPlaybackDevice(m_engine.ids().audioOutputDeviceId, true);
    }
    if (ringing) {
        // The ring tone goes on, on the ring device as found now.
        tones.StartTonePlayer(playing, false, false);
    }
    if (stack->videoEnabled()) {
        stack->reloadVideoDevices();
    }
    // Runs at each refresh, so openHeadset must cope with a headset that is already open, as
    // HidOpenDevice does.
    if (m_engine.settings().headsetSupport && openHeadset) {
        openHeadset();
    }
    Q_EMIT devicesRefreshed();
}

// ---- sleep

void HostChanges::onSuspend()
{
    // A pending refresh or address change would otherwise fire around the stop of the stack.
    m_ipChangeTimer.stop();
    m_devicesTimer.stop();
    if (suspend) {
        suspend();
    }
    // Emitted while the inhibitor is still held, so directly connected slots finish before the
    // sleep is let through.
    Q_EMIT stackStoppedForSleep();
    // Unregistered and stopped: the machine may sleep now.
    if (m_logind) {
        m_logind->releaseInhibitor();
    }
}

void HostChanges::onResume()
{
    if (resume) {
        resume();
    }
    Q_EMIT stackStartedAfterSleep();
    // onSuspend gave the inhibitor away; without a new one the next sleep would not wait for the
    // stack to stop.
    if (m_logind) {
        m_logind->takeInhibitor();
    }
}
