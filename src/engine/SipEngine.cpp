#include "engine/SipEngine.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>
#include <arpa/inet.h>
#include <limits>
#include <netdb.h>
#include <sys/socket.h>

#include "engine/AccountSetup.h"
#include "engine/BuddyPresence.h"
#include "engine/CallServices.h"
#include "engine/CallStateMessage.h"
#include "engine/CallTransfer.h"
#include "engine/CallUserData.h"
#include "engine/CodecSetup.h"
#include "engine/DtmfInfo.h"
#include "engine/InDialogHeaders.h"
#include "engine/IncomingCallPolicy.h"
#include "engine/MainMessage.h"
#include "engine/MessageSummary.h"
#include "engine/RemoteIdentity.h"
#include "engine/SipGlobals.h"
#include "engine/SipUri.h"
#include "engine/StackDtmf.h"
#include "engine/StackSetup.h"
#include "engine/StackToneDevice.h"
#include "foundation/AppSettings.h"
#include "foundation/ExternalCommands.h"
#include "foundation/LanguagePack.h"
#include "foundation/NetworkHelpers.h"
#include "foundation/ParsedSipAddress.h"
#include "foundation/ProvisioningData.h"
#include "foundation/StackState.h"
#include "foundation/StatusText.h"
#include "foundation/StringFunctions.h"
#include "platform/net/SrvRecords.h"
#include "platform/net/StunProbe.h"

Q_LOGGING_CATEGORY(lcEngine, "velmarodin.engine", QtWarningMsg)

// The addresses that may assert an identity: the active account's server and proxies, resolved
// on a worker so that the window thread never waits for a name server.
struct TrustedHostList
{
    QMutex lock;
    QStringList addresses;
};

namespace {

// How long a STUN server may take to answer before the next one is asked.
constexpr int StunProbeMs = 2000;

QString translated(const char* text)
{
    return LookupTranslation(QString::fromLatin1(text));
}

// pjsua's stack states, as the crash text reports them.
enum StackStateNumber
{
    StateNull = 0,
    StateCreated = 1,
    StateInit = 2,
    StateRunning = 4,
    StateClosing = 5,
};

QString stackErrorText(int code)
{
    switch (code) {
    case 70001:
        return QStringLiteral("Unknown error (PJ_EUNKNOWN)");
    case 70004:
        return QStringLiteral("Invalid argument (PJ_EINVAL)");
    case 70006:
        return QStringLiteral("Not found (PJ_ENOTFOUND)");
    case 70010:
        return QStringLiteral("Too many objects of the specified type (PJ_ETOOMANY)");
    case 171004:
        return QStringLiteral("SIP stack is not initialized (PJSIP_ENOTINITIALIZED)");
    case 171043:
        return QStringLiteral("URI is too long (PJSIP_EURITOOLONG)");
    default:
        break;
    }
    if (code >= 100 && code < 700) {
        return QStringLiteral("SIP status %1").arg(code);
    }
    return QStringLiteral("Unknown error %1").arg(code);
}

} // namespace

SipEngine::SipEngine(EngineHost* host, QObject* parent)
    : QObject(parent)
    , tonePlayer(appSettings)
    , m_host(host != nullptr ? host : &m_defaultHost)
    , m_trusted(std::make_shared<TrustedHostList>())
    , m_calls(std::make_unique<CallServices>(*this))
    , m_dtmf(std::make_unique<StackDtmf>(*this))
    , m_toneDevice(std::make_unique<StackToneDevice>(*this))
{
    codecNames = DefaultCodecNames();
    holdOtherCalls = [this](int callId) { m_calls->HoldOtherCalls(callId); };
    startRecording = [this](int callId) { m_calls->StartRecording(CallRecord(callId), callId); };
    for (QTimer* timer : {&m_autoAnswerTimer, &m_forwardTimer}) {
        timer->setSingleShot(true);
    }
    connect(&m_autoAnswerTimer, &QTimer::timeout, this, [this] { m_host->OnTimer(TIMER_AUTO_ANSWER); });
    connect(&m_forwardTimer, &QTimer::timeout, this, [this] { m_host->OnTimer(TIMER_FORWARD); });
    // The stack's timers run on this tick; what arrives on its SIP sockets and what the program
    // hands to it is served at once (watchSignalingSockets, the wake-up).
    m_iterate.setInterval(20);
    m_iterate.setTimerType(Qt::PreciseTimer);
    connect(&m_iterate, &QTimer::timeout, this, [this] {
        if (m_stack) {
            m_stack->iterate();
        }
    });
    m_wake.setSingleShot(true);
    m_wake.setInterval(0);
    connect(&m_wake, &QTimer::timeout, this, [this] {
        if (m_stack) {
            m_stack->iterate();
        }
    });
}

SipEngine::~SipEngine()
{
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
    m_useFiles = true;
    m_playFile = playFile;
    m_recordFile = recordFile;
}

SipStack* SipEngine::stack() const
{
    return sipReady && m_stack ? m_stack.get() : nullptr;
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

void SipEngine::KillAutoAnswerTimer()
{
    m_autoAnswerTimer.stop();
    autoAnswerCallId = -1;
}

void SipEngine::KillForwardTimer()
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

bool SipEngine::PostCallMessage(int message,
                                const CallInfo& info,
                                const std::shared_ptr<CallUserData>& record,
                                const QString& text)
{
    auto posted = std::make_unique<MainMessage>(message, info.id, 0);
    posted->data = std::make_shared<CallStateMessage>(CallStateMessage{info, record});
    if (!text.isNull()) {
        posted->text = text;
        posted->hasText = true;
    }
    return PostMainMessage(std::move(posted));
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
    while (!sipReady) {
        InitSipStack();
        if (sipReady) {
            return;
        }
        m_host->ShowStatus(QString(), IconNeutral, false);
        if (!m_host->AskRetryStart()) {
            m_host->OnMenuSettings();
            return;
        }
    }
}

void SipEngine::InitSipStack()
{
    m_host->ResetCallMembers();
    KillAutoAnswerTimer();
    KillForwardTimer();
    tonePlayer.reset();
    tonePlayer.pendingAnswerCallId = -1;
    presenceSubscribed = false;

    if (appSettings.audioCodecs.isEmpty()) {
        appSettings.audioCodecs = QStringLiteral("PCMA/8000/1 PCMU/8000/1");
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (UpdateCheckDue(appSettings.updatesInterval, appSettings.checkUpdatesTime, now)) {
        m_host->CheckUpdates();
        appSettings.checkUpdatesTime = int(now);
        m_host->SaveSettings();
    }

    StackConfig config = BuildStackConfig(appSettings);
    config.bindAddress = m_bindAddress;
    if (!m_dataDir.isEmpty()) {
        config.dataDir = m_dataDir;
    }
    if (m_useFiles) {
        config.useFiles = true;
        config.playFile = m_playFile;
        config.recordFile = m_recordFile;
    }
    m_stackDataDir = config.dataDir;
    auto stack = std::make_unique<SipStack>();
    if (stack->create(config, this) != Status::Success) {
        return;
    }
    sipStackState = StateCreated;
    if (stack->start() != Status::Success) {
        stack->destroy();
        sipStackState = StateNull;
        return;
    }
    m_stack = std::move(stack);
    m_stack->setWakeUp([this] { m_wake.start(); });
    sipStackState = StateRunning;
    sipReady = true;
    installStackHooks();
    tonePlayer.setDevice(m_toneDevice.get());
    m_iterate.start();

    SetSoundDevices();
    SetAudioCodecs();
    SetVideoCodecs();
    chooseStunServer(config.stunServers);

    log(QStringLiteral("Create transport"));
    createTransports();
    watchSignalingSockets();

    if (!appSettings.usersDirectory.contains(QLatin1String("%s")) && !appSettings.usersDirectory.contains(u'{')) {
        m_host->UsersDirectoryGet(false);
    }
    m_host->StartIdleTimer();
    sipAccountId = -1;
    sipLocalAccountId = -1;
    AccountAddLocal();
    if (appSettings.headsetSupport) {
        m_host->HidOpenDevice();
    }
}

// Media uses the first STUN server of the list that answers; the first one until that is known.
void SipEngine::chooseStunServer(const QStringList& servers)
{
    const quint64 generation = ++m_stackGeneration;
    if (servers.size() < 2) {
        return;
    }
    QPointer<SipEngine> self(this);
    QThreadPool::globalInstance()->start([self, generation, servers] {
        const int index = FirstAnsweringStunServer(servers, StunProbeMs);
        if (index <= 0) {
            return; // the first, or none: nothing better to use
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, server = servers.at(index)] {
                // Only for the stack that asked: a restart asks anew.
                if (self && self->m_stack && self->m_stackGeneration == generation) {
                    self->m_stack->setStunServer(server);
                }
            },
            Qt::QueuedConnection);
    });
}

void SipEngine::createTransports()
{
    transportUdp = transportUdpLocal = transportTcp = transportTls = -1;
    const bool localNeeded = appSettings.enableLocalAccount || appSettings.accountId == 0;
    const int sourcePort = appSettings.sourcePort;
    int id = -1;
    // The stack has one UDP transport: the fixed source port, or 5060 when the local account needs
    // the standard port, serves both the account and calls by IP address.
    if (sourcePort != 0) {
        if (m_stack->createTransport(TransportType::Udp, sourcePort, id) == Status::Success
            || m_stack->createTransport(TransportType::Udp, 0, id) == Status::Success) {
            transportUdp = id;
        }
        if (localNeeded) {
            transportUdpLocal = transportUdp;
        }
    } else {
        if (localNeeded && m_stack->createTransport(TransportType::Udp, 5060, id) == Status::Success) {
            transportUdpLocal = id;
            transportUdp = id;
        } else if (m_stack->createTransport(TransportType::Udp, 0, id) == Status::Success) {
            transportUdp = id;
            if (transportUdpLocal == -1) {
                transportUdpLocal = transportUdp;
            }
        }
    }
    const int tcpPort = localNeeded ? 5060 : 0;
    if (m_stack->createTransport(TransportType::Tcp, tcpPort, id) == Status::Success
        || (tcpPort != 0 && m_stack->createTransport(TransportType::Tcp, 0, id) == Status::Success)) {
        transportTcp = id;
    }
    const int tlsPort = localNeeded ? 5061 : 0;
    if (m_stack->createTransport(TransportType::Tls, tlsPort, id) == Status::Success
        || (tlsPort != 0 && m_stack->createTransport(TransportType::Tls, 0, id) == Status::Success)) {
        transportTls = id;
    }
}

void SipEngine::watchSignalingSockets()
{
    m_signaling.clear();
    if (!m_stack) {
        return;
    }
    for (const int fd : m_stack->signalingSockets()) {
        auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QSocketNotifier* raw = notifier.get();
        connect(raw, &QSocketNotifier::activated, this, [this, raw] {
            // The stack reads the request on its turn; the notifier waits meanwhile.
            raw->setEnabled(false);
            if (m_stack) {
                m_stack->iterate();
            }
            raw->setEnabled(true);
        });
        m_signaling.push_back(std::move(notifier));
    }
}

void SipEngine::installStackHooks()
{
    StackHooks hooks;
    hooks.errorText = [](int code) { return stackErrorText(code); };
    hooks.verifySipUrl = [this](const QByteArray& url) {
        if (!m_stack) {
            return int(Status::NotInitialized);
        }
        return int(m_stack->verifySipUrl(QString::fromUtf8(url)));
    };
    hooks.setInputVolume = [](int) {
        return false; // the stack keeps no device volume of its own: levels go through the gain
    };
    hooks.setTransmitLevel = [this](float level) {
        if (m_stack) {
            m_stack->setTransmitLevel(level);
        }
    };
    setStackHooks(std::move(hooks));
}

void SipEngine::StopSip()
{
    m_host->StopSipTimers();
    if (sipReady) {
        if (appSettings.headsetSupport) {
            m_host->HidCloseDevice(true);
        }
        PresenceUnsubscribeAll();
        m_host->StopLocalTones();
        m_dtmf->ReleaseToneGenerator(-1);
        tonePlayer.StopTone();
        tonePlayer.setDevice(nullptr);
        m_toneDevice->forget();
        m_calls->stackStopping();
        if (appSettings.accountId != 0) {
            AccountDelete();
        }
        sipReady = false;
        sipStackState = StateClosing;
        m_iterate.stop();
        m_wake.stop();
        m_signaling.clear();
        m_durationTimers.clear();
        m_dtmf->stackStopped();
        KillAutoAnswerTimer();
        KillForwardTimer();
        if (m_stack) {
            m_stack->destroy();
            m_stack.reset();
        }
        setStackHooks(StackHooks());
        sipStackState = StateNull;
        sipAccountId = -1;
        sipLocalAccountId = -1;
    }
    transportUdp = transportUdpLocal = transportTcp = transportTls = -1;
}

// ---- codecs and devices

void SipEngine::SetAudioCodecs()
{
    log(QStringLiteral("Set audio codecs"));
    if (!m_stack || appSettings.audioCodecs.isEmpty()) {
        return;
    }
    QStringList stackIds;
    for (const CodecEntry& codec : m_stack->audioCodecs()) {
        stackIds.append(codec.id);
    }
    for (const QString& id : stackIds) {
        (void)m_stack->setAudioCodecPriority(id, 0);
    }
    SyncCodecNames(codecNames, stackIds);
    for (const auto& [id, priority] : AudioCodecPriorities(appSettings.audioCodecs, stackIds)) {
        if (appSettings.opusStereo && id == QLatin1String("opus/48000/2")) {
            (void)m_stack->setOpusStereo(id);
        }
        (void)m_stack->setAudioCodecPriority(id, priority);
    }
}

void SipEngine::SetVideoCodecs()
{
    log(QStringLiteral("Set video codecs"));
    if (!m_stack) {
        return;
    }
    if (!appSettings.videoCodec.isEmpty()) {
        (void)m_stack->setVideoCodecPriority(appSettings.videoCodec, 255);
    }
    for (const VideoCodecSetting& codec :
         VideoCodecSettings(appSettings.videoH264, appSettings.videoH263, appSettings.videoVP8, appSettings.videoVP9)) {
        if (!codec.enabled) {
            (void)m_stack->setVideoCodecPriority(codec.id, 0);
        } else if (appSettings.videoBitrate != 0) {
            (void)m_stack->setVideoCodecBitrate(codec.id, appSettings.videoBitrate * 1000);
        }
    }
}

void SipEngine::SetSoundDevices()
{
    audioInputDeviceId = -1;
    audioOutputDeviceId = -2;
    audioRingDeviceId = -2;
    if (!m_stack) {
        return;
    }
    const QList<SoundDevice> devices = m_stack->soundDevices();
    for (int id = 0; id < devices.size() && id < 64; ++id) {
        const SoundDevice& dev = devices.at(id);
        if (dev.input && dev.name == appSettings.audioInputDevice) {
            audioInputDeviceId = id;
        }
        if (dev.output) {
            if (dev.name == appSettings.audioOutputDevice) {
                audioOutputDeviceId = id;
            }
            if (dev.name == appSettings.audioRingDevice) {
                audioRingDeviceId = id;
            }
        }
    }
}

void SipEngine::SelectPlaybackDevice(int playbackDeviceId, bool force)
{
    if (!sipReady || !m_stack) {
        return;
    }
    int capture = 0;
    int playback = 0;
    if (!force && audioInputDeviceId != -1 && m_stack->currentSoundDevices(capture, playback)
        && capture == audioInputDeviceId && playback == playbackDeviceId) {
        return;
    }
    if (m_stack->setSoundDevices(audioInputDeviceId, playbackDeviceId, false) != Status::Success) {
        (void)m_stack->setSoundDevices(audioInputDeviceId, playbackDeviceId, true);
    }
}

int SipEngine::VideoDeviceIndexByName(const QString& name) const
{
    if (!m_stack) {
        return -1;
    }
    const QString wanted = name.isEmpty() ? appSettings.videoCaptureDevice : name;
    const QStringList devices = m_stack->videoCaptureDevices();
    for (int i = 0; i < devices.size() && i < 16; ++i) {
        if (devices.at(i) == wanted) {
            return i;
        }
    }
    return -1;
}

// ---- accounts

void SipEngine::AccountRegister()
{
    if (!sipReady || sipAccountId != -1) {
        return;
    }
    if (appSettings.accountId == 0) {
        if (m_provisioning == nullptr || m_provisioning->extension.isEmpty()) {
            return;
        }
        const ProvisioningData& p = *m_provisioning;
        appSettings.accountId = 1;
        Account& a = appSettings.account;
        a.username = p.extension;
        a.password = p.password;
        a.server = p.server;
        a.domain = p.server;
        a.displayName = p.displayName;
        a.label = p.displayName;
        a.publish = true;
        appSettings.ProvisioningUrl = p.url;
        appSettings.singleMode = false;
        a.dialPlan = p.dialRule;
        if (!p.addressBookUrl.isEmpty()) {
            appSettings.usersDirectory = p.addressBookUrl;
        }
        const QString code = appSettings.queuesCode + p.extension;
        if (!m_host->HasContactNumber(code)) {
            m_host->AddPresenceContact(QStringLiteral("Code"), code);
        }
    }
    if (appSettings.account.username.isEmpty()) {
        m_host->OnAccountDialog();
        return;
    }
    AccountAdd();
}

void SipEngine::AccountAdd()
{
    const Account& account = appSettings.account;
    QString title = QStringLiteral("Velmarodin");
    const QString name = !account.label.isEmpty()         ? account.label
                         : !account.displayName.isEmpty() ? account.displayName
                                                          : account.username;
    if (!name.isEmpty()) {
        title += QStringLiteral(" - ") + name;
    }
    m_host->SetStatusPaneText(account.username);
    m_host->SetWindowTitle(title);

    AccountConfig config = BuildAccountConfig(account, false, VideoDeviceIndexByName(QString()));
    KnockPorts();
    config.id = AccountAddress(account);
    const QString server = GetAccountServer();
    if (!server.isEmpty()) {
        QString reg = QStringLiteral("sip:") + server;
        AddTransportParam(reg, &account);
        config.regUri = reg;
    } else {
        config.registerOnAdd = false;
    }
    resolveTrustedHosts();
    Status status = StackStatus::Unknown;
    int id = -1;
    if (m_stack) {
        status = m_stack->addAccount(config, true, id);
    }
    if (status == Status::Success) {
        sipAccountId = id;
        if (config.regUri.isEmpty() && !presenceSubscribed) {
            presenceSubscribed = true;
            m_host->SubscribeAllPresence();
        }
    } else {
        qCWarning(lcEngine) << "account could not be added, status" << int(status);
        ShowStatusError(int(status));
        m_host->ShowStatus(QString(), IconNeutral, false);
    }
    PublishStatus(true, !config.regUri.isEmpty() && status == Status::Success);
}

QString SipEngine::localHost() const
{
    if (!m_bindAddress.isEmpty()) {
        return m_bindAddress;
    }
    return ChooseLocalHost(QString(), DefaultRouteIpv4Address(), LocalIpv4Addresses());
}

void SipEngine::AccountAddLocal()
{
    if (!appSettings.enableLocalAccount && appSettings.accountId != 0) {
        return;
    }
    if (!m_stack) {
        return;
    }
    const Account& local = appSettings.localAccount;
    AccountConfig config = BuildAccountConfig(local, true, VideoDeviceIndexByName(QString()));
    QString host = local.domain;
    if (host.isEmpty()) {
        host = localHost();
        const int firstTransport = transportUdp != -1 ? transportUdp : (transportTcp != -1 ? transportTcp : -1);
        const int port = m_stack->transportPort(firstTransport);
        if (port > 0 && port != 5060) {
            host += u':' + QString::number(port);
        }
    }
    // The stack refuses an address without a user part: a local account without user name calls
    // as "local".
    const QString user = local.username.isEmpty() ? QStringLiteral("local") : local.username;
    config.id = QuotedDisplayName(local.displayName) + QStringLiteral("<sip:%1@%2>").arg(user, host);
    config.priority = -1;
    config.registerOnAdd = false;
    int id = -1;
    if (m_stack->addAccount(config, true, id) == Status::Success) {
        sipLocalAccountId = id;
    }
}

void SipEngine::AccountDelete()
{
    PresenceUnsubscribeAll();
    if (m_stack && m_stack->accountValid(sipAccountId)) {
        (void)m_stack->deleteAccount(sipAccountId);
    }
    sipAccountId = -1;
    m_trusted = std::make_shared<TrustedHostList>();
}

void SipEngine::resolveTrustedHosts()
{
    auto list = std::make_shared<TrustedHostList>();
    m_trusted = list;
    QStringList names;
    for (const QString& host : IdentityServerHosts(appSettings.account)) {
        if (IsIpAddress(host) || host.contains(u':')) {
            QMutexLocker lock(&list->lock);
            list->addresses.append(host);
        } else {
            names.append(host);
        }
    }
    if (names.isEmpty()) {
        return;
    }
    const QStringList nameServers = ConfiguredNameServers(appSettings);
    QThreadPool::globalInstance()->start([list, names, nameServers] {
        // A domain's requests come from the hosts its SRV records name as well as from itself.
        QStringList hosts;
        for (const QString& name : names) {
            hosts.append(name);
            for (const QString& server : LookupSipServers(name, nameServers)) {
                if (!hosts.contains(server, Qt::CaseInsensitive)) {
                    hosts.append(server);
                }
            }
        }
        for (const QString& name : hosts) {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_DGRAM;
            addrinfo* result = nullptr;
            if (getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &result) != 0) {
                continue;
            }
            QStringList found;
            for (const addrinfo* it = result; it != nullptr; it = it->ai_next) {
                char text[INET6_ADDRSTRLEN] = {};
                const void* addr =
                    it->ai_family == AF_INET
                        ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(it->ai_addr)->sin_addr)
                        : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(it->ai_addr)->sin6_addr);
                if (inet_ntop(it->ai_family, addr, text, sizeof text) != nullptr) {
                    found.append(QString::fromLatin1(text));
                }
            }
            freeaddrinfo(result);
            QMutexLocker lock(&list->lock);
            list->addresses.append(found);
        }
    });
}

bool SipEngine::TrustedIdentitySource(const QString& sourceHost) const
{
    const std::shared_ptr<TrustedHostList> list = m_trusted;
    QMutexLocker lock(&list->lock);
    return IsTrustedIdentitySource(sourceHost, list->addresses);
}

// ---- presence and the status line

void SipEngine::PublishStatus(bool online, bool skipRefresh)
{
    if (!sipReady || !m_stack) {
        return;
    }
    const bool dnd = appSettings.denyIncoming == QLatin1String("button") && appSettings.DND;
    const PublishDecision decision = DecidePublish(presenceState, online, dnd);
    if (decision.publish) {
        const BuddyActivity activity = decision.state == 1   ? BuddyActivity::Away
                                       : decision.state == 2 ? BuddyActivity::Busy
                                                             : BuddyActivity::None;
        (void)m_stack->setOnlineStatus(activity, decision.note);
        presenceState = decision.state;
    }
    if (!skipRefresh) {
        m_host->ShowStatus(QString(), IconNeutral, false);
    }
}

int SipEngine::findBuddy(const QString& key) const
{
    if (!m_stack) {
        return -1;
    }
    int examined = 0;
    for (int id : m_stack->buddies()) {
        if (++examined > SipStack::MaxBuddies) {
            break;
        }
        StackBuddyInfo info;
        if (m_stack->buddyInfo(id, info) == Status::Success && info.key == key) {
            return id;
        }
    }
    return -1;
}

void SipEngine::PresenceSubscribe(const QString& number)
{
    if (!presenceSubscribed || !sipReady || !m_stack) {
        return;
    }
    const QString key = NumberToSipUri(number, nullptr, true);
    const int existing = findBuddy(key);
    if (existing >= 0) {
        OnBuddyState(existing);
        return;
    }
    Status status = Status::Success;
    if (key.toUtf8().size() > 900) {
        status = Status::UriTooLong;
    } else {
        status = m_stack->verifySipUrl(key);
    }
    if (status == Status::Success) {
        int accountId = -1;
        QString stackUri;
        if (!PickAccountForUri(key, accountId, &stackUri)) {
            return;
        }
        int buddyId = -1;
        status = m_stack->addBuddy(stackUri, key, true, buddyId);
    }
    if (status != Status::Success) {
        m_host->ShowBalloon(
            QStringLiteral("%1\r\n%2").arg(translated("Presence Subscription"), number), StatusText(int(status)), 1);
    }
}

void SipEngine::PresenceUnsubscribe(const QString& number)
{
    if (!presenceSubscribed || !sipReady || !m_stack) {
        return;
    }
    const QString key = NumberToSipUri(number, nullptr, true);
    const int id = findBuddy(key);
    if (id < 0 || m_host->IsPresenceKeyInUse(key)) {
        return;
    }
    (void)m_stack->deleteBuddy(id);
}

void SipEngine::PresenceUnsubscribeAll()
{
    if (!presenceSubscribed) {
        return;
    }
    if (sipReady && m_stack) {
        for (int id : m_stack->buddies()) {
            (void)m_stack->deleteBuddy(id);
        }
    }
    m_host->ResetPresence();
    presenceSubscribed = false;
}

StatusOutcome SipEngine::StatusDecision(const QString& text,
                                        int icon,
                                        bool registrationResult,
                                        bool windowOnScreen,
                                        bool missedCallsPending,
                                        int currentTrayIcon) const
{
    StatusInputs in;
    in.text = text;
    in.icon = icon;
    in.registrationResult = registrationResult;
    in.stackRunning = sipReady && m_stack;
    in.callsCount = m_host->CallsCount();
    in.accountValid = in.stackRunning && m_stack->accountValid(sipAccountId);
    if (in.accountValid) {
        in.account = m_stack->accountInfo(sipAccountId);
    }
    in.enableLocalAccount = appSettings.enableLocalAccount;
    in.accountId = appSettings.accountId;
    in.presenceState = presenceState;
    in.accountTransport = appSettings.account.transport;
    in.tlsTransport = transportTls != -1;
    in.forwarding = appSettings.forwarding;
    in.FWD = appSettings.FWD;
    in.singleMode = appSettings.singleMode;
    in.AC = appSettings.AC;
    in.autoAnswer = appSettings.autoAnswer;
    in.AA = appSettings.AA;
    in.windowOnScreen = windowOnScreen;
    in.missedCallsPending = missedCallsPending;
    in.currentTrayIcon = currentTrayIcon;
    return DecideStatus(in);
}

// ---- message handlers (window thread, after the stack callback returned)

int SipEngine::OnRegStarted()
{
    if (m_host->CallsCount() == 0) {
        m_host->ShowStatus(QStringLiteral("%1...").arg(translated("Connecting")), IconNeutral, false);
    }
    return 1;
}

int SipEngine::OnRegState(int code, const QString& text)
{
    if (code == 200) {
        if (!presenceSubscribed) {
            presenceSubscribed = true;
            m_host->SubscribeAllPresence();
        }
        if (appSettings.usersDirectory.contains(QLatin1String("%s")) || appSettings.usersDirectory.contains(u'{')) {
            m_host->UsersDirectoryGet(false);
        }
    }
    m_host->ShowStatus(text, IconNeutral, true);
    return 0;
}

int SipEngine::OnMWIInfo(bool waiting)
{
    return waiting ? 1 : 0;
}

int SipEngine::OnBuddyState(int buddyId)
{
    if (!presenceSubscribed || !sipReady || !m_stack || !m_stack->buddyValid(buddyId)) {
        return 0;
    }
    StackBuddyInfo info;
    if (m_stack->buddyInfo(buddyId, info) != Status::Success) {
        return 0;
    }
    const QString marker =
        appSettings.queuesCode.isEmpty() ? QString() : appSettings.queuesCode + appSettings.account.username;
    const BuddyPresence presence = DecideBuddyPresence(info, marker);
    if (presence.queue == BuddyPresence::QueueLoggedIn) {
        queueLoggedIn = true;
        m_host->SetQueueLoggedIn(true);
    } else if (presence.queue == BuddyPresence::QueueLoggedOut) {
        queueLoggedIn = false;
        m_host->SetQueueLoggedIn(false);
    }
    m_host->PresenceReceived(info.key, presence.image, presence.ringing, presence.text);
    return 0;
}

Status SipEngine::SendMessage(const QString& to, const QString& body)
{
    if (!sipReady || !m_stack) {
        return Status::NotInitialized;
    }
    int accountId = -1;
    QString stackUri;
    if (!PickAccountForUri(to, accountId, &stackUri)) {
        return Status::AuthAccountNotFound;
    }
    return m_stack->sendMessage(accountId, stackUri, body);
}

// ---- stack events (inside iterate): copy and post

void SipEngine::onRegStarted(int accountId, bool renew)
{
    Q_UNUSED(accountId);
    if (renew) {
        PostMainMessage(UM_REG_STARTED, 1, 0);
    }
}

void SipEngine::onRegState(int accountId, int code, const QString& registrarError)
{
    Q_UNUSED(accountId);
    auto message = std::make_unique<MainMessage>(UM_REG_STATE, code, 0);
    if (code >= 400 && !registrarError.isNull()) {
        message->text = registrarError;
        message->hasText = true;
    }
    PostMainMessage(std::move(message));
}

void SipEngine::onBuddyState(int buddyId)
{
    PostMainMessage(UM_BUDDY_STATE, buddyId, 0);
}

void SipEngine::onPager(const IncomingMessage& in)
{
    // The stack hands over the whole Content-Type; a charset parameter does not make it another type.
    const QString mediaType = in.mimeType.section(u';', 0, 0).trimmed();
    if (mediaType.compare(QLatin1String("text/plain"), Qt::CaseInsensitive) != 0 || appSettings.disableMessaging) {
        return;
    }
    // An identity asserted by any host that reaches us directly proves nothing.
    const QString identity =
        TrustedIdentitySource(in.sourceHost) ? ReadAssertedIdentity(in.assertedIdentity, QString()) : QString();
    auto message = std::make_unique<MainMessage>(UM_PAGER);
    message->text = MessagePeerAddress(in.from, identity);
    message->text2 = in.body.trimmed();
    message->hasText = true;
    PostMainMessage(std::move(message));
}

void SipEngine::onPagerStatus(
    const QString& to, int code, const QString& reason, const QString& assertedIdentity, const QString& sourceHost)
{
    if (code == 200) {
        return;
    }
    const QString identity =
        TrustedIdentitySource(sourceHost) ? ReadAssertedIdentity(assertedIdentity, QString()) : QString();
    auto message = std::make_unique<MainMessage>(UM_PAGER_STATUS, code, 0);
    message->text = MessagePeerAddress(to, identity);
    message->text2 = reason.trimmed();
    message->hasText = true;
    PostMainMessage(std::move(message));
}

void SipEngine::onMwiInfo(int accountId, const QString& contentType, const QByteArray& body)
{
    Q_UNUSED(accountId);
    if (!IsMessageSummary(contentType, body)) {
        return;
    }
    PostMainMessage(UM_MWI_INFO, MessagesWaiting(body) ? 1 : 0, 0);
}

// ---- calls

std::shared_ptr<CallUserData> SipEngine::CallRecord(int callId)
{
    if (!m_stack || !m_stack->callValid(callId)) {
        return nullptr;
    }
    auto record = std::static_pointer_cast<CallUserData>(m_stack->callUserData(callId));
    if (!record || (record->callId != -1 && record->callId != callId)) {
        record = std::make_shared<CallUserData>(callId);
        m_stack->setCallUserData(callId, record);
    }
    return record;
}

void SipEngine::CancelDurationTimer(CallUserData& record)
{
    QMutexLocker lock(&record);
    if (record.durationTimer != -1) {
        m_durationTimers.erase(record.durationTimer);
        record.durationTimer = -1;
    }
}

void SipEngine::onCallState(int callId, CallState state)
{
    if (MainMessageReceiver() == nullptr) {
        return;
    }
    CallInfo info;
    if (m_stack->callInfo(callId, info) != Status::Success) {
        return;
    }
    // A call that ends with 481 ends like any other: its record, timers and recording go too.
    if (state == CallState::Null) {
        return;
    }
    auto record = std::static_pointer_cast<CallUserData>(m_stack->callUserData(callId));
    if (record && (record->callId == -1 || record->callId == callId)) {
        QMutexLocker lock(record.get());
        if (record->handled) {
            // Refused by the incoming-call policy: nothing reaches the window.
            if (state == CallState::Disconnected) {
                m_stack->setCallUserData(callId, nullptr);
            }
            return;
        }
    } else {
        record = std::make_shared<CallUserData>(callId);
        m_stack->setCallUserData(callId, record);
    }
    {
        QMutexLocker lock(record.get());
        switch (state) {
        case CallState::Calling:
        case CallState::Connecting:
            if (holdOtherCalls) {
                holdOtherCalls(callId);
            }
            break;
        case CallState::Confirmed:
            if (appSettings.autoRecording && startRecording) {
                startRecording(callId);
            }
            if (appSettings.autoHangUpTime >= 1 && record->durationTimer == -1) {
                record->durationTimer = callId;
                auto timer = std::make_unique<QTimer>();
                timer->setSingleShot(true);
                connect(timer.get(), &QTimer::timeout, this, [this, callId] { onCallDurationTimer(callId); });
                // In milliseconds a large limit would overflow and end calls at once: cap it at
                // the longest a timer can wait (about 24 days).
                constexpr int LongestSeconds = std::numeric_limits<int>::max() / 1000;
                timer->start(qMin(appSettings.autoHangUpTime, LongestSeconds) * 1000);
                m_durationTimers[callId] = std::move(timer);
            }
            break;
        case CallState::Disconnected: {
            releaseEndedCall(callId, record);
            m_stack->setCallUserData(callId, nullptr);
            TappedMessage last;
            if (m_stack->lastCallMessage(callId, last) && last.size > 40 && last.size < 1000
                && last.hasHeader(QStringLiteral("X-Asterisk-HangupCause"))) {
                record->hangupCause = last.header(QStringLiteral("X-Asterisk-HangupCause"));
            }
            break;
        }
        default:
            break;
        }
    }
    auto message = std::make_unique<MainMessage>(UM_CALL_STATE, callId, 0);
    message->data = std::make_shared<CallStateMessage>(CallStateMessage{info, record});
    PostMainMessage(std::move(message));
}

void SipEngine::onCallDurationTimer(int callId)
{
    // Not destroyed here: this runs inside the timer's own signal.
    if (auto it = m_durationTimers.find(callId); it != m_durationTimers.end()) {
        it->second.release()->deleteLater();
        m_durationTimers.erase(it);
    }
    const std::shared_ptr<CallUserData> record =
        m_stack ? std::static_pointer_cast<CallUserData>(m_stack->callUserData(callId)) : nullptr;
    if (!record || record->durationTimer == -1) {
        log(QStringLiteral("Invalid call ID in timer callback"), 1);
        return;
    }
    log(QStringLiteral("Duration (%1 seconds) has been exceeded for call %2, disconnecting the call")
            .arg(appSettings.autoHangUpTime)
            .arg(callId));
    {
        QMutexLocker lock(record.get());
        record->durationTimer = -1;
    }
    // The stack puts no Warning into a BYE: the text goes into its Reason header.
    (void)m_stack->hangupCall(callId, 200, QStringLiteral("Call duration exceeded"));
}

void SipEngine::releaseEndedCall(int callId, const std::shared_ptr<CallUserData>& record)
{
    m_calls->LeaveConference(callId, record, false);
    m_calls->StopRecording(record, false);
    m_dtmf->ReleaseToneGenerator(callId);
    CancelDurationTimer(*record);
    if (autoAnswerCallId == callId) {
        KillAutoAnswerTimer();
    }
    if (forwardCallId == callId) {
        KillForwardTimer();
    }
    if (tonePlayer.pendingAnswerCallId == callId) {
        tonePlayer.pendingAnswerCallId = -1;
    }
}

QString SipEngine::trustedIdentity(const TappedMessage& request) const
{
    // Only the account's own servers may assert who the caller is.
    if (!TrustedIdentitySource(request.sourceHost)) {
        return QString();
    }
    return ReadAssertedIdentity(request.header(QStringLiteral("P-Asserted-Identity")),
                                request.header(QStringLiteral("Remote-Party-Id")));
}

void SipEngine::onIncomingCall(int callId)
{
    CallInfo info;
    if (m_stack->callInfo(callId, info) != Status::Success) {
        return;
    }
    const std::shared_ptr<CallUserData> record = CallRecord(callId);
    if (!record) {
        return;
    }
    QMutexLocker lock(record.get());
    TappedMessage invite;
    const bool haveInvite = m_stack->callRequest(callId, QStringLiteral("INVITE"), invite);
    IncomingCall call;
    call.callId = callId;
    call.sipCallId = info.callId;
    call.localUri = info.localInfo;
    if (haveInvite) {
        if (invite.hasHeader(QStringLiteral("Diversion"))) {
            record->diversion = DiversionFromHeader(invite.header(QStringLiteral("Diversion")));
        }
        record->assertedIdentity = trustedIdentity(invite);
        if (invite.hasHeader(QStringLiteral("User-Agent"))) {
            record->remoteUserAgent = ShortenUserAgent(invite.header(QStringLiteral("User-Agent")));
        }
        if (invite.hasHeader(QStringLiteral("X-AUTOANSWER"))) {
            call.xAutoAnswer = invite.header(QStringLiteral("X-AUTOANSWER"));
        }
        if (invite.hasHeader(QStringLiteral("Call-Info"))) {
            call.callInfo = invite.header(QStringLiteral("Call-Info"));
        }
    }
    ParsedSipAddress caller;
    ResolveRemotePartyPj(info, record.get(), caller);
    call.callerUser = caller.user;
    call.callerHost = caller.domain;
    if (!appSettings.cmdIncomingCall.isEmpty()) {
        // Started, never waited for: the stack goes on at once.
        RunCommandLine(appSettings.cmdIncomingCall, caller.user, true);
    }
    for (int other = 0; other < SipStack::MaxCalls; ++other) {
        CallInfo listedInfo;
        // An ended call waits a moment for the stack to release it: it is gone already, or a
        // caller who calls straight back would be refused as a duplicate of their own last call.
        if (m_stack->callInfo(other, listedInfo) != Status::Success
            || (other != callId && listedInfo.state == CallState::Disconnected)) {
            continue;
        }
        ListedCall listed;
        listed.callId = other;
        const auto listedRecord =
            other == callId ? record : std::static_pointer_cast<CallUserData>(m_stack->callUserData(other));
        ParsedSipAddress party;
        ResolveRemotePartyPj(listedInfo, listedRecord.get(), party);
        listed.user = party.user;
        listed.host = party.domain;
        listed.disconnected = listedInfo.state == CallState::Disconnected;
        if (listedRecord) {
            QMutexLocker listedLock(listedRecord.get());
            listed.localHangup = listedRecord->localHangup;
        }
        call.calls.append(listed);
    }
    IncomingCallWindowState window;
    window.mainWindowAlive = MainMessageReceiver() != nullptr;
    window.lastHandledCallId = lastHandledCallId;
    window.autoAnswerPending = autoAnswerCallId != -1;
    window.forwardPending = forwardCallId != -1;
    const IncomingCallDecision decision = DecideIncomingCall(appSettings, call, window);
    if (decision.verdict == IncomingCallVerdict::Refuse) {
        // Marked first: the refusal reports the call's end from inside the answer.
        record->handled = true;
        if (decision.code == 487) {
            (void)m_stack->answerCall(callId, 487);
        } else {
            (void)m_calls->RejectBusy(callId, decision.reason);
        }
        return;
    }
    if (!decision.post) {
        return; // no main window: nothing is armed, the call is left unanswered
    }
    record->forwardNow = decision.forwardNow;
    record->autoAnswerNow = decision.autoAnswerNow;
    if (decision.forwardTimerMs > 0) {
        forwardCallId = callId;
        m_forwardTimer.start(decision.forwardTimerMs);
    }
    if (decision.autoAnswerTimerMs > 0) {
        autoAnswerCallId = callId;
        m_autoAnswerTimer.start(decision.autoAnswerTimerMs);
    }
    PostCallMessage(UM_INCOMING_CALL, info, record);
}

void SipEngine::onCallMediaState(int callId)
{
    CallInfo info;
    if (m_stack->callInfo(callId, info) != Status::Success || info.state == CallState::Null) {
        return;
    }
    const std::shared_ptr<CallUserData> record = CallRecord(callId);
    if (!record) {
        return;
    }
    {
        QMutexLocker lock(record.get());
        if (record->handled) {
            return;
        }
    }
    if (info.mediaStatus == MediaStatus::Active || info.mediaStatus == MediaStatus::RemoteHold) {
        m_calls->JoinConferenceMedia(callId);
        QMutexLocker lock(record.get());
        record->holdStart = -1;
    } else {
        m_calls->LeaveConference(callId, record, true);
        m_dtmf->ReleaseToneGenerator(callId);
        QMutexLocker lock(record.get());
        record->holdStart = RoundedSeconds(info.connectDurationMs);
    }
    PostCallMessage(UM_CALL_MEDIA_STATE, info, record);
}

void SipEngine::onCallTransferStatus(int callId, int code, const QString& text, bool final, bool& keepWatching)
{
    CallInfo info;
    if (m_stack->callInfo(callId, info) != Status::Success || info.state == CallState::Null) {
        return;
    }
    const std::shared_ptr<CallUserData> record = CallRecord(callId);
    if (TransferSucceeded(code)) {
        keepWatching = false;
    }
    info.lastStatus = code;
    PostCallMessage(UM_CALL_TRANSFER, info, record, TransferProgressText(text, final));
}

void SipEngine::onCallTransferRequest(int callId, const QString& target, int& code)
{
    bool keepWatching = true;
    onCallTransferStatus(
        callId, 0, TransferShownNumber(target, appSettings.accountId, appSettings.account.domain), false, keepWatching);
    TransferRequest request;
    request.target = target;
    CallInfo info;
    request.callConfirmed = m_stack->callInfo(callId, info) == Status::Success && info.state == CallState::Confirmed;
    for (int other = 0; other < SipStack::MaxCalls; ++other) {
        CallInfo party;
        if (m_stack->callInfo(other, party) != Status::Success) {
            continue;
        }
        ParsedSipAddress address;
        const auto partyRecord = std::static_pointer_cast<CallUserData>(m_stack->callUserData(other));
        ResolveRemotePartyPj(party, partyRecord.get(), address);
        request.parties.append(address.user + u'@' + address.domain);
    }
    code = TransferRequestCode(code, request);
}

void SipEngine::onCallReplaced(int oldCallId, int newCallId)
{
    CallInfo replacing;
    if (m_stack->callInfo(newCallId, replacing) != Status::Success) {
        return;
    }
    // Reported in the replaced call's tab as a transfer to the new party.
    bool keepWatching = true;
    onCallTransferStatus(oldCallId,
                         0,
                         TransferShownNumber(replacing.remoteInfo, appSettings.accountId, appSettings.account.domain),
                         false,
                         keepWatching);
}

void SipEngine::onDtmfDigit(int callId, char digit)
{
    Q_UNUSED(callId);
    m_dtmf->StartToneDigits(-1, QByteArray(1, digit));
}

void SipEngine::onCallRequest(int callId, const TappedMessage& request)
{
    const auto record = std::static_pointer_cast<CallUserData>(m_stack->callUserData(callId));
    if (request.method == QLatin1String("INVITE") || request.method == QLatin1String("UPDATE")) {
        const QString value = request.hasHeader(QStringLiteral("P-Asserted-Identity"))
                                  ? request.header(QStringLiteral("P-Asserted-Identity"))
                                  : request.header(QStringLiteral("Remote-Party-Id"));
        if (record && !value.isEmpty() && TrustedIdentitySource(request.sourceHost)) {
            QMutexLocker lock(record.get());
            record->assertedIdentity = IdentityFromHeader(value);
        }
        return;
    }
    if (request.method == QLatin1String("INFO")) {
        // The stack answers every INFO itself (200); a usable digit is played as if sent by RFC 2833.
        const QByteArray type = request.header(QStringLiteral("Content-Type")).section(u';', 0, 0).trimmed().toUtf8();
        const DtmfInfoAnswer answer = ReadDtmfInfo(type, request.body);
        if (answer.status == 200 && answer.digit != 0) {
            onDtmfDigit(callId, answer.digit);
        }
        return;
    }
    if (request.method == QLatin1String("CANCEL") && request.hasHeader(QStringLiteral("Reason"))) {
        const std::optional<QString> text = ReasonHeaderText(request.header(QStringLiteral("Reason")));
        if (text && record) {
            QMutexLocker lock(record.get());
            record->cancelReason = *text;
        }
    }
}

void SipEngine::onPlayerEnded(int playerId)
{
    const int tone = m_toneDevice->playerForStackPlayer(playerId);
    if (tone != -1) {
        tonePlayer.playerEnded(tone);
    }
}
