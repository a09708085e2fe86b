/*
 * Screens the UDP datagrams waiting for the SIP stack by peeking at the head of each socket's
 * queue. screen() removes and refuses datagrams that fail SipGuard, and stops at the first one
 * that passes, which stays queued for the stack's own read. A copy of each passed head goes into a
 * list kept per thread, so passedAlready() answers correctly only on the thread that ran screen().
 * Refusals are counted in RefusalLog, which hands back a log line only when one is due.
 * portInUse() stands apart and reads the kernel's socket tables instead.
 */
#include "engine/stack/UdpGuard.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/stack/SipGuard.h"

namespace {

// Larger than any UDP payload.
constexpr std::size_t BufferBytes = 65536;

// IPv6 addresses are put in brackets so that the colon before the port stays distinct from those
// inside the address.
QString endpointText(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
        return QStringLiteral("%1:%2").arg(QString::fromLatin1(text)).arg(port);
    }
    if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
        return QStringLiteral("[%1]:%2").arg(QString::fromLatin1(text)).arg(port);
    }
    return QStringLiteral("?");
}

// The bare host without brackets or port, for use in the answer. The zeroed buffer makes any other
// address family give an empty text.
std::string hostText(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
    }
    return text;
}

// The heads of the queues that passed on the last look, for the stack's read on the same thread.
// Never destroyed: a shut-down that exit() runs still reads the sockets after this thread's
// objects are gone.
thread_local std::vector<std::string>& passedHeads = *new std::vector<std::string>;

} // namespace

// Compares whole contents and removes one entry per match, so two identical datagrams at the heads
// of two sockets are good for two reads.
bool UdpGuard::passedAlready(std::string_view datagram) noexcept
{
    for (auto it = passedHeads.begin(); it != passedHeads.end(); ++it) {
        if (*it == datagram) {
            passedHeads.erase(it);
            return true;
        }
    }
    return false;
}

// The very first refusal is logged at once. With refusals at 0, 20 and 40 seconds, the first
// returns a line and the other two only count; a flush at 60 seconds then reports 2 refused.
QString RefusalLog::note(const QString& what, Clock::time_point now)
{
    ++m_total;
    ++m_pending;
    m_lastWhat = what;
    if (!m_logged || now - m_lastLine >= Interval) {
        return line(now);
    }
    return QString();
}

// note() runs only when something is refused, so without this the last counts of a burst would
// wait for the next refusal.
QString RefusalLog::flush(Clock::time_point now)
{
    if (m_pending == 0 || !m_logged || now - m_lastLine < Interval) {
        return QString();
    }
    return line(now);
}

// Building a line also empties the pending count and starts the next interval, so call it only for
// a line that will be logged.
QString RefusalLog::line(Clock::time_point now)
{
    const QString text =
        m_pending == 1
            ? QStringLiteral("SIP message refused: %1").arg(m_lastWhat)
            : QStringLiteral("%1 SIP messages refused in the last minute, the last: %2").arg(m_pending).arg(m_lastWhat);
    m_pending = 0;
    m_logged = true;
    m_lastLine = now;
    return text;
}

UdpGuard::UdpGuard()
    : m_buffer(BufferBytes)
{
}

void UdpGuard::setSockets(std::vector<int> sockets, int port, std::function<std::vector<int>()> finder)
{
    m_sockets = std::move(sockets);
    m_port = port;
    m_finder = std::move(finder);
}

void UdpGuard::clear()
{
    m_sockets.clear();
    m_port = 0;
    m_finder = {};
}

// One unfit socket condemns the whole list, because the finder replaces all of them together. An
// empty list counts as valid.
bool UdpGuard::socketsValid() const
{
    for (const int socket : m_sockets) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0
            || ::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM) {
            return false;
        }
        // A family other than IPv4 or IPv6 gives -1, which matches no real port.
        const int port = address.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port)
                         : address.ss_family == AF_INET6
                             ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
                             : -1;
        if (port != m_port) {
            return false;
        }
    }
    return true;
}

void UdpGuard::setLog(std::function<void(const QString&)> log)
{
    m_log = std::move(log);
}

bool UdpGuard::screen() noexcept
{
    // Checked again on each turn, since a descriptor number may have been closed and reused. What
    // the finder returns must pass the same test, or nothing is read at all.
    if (!socketsValid()) {
        m_sockets = m_finder ? m_finder() : std::vector<int>();
        if (!socketsValid()) {
            m_sockets.clear();
        }
    }
    bool clear = true;
    // Heads the stack did not read last turn are peeked at and listed again below; keeping the old
    // entries would let the list grow.
    passedHeads.clear();
    for (const int socket : m_sockets) {
        int taken = 0;
        for (;;) {
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            // MSG_PEEK leaves the datagram queued for the stack, and MSG_TRUNC returns its full
            // length even if the buffer held less, hence the min() below.
            const ssize_t size = ::recvfrom(socket,
                                            m_buffer.data(),
                                            m_buffer.size(),
                                            MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC,
                                            reinterpret_cast<sockaddr*>(&from),
                                            &fromLength);
            if (size < 0) {
                break; // nothing queued (or an error the stack will meet itself)
            }
            const std::string_view datagram(m_buffer.data(), std::min(std::size_t(size), m_buffer.size()));
            // One passing head is enough, as the stack takes one datagram per socket and turn.
            // Those behind it are looked at on later turns.
            if (SipGuard::check(datagram).passed()) {
                try {
                    passedHeads.emplace_back(datagram);
                } catch (...) {
                    // Then the stack's read checks it again.
                }
                break;
            }
            // After 256 removals a 257th failing datagram stays queued and makes the result false,
            // so a flood on one socket cannot hold the thread here.
            if (taken == MaxPerTurn) {
                clear = false;
                break;
            }
            ++taken;
            refuse(socket, datagram, &from, fromLength);
        }
    }
    // Runs on quiet turns too, which is what gets the pending count logged after a burst ends.
    if (m_log) {
        const QString line = m_refusals.flush(RefusalLog::Clock::now());
        if (!line.isEmpty()) {
            m_log(line);
        }
    }
    return clear;
}

// The datagram is a view into m_buffer. The one-byte read that removes it uses a separate
// variable, so the view stays intact; the rest of a datagram is discarded with that read.
void UdpGuard::refuse(int socket, std::string_view datagram, const void* from, unsigned fromLength)
{
    const auto& source = *static_cast<const sockaddr_storage*>(from);
    const SipGuard::Result result = SipGuard::check(datagram);
    const std::string answer = SipGuard::answer(datagram, result, hostText(source));
    // Take it off the queue: the one just looked at, as nothing else reads this socket meanwhile.
    char discard = 0;
    ::recv(socket, &discard, 1, MSG_DONTWAIT | MSG_TRUNC);
    if (!answer.empty()) {
        // To where it came from, never to a host named inside it.
        ::sendto(socket,
                 answer.data(),
                 answer.size(),
                 MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&source),
                 socklen_t(fromLength));
    }
    const QString what =
        QStringLiteral("%1 from %2%3")
            .arg(QString::fromLatin1(SipGuard::faultText(result.fault)), endpointText(source))
            .arg(answer.empty() ? QStringLiteral(", dropped") : QStringLiteral(", answered %1").arg(result.code));
    const QString line = m_refusals.note(what, RefusalLog::Clock::now());
    if (!line.isEmpty() && m_log) {
        m_log(line);
    }
}

// Compares the kernel's list of UDP sockets with this process's own descriptors by inode number,
// so no socket has to be opened or bound.
bool UdpGuard::portInUse(const QString& address, int port)
{
    if (port <= 0) {
        return false;
    }
    // Our own sockets (the stack may hold the port already, from its start).
    QSet<QString> own;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::Files | QDir::System)) {
        char target[64] = {};
        const QByteArray path = QFile::encodeName(fds.filePath(name));
        const ssize_t length = ::readlink(path.constData(), target, sizeof target - 1);
        // The link reads like "socket:[12345]": 14 characters, of which 8 lead and 1 closes,
        // leaving 14 - 9 = 5 digits of inode.
        if (length > 9 && std::strncmp(target, "socket:[", 8) == 0) {
            own.insert(QString::fromLatin1(target + 8, int(length) - 9));
        }
    }
    in_addr wanted{};
    // An empty address, or one that is not IPv4 text, matches every socket on the port.
    const bool anyAddress = address.isEmpty() || inet_pton(AF_INET, address.toLatin1().constData(), &wanted) != 1;
    // Every socket of the host on that port and address (or on all addresses), by inode.
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        file.readLine(); // column names
        while (!file.atEnd()) {
            // Field 1 is the local address and port in hexadecimal, field 9 the inode.
            // simplified() folds the column padding so that these positions hold.
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 10) {
                continue;
            }
            const QList<QByteArray> local = fields.at(1).split(':');
            bool ok = false;
            // The port is hexadecimal here: "13C4" is 5060.
            if (local.size() != 2 || local.at(1).toInt(&ok, 16) != port || !ok) {
                continue;
            }
            const QByteArray& hex = local.at(0);
            // A socket bound to all addresses also takes the wanted one, so it counts as a
            // conflict whatever address was asked for.
            const bool wildcard = hex.count('0') == hex.size();
            // IPv4 addresses are listed as the 32-bit number in host order.
            const bool same = hex.size() == 8 && !anyAddress && hex.toUInt(nullptr, 16) == wanted.s_addr;
            if ((wildcard || same || anyAddress) && !own.contains(QString::fromLatin1(fields.at(9)))) {
                return true;
            }
        }
    }
    return false;
}
