/*
 * Sends port-knocking datagrams over IPv4 and checks for a usable network interface. The settings
 * form of KnockPorts picks the host; the other resolves it once and sends to the ports in list
 * order through one socket. Failures are not reported to the caller.
 */
#include "foundation/NetworkHelpers.h"

#include <QLoggingCategory>
#include <QStringList>
#include <QThread>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/AppSettings.h"
#include "foundation/StringFunctions.h"

namespace {
Q_LOGGING_CATEGORY(lcNetwork, "velmarodin.network")
} // namespace

namespace {

constexpr int kPauseMs = 200;

bool resolveIpv4(const QString& host, in_addr& out)
{
    const QByteArray name = host.toUtf8();
    // A literal address never reaches the resolver. inet_pton returns 1 only for a valid IPv4
    // address, so any other form ends without a knock.
    if (IsIpAddress(host)) {
        return ::inet_pton(AF_INET, name.constData(), &out) == 1;
    }
    addrinfo hints = {};
    // Restricting the answer to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name.constData(), nullptr, &hints, &result) != 0 || !result) {
        return false;
    }
    // Copied out before the list that holds it is freed.
    out = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
    ::freeaddrinfo(result);
    return true;
}

} // namespace

void KnockPorts(const QString& host, const QString& ports)
{
    if (ports.isEmpty() || host.isEmpty()) {
        return;
    }
    in_addr address = {};
    if (!resolveIpv4(host, address)) {
        qCInfo(lcNetwork) << "port knocking: cannot resolve" << host;
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    static const char kKnock[6] = {'k', 'n', 'o', 'c', 'k', '\0'};
    for (const QString& item : ports.split(u',')) {
        bool ok = false;
        const int port = item.trimmed().toInt(&ok, 10);
        // A bad item is skipped without a pause and the rest still go out: "7000,x,8000" knocks on
        // 7000 and 8000.
        if (!ok || port < 1 || port > 65535) {
            continue;
        }
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<quint16>(port));
        to.sin_addr = address;
        ::sendto(fd, kKnock, sizeof kKnock, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        // The pause also follows the last port, so three valid ports hold the caller for about 600
        // ms.
        QThread::msleep(kPauseMs);
    }
    ::close(fd);
}

void KnockPorts(const AppSettings& settings)
{
    const QString host =
        settings.portKnockerHost.isEmpty() ? StripPort(settings.account.server) : settings.portKnockerHost;
    KnockPorts(host, settings.portKnockerPorts);
}

bool IsNetworkConnected()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return false;
    }
    bool connected = false;
    for (const ifaddrs* it = list; it && !connected; it = it->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before the
        // family is read.
        if (!it->ifa_addr || (it->ifa_flags & IFF_LOOPBACK) || !(it->ifa_flags & IFF_UP)
            || !(it->ifa_flags & IFF_RUNNING)) {
            continue;
        }
        const int family = it->ifa_addr->sa_family;
        // Linux also lists link-level entries for an interface; only an IP address counts, and the
        // first one found ends the loop.
        connected = family == AF_INET || family == AF_INET6;
    }
    ::freeifaddrs(list);
    return connected;
}
