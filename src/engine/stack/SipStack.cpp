// The stack's lifetime (create, start, iterate, destroy), its log and its transports.

#include "engine/stack/SipStack.h"

#include <QDir>
#include <QFile>
#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/stack/ChannelGuard.h"
#include "engine/stack/MediaPorts.h"
#include "engine/stack/StackImpl.h"

Q_LOGGING_CATEGORY(lcStack, "velmarodin.stack", QtWarningMsg)

namespace {

// Seconds that never pass in practice (a year).
constexpr int NeverTimeOut = 365 * 24 * 3600;

// The log holds whole SIP messages (digests, numbers, texts): the user's alone, also when an older
// run left the file readable by others. A device or pipe the user put there is left as it is.
FILE* openPrivateLog(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || (S_ISREG(info.st_mode) && (info.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
}

} // namespace

QString addressText(const LinphoneAddress* address)
{
    if (address == nullptr) {
        return QString();
    }
    char* text = linphone_address_as_string(address);
    const QString result = fromUtf8(text);
    bctbx_free(text);
    return result;
}

StackRef<LinphoneAddress> newAddress(const QString& text)
{
    return adopt(linphone_factory_create_address(linphone_factory_get(), utf8(text).constData()));
}

SipStack::Impl::LogSink SipStack::Impl::logSink;

// The handler goes in once for the process and stays: the stack's threads may log at any moment,
// and taking it out of the library's list while one of them walks that list is a race of its own.
// It writes only while a stack is attached to the sink. It also keeps the library's console log
// silent, so it goes in before the first core exists.
void SipStack::Impl::installLogHandler()
{
    static LinphoneLoggingServiceCbs* const handler = [] { // held for the life of the process
        LinphoneLoggingServiceCbs* cbs = linphone_factory_create_logging_service_cbs(linphone_factory_get());
        linphone_logging_service_cbs_set_log_message_written(cbs, &Impl::onLog);
        linphone_logging_service_add_callbacks(linphone_logging_service_get(), cbs);
        return cbs;
    }();
    Q_UNUSED(handler);
}

bool SipStack::Impl::attachLog(FILE* file)
{
    std::lock_guard<std::mutex> lock(logSink.lock);
    if (logSink.owner != nullptr) {
        return false;
    }
    logSink.owner = this;
    logSink.file = file;
    logSink.thread = std::this_thread::get_id();
    return true;
}

FILE* SipStack::Impl::detachLog()
{
    std::lock_guard<std::mutex> lock(logSink.lock);
    if (logSink.owner != this) {
        return nullptr;
    }
    logSink.owner = nullptr;
    return std::exchange(logSink.file, nullptr);
}

SipStack::SipStack()
    : m_impl(std::make_unique<Impl>())
{
}

SipStack::~SipStack()
{
    destroy();
}

Status SipStack::create(const StackConfig& config, StackEvents* events) noexcept
{
    Impl& d = *m_impl;
    if (d.core != nullptr) {
        return StackStatus::Unknown;
    }
    FILE* logFile = config.logFile.isEmpty() ? nullptr : openPrivateLog(config.logFile);
    if (!d.attachLog(logFile)) {
        if (logFile != nullptr) {
            std::fclose(logFile);
        }
        return StackStatus::Unknown; // one stack per process
    }
    d.config = config;
    d.events = events;
    d.pace.clear();
    d.pace.setKeepAlivePeriod(qMax(1, config.keepAliveSeconds) * 1000);
    Impl::installLogHandler();
    linphone_logging_service_set_log_level_mask(linphone_logging_service_get(),
                                                (logFile != nullptr ? LinphoneLogLevelDebug : 0) | LinphoneLogLevelTrace
                                                    | LinphoneLogLevelMessage | LinphoneLogLevelWarning
                                                    | LinphoneLogLevelError | LinphoneLogLevelFatal);
    LinphoneFactory* factory = linphone_factory_get();

    // Its recordings and tone files live there: a stack without its folder does not start.
    if (!QDir().mkpath(config.dataDir)) {
        destroy();
        return StackStatus::Unknown;
    }
    d.recordDir = QDir(config.dataDir).filePath(QStringLiteral("recordings"));
    // The stack appends its file names to these folders as they are.
    QString folder = config.dataDir;
    if (!folder.endsWith(u'/')) {
        folder += u'/';
    }
    const QByteArray dataDir = QFile::encodeName(folder);
    linphone_factory_set_data_dir(factory, dataDir.constData());
    linphone_factory_set_config_dir(factory, dataDir.constData());
    linphone_factory_set_download_dir(factory, dataDir.constData());
    usePluginsOf(config.dataDir);

    const auto cfg = adopt(linphone_factory_create_config_with_factory(factory, nullptr, nullptr));
    if (cfg == nullptr) {
        destroy();
        return StackStatus::Unknown;
    }
    const QByteArray bind = utf8(config.bindAddress);
    if (!bind.isEmpty()) {
        linphone_config_set_string(cfg.get(), "sip", "bind_address", bind.constData());
        linphone_config_set_string(cfg.get(), "rtp", "bind_address", bind.constData());
    }
    linphone_config_set_int(cfg.get(), "sip", "guess_hostname", 0);
    // The stack's own incoming-call time-out would decline a call ringing for longer than its
    // value (0: at once) with 486 or 603: the ring time-out is ours (endUnansweredCalls).
    linphone_config_set_int(cfg.get(), "sip", "inc_timeout", NeverTimeOut);
    // Repeated callers are the incoming-call policy's to refuse, with its own reason.
    linphone_config_set_int(cfg.get(), "sip", "reject_duplicated_calls", 0);
    linphone_config_set_int(cfg.get(), "sip", "use_rport", config.rport ? 1 : 0);
    // Transports are opened one by one after the start.
    linphone_config_set_int(cfg.get(), "sip", "sip_port", 0);
    linphone_config_set_int(cfg.get(), "sip", "sip_tcp_port", 0);
    linphone_config_set_int(cfg.get(), "sip", "sip_tls_port", 0);
    linphone_config_set_int(cfg.get(), "sip", "keepalive_period", qMax(1, config.keepAliveSeconds) * 1000);
    linphone_config_set_int(cfg.get(), "sip", "register_only_when_network_is_up", 0);
    // Address changes are the program's to handle (IPv4 only, debounced): the stack's own watch
    // would re-register at every IPv6 privacy-address rotation as well.
    linphone_config_set_int(cfg.get(), "sip", "auto_net_state_mon", 0);
    // An account without a registrar subscribes at once: there is no registration to wait for.
    linphone_config_set_int(cfg.get(), "sip", "subscribe_presence_only_when_registered", 0);
    linphone_config_set_int(cfg.get(), "net", "enable_nat_helper", config.natHelper ? 1 : 0);
    linphone_config_set_int(cfg.get(), "sound", "echocancellation", config.ecTailMs > 0 ? 1 : 0);
    if (config.ecTailMs > 0) {
        linphone_config_set_int(cfg.get(), "sound", "ec_tail_len", config.ecTailMs);
    }
    // The program plays its own ring tone, ring-back and call sounds (the tone player).
    linphone_config_set_int(cfg.get(), "sound", "tone_indications", 0);
    linphone_config_set_int(cfg.get(), "video", "enabled", config.video ? 1 : 0);
    linphone_config_set_int(cfg.get(), "video", "capture", config.video ? 1 : 0);
    linphone_config_set_int(cfg.get(), "video", "display", config.video ? 1 : 0);
    linphone_config_set_int(cfg.get(), "misc", "store_friends", 0);
    linphone_config_set_int(cfg.get(), "misc", "max_calls", MaxCalls);
    // No databases: the stack's message store (it needs one to take a message) and its ZRTP secrets
    // live in memory only. The program keeps its own call history: the stack keeps no call log, on
    // disk or in memory, that would grow with every call (a refused or failed one too).
    linphone_config_set_string(cfg.get(), "storage", "uri", ":memory:");
    linphone_config_set_string(cfg.get(), "storage", "zrtp_secrets_db_uri", "null");
    linphone_config_set_string(cfg.get(), "storage", "call_logs_db_uri", "null");
    linphone_config_set_int(cfg.get(), "misc", "history_max_size", 0);

    d.core = adopt(linphone_factory_create_core_with_config_3(factory, cfg.get(), nullptr));
    if (d.core == nullptr) {
        destroy();
        return StackStatus::Unknown;
    }
    LinphoneCore* core = d.core.get();
    linphone_core_set_user_data(core, &d);
    const auto guardLog = [this](const QString& line) {
        qCWarning(lcStack) << line;
        log(QStringLiteral("SipGuard"), line);
    };
    d.udpGuard.setLog(guardLog);
    ChannelGuard::setLog(guardLog);
    // No delivery or read notifications go back to senders: they would tell anyone that we are online.
    linphone_im_notif_policy_clear(linphone_core_get_im_notif_policy(core));
    d.coreCbs = adopt(linphone_factory_create_core_cbs(factory));
    LinphoneCoreCbs* cbs = d.coreCbs.get();
    linphone_core_cbs_set_registration_state_changed(cbs, &Impl::onRegistration);
    linphone_core_cbs_set_notify_presence_received(cbs, &Impl::onPresence);
    linphone_core_cbs_set_message_received(cbs, &Impl::onMessage);
    linphone_core_cbs_set_notify_received(cbs, &Impl::onNotify);
    linphone_core_cbs_set_call_state_changed(cbs, &Impl::onCallStateChanged);
    linphone_core_cbs_set_dtmf_received(cbs, &Impl::onDtmfReceived);
    linphone_core_cbs_set_transfer_state_changed(cbs, &Impl::onTransferStateChanged);
    linphone_core_add_callbacks(core, cbs);
    d.playerCbs = adopt(linphone_factory_create_player_cbs(factory));
    linphone_player_cbs_set_user_data(d.playerCbs.get(), &d);
    linphone_player_cbs_set_eof_reached(d.playerCbs.get(), &Impl::onPlayerEof);
    linphone_core_set_use_rfc2833_for_dtmf(core, TRUE);
    linphone_core_set_use_info_for_dtmf(core, FALSE);
    d.messageCbs = adopt(linphone_factory_create_chat_message_cbs(factory));
    linphone_chat_message_cbs_set_user_data(d.messageCbs.get(), &d);
    linphone_chat_message_cbs_set_msg_state_changed(d.messageCbs.get(), &Impl::onMessageState);

    linphone_core_enable_auto_iterate(core, FALSE);
    linphone_core_set_guess_hostname(core, FALSE);
    linphone_core_set_inc_timeout(core, NeverTimeOut);
    linphone_core_enable_auto_send_ringing(core, FALSE);
    linphone_core_enable_native_ringing(core, TRUE);
    if (config.video) {
        // Video a peer offers is taken and shown; whether we offer it is each call's choice.
        const auto policy = adopt(linphone_factory_create_video_activation_policy(factory));
        linphone_video_activation_policy_set_automatically_accept(policy.get(), TRUE);
        linphone_video_activation_policy_set_automatically_initiate(policy.get(), FALSE);
        linphone_core_set_video_activation_policy(core, policy.get());
    }
    linphone_core_set_ring(core, nullptr);
    linphone_core_set_ringback(core, nullptr);
    // Holding the other calls is the engine's own work.
    linphone_core_set_media_resource_mode(core, LinphoneSharedMediaResources);
    const QByteArray agent = utf8(config.userAgent);
    linphone_core_set_user_agent(core, agent.constData(), nullptr);
    // SRV lookups only with name servers of the user's own, as "DNS SRV" asks.
    linphone_core_enable_dns_srv(core, config.nameServers.isEmpty() ? FALSE : TRUE);
    // Silence is sent as comfort noise (RFC 3389) only with VAD on.
    linphone_core_enable_generic_comfort_noise(core, config.vad ? TRUE : FALSE);
    if (!config.nameServers.isEmpty()) {
        std::vector<QByteArray> servers;
        for (const QString& s : config.nameServers) {
            servers.push_back(utf8(s));
        }
        bctbx_list_t* list = nullptr;
        for (const QByteArray& s : servers) {
            list = bctbx_list_append(list, const_cast<char*>(s.constData()));
        }
        const StackList<> names(list);
        linphone_core_set_dns_servers_app(core, names.get());
    }
    if (config.useFiles) {
        linphone_core_set_use_files(core, TRUE);
        const QByteArray play = QFile::encodeName(config.playFile);
        const QByteArray record = QFile::encodeName(config.recordFile);
        linphone_core_set_play_file(core, play.isEmpty() ? nullptr : play.constData());
        linphone_core_set_record_file(core, record.isEmpty() ? nullptr : record.constData());
    }
    return Status::Success;
}

Status SipStack::start() noexcept
{
    Impl& d = *m_impl;
    if (d.core == nullptr) {
        return Status::NotInitialized;
    }
    if (linphone_core_start(d.core.get()) != 0) {
        return StackStatus::Unknown;
    }
    const QStringList& stun = d.config.stunServers;
    d.stunServer = stun.isEmpty() ? QString() : stun.first();
    if (!stun.isEmpty()) {
        const auto policy = adopt(linphone_core_create_nat_policy(d.core.get()));
        linphone_nat_policy_set_stun_server(policy.get(), utf8(d.stunServer).constData());
        linphone_nat_policy_enable_stun(policy.get(), TRUE);
        linphone_core_set_nat_policy(d.core.get(), policy.get());
    }
    d.started = true;
    return Status::Success;
}

void SipStack::setStunServer(const QString& server) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    Impl& d = *m_impl;
    if (!running() || server.isEmpty() || server == d.stunServer) {
        return;
    }
    d.stunServer = server;
    const QByteArray name = utf8(server);
    auto replace = [&name](LinphoneNatPolicy* policy) {
        if (policy != nullptr && linphone_nat_policy_stun_enabled(policy)) {
            linphone_nat_policy_set_stun_server(policy, name.constData());
            linphone_nat_policy_resolve_stun_server(policy);
        }
    };
    replace(linphone_core_get_nat_policy(d.core.get()));
    for (const auto& slot : d.accounts) {
        if (slot.config != nullptr) {
            replace(linphone_proxy_config_get_nat_policy(slot.config.get()));
        }
    }
}

QString SipStack::stunServer() const noexcept
{
    // As the stack has it, not as we asked.
    const LinphoneNatPolicy* policy = running() ? linphone_core_get_nat_policy(m_impl->core.get()) : nullptr;
    return policy != nullptr && linphone_nat_policy_stun_enabled(policy)
               ? fromUtf8(linphone_nat_policy_get_stun_server(policy))
               : QString();
}

void SipStack::destroy() noexcept
{
    Impl& d = *m_impl;
    if (d.core != nullptr) {
        // What we hold goes before the core: subscriptions, buddies, messages, players, recorders, calls.
        for (auto& slot : d.accounts) {
            d.endMwi(slot);
        }
        for (auto& buddy : d.buddies) {
            d.releaseBuddy(buddy);
        }
        d.sending.clear();
        for (int i = 0; i < Impl::MaxPlayers; ++i) {
            d.releasePlayer(i);
        }
        for (int i = 0; i < Impl::MaxRecorders; ++i) {
            d.finishRecorder(i);
        }
        d.conferenceQueue.clear();
        d.endSoon.clear();
        d.acceptSoon.clear();
        for (int i = 0; i < MaxCalls; ++i) {
            d.releaseCallSlot(i);
        }
        d.pendingRequests.clear();
        // Stopping ends calls and unregisters; callbacks arriving meanwhile find no receiver.
        d.events = nullptr;
        d.finishUnregistrations();
        linphone_core_stop(d.core.get());
        d.accounts = {};
        d.core.reset();
    }
    d.coreCbs.reset();
    d.messageCbs.reset();
    d.playerCbs.reset();
    {
        std::lock_guard<std::mutex> lock(d.endedLock);
        d.ended.clear();
    }
    // The handler stops writing for this stack before its file closes: a media thread may be
    // logging right now.
    if (FILE* logFile = d.detachLog()) {
        std::fclose(logFile);
    }
    d.events = nullptr;
    d.started = false;
    d.republish = false;
    d.republishDue = false;
    d.transportPorts = {0, 0, 0};
    d.transportOpen = {false, false, false};
    d.audioPriorities.clear();
    d.tap.clear();
    d.udpGuard.clear();
    ChannelGuard::setLog({});
    d.pace.clear();
    d.connectedTo.clear();
    ++d.socketsVersion;
}

bool SipStack::running() const noexcept
{
    return m_impl->core != nullptr && m_impl->started;
}

void SipStack::setWakeUp(std::function<void()> wakeUp) noexcept
{
    m_impl->wakeUp = std::move(wakeUp);
}

void SipStack::iterate() noexcept
{
    Impl& d = *m_impl;
    if (d.core == nullptr) {
        return;
    }
    d.iterating = true;
    d.chooseMediaPorts();
    if (d.udpGuard.screen()) {
        linphone_core_iterate(d.core.get());
    }
    ChannelGuard::flushLog();
    d.iterating = false;
    d.flushRequests();
    d.pumpConference();
    if (d.republishDue) {
        d.republishDue = false;
        d.applyOwnPresence();
    }
    d.settlePendingCalls(*this);
    d.endUnansweredCalls(*this);
    d.handleEndedPlayers();
    d.pruneUnregistered();
    d.pace.turnEnded(Impl::nowMs());
}

bool SipStack::Impl::busy() const
{
    const auto any = [](const auto& list, const auto& used) { return std::any_of(list.begin(), list.end(), used); };
    return any(calls, [](const CallSlot& slot) { return slot.call != nullptr; })
           || any(players, [](const PlayerSlot& slot) { return slot.player != nullptr; })
           || any(recorders, [](const RecorderSlot& slot) { return slot.active; }) || !conferenceQueue.isEmpty()
           || !endSoon.empty() || !acceptSoon.empty() || !pendingRequests.isEmpty() || !unregistering.empty()
           || republishDue || linphone_core_video_preview_enabled(core.get());
}

int SipStack::nextTurnMs() const noexcept
{
    const Impl& d = *m_impl;
    if (d.core == nullptr) {
        return StackPace::IdleMaxMs;
    }
    return d.busy() ? StackPace::BusyMs : d.pace.nextTurnMs(Impl::nowMs());
}

void SipStack::log(const QString& sender, const QString& text, int level) noexcept
{
    try {
        const QByteArray from = sender.toUtf8();
        const QByteArray line = text.toUtf8();
        std::lock_guard<std::mutex> lock(Impl::logSink.lock);
        if (Impl::logSink.owner == m_impl.get() && Impl::logSink.file != nullptr) {
            std::fprintf(Impl::logSink.file, "%s %d %s\r\n", from.constData(), level, line.constData());
            std::fflush(Impl::logSink.file);
        }
    } catch (...) {
    }
}

Status SipStack::createTransport(TransportType type, int port, int& id) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    Impl& d = *m_impl;
    if (!running()) {
        return Status::NotInitialized;
    }
    ++d.socketsVersion;
    LinphoneCore* core = d.core.get();
    const int index = int(type);
    if (type == TransportType::Udp && UdpGuard::portInUse(d.config.bindAddress, port)) {
        qCWarning(lcStack) << "UDP port" << port << "is held by another program";
        return StackStatus::AddressInUse;
    }
    // Every change re-applies all transports and redraws the random ports of the earlier ones too.
    const auto refreshPorts = [this, &d, core] {
        const auto now = adopt(linphone_core_get_transports_used(core));
        const std::array<int, 3> ports = {linphone_transports_get_udp_port(now.get()),
                                          linphone_transports_get_tcp_port(now.get()),
                                          linphone_transports_get_tls_port(now.get())};
        for (size_t i = 0; i < ports.size(); ++i) {
            d.transportPorts[i] = d.transportOpen[i] ? qMax(0, ports[i]) : 0;
        }
        // The guard reads datagrams only: the UDP transport's sockets.
        const auto find = [&d] {
            const QList<int> sockets = d.sockets(false);
            return std::vector<int>(sockets.begin(), sockets.end());
        };
        d.udpGuard.setSockets(find(), d.transportPorts[0], find);
    };
    const auto setPort = [type](LinphoneTransports* transports, int value) {
        switch (type) {
        case TransportType::Udp:
            linphone_transports_set_udp_port(transports, value);
            break;
        case TransportType::Tcp:
            linphone_transports_set_tcp_port(transports, value);
            break;
        case TransportType::Tls:
            linphone_transports_set_tls_port(transports, value);
            break;
        }
    };
    const auto wanted = adopt(linphone_core_get_transports(core));
    const bool outgoingOnly = port == OutgoingOnly && type != TransportType::Udp;
    setPort(wanted.get(), outgoingOnly ? LC_SIP_TRANSPORT_DONTBIND : port == 0 ? LC_SIP_TRANSPORT_RANDOM : port);
    const bool set = linphone_core_set_transports(core, wanted.get()) == 0;
    int actual = 0;
    {
        const auto used = adopt(linphone_core_get_transports_used(core));
        switch (type) {
        case TransportType::Udp:
            actual = linphone_transports_get_udp_port(used.get());
            break;
        case TransportType::Tcp:
            actual = linphone_transports_get_tcp_port(used.get());
            break;
        case TransportType::Tls:
            actual = linphone_transports_get_tls_port(used.get());
            break;
        }
    }
    if (!set || (actual <= 0 && !outgoingOnly)) {
        // Close the half-opened transport again, so it does not linger on another port.
        const auto back = adopt(linphone_core_get_transports(core));
        setPort(back.get(), 0);
        linphone_core_set_transports(core, back.get());
        refreshPorts();
        qCWarning(lcStack) << "transport" << index << "on port" << port << "could not be opened";
        return StackStatus::Unknown;
    }
    d.transportOpen[size_t(index)] = true;
    refreshPorts();
    id = index;
    return Status::Success;
}

void SipStack::Impl::noteSockets(const char* message)
{
    // Lines of the SIP layer that come with a socket opened or closed, by how they begin (a
    // received message is logged too, and its text is the peer's).
    const auto startsWith = [message](const char* prefix) {
        return std::strncmp(message, prefix, std::strlen(prefix)) == 0;
    };
    static const char connecting[] = "Trying to connect to [";
    const bool closed =
        (startsWith("Channel [") || startsWith("Listening point [")) && std::strstr(message, "] destroyed");
    if (!closed && !startsWith("Creating listening point") && !startsWith("New connection arriving")
        && !startsWith("udp_listening_point:") && !startsWith(connecting)) {
        return;
    }
    ++socketsVersion;
    // "Trying to connect to [TCP://127.0.0.2:5060]": UDP goes out through the transport's socket.
    if (!startsWith(connecting)) {
        return;
    }
    const QString target = QString::fromUtf8(message + sizeof(connecting) - 1).section(u']', 0, -2);
    const QString scheme = target.section(QLatin1String("://"), 0, 0);
    if (scheme.compare(QLatin1String("tcp"), Qt::CaseInsensitive) != 0
        && scheme.compare(QLatin1String("tls"), Qt::CaseInsensitive) != 0) {
        return;
    }
    const QString hostPort = target.section(QLatin1String("://"), 1);
    const int colon = int(hostPort.lastIndexOf(u':'));
    QString host = hostPort.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
    }
    Peer peer;
    peer.port = hostPort.mid(colon + 1).toInt();
    in6_addr binary{};
    const QByteArray hostText = host.toLatin1();
    if (inet_pton(AF_INET, hostText.constData(), &binary) == 1) {
        peer.family = AF_INET;
        peer.address = QByteArray(reinterpret_cast<const char*>(&binary), sizeof(in_addr));
    } else if (inet_pton(AF_INET6, hostText.constData(), &binary) == 1) {
        peer.family = AF_INET6;
        peer.address = QByteArray(reinterpret_cast<const char*>(&binary), sizeof(in6_addr));
    } else {
        return;
    }
    if (colon <= 0 || peer.port <= 0 || connectedTo.contains(peer)) {
        return;
    }
    constexpr int MaxPeers = 16;
    if (connectedTo.size() >= MaxPeers) {
        connectedTo.removeFirst();
    }
    connectedTo.append(peer);
}

QList<int> SipStack::signalingSockets() const noexcept
{
    return running() ? m_impl->sockets(true) : QList<int>();
}

QList<int> SipStack::Impl::sockets(bool withStreams) const
{
    const Impl& d = *this;
    QList<int> sockets;
    const auto portOf = [&d](int transport) {
        return d.transportOpen[size_t(transport)] ? d.transportPorts[size_t(transport)] : 0;
    };
    const int udpPort = portOf(0);
    const int tcpPort = portOf(1);
    const int tlsPort = portOf(2);
    // The stack keeps its sockets to itself: find them among the process's descriptors.
    const auto split = [](const sockaddr_storage& address, Impl::Peer& peer) {
        if (address.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
            peer = {AF_INET,
                    QByteArray(reinterpret_cast<const char*>(&v4->sin_addr), sizeof v4->sin_addr),
                    ntohs(v4->sin_port)};
            return true;
        }
        if (address.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
            peer = {AF_INET6,
                    QByteArray(reinterpret_cast<const char*>(&v6->sin6_addr), sizeof v6->sin6_addr),
                    ntohs(v6->sin6_port)};
            return true;
        }
        return false;
    };
    try {
        const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
        for (const QString& name : fds) {
            bool ok = false;
            const int fd = name.toInt(&ok);
            if (!ok || fd < 0) {
                continue;
            }
            int type = 0;
            socklen_t typeLength = sizeof type;
            sockaddr_storage address{};
            socklen_t addressLength = sizeof address;
            Impl::Peer local;
            if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0
                || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0
                || !split(address, local)) {
                continue;
            }
            bool ours = false;
            if (type == SOCK_DGRAM) {
                ours = udpPort > 0 && local.port == udpPort;
            } else if (type == SOCK_STREAM && withStreams) {
                // Listeners and the connections they accepted share the transport's port; the
                // connections the stack opened go to a peer it named.
                ours = (tcpPort > 0 && local.port == tcpPort) || (tlsPort > 0 && local.port == tlsPort);
                sockaddr_storage remote{};
                socklen_t remoteLength = sizeof remote;
                Impl::Peer peer;
                if (!ours && ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) == 0
                    && split(remote, peer)) {
                    ours = d.connectedTo.contains(peer);
                }
            }
            if (ours) {
                sockets.append(fd);
            }
        }
    } catch (...) {
    }
    return sockets;
}

void SipStack::Impl::chooseMediaPorts()
{
    LinphoneCore* lc = core.get();
    // Where the stack binds media now: the default account may have moved it.
    const QString address =
        fromUtf8(linphone_config_get_string(linphone_core_get_config(lc), "rtp", "bind_address", ""));
    const auto free = [&address](int port) { return MediaPorts::udpPortFree(address, port); };
    // Audio from the first RTP port; video after it in the same range, or from its own first port
    // when no range is set.
    const bool ranged = config.rtpPortMin > 0;
    const int first = ranged ? config.rtpPortMin : MediaPorts::DefaultAudioPort;
    const int last =
        ranged && config.rtpPortMax > config.rtpPortMin ? config.rtpPortMax : first + MediaPorts::OpenRangeSpan;
    const int audio = MediaPorts::firstFreePair(first, last, free);
    int video = videoPort;
    if (config.video) {
        video = ranged ? MediaPorts::firstFreePair(first, last, free, audio)
                       : MediaPorts::firstFreePair(MediaPorts::DefaultVideoPort,
                                                   MediaPorts::DefaultVideoPort + MediaPorts::OpenRangeSpan,
                                                   free);
    }
    // A port chosen before and bound now went to a call: ours keep it to themselves (another
    // program's sockets are not touched).
    QList<int> taken;
    for (const auto& [before, now] : {std::pair{audioPort, audio}, std::pair{videoPort, video}}) {
        if (before > 0 && before != now && !free(before)) {
            taken << before << before + 1;
        }
    }
    if (!taken.isEmpty()) {
        MediaPorts::holdExclusively(address, taken);
    }
    if (audio != audioPort) {
        if (audio < 0) {
            qCWarning(lcStack, "no free RTP port pair from %d to %d: the system picks one", first, last);
        }
        // -1: a port the system picks.
        linphone_core_set_audio_port(lc, audio);
        audioPort = audio;
    }
    if (video != videoPort) {
        linphone_core_set_video_port(lc, video);
        videoPort = video;
    }
}

quint64 SipStack::signalingSocketsVersion() const noexcept
{
    return m_impl->socketsVersion;
}

QString SipStack::transportAddress(int id) const noexcept
{
    if (id < 0 || id > 2 || !m_impl->transportOpen[size_t(id)]) {
        return QString();
    }
    return m_impl->config.bindAddress.isEmpty() ? QStringLiteral("127.0.0.1") : m_impl->config.bindAddress;
}

int SipStack::transportPort(int id) const noexcept
{
    if (id < 0 || id > 2 || !m_impl->transportOpen[size_t(id)]) {
        return 0;
    }
    return m_impl->transportPorts[size_t(id)];
}
