#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "engine/AccountSetup.h"
#include "engine/RemoteIdentity.h"
#include "engine/SipEngine.h"
#include "engine/SipEngineInternal.h"
#include "engine/SipGlobals.h"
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
// records name as well as from itself. Runs off the window thread (it waits for name servers).
QStringList resolveServerAddresses(const QStringList& names, const QStringList& nameServers)
{
    QStringList hosts;
    for (const QString& name : names) {
        hosts.append(name);
        for (const QString& server : LookupSipServers(name, nameServers)) {
            if (!hosts.contains(server, Qt::CaseInsensitive)) {
                hosts.append(server);
            }
        }
    }
    QStringList found;
    for (const QString& name : hosts) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* result = nullptr;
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
        m_host->OnAccountDialog(true);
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
    ++m_trustGeneration;
    m_trustedHosts.clear();
}

void SipEngine::resolveTrustedHosts()
{
    const quint64 generation = ++m_trustGeneration;
    m_trustedHosts.clear();
    QStringList names;
    for (const QString& host : IdentityServerHosts(appSettings.account)) {
        if (IsIpAddress(host) || host.contains(u':')) {
            m_trustedHosts.append(host);
        } else {
            names.append(host);
        }
    }
    if (names.isEmpty()) {
        return;
    }
    const QStringList nameServers = ConfiguredNameServers(appSettings);
    RunOffThread(
        this,
        [names, nameServers] { return resolveServerAddresses(names, nameServers); },
        [this, generation](const QStringList& found) {
            // Only for the account that asked: a later one resolves its own.
            if (m_trustGeneration == generation) {
                m_trustedHosts.append(found);
            }
        });
}

bool SipEngine::TrustedIdentitySource(const QString& sourceHost) const
{
    return IsTrustedIdentitySource(sourceHost, m_trustedHosts);
}
