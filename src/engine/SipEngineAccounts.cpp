/*
 * Adds, registers and removes the SIP accounts of the running stack and keeps the list of
 * addresses that may assert a caller's identity. AccountRegister decides whether there is an
 * account to use, filling it from provisioning data when none is selected, and passes on to
 * AccountAdd, which builds the configuration and stores the stack's id in m_ids. An id of -1
 * stands for no account, so deletion has to reset it before another registration can go through.
 * Server names are looked up off the window thread, and m_trustGeneration decides whether a late
 * answer still counts.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "engine/AccountSetup.h"
#include "engine/RemoteIdentity.h"
#include "engine/SipEngine.h"
#include "engine/SipEngineInternal.h"
#include "engine/SipUri.h"
#include "engine/StackSetup.h"
#include "foundation/AppSettings.h"
#include "foundation/NetworkHelpers.h"
#include "foundation/OffThread.h"
#include "foundation/ProvisioningData.h"
#include "foundation/StackState.h"
#include "foundation/StatusText.h"
#include "foundation/StringFunctions.h"
#include "platform/net/SrvRecords.h"

// ---- accounts

namespace {

// The addresses of the servers by these names: a domain's requests come from the hosts its SRV
// records name as well as from itself, when SRV is used at all (the stack asks only the name servers
// of "DNS SRV"). Runs off the window thread (it waits for name servers).
QStringList resolveServerAddresses(const QStringList& names, const QStringList& nameServers)
{
    // Each name is kept itself and followed by its SRV targets, so a domain with two targets gives
    // three hosts to look up. Without name servers the SRV step is skipped.
    QStringList hosts;
    for (const QString& name : names) {
        hosts.append(name);
        const QStringList targets = nameServers.isEmpty() ? QStringList() : LookupSipServers(name, nameServers);
        for (const QString& server : targets) {
            if (!hosts.contains(server, Qt::CaseInsensitive)) {
                hosts.append(server);
            }
        }
    }
    QStringList found;
    for (const QString& name : hosts) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // One socket type is asked for, as getaddrinfo otherwise lists the same address once per
        // type.
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* result = nullptr;
        // A name that does not resolve is skipped, and the others still give their addresses.
        if (getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &result) != 0) {
            continue;
        }
        for (const addrinfo* it = result; it != nullptr; it = it->ai_next) {
            char text[INET6_ADDRSTRLEN] = {};
            const void* addr = it->ai_family == AF_INET
                                   ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(it->ai_addr)->sin_addr)
                                   : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(it->ai_addr)->sin6_addr);
            if (inet_ntop(it->ai_family, addr, text, sizeof text) != nullptr) {
                found.append(QString::fromLatin1(text));
            }
        }
        freeaddrinfo(result);
    }
    return found;
}

} // namespace

// Does nothing until the stack is ready, or while an account is already in place, so calling it
// again is harmless.
void SipEngine::AccountRegister()
{
    if (!sipReady || m_ids.sipAccountId != -1) {
        return;
    }
    if (m_settings.accountId == 0) {
        if (m_provisioning == nullptr || m_provisioning->extension.isEmpty()) {
            return;
        }
        const ProvisioningData& p = *m_provisioning;
        // From here on the account counts as selected, so a later call skips this block and uses
        // the settings as they are.
        m_settings.accountId = 1;
        Account& a = m_settings.account;
        a.username = p.extension;
        a.password = p.password;
        a.server = p.server;
        a.domain = p.server;
        a.displayName = p.displayName;
        a.label = p.displayName;
        a.publish = true;
        m_settings.ProvisioningUrl = p.url;
        m_settings.singleMode = false;
        a.dialPlan = p.dialRule;
        if (!p.addressBookUrl.isEmpty()) {
            m_settings.usersDirectory = p.addressBookUrl;
        }
        // The queue code goes in front of the extension: code "*45" and extension "201" give
        // "*45201". The contact is added only when no contact has that number yet.
        const QString code = m_settings.queuesCode + p.extension;
        if (!m_host->hasContactNumber(code)) {
            m_host->addPresenceContact(QStringLiteral("Code"), code);
        }
    }
    if (m_settings.account.username.isEmpty()) {
        m_host->OnAccountDialog(true);
        return;
    }
    AccountAdd();
}

void SipEngine::AccountAdd()
{
    const Account& account = m_settings.account;
    QString title = QStringLiteral("Velmarodin");
    // The title takes the first of label, display name and user name that is not empty.
    const QString name = !account.label.isEmpty()         ? account.label
                         : !account.displayName.isEmpty() ? account.displayName
                                                          : account.username;
    if (!name.isEmpty()) {
        title += QStringLiteral(" - ") + name;
    }
    m_host->SetStatusPaneText(account.username);
    m_host->setMainWindowTitle(title);

    AccountConfig config = BuildAccountConfig(addressing(), account, false, VideoDeviceIndexByName(QString()));
    KnockPorts(m_settings);
    config.id = accountAddress(addressing(), account);
    const QString server = GetAccountServer(m_settings);
    if (!server.isEmpty()) {
        QString reg = QStringLiteral("sip:") + server;
        AddTransportParam(reg, &account, m_ids);
        config.regUri = reg;
    } else {
        // Without a server there is nothing to register with, so the account is added but sends no
        // registration.
        config.registerOnAdd = false;
    }
    resolveTrustedHosts();
    // Stays Unknown while the stack is down, which leads into the failure branch below.
    Status status = StackStatus::Unknown;
    int id = -1;
    if (m_stack) {
        status = m_stack->addAccount(config, true, id);
    }
    if (status == Status::Success) {
        m_ids.sipAccountId = id;
        // With no registrar, no registration result can start the presence subscriptions, so they
        // start here. The flag keeps them from being started a second time.
        if (config.regUri.isEmpty() && !presenceSubscribed) {
            presenceSubscribed = true;
            m_host->subscribeAllPresence();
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
    return chooseLocalHost(QString(), defaultRouteIpv4Address(), localIpv4Addresses());
}

void SipEngine::AccountAddLocal()
{
    // The local account is left out only when it is switched off and another account is selected;
    // with accountId 0 it is added in either case.
    if (!m_settings.enableLocalAccount && m_settings.accountId != 0) {
        return;
    }
    if (!m_stack) {
        return;
    }
    const Account& local = m_settings.localAccount;
    AccountConfig config = BuildAccountConfig(addressing(), local, true, VideoDeviceIndexByName(QString()));
    QString host = local.domain;
    if (host.isEmpty()) {
        host = localHost();
        // UDP is preferred, then TCP; -1 means that neither transport exists.
        const int firstTransport =
            m_ids.transportUdp != -1 ? m_ids.transportUdp : (m_ids.transportTcp != -1 ? m_ids.transportTcp : -1);
        const int port = m_stack->transportPort(firstTransport);
        // 5060 is the default SIP port and is left out of the address; a transport on 5062 adds
        // ":5062" to the host.
        if (port > 0 && port != 5060) {
            host += u':' + QString::number(port);
        }
    }
    // The stack refuses an address without a user part: a local account without user name calls
    // as "local".
    const QString user = local.username.isEmpty() ? QStringLiteral("local") : local.username;
    config.id = quotedDisplayName(local.displayName) + QStringLiteral("<sip:%1@%2>").arg(user, host);
    config.priority = -1;
    config.registerOnAdd = false;
    int id = -1;
    if (m_stack->addAccount(config, true, id) == Status::Success) {
        m_ids.sipLocalAccountId = id;
    }
}

void SipEngine::AccountDelete()
{
    // Done first, while the account the subscriptions belong to still exists.
    PresenceUnsubscribeAll();
    if (m_stack && m_stack->accountValid(m_ids.sipAccountId)) {
        (void)m_stack->deleteAccount(m_ids.sipAccountId);
    }
    // Reset even when the stack no longer knows the account, since AccountRegister refuses to run
    // until this is -1.
    m_ids.sipAccountId = -1;
    // Makes a lookup still under way outdated; its answer would otherwise refill the list cleared
    // on the next line.
    ++m_trustGeneration;
    m_trustedHosts.clear();
}

void SipEngine::accountDeleteLocal()
{
    if (m_stack && m_stack->accountValid(m_ids.sipLocalAccountId)) {
        (void)m_stack->deleteAccount(m_ids.sipLocalAccountId);
    }
    m_ids.sipLocalAccountId = -1;
}

void SipEngine::resolveTrustedHosts()
{
    const quint64 generation = ++m_trustGeneration;
    m_trustedHosts.clear();
    QStringList names;
    for (const QString& host : IdentityServerHosts(m_settings.account)) {
        // Literal addresses, IPv6 ones with their colons included, count at once; names count only
        // after their lookup.
        if (IsIpAddress(host) || host.contains(u':')) {
            m_trustedHosts.append(host);
        } else {
            names.append(host);
        }
    }
    if (names.isEmpty()) {
        return;
    }
    const QStringList nameServers = ConfiguredNameServers(m_settings);
    // The worker gets copies of both lists and so never touches the settings or the engine. If the
    // generation was 4 when asked and is 5 when the answer comes, the answer is dropped.
    runOffThread(
        this,
        [names, nameServers] { return resolveServerAddresses(names, nameServers); },
        [this, generation](const QStringList& found) {
            // Only for the account that asked: a later one resolves its own.
            if (m_trustGeneration == generation) {
                m_trustedHosts.append(found);
            }
        });
}

bool SipEngine::trustedIdentitySource(const QString& sourceHost) const
{
    return IsTrustedIdentitySource(sourceHost, m_trustedHosts);
}
