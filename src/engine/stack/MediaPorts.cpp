/*
 * Finds out whether UDP ports are free by binding a socket to them for a moment, picks a pair of
 * neighbouring free ports, and later clears address reuse on the sockets that hold them.
 * udpPortFree turns the address text into a socket address and tries the bind; firstFreePair gets
 * its test of a port as a function and opens no socket itself. holdExclusively works on sockets
 * that are already open, so it must run after they are bound.
 */
#include "engine/stack/MediaPorts.h"

#include <QDir>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The address to bind for address text; an empty text is every address of both families.
bool socketAddress(const QString& address, int port, sockaddr_storage& storage, socklen_t& length)
{
    storage = {};
    // The empty text becomes "::", which inet_pton refuses as IPv4, so it ends in the IPv6 branch.
    // A text that is neither family's address gives false.
    const QByteArray text = address.isEmpty() ? QByteArrayLiteral("::") : address.toLatin1();
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(quint16(port));
        length = sizeof *v4;
        return true;
    }
    if (inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(quint16(port));
        length = sizeof *v6;
        return true;
    }
    return false;
}

bool bindsAlone(const sockaddr_storage& storage, socklen_t length)
{
    // errno is left for udpPortFree, which tells by it a host without IPv6 from a port in use.
    const int fd = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    if (storage.ss_family == AF_INET6) {
        // Dual stack, as the stack binds "::": an IPv4 socket on the port counts too.
        const int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    // No SO_REUSEADDR: the bind fails while any other socket holds the port, shared or not.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0;
    ::close(fd);
    return bound;
}

int localPort(const sockaddr_storage& storage)
{
    if (storage.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    }
    if (storage.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    }
    // Sockets of other families give 0, as an unbound one does; 0 matches no real media port.
    return 0;
}

bool sameHost(const sockaddr_storage& a, const sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family) {
        return false;
    }
    if (a.ss_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr
               == reinterpret_cast<const sockaddr_in*>(&b)->sin_addr.s_addr;
    }
    return IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr,
                              &reinterpret_cast<const sockaddr_in6*>(&b)->sin6_addr);
}

} // namespace

namespace MediaPorts {

bool udpPortFree(const QString& address, int port)
{
    if (port <= 0 || port > 65535) {
        return false;
    }
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (!socketAddress(address, port, storage, length)) {
        return false;
    }
    if (bindsAlone(storage, length)) {
        return true;
    }
    // Calls itself with a text that is not empty, so this branch cannot be taken a second time.
    if (address.isEmpty() && errno == EAFNOSUPPORT) {
        // A host without IPv6: the stack binds IPv4's every address.
        return udpPortFree(QStringLiteral("0.0.0.0"), port);
    }
    return false;
}

int firstFreePair(int first, int last, const std::function<bool(int)>& free, int skip)
{
    if (first <= 0) {
        return -1;
    }
    // Steps by two, so the first port of a pair keeps the parity of first: for 7078 to 7081 the
    // pairs are 7078/7079 and 7080/7081. A pair that holds skip at either end is passed over
    // whole.
    for (int port = first; port + 1 <= last && port + 1 <= 65535; port += 2) {
        if (port != skip && port + 1 != skip && free(port) && free(port + 1)) {
            return port;
        }
    }
    return -1;
}

void holdExclusively(const QString& address, const QList<int>& ports)
{
    sockaddr_storage wanted{};
    socklen_t wantedLength = 0;
    // A text that is no address counts as any address too; the port alone then selects the
    // sockets.
    const bool anyAddress = address.isEmpty() || !socketAddress(address, 0, wanted, wantedLength);
    // The entries for sockets are links whose targets do not exist as files; QDir lists such links
    // only with the System filter.
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString& name : fds) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        int type = 0;
        socklen_t typeLength = sizeof type;
        sockaddr_storage local{};
        socklen_t localLength = sizeof local;
        // getsockopt fails on descriptors that are no sockets, which drops ordinary files and
        // pipes here. The order matters: local is filled by getsockname before its port and host
        // are compared.
        if (!ok || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0
            || !ports.contains(localPort(local)) || (!anyAddress && !sameHost(local, wanted))) {
            continue;
        }
        const int off = 0;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &off, sizeof off);
    }
}

} // namespace MediaPorts
