/*
 * Owns the SIP stack and takes it through start, running and stop, with the host object receiving
 * what the user must see or decide. Starting builds a configuration from the settings and the
 * overrides given to the setters, then sets up devices, codecs, STUN, transports and the local
 * account in that order. Stopping undoes this while the stack can still send, then destroys it.
 * sipReady gates access to the stack, and a generation counter keeps slow network probes from
 * reaching a later stack.
 */
#include "engine/SipEngine.h"

#include <QDateTime>
#include <malloc.h>

#include "engine/CallServices.h"
#include "engine/CodecSetup.h"
#include "engine/MainMessage.h"
#include "engine/SipEngineInternal.h"
#include "engine/StackDtmf.h"
#include "engine/StackSetup.h"
#include "engine/StackToneDevice.h"
#include "engine/stack/StackDriver.h"
#include "foundation/AppSettings.h"
#include "foundation/LanguagePack.h"
#include "foundation/OffThread.h"
#include "foundation/StackState.h"
#include "foundation/StatusText.h"
#include "platform/net/StunProbe.h"

Q_LOGGING_CATEGORY(lcEngine, "velmarodin.engine", QtWarningMsg)

namespace {

// How long a STUN server may take to answer before the next one is asked.
constexpr int StunProbeMs = 2000;

// pjsua's stack states, as the crash text reports them.
enum StackStateNumber
{
    StateNull = 0,
    StateCreated = 1,
    StateInit = 2,
    StateRunning = 4,
    StateClosing = 5,
};

} // namespace

// A null host is replaced by the built-in default, here and in setHost, so m_host is never null
// and is used without checks.
SipEngine::SipEngine(AppSettings& settings, EngineHost* host, QObject* parent)
    : QObject(parent)
    , tonePlayer(settings)
    , m_settings(settings)
    , m_host(host != nullptr ? host : &m_defaultHost)
    , m_calls(std::make_unique<CallServices>(*this))
    , m_dtmf(std::make_unique<StackDtmf>(*this))
    , m_toneDevice(std::make_unique<StackToneDevice>(*this))
{
    codecNames = DefaultCodecNames();
    // The engine's other parts reach the call services through these callbacks, which capture this
    // and so must not outlive the engine.
    holdOtherCalls = [this](int callId) { m_calls->HoldOtherCalls(callId); };
    startRecording = [this](int callId) { m_calls->StartRecording(callRecord(callId), callId); };
    for (QTimer* timer : {&m_autoAnswerTimer, &m_forwardTimer}) {
        timer->setSingleShot(true);
    }
    connect(&m_autoAnswerTimer, &QTimer::timeout, this, [this] { m_host->OnTimer(TIMER_AUTO_ANSWER); });
    connect(&m_forwardTimer, &QTimer::timeout, this, [this] { m_host->OnTimer(TIMER_FORWARD); });
    // The allocator keeps what calls (and requests refused meanwhile) freed for later use: once
    // no call remains and the windows have let theirs go, it goes back to the system.
    m_trimTimer.setSingleShot(true);
    m_trimTimer.setInterval(2000);
    connect(&m_trimTimer, &QTimer::timeout, this, [this] {
        // Checked when the timer fires, since a new call may have begun during the two seconds.
        if (m_stack == nullptr || m_stack->callCount() == 0) {
            ::malloc_trim(0);
        }
    });
}

SipEngine::~SipEngine()
{
    // Runs while all members still exist. StopSip calls the host even if no stack was started, so
    // a host passed in must outlive the engine or be replaced through setHost first.
    StopSip();
}

void SipEngine::setHost(EngineHost* host)
{
    m_host = host != nullptr ? host : &m_defaultHost;
}

void SipEngine::setProvisioning(ProvisioningData* provisioning)
{
    m_provisioning = provisioning;
}

void SipEngine::setBindAddress(const QString& address)
{
    m_bindAddress = address;
}

void SipEngine::setDataDir(const QString& dir)
{
    m_dataDir = dir;
}

void SipEngine::setUseFiles(const QString& playFile, const QString& recordFile)
{
    // These values are read when the stack is configured, so a change takes effect at the next
    // start.
    m_useFiles = true;
    m_playFile = playFile;
    m_recordFile = recordFile;
}

void SipEngine::setRingTimeout(int seconds)
{
    m_ringTimeoutSeconds = seconds;
}

SipStack* SipEngine::stack() const
{
    // Null until the start has succeeded, and null again from the moment StopSip clears sipReady,
    // although m_stack still exists while it is being destroyed.
    return sipReady && m_stack ? m_stack.get() : nullptr;
}

AppSettings& SipEngine::settings() const
{
    return m_settings;
}

const StackIds& SipEngine::ids() const
{
    return m_ids;
}

AddressContext SipEngine::addressing() const
{
    return {m_settings, m_ids, commandLinePassword};
}

int SipEngine::CheckSipAddress(const QString& address) const
{
    // The stack's own URL check is handed in as a callback; before a start it answers
    // NotInitialized.
    return ::CheckSipAddress(address, [this](const QByteArray& url) {
        return m_stack ? int(m_stack->verifySipUrl(QString::fromUtf8(url))) : int(Status::NotInitialized);
    });
}

QString SipEngine::dataDir() const
{
    return m_stackDataDir;
}

EngineHost& SipEngine::host() const
{
    return *m_host;
}

CallServices& SipEngine::calls() const
{
    return *m_calls;
}

StackDtmf& SipEngine::dtmf() const
{
    return *m_dtmf;
}

void SipEngine::killAutoAnswerTimer()
{
    m_autoAnswerTimer.stop();
    // The call id is cleared together with the timer, so no later code takes an old call for one
    // still waiting to be answered.
    autoAnswerCallId = -1;
}

void SipEngine::killForwardTimer()
{
    m_forwardTimer.stop();
    forwardCallId = -1;
}

bool SipEngine::timerActive(int timerId) const
{
    return timerId == TIMER_AUTO_ANSWER ? m_autoAnswerTimer.isActive()
           : timerId == TIMER_FORWARD   ? m_forwardTimer.isActive()
                                        : false;
}

int SipEngine::timerInterval(int timerId) const
{
    return timerId == TIMER_AUTO_ANSWER ? m_autoAnswerTimer.interval()
           : timerId == TIMER_FORWARD   ? m_forwardTimer.interval()
                                        : 0;
}

float SipEngine::transmitLevel() const
{
    return m_transmitLevel;
}

void SipEngine::setTransmitLevel(float level)
{
    // Remembered even without a stack, but a start sets the level back to 1.
    m_transmitLevel = level;
    if (m_stack) {
        m_stack->setTransmitLevel(level);
    }
}

void SipEngine::log(const QString& text, int level)
{
    qCDebug(lcEngine).noquote() << text;
    if (m_stack) {
        m_stack->log(QStringLiteral("mainDlg"), text, level);
    }
}

// ---- stack start and stop

void SipEngine::StartSip()
{
    // Repeats until the stack runs or the user declines another try; declining opens the settings,
    // where the cause may be corrected.
    while (!sipReady) {
        InitSipStack();
        if (sipReady) {
            return;
        }
        m_host->ShowStatus(QString(), IconNeutral, false);
        if (!m_host->askRetryStart()) {
            m_host->OnMenuSettings();
            return;
        }
    }
}

// One attempt at starting. On failure it returns with sipReady still false and m_stack unset,
// which is how StartSip knows to ask for a retry.
void SipEngine::InitSipStack()
{
    m_host->resetCallMembers();
    killAutoAnswerTimer();
    killForwardTimer();
    tonePlayer.reset();
    tonePlayer.clearPendingAnswers();
    presenceSubscribed = false;

    if (m_settings.audioCodecs.isEmpty()) {
        m_settings.audioCodecs = QStringLiteral("PCMA/8000/1 PCMU/8000/1");
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (UpdateCheckDue(m_settings.updatesInterval, m_settings.checkUpdatesTime, now)) {
        m_host->CheckUpdates();
        // Stored as soon as the check is requested, so a failed start and its retries do not ask
        // again each time.
        m_settings.checkUpdatesTime = int(now);
        m_host->saveSettings();
    }

    // The settings give the base; values set on the engine are laid over it afterwards and win.
    StackConfig config = BuildStackConfig(m_settings);
    config.bindAddress = m_bindAddress;
    if (!m_dataDir.isEmpty()) {
        config.dataDir = m_dataDir;
    }
    // Zero is a valid override; only a negative value leaves the configured timeout alone.
    if (m_ringTimeoutSeconds >= 0) {
        config.ringTimeoutSeconds = m_ringTimeoutSeconds;
    }
    if (m_useFiles) {
        config.useFiles = true;
        config.playFile = m_playFile;
        config.recordFile = m_recordFile;
    }
    m_stackDataDir = config.dataDir;
    // Held locally until both steps succeed, so a half-started stack never becomes visible through
    // m_stack.
    auto stack = std::make_unique<SipStack>();
    if (stack->create(config, this) != Status::Success) {
        return;
    }
    sipStackState = StateCreated;
    if (stack->start() != Status::Success) {
        // Undoes create, which had succeeded, so that a retry begins from nothing.
        stack->destroy();
        sipStackState = StateNull;
        return;
    }
    m_stack = std::move(stack);
    m_transmitLevel = 1.0f; // a new stack sends at its own level
    // Served at once when something arrives on its sockets or is handed to it, every 20 ms
    // during calls, and otherwise only when its timers need it.
    m_driver = std::make_unique<StackDriver>(*m_stack);
    sipStackState = StateRunning;
    // Has to precede the setup below, because stack() returns null until it is set.
    sipReady = true;
    tonePlayer.setDevice(m_toneDevice.get());

    SetSoundDevices();
    SetAudioCodecs();
    SetVideoCodecs();
    chooseStunServer(config.stunServers);

    log(QStringLiteral("Create transport"));
    createTransports();

    // An address with a placeholder needs a search text filled in, so only a plain one is fetched
    // at start.
    if (!m_settings.usersDirectory.contains(QLatin1String("%s")) && !m_settings.usersDirectory.contains(u'{')) {
        m_host->UsersDirectoryGet(false);
    }
    m_host->startIdleTimer();
    // Ids from an earlier stack mean nothing to this one, so they are cleared before the local
    // account is added.
    m_ids.sipAccountId = -1;
    m_ids.sipLocalAccountId = -1;
    AccountAddLocal();
    if (m_settings.headsetSupport) {
        m_host->HidOpenDevice();
    }
}

// Media uses the first STUN server of the list that answers; the first one until that is known.
// The NAT test then runs against the server chosen.
void SipEngine::chooseStunServer(const QStringList& servers)
{
    // Raised even when the list is empty, so an answer still on its way for the previous stack no
    // longer matches.
    const quint64 generation = ++m_stackGeneration;
    if (servers.isEmpty()) {
        return;
    }
    // With a single server there is no choice to make, so the probe is skipped.
    if (servers.size() < 2) {
        detectNat(servers.first());
        return;
    }
    runOffThread(
        this,
        [servers] { return FirstAnsweringStunServer(servers, StunProbeMs); },
        [this, generation, servers](int index) {
            // The first, or none, leaves nothing better to use; and only the stack that asked takes
            // the answer: a restart asks anew.
            if (!m_stack || m_stackGeneration != generation) {
                return;
            }
            if (index > 0) {
                m_stack->setStunServer(servers.at(index));
            }
            // With no answer at all the index is negative and the first server is tested; an index
            // of 2 tests the third.
            detectNat(servers.at(qMax(0, index)));
        });
}

void SipEngine::detectNat(const QString& server)
{
    // Reads the counter without raising it: the test belongs to the stack that chooseStunServer
    // has just numbered.
    const quint64 generation = m_stackGeneration;
    runOffThread(
        this,
        [server] { return DetectNatType(server, StunProbeMs); },
        [this, generation](const NatTestResult& result) {
            // The test may finish after a stop or a restart, and its result would then describe a
            // stack that is gone.
            if (sipReady && m_stack && m_stackGeneration == generation) {
                OnNatDetect(result);
            }
        });
}

void SipEngine::OnNatDetect(const NatTestResult& result)
{
    if (result.type == NatType::Failed) {
        log(QStringLiteral("NAT detection failed: %1").arg(result.error));
        return;
    }
    if (result.type == NatType::Symmetric) {
        m_host->ShowBalloon(LookupTranslation(QStringLiteral("Symmetric NAT detected!")),
                            LookupTranslation(QStringLiteral(
                                "The softphpne may not work properly with enabled STUN and your internet connection.")),
                            2);
    }
    log(QStringLiteral("NAT detected as %1").arg(NatTypeName(result.type)));
}

// Opens UDP, TCP and TLS and records their ids. A transport that cannot be opened keeps the id -1
// and does not stop the start.
void SipEngine::createTransports()
{
    m_ids.transportUdp = m_ids.transportUdpLocal = m_ids.transportTcp = m_ids.transportTls = -1;
    // Calls by address need the local account, either because it is enabled or because no other
    // account is selected.
    const bool localNeeded = m_settings.enableLocalAccount || m_settings.accountId == 0;
    const int sourcePort = m_settings.sourcePort;
    int id = -1;
    // The stack has one UDP transport: the fixed source port, or 5060 when the local account needs
    // the standard port, serves both the account and calls by IP address.
    if (sourcePort != 0) {
        // If the fixed port cannot be had, port 0 lets the system pick a free one, so the user can
        // still call.
        if (createUdpTransport(sourcePort, id) == Status::Success
            || m_stack->createTransport(TransportType::Udp, 0, id) == Status::Success) {
            m_ids.transportUdp = id;
        }
        if (localNeeded) {
            m_ids.transportUdpLocal = m_ids.transportUdp;
        }
    } else {
        // With port 5060 taken, this falls through to the next branch and a free port.
        if (localNeeded && createUdpTransport(5060, id) == Status::Success) {
            m_ids.transportUdpLocal = id;
            m_ids.transportUdp = id;
        } else if (m_stack->createTransport(TransportType::Udp, 0, id) == Status::Success) {
            m_ids.transportUdp = id;
            if (m_ids.transportUdpLocal == -1) {
                m_ids.transportUdpLocal = m_ids.transportUdp;
            }
        }
    }
    // A listener only where one is needed: calls by address over TCP, and the port the stack names
    // in the Contact of an account over TCP or TLS. Otherwise outgoing connections only, so nobody
    // can open one to us.
    const QString& accountTransport = m_settings.account.transport;
    // Every value other than "udp" and "tls" counts as TCP here, an empty one included.
    const bool accountTcp = m_settings.accountId != 0 && accountTransport != QLatin1String("udp")
                            && accountTransport != QLatin1String("tls");
    const bool accountTls = m_settings.accountId != 0 && accountTransport == QLatin1String("tls");
    // Calls by address need the standard port 5060, an account over TCP can use any free port, and
    // otherwise no listener is opened.
    const int tcpPort = localNeeded ? 5060 : accountTcp ? 0 : SipStack::OutgoingOnly;
    // If 5060 fails, any free port is tried; a failed request for port 0 is not repeated.
    if (m_stack->createTransport(TransportType::Tcp, tcpPort, id) == Status::Success
        || (tcpPort > 0 && m_stack->createTransport(TransportType::Tcp, 0, id) == Status::Success)) {
        m_ids.transportTcp = id;
    }
    // TLS never answers a connection here (no certificate): a port for an account's Contact only.
    if (m_stack->createTransport(TransportType::Tls, accountTls ? 0 : SipStack::OutgoingOnly, id) == Status::Success) {
        m_ids.transportTls = id;
    }
}

// A port in use is only logged; the caller decides what to try next.
Status SipEngine::createUdpTransport(int port, int& id)
{
    const Status status = m_stack->createTransport(TransportType::Udp, port, id);
    if (status == StackStatus::AddressInUse) {
        log(QStringLiteral("UDP port %1 is in use by another program").arg(port));
    }
    return status;
}

// Can be called repeatedly or before a start: without a running stack only the host's timers are
// stopped and the transport ids cleared.
void SipEngine::StopSip()
{
    m_host->stopSipTimers();
    if (sipReady) {
        if (m_settings.headsetSupport) {
            m_host->HidCloseDevice(true);
        }
        // From here to the account's removal sipReady is still true, because ending subscriptions,
        // tones, calls and the registration needs a working stack.
        PresenceUnsubscribeAll();
        m_host->stopLocalTones();
        m_dtmf->ReleaseToneGenerator(-1);
        tonePlayer.StopTone();
        // The player lets go of the device after its tone is stopped and before the device forgets
        // its stack objects.
        tonePlayer.setDevice(nullptr);
        m_toneDevice->forget();
        m_calls->stackStopping();
        if (m_settings.accountId != 0) {
            AccountDelete();
        }
        // Cleared before anything is torn down, so whatever asks for stack() during the shutdown
        // gets null.
        sipReady = false;
        sipStackState = StateClosing;
        // The driver was built on a reference to the stack, so it must go first.
        m_driver.reset();
        m_durationTimers.clear();
        m_dtmf->stackStopped();
        killAutoAnswerTimer();
        killForwardTimer();
        if (m_stack) {
            m_stack->destroy();
            m_stack.reset();
        }
        sipStackState = StateNull;
        m_ids.sipAccountId = -1;
        m_ids.sipLocalAccountId = -1;
    }
    m_ids.transportUdp = m_ids.transportUdpLocal = m_ids.transportTcp = m_ids.transportTls = -1;
}
