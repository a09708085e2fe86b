// Accounts: adding and removing them, what is known of their registration, and their
// message-waiting subscriptions.

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "engine/stack/StackImpl.h"

namespace {

// Session timers as offered when they are on: interval and the least interval we accept.
constexpr int SessionExpiresSeconds = 1800;
constexpr int SessionMinSeconds = 90;

// Whether a numeric address belongs to this host (a socket can be bound to it).
bool hostOwnsAddress(const QString& address)
{
    const QByteArray text = address.toLatin1();
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof *v6;
    } else {
        return false;
    }
    const int fd = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0;
    ::close(fd);
    return bound;
}

bool unregistrationOver(LinphoneProxyConfig* cfg)
{
    const LinphoneRegistrationState state = linphone_proxy_config_get_state(cfg);
    return state != LinphoneRegistrationProgress && state != LinphoneRegistrationOk;
}

} // namespace

int SipStack::Impl::accountIndex(const LinphoneProxyConfig* cfg) const
{
    for (int i = 0; i < MaxAccounts; ++i) {
        if (accounts[size_t(i)].config.get() == cfg && cfg != nullptr) {
            return i;
        }
    }
    return -1;
}

int SipStack::Impl::accountForLocalAddress(const LinphoneAddress* local) const
{
    if (local == nullptr) {
        return -1;
    }
    for (int i = 0; i < MaxAccounts; ++i) {
        const LinphoneProxyConfig* cfg = accounts[size_t(i)].config.get();
        if (cfg == nullptr) {
            continue;
        }
        const LinphoneAddress* id = linphone_proxy_config_get_identity_address(cfg);
        if (id != nullptr && linphone_address_weak_equal(id, local)) {
            return i;
        }
    }
    return -1;
}

AccountInfo SipStack::Impl::info(int index) const
{
    AccountInfo result;
    if (index < 0 || index >= MaxAccounts || accounts[size_t(index)].config == nullptr) {
        return result;
    }
    const auto& slot = accounts[size_t(index)];
    result.valid = true;
    result.registers = slot.registers;
    result.expires = linphone_proxy_config_get_expires(slot.config.get());
    switch (linphone_proxy_config_get_state(slot.config.get())) {
    case LinphoneRegistrationOk:
        result.statusCode = 200;
        result.statusText = QStringLiteral("OK");
        break;
    case LinphoneRegistrationFailed: {
        const LinphoneErrorInfo* error = linphone_proxy_config_get_error_info(slot.config.get());
        int code = error != nullptr ? linphone_error_info_get_protocol_code(error) : 0;
        QString text = error != nullptr ? fromUtf8(linphone_error_info_get_phrase(error)) : QString();
        const LinphoneReason reason =
            error != nullptr ? linphone_error_info_get_reason(error) : LinphoneReasonNoResponse;
        // The stack reports a failed connection as a 503 of its own: nothing reached the server.
        if (code == 0 || reason == LinphoneReasonIOError) {
            // No answer at all: a transport failure or a time-out.
            if (reason == LinphoneReasonNoResponse) {
                code = 408;
                text = QStringLiteral("Request Timeout");
            } else {
                code = 502;
                text = QStringLiteral("Bad Gateway");
            }
        }
        result.statusCode = code;
        result.statusText = text.isEmpty() ? QStringLiteral("Default status message") : text;
        break;
    }
    case LinphoneRegistrationCleared:
        result.statusCode = 0;
        result.statusText = QStringLiteral("Default status message");
        break;
    default:
        if (slot.registers) {
            result.statusCode = 100;
            result.statusText = QStringLiteral("In Progress");
        }
        break;
    }
    return result;
}

void SipStack::Impl::subscribeMwi(AccountSlot& slot)
{
    const LinphoneAddress* id = linphone_proxy_config_get_identity_address(slot.config.get());
    if (id == nullptr) {
        return;
    }
    slot.mwiEvent = adopt(linphone_core_create_subscribe_2(core.get(), id, slot.config.get(), "message-summary", 3600));
    if (slot.mwiEvent != nullptr) {
        linphone_event_send_subscribe(slot.mwiEvent.get(), nullptr);
    }
}

void SipStack::Impl::endMwi(AccountSlot& slot)
{
    if (slot.mwiEvent != nullptr) {
        linphone_event_terminate(slot.mwiEvent.get());
        slot.mwiEvent.reset();
    }
}

void SipStack::Impl::pruneUnregistered()
{
    std::erase_if(unregistering,
                  [](const StackRef<LinphoneProxyConfig>& cfg) { return unregistrationOver(cfg.get()); });
}

// Lets the unregistrations of removed accounts finish before the stack goes: at most a second.
void SipStack::Impl::finishUnregistrations()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (!unregistering.empty() && std::chrono::steady_clock::now() < deadline) {
        if (udpGuard.screen()) {
            linphone_core_iterate(core.get());
        }
        pruneUnregistered();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    unregistering.clear();
}

// The address our SDP announces; empty: the stack's own choice. The stack announces the
// address its media sockets are bound to and has no way to announce another, so an address
// of this host is bound to; any other address cannot be announced and leaves the choice
// to the stack.
void SipStack::Impl::applyMediaAddress(const QString& address)
{
    LinphoneConfig* cfg = linphone_core_get_config(core.get());
    QByteArray bind = utf8(config.bindAddress);
    if (!address.isEmpty()) {
        if (hostOwnsAddress(address)) {
            bind = utf8(address);
        } else {
            qCWarning(lcStack) << "media address" << address << "is not an address of this host; not announced";
        }
    }
    if (bind.isEmpty()) {
        linphone_config_clean_entry(cfg, "rtp", "bind_address");
    } else {
        linphone_config_set_string(cfg, "rtp", "bind_address", bind.constData());
    }
}

// -1 leaves the stack's default camera.
void SipStack::Impl::applyVideoCaptureDevice(int index)
{
    if (index < 0 || !config.video) {
        return;
    }
    const StackList<> list(linphone_core_get_video_devices_list(core.get())); // the names belong to the stack
    int i = 0;
    for (bctbx_list_t* it = list.get(); it != nullptr; it = it->next, ++i) {
        if (i == index) {
            linphone_core_set_video_device(core.get(), static_cast<const char*>(it->data));
            break;
        }
    }
}

int SipStack::Impl::accountOfCall(LinphoneCall* call) const
{
    const LinphoneCallParams* params = call != nullptr ? linphone_call_get_params(call) : nullptr;
    int index = params != nullptr ? accountIndex(linphone_call_params_get_proxy_config(params)) : -1;
    if (index < 0 && call != nullptr && linphone_call_get_dir(call) == LinphoneCallIncoming) {
        // The stack names no account for a call it received: the one it was addressed to.
        index = accountForLocalAddress(linphone_call_get_to_address(call));
    }
    return index >= 0 ? index : accountIndex(linphone_core_get_default_proxy_config(core.get()));
}

void SipStack::Impl::applyAccountMedia(int index, LinphoneCallParams* params)
{
    if (index < 0 || index >= MaxAccounts || accounts[size_t(index)].config == nullptr) {
        return;
    }
    const AccountSlot& slot = accounts[size_t(index)];
    linphone_call_params_set_media_encryption(params, slot.encryption);
    linphone_call_params_enable_mandatory_media_encryption(params, slot.encryptionMandatory ? TRUE : FALSE);
    setRtcpMux(slot.rtcpMux);
    if ((linphone_core_get_session_expires_enabled(core.get()) != FALSE) != slot.sessionTimers) {
        linphone_core_enable_session_expires(core.get(), slot.sessionTimers ? TRUE : FALSE);
    }
}

bool SipStack::Impl::refuseUnencrypted(int index, LinphoneCall* call)
{
    if (index < 0 || index >= MaxAccounts || !accounts[size_t(index)].encryptionMandatory) {
        return false;
    }
    const LinphoneCallParams* offer = linphone_call_get_remote_params(call);
    if (offer != nullptr && linphone_call_params_get_media_encryption(offer) != LinphoneMediaEncryptionNone) {
        return false;
    }
    linphone_call_decline(call, LinphoneReasonNotAcceptable);
    return true;
}

// The stack reads it as it makes an offer or an answer.
void SipStack::Impl::setRtcpMux(bool on)
{
    LinphoneConfig* cfg = linphone_core_get_config(core.get());
    if ((linphone_config_get_int(cfg, "rtp", "rtcp_mux", 0) != 0) != on) {
        linphone_config_set_int(cfg, "rtp", "rtcp_mux", on ? 1 : 0);
    }
}

void SipStack::Impl::restoreStackMedia()
{
    LinphoneCore* c = core.get();
    const int index = accountIndex(linphone_core_get_default_proxy_config(c));
    const AccountSlot* slot = index >= 0 ? &accounts[size_t(index)] : nullptr;
    // What the stack does before an answer (an offer it cannot take is refused at once) follows
    // the default account. Each setter is called only for a change: setting the encryption while
    // a call starts spoils that call's media.
    const LinphoneMediaEncryption encryption = slot != nullptr ? slot->encryption : LinphoneMediaEncryptionNone;
    if (linphone_core_get_media_encryption(c) != encryption) {
        linphone_core_set_media_encryption(c, encryption);
    }
    const bool mandatory = slot != nullptr && slot->encryptionMandatory;
    if ((linphone_core_is_media_encryption_mandatory(c) != FALSE) != mandatory) {
        linphone_core_set_media_encryption_mandatory(c, mandatory ? TRUE : FALSE);
    }
    setRtcpMux(slot != nullptr && slot->rtcpMux);
    // On, the stack offers session timers and uses them when the peer does too.
    const bool timers = slot == nullptr || slot->sessionTimers;
    if ((linphone_core_get_session_expires_enabled(c) != FALSE) != timers) {
        linphone_core_enable_session_expires(c, timers ? TRUE : FALSE);
    }
    if (linphone_core_get_session_expires_value(c) != SessionExpiresSeconds) {
        linphone_core_set_session_expires_value(c, SessionExpiresSeconds);
    }
    if (linphone_core_get_session_expires_min_value(c) != SessionMinSeconds) {
        linphone_core_set_session_expires_min_value(c, SessionMinSeconds);
    }
}

Status SipStack::addAccount(const AccountConfig& config, bool isDefault, int& accountId) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    Impl& d = *m_impl;
    if (!running()) {
        return Status::NotInitialized;
    }
    int index = -1;
    for (int i = 0; i < MaxAccounts; ++i) {
        if (d.accounts[size_t(i)].config == nullptr) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        return StackStatus::TooMany;
    }
    LinphoneCore* core = d.core.get();
    LinphoneFactory* factory = linphone_factory_get();
    const auto identity = newAddress(config.id);
    if (identity == nullptr) {
        return Status::InvalidUri;
    }
    auto cfg = adopt(linphone_core_create_proxy_config(core));
    linphone_proxy_config_set_identity_address(cfg.get(), identity.get());
    // The stack wants a server address even for an account that never registers: the domain's.
    QString server = config.regUri;
    if (server.isEmpty()) {
        server = QStringLiteral("sip:") + fromUtf8(linphone_address_get_domain(identity.get()));
        if (linphone_address_get_port(identity.get()) > 0) {
            server += u':' + QString::number(linphone_address_get_port(identity.get()));
        }
    }
    // The stack sends REGISTER to its server address and names the account's domain in it, never
    // the registrar, nor does it give it the account's routes. With proxies, REGISTER goes to the
    // first one and carries the proxies and the registrar as its route, so it reaches the registrar
    // whatever the domain.
    if (!config.regUri.isEmpty() && !config.proxies.isEmpty()) {
        QStringList route;
        for (int i = 0; i < config.proxies.size() && i < 8; ++i) {
            route << QStringLiteral("<%1;lr>").arg(config.proxies.at(i));
        }
        route << QStringLiteral("<%1;lr>").arg(config.regUri);
        linphone_proxy_config_set_custom_header(cfg.get(), "Route", utf8(route.join(QStringLiteral(", "))).constData());
        server = config.proxies.first();
    }
    if (linphone_proxy_config_set_server_addr(cfg.get(), utf8(server).constData()) != 0) {
        return Status::InvalidUri;
    }
    // The routes are texts; the buffers live until the stack has copied them.
    std::vector<QByteArray> routeTexts;
    for (int i = 0; i < config.proxies.size() && i < 8; ++i) {
        routeTexts.push_back(utf8(config.proxies.at(i)));
    }
    bctbx_list_t* routes = nullptr;
    for (const QByteArray& route : routeTexts) {
        routes = bctbx_list_append(routes, const_cast<char*>(route.constData()));
    }
    const StackList<> routeList(routes);
    if (linphone_proxy_config_set_routes(cfg.get(), routeList.get()) != 0) {
        return Status::InvalidUri;
    }
    const bool registers = !config.regUri.isEmpty() && config.registerOnAdd;
    linphone_proxy_config_enable_register(cfg.get(), registers ? TRUE : FALSE);
    linphone_proxy_config_set_expires(cfg.get(), config.regTimeout);
    linphone_proxy_config_enable_publish(cfg.get(), config.publish ? TRUE : FALSE);
    linphone_proxy_config_set_publish_expires(cfg.get(), config.regTimeout);
    linphone_proxy_config_set_dial_escape_plus(cfg.get(), FALSE);
    if (config.customIce || !config.sipStun) {
        const auto policy = adopt(linphone_core_create_nat_policy(core));
        linphone_nat_policy_enable_ice(policy.get(), config.ice ? TRUE : FALSE);
        if (config.mediaStun && !d.stunServer.isEmpty()) {
            linphone_nat_policy_set_stun_server(policy.get(), utf8(d.stunServer).constData());
            linphone_nat_policy_enable_stun(policy.get(), TRUE);
        }
        linphone_proxy_config_set_nat_policy(cfg.get(), policy.get());
    }
    if (!config.credUser.isEmpty()) {
        const LinphoneAddress* id = linphone_proxy_config_get_identity_address(cfg.get());
        const QByteArray user =
            QByteArray(linphone_address_get_username(id) != nullptr ? linphone_address_get_username(id) : "");
        const QByteArray authUser = utf8(config.credUser);
        const QByteArray password = utf8(config.credPassword);
        const QByteArray domain = QByteArray(linphone_address_get_domain(id));
        // Realm "*" answers every realm: no realm on the credential.
        const QByteArray realm = config.realm == QLatin1String("*") ? QByteArray() : utf8(config.realm);
        const auto auth =
            adopt(linphone_factory_create_auth_info_2(factory,
                                                      user.isEmpty() ? authUser.constData() : user.constData(),
                                                      authUser.constData(),
                                                      password.constData(),
                                                      nullptr,
                                                      realm.isEmpty() ? nullptr : realm.constData(),
                                                      domain.constData(),
                                                      nullptr));
        linphone_core_add_auth_info(core, auth.get());
    }
    // An account of lower priority never takes the default from one of higher priority: requests
    // that match no account go to the higher.
    for (const auto& other : d.accounts) {
        if (other.config != nullptr && other.priority > config.priority) {
            isDefault = false;
        }
    }
    if (isDefault) {
        d.applyMediaAddress(config.publicAddr);
        d.applyVideoCaptureDevice(config.videoCaptureDevice);
    }
    if (linphone_core_add_proxy_config(core, cfg.get()) != 0) {
        return StackStatus::Unknown;
    }
    auto& slot = d.accounts[size_t(index)];
    slot.config = std::move(cfg);
    slot.registers = registers;
    slot.mwi = config.mwi && registers;
    slot.mediaAddress = config.publicAddr;
    slot.priority = config.priority;
    if (config.srtp != SrtpUse::Disabled) {
        const bool dtls = !config.srtpKeying.isEmpty() && config.srtpKeying.first() == SrtpKeying::Dtls;
        slot.encryption = dtls ? LinphoneMediaEncryptionDTLS : LinphoneMediaEncryptionSRTP;
        slot.encryptionMandatory = config.srtp == SrtpUse::Mandatory;
    }
    slot.rtcpMux = config.rtcpMux;
    slot.sessionTimers = !config.sessionTimerOff;
    if (isDefault) {
        linphone_core_set_default_proxy_config(core, slot.config.get());
        d.restoreStackMedia();
    }
    accountId = index;
    return Status::Success;
}

Status SipStack::deleteAccount(int accountId) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    Impl& d = *m_impl;
    if (!running() || !accountValid(accountId)) {
        return StackStatus::NotFound;
    }
    auto& slot = d.accounts[size_t(accountId)];
    slot.deleting = true;
    d.endMwi(slot);
    // The credentials stay: the unregistration may be challenged too. A later account of the same
    // user replaces them.
    // The stack unregisters a removed account by itself; keep it until that has ended.
    linphone_core_remove_proxy_config(d.core.get(), slot.config.get());
    d.unregistering.push_back(std::move(slot.config));
    slot = Impl::AccountSlot();
    d.restoreStackMedia();
    return Status::Success;
}

bool SipStack::accountValid(int accountId) const noexcept
{
    return accountId >= 0 && accountId < MaxAccounts && m_impl->accounts[size_t(accountId)].config != nullptr;
}

AccountInfo SipStack::accountInfo(int accountId) const noexcept
{
    try {
        return m_impl->info(accountId);
    } catch (...) {
        return AccountInfo();
    }
}

QList<int> SipStack::accounts() const noexcept
{
    QList<int> result;
    for (int i = 0; i < MaxAccounts; ++i) {
        if (m_impl->accounts[size_t(i)].config != nullptr) {
            result.append(i);
        }
    }
    return result;
}

QString SipStack::accountMediaAddress(int accountId) const noexcept
{
    return accountValid(accountId) ? m_impl->accounts[size_t(accountId)].mediaAddress : QString();
}

Status SipStack::setAccountMediaAddress(int accountId, const QString& address) noexcept
{
    Impl& d = *m_impl;
    if (!running() || !accountValid(accountId)) {
        return StackStatus::NotFound;
    }
    auto& slot = d.accounts[size_t(accountId)];
    slot.mediaAddress = address;
    // Media addresses are the stack's, set by its default account.
    if (linphone_core_get_default_proxy_config(d.core.get()) == slot.config.get()) {
        d.applyMediaAddress(address);
    }
    return Status::Success;
}
