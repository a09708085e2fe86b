/*
 * Turns an account record and the program's settings into the configuration the SIP stack
 * registers with, and works out which IPv4 address of this machine to announce. BuildAccountConfig
 * is where the parts meet: it reads the record, picks the media address through PickLocalAddress,
 * the password through GetLoginPassword and the proxies through SplitProxyList. The address
 * helpers compare IPv4 addresses as 32-bit numbers in host byte order. Nothing here keeps state
 * between calls, but the interface and route look-ups ask the system afresh each time.
 */
#include "engine/AccountSetup.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/SipUri.h"
#include "engine/StackIds.h"
#include "foundation/AppSettings.h"

namespace {

// The stack holds at most this many outbound proxies; further pieces are ignored.
constexpr int MaxProxies = 8;

// Packs four decimal octets into one number, the first in the top byte: 10, 0, 0 and 5 give 10 *
// 2^24 + 5 = 167772165. On false, value may hold a partial result and must not be used.
bool dottedQuad(const QString& text, quint32& value)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4) {
        return false;
    }
    value = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const uint octet = part.toUInt(&ok);
        if (!ok || octet > 255 || part.isEmpty()) {
            return false;
        }
        value = (value << 8) | octet;
    }
    return true;
}

// Private hosts match by their whole private range, so a host starting 172.20 fits an address
// starting 172.16, and 10.1 fits 10.200. Any other host must share the first two octets.
bool sameKindOfNetwork(quint32 host, quint32 publicAddr)
{
    const uint a = publicAddr >> 24;
    const uint b = (publicAddr >> 16) & 0xff;
    const uint ha = host >> 24;
    const uint hb = (host >> 16) & 0xff;
    if (ha == 10) {
        return a == 10;
    }
    if (ha == 192 && hb == 168) {
        return a == 192 && b == 168;
    }
    if (ha == 172 && hb >= 16 && hb <= 31) {
        return a == 172 && b >= 16 && b <= 31;
    }
    return ha == a && hb == b;
}
} // namespace

void SplitProxyList(const Account& account, QStringList& proxies)
{
    proxies.clear();
    proxies = account.proxy.split(u' ', Qt::SkipEmptyParts);
}

QString GetLoginPassword(const AppSettings& settings, const QString& commandLinePassword)
{
    return commandLinePassword.isEmpty() ? settings.account.password : commandLinePassword;
}

QString GetAccountDomain(const AppSettings& settings)
{
    return settings.account.domain;
}

QString GetAccountServer(const AppSettings& settings)
{
    return settings.account.server;
}

QStringList localIpv4Addresses()
{
    QStringList result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return result;
    }
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // An interface may come without an address, so the null test has to stand before the
        // family is read. Interfaces that are down and loopback ones are left out.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET || (it->ifa_flags & IFF_UP) == 0
            || (it->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
            result.append(QString::fromLatin1(text));
        }
    }
    freeifaddrs(list);
    return result;
}

QString defaultRouteIpv4Address()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return QString();
    }
    // Connecting a datagram socket only picks the route and source address; nothing goes out.
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(53);
    // The target lies in a block reserved for documentation; it serves only to make the system
    // choose a route.
    inet_pton(AF_INET, "192.0.2.1", &target.sin_addr);
    QString result;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Without a route connect fails and the result stays empty. A source address of all zeros
    // counts as no answer too.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET
        && local.sin_addr.s_addr != htonl(INADDR_ANY)) {
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr) {
            result = QString::fromLatin1(text);
        }
    }
    ::close(fd);
    return result;
}

QString chooseLocalHost(const QString& bindAddress, const QString& routeAddress, const QStringList& interfaceAddresses)
{
    // A bind address is taken as it stands, without checking that it is a valid address or belongs
    // to this machine.
    if (!bindAddress.isEmpty()) {
        return bindAddress;
    }
    quint32 route = 0;
    if (dottedQuad(routeAddress, route) && (route >> 24) != 127 && route != 0) {
        return routeAddress;
    }
    return interfaceAddresses.isEmpty() ? QStringLiteral("127.0.0.1") : interfaceAddresses.first();
}

QString PickLocalAddress(const QString& publicAddr, const QStringList& hostAddresses)
{
    quint32 wanted = 0;
    if (publicAddr.isEmpty() || !dottedQuad(publicAddr, wanted)) {
        return publicAddr;
    }
    bool found = false;
    quint32 best = 0;
    quint64 bestDistance = 0;
    for (const QString& address : hostAddresses) {
        quint32 host = 0;
        if (!dottedQuad(address, host) || !sameKindOfNetwork(host, wanted)) {
            continue;
        }
        // Subtracting the smaller from the larger keeps the unsigned difference from wrapping.
        // With a wanted last octet of 20 and hosts ending in 5 and 30, the distances are 15 and
        // 10, so 30 wins. On a tie the earlier host stays.
        const quint64 distance = host > wanted ? quint64(host - wanted) : quint64(wanted - host);
        if (!found || distance < bestDistance) {
            found = true;
            best = host;
            bestDistance = distance;
            if (distance == 0) {
                break;
            }
        }
    }
    return found ? QStringLiteral("%1.%2.%3.%4")
                       .arg(best >> 24)
                       .arg((best >> 16) & 0xff)
                       .arg((best >> 8) & 0xff)
                       .arg(best & 0xff)
                 : publicAddr;
}

QString PickLocalAddress(const Account& account)
{
    // Returning early spares the walk over the interfaces when there is nothing to match.
    if (account.publicAddr.isEmpty()) {
        return account.publicAddr;
    }
    return PickLocalAddress(account.publicAddr, localIpv4Addresses());
}

// The name A"B comes out as "A\"B" and a blank, so a quote or backslash in the name cannot end the
// quoted part early. The trailing blank lets the caller append the URI directly.
QString quotedDisplayName(const QString& displayName)
{
    if (displayName.isEmpty()) {
        return QString();
    }
    QString escaped;
    for (const QChar c : displayName) {
        if (c == u'"' || c == u'\\') {
            escaped += u'\\';
        }
        escaped += c;
    }
    return u'"' + escaped + QStringLiteral("\" ");
}

QString accountAddress(const AddressContext& context, const Account& account)
{
    return quotedDisplayName(account.displayName) + MakeSipUri(context, account.username, false, false);
}

AccountConfig
BuildAccountConfig(const AddressContext& context, const Account& account, bool local, int videoCaptureDevice)
{
    const AppSettings& settings = context.settings;
    const StackIds& ids = context.ids;
    AccountConfig cfg;
    // A record never read from the file (the active account while the local one is active, filled
    // in by a login) holds zeros: register and keep alive as a stored account would, never with
    // an expiry of 0, which unregisters.
    cfg.kaInterval = account.keepAlive > 0 ? account.keepAlive : DefaultKeepAliveSeconds;
    cfg.videoCaptureDevice = videoCaptureDevice;
    // The stack is given a first port and a width: 10000 to 10100 becomes port 10000 with range
    // 100. A maximum not above the minimum leaves the range at its default, and a minimum of 0 or
    // less leaves both.
    if (settings.rtpPortMin > 0) {
        cfg.rtpPort = settings.rtpPortMin;
        if (settings.rtpPortMax > settings.rtpPortMin) {
            cfg.rtpPortRange = settings.rtpPortMax - settings.rtpPortMin;
        }
    }
    cfg.sessionTimerOff = account.disableSessionTimer;
    cfg.regTimeout = account.registerRefresh > 0 ? account.registerRefresh : DefaultRegisterRefreshSeconds;
    // Both DTLS choices make encryption mandatory and turn on rtcpMux; they differ in whether SDES
    // is offered as well. Any other text, the empty one included, leaves the encryption fields at
    // their defaults.
    if (account.SRTP == QLatin1String("optional")) {
        cfg.srtp = SrtpUse::Optional;
    } else if (account.SRTP == QLatin1String("mandatory")) {
        cfg.srtp = SrtpUse::Mandatory;
    } else if (account.SRTP == QLatin1String("dtls-sdes")) {
        cfg.srtp = SrtpUse::Mandatory;
        cfg.srtpKeying = {SrtpKeying::Dtls, SrtpKeying::Sdes};
        cfg.rtcpMux = true;
    } else if (account.SRTP == QLatin1String("dtls")) {
        cfg.srtp = SrtpUse::Mandatory;
        cfg.srtpKeying = {SrtpKeying::Dtls};
        cfg.rtcpMux = true;
    }
    // STUN counts as in use only when it is both enabled and has a server text. In that case
    // publicAddr stays at its default, and the account's own value is not used.
    const bool stunInUse = settings.enableSTUN && !settings.STUN.isEmpty();
    if (!stunInUse) {
        cfg.publicAddr = PickLocalAddress(account);
    }
    cfg.customIce = true;
    cfg.ice = account.ICE;
    cfg.contactRewriteMethod = 5;
    // One account setting drives all three rewrites, so Via, SDP and Contact are switched
    // together.
    cfg.allowViaRewrite = account.allowRewrite;
    cfg.allowSdpNatRewrite = account.allowRewrite;
    cfg.allowContactRewrite = account.allowRewrite ? 2 : 0;
    cfg.publish = account.publish;
    if (!account.voicemailNumber.isEmpty()) {
        cfg.mwi = true;
    }
    // Only UDP ties both kinds of account to a transport id. For TCP and TLS the local account
    // gets the id and the active one gets -1; any other text keeps the default.
    if (account.transport == QLatin1String("udp")) {
        cfg.transportId = ids.transportUdp;
    } else if (account.transport == QLatin1String("tcp")) {
        cfg.transportId = local ? ids.transportTcp : -1;
    } else if (account.transport == QLatin1String("tls")) {
        cfg.transportId = local ? ids.transportTls : -1;
    }
    cfg.credUser = !account.authID.isEmpty() ? account.authID : account.username;
    // A command-line password replaces only the active account's; the local account keeps its
    // stored one.
    cfg.credPassword = local ? account.password : GetLoginPassword(settings, context.commandLinePassword);
    QStringList proxies;
    SplitProxyList(account, proxies);
    for (const QString& proxy : proxies) {
        if (cfg.proxies.size() >= MaxProxies) {
            break;
        }
        // The scheme is put in front of each piece unconditionally, so the proxy setting must list
        // hosts without it. The transport parameter is then added from the same account, as for
        // its other addresses.
        QString uri = QStringLiteral("sip:") + proxy;
        AddTransportParam(uri, &account, ids);
        cfg.proxies.append(uri);
    }
    // The local account has STUN switched off for signalling and media whatever the settings say;
    // the active account keeps the defaults of both fields.
    if (local) {
        cfg.sipStun = false;
        cfg.mediaStun = false;
    }
    return cfg;
}
