/*
 * Asks STUN servers over UDP and reads what they answer, either to pick the first server that
 * works or to judge the NAT in front of this host. Both paths build a request around a random
 * transaction id, send it up to twice, and accept only a datagram that carries that id back. The
 * picking path uses one connected socket per resolved address, while the NAT test keeps a single
 * unconnected socket for both destinations, since its verdict rests on comparing how one local
 * port is seen from two places. Everything here blocks, and nothing is kept between calls.
 */
#include "platform/net/StunProbe.h"

#include <QRandomGenerator>
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint32 MagicCookie = 0x2112A442;
constexpr int HeaderSize = 20;
constexpr int TransactionIdSize = 12;

void putU16(QByteArray& out, quint16 value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xff));
}

// Reads big-endian and checks no bounds, as readU16 does too: callers must first make sure that
// the bytes from at onward exist.
quint32 readU32(const QByteArray& data, int at)
{
    return (quint32(uchar(data.at(at))) << 24) | (quint32(uchar(data.at(at + 1))) << 16)
           | (quint32(uchar(data.at(at + 2))) << 8) | quint32(uchar(data.at(at + 3)));
}

quint16 readU16(const QByteArray& data, int at)
{
    return quint16((uchar(data.at(at)) << 8) | uchar(data.at(at + 1)));
}

// "host", "host:port", "[v6]:port" or a bare IPv6 address.
void splitServer(const QString& server, QString& host, QString& port)
{
    host = server.trimmed();
    port = QStringLiteral("3478");
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close > 0) {
            // The port is taken before host is cut down to the part within the brackets, because
            // both come from the same string. "[v6]:5000" gives port 5000, and "[v6]" keeps 3478.
            if (host.mid(close + 1).startsWith(u':')) {
                port = host.mid(close + 2);
            }
            host = host.mid(1, close - 1);
        }
    } else if (host.count(u':') == 1) {
        port = host.section(u':', 1);
        host = host.section(u':', 0, 0);
    }
}

// Asks one server; true when a matching success response arrived in time.
bool asks(const QString& server, int timeoutMs)
{
    QString host;
    QString port;
    splitServer(server, host, port);
    addrinfo hints{};
    // Either address family will do here: each address the name resolves to is tried in turn, with
    // its own socket and its own two tries.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (host.isEmpty() || getaddrinfo(host.toUtf8().constData(), port.toLatin1().constData(), &hints, &result) != 0) {
        return false;
    }
    bool answered = false;
    for (const addrinfo* it = result; it != nullptr && !answered; it = it->ai_next) {
        const int fd = ::socket(it->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            continue;
        }
        // Connecting a UDP socket sends nothing. It limits what is received to this peer and lets
        // a refusal from the far end show up as an error of recv.
        if (::connect(fd, it->ai_addr, it->ai_addrlen) == 0) {
            QByteArray id(TransactionIdSize, Qt::Uninitialized);
            for (char& c : id) {
                c = char(QRandomGenerator::system()->bounded(256));
            }
            // Both tries send the same id, so a late answer to the first still counts during the
            // second.
            const QByteArray request = StunBindingRequest(id);
            // Two tries, the second after half the time: one lost datagram is no verdict.
            for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
                if (::send(fd, request.constData(), size_t(request.size()), 0) < 0) {
                    break;
                }
                pollfd p{fd, POLLIN, 0};
                // A datagram that does not match leads to another wait of the full half, so stray
                // traffic can stretch the total time. The minimum of 1 keeps a tiny timeout from
                // becoming a poll that does not wait, and a negative one from waiting forever:
                // timeoutMs 1 would otherwise halve to 0.
                while (!answered && ::poll(&p, 1, qMax(1, timeoutMs / 2)) > 0) {
                    char buffer[1500];
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    if (n < 0) {
                        break; // refused: nothing listens there
                    }
                    answered = IsStunBindingSuccess(QByteArray(buffer, int(n)), id);
                }
            }
        }
        ::close(fd);
    }
    freeaddrinfo(result);
    return answered;
}

struct MappedAddress
{
    quint32 address = 0; // host order
    quint16 port = 0;
    bool valid() const
    {
        // Port 0 stands for "no address found", which is how a default-constructed value reads as
        // absent.
        return port != 0;
    }
};

// An IPv4 address attribute (MAPPED-ADDRESS layout), XOR-ed with the magic cookie when asked.
MappedAddress readAddress(const QByteArray& value, bool xored)
{
    MappedAddress out;
    // Eight bytes are one unused byte, the family, two of port and four of address. Another family
    // than 0x01 (IPv4) gives the invalid value, so an IPv6 mapping counts as absent.
    if (value.size() < 8 || value.at(1) != 0x01) {
        return out;
    }
    out.port = readU16(value, 2);
    out.address = readU32(value, 4);
    if (xored) {
        // The port is XOR-ed with the upper half of the cookie only: 0xA147 on the wire becomes
        // 0xA147 ^ 0x2112 = 0x8055, port 32853.
        out.port ^= quint16(MagicCookie >> 16);
        out.address ^= MagicCookie;
    }
    return out;
}

// One Binding Request from the socket to the address, asked up to twice; false when no answer came.
bool bindingFrom(int fd, const sockaddr_in& to, int timeoutMs, StunBindingAnswer& answer)
{
    // A fresh id for each call matters because the NAT test uses the same socket twice: a late
    // duplicate from the first server then fails the id check instead of passing for the second
    // server's answer.
    QByteArray id(TransactionIdSize, Qt::Uninitialized);
    for (char& c : id) {
        c = char(QRandomGenerator::system()->bounded(256));
    }
    const QByteArray request = StunBindingRequest(id);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The socket stays unconnected so that it can reach several destinations. The first send
        // binds it to a local port, which later sends keep.
        if (::sendto(
                fd, request.constData(), size_t(request.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to)
            < 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, qMax(1, timeoutMs / 2)) > 0) {
            char buffer[1500];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0) {
                break;
            }
            if (ReadStunBindingAnswer(QByteArray(buffer, int(n)), id, answer)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

QByteArray StunBindingRequest(const QByteArray& transactionId)
{
    QByteArray out;
    putU16(out, 0x0001); // Binding Request
    putU16(out, 0); // no attributes
    putU16(out, quint16(MagicCookie >> 16));
    putU16(out, quint16(MagicCookie & 0xffff));
    // The id is cut or zero-padded to 12 bytes, so the request is 20 bytes whatever comes in.
    // IsStunBindingSuccess takes only ids of exactly 12 bytes, so the answer to a padded or cut
    // one is not recognised by the id passed in.
    out.append(transactionId.left(TransactionIdSize).leftJustified(TransactionIdSize, '\0'));
    return out;
}

bool IsStunBindingSuccess(const QByteArray& datagram, const QByteArray& transactionId)
{
    // The size check comes first because the reads below do not check bounds.
    if (datagram.size() < HeaderSize || transactionId.size() != TransactionIdSize) {
        return false;
    }
    const quint16 length = readU16(datagram, 2);
    // The length field counts the attributes without the header: a length of 12 needs a datagram
    // of at least 32 bytes. Extra bytes behind that are tolerated and not read.
    return readU16(datagram, 0) == 0x0101 && length % 4 == 0 && HeaderSize + length <= datagram.size()
           && readU32(datagram, 4) == MagicCookie && datagram.mid(8, TransactionIdSize) == transactionId;
}

int FirstAnsweringStunServer(const QStringList& servers, int timeoutMs)
{
    // Servers are asked one after another, so silent ones at the front add up their waiting times.
    // An empty list gives -1.
    for (int i = 0; i < servers.size(); ++i) {
        if (asks(servers.at(i), timeoutMs)) {
            return i;
        }
    }
    return -1;
}

bool ReadStunBindingAnswer(const QByteArray& datagram, const QByteArray& transactionId, StunBindingAnswer& answer)
{
    // Cleared first, so a failed read leaves no values of an earlier answer behind.
    answer = StunBindingAnswer();
    if (!IsStunBindingSuccess(datagram, transactionId)) {
        return false;
    }
    const int end = HeaderSize + readU16(datagram, 2);
    int at = HeaderSize;
    MappedAddress xored;
    MappedAddress plain;
    MappedAddress other;
    MappedAddress changed;
    while (at + 4 <= end) {
        const quint16 type = readU16(datagram, at);
        const int length = readU16(datagram, at + 2);
        // An attribute that claims to reach past the end stops the walk, but what was read before
        // it still counts.
        if (at + 4 + length > end) {
            break;
        }
        const QByteArray value = datagram.mid(at + 4, length);
        // Both type numbers are read as the XOR-ed form. When an attribute occurs twice, the later
        // one replaces the earlier, even with an invalid value.
        if (type == 0x0020 || type == 0x8020) {
            xored = readAddress(value, true);
        } else if (type == 0x0001) {
            plain = readAddress(value, false);
        } else if (type == 0x802C) {
            other = readAddress(value, false);
        } else if (type == 0x0005) {
            changed = readAddress(value, false);
        }
        // Values are padded to a multiple of four, and the length leaves the padding out: length 5
        // moves on by 4 + 8 = 12 bytes.
        at += 4 + ((length + 3) & ~3);
    }
    const MappedAddress& mapped = xored.valid() ? xored : plain;
    const MappedAddress& second = other.valid() ? other : changed;
    answer.mappedAddress = mapped.address;
    answer.mappedPort = mapped.port;
    answer.otherAddress = second.address;
    answer.otherPort = second.port;
    // The second address may be filled in even when this is false, since only the mapped one
    // decides.
    return mapped.valid();
}

QString NatTypeName(NatType type)
{
    switch (type) {
    case NatType::Open:
        return QStringLiteral("Open");
    case NatType::Cone:
        return QStringLiteral("Cone");
    case NatType::Symmetric:
        return QStringLiteral("Symmetric");
    case NatType::Failed:
        break;
    }
    return QStringLiteral("Failed");
}

NatTestResult DetectNatType(const QString& server, int timeoutMs)
{
    NatTestResult result;
    QString host;
    QString port;
    splitServer(server, host, port);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (host.isEmpty() || getaddrinfo(host.toUtf8().constData(), port.toLatin1().constData(), &hints, &found) != 0
        || found == nullptr) {
        result.error = QStringLiteral("STUN server not found");
        return result;
    }
    sockaddr_in first{};
    // Only the first address found is tested. The AF_INET hint makes it fit a sockaddr_in.
    std::memcpy(&first, found->ai_addr, sizeof first);
    freeaddrinfo(found);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        result.error = QStringLiteral("no socket");
        return result;
    }
    StunBindingAnswer one;
    StunBindingAnswer two;
    if (!bindingFrom(fd, first, timeoutMs, one)) {
        result.error = QStringLiteral("no answer from the STUN server");
    } else if (one.otherPort == 0) {
        result.error = QStringLiteral("the STUN server names no second address");
    } else {
        sockaddr_in second{};
        // The answer holds host order, and the socket address needs network order.
        second.sin_family = AF_INET;
        second.sin_port = htons(one.otherPort);
        second.sin_addr.s_addr = htonl(one.otherAddress);
        if (!bindingFrom(fd, second, timeoutMs, two)) {
            result.error = QStringLiteral("no answer from the second address of the STUN server");
        } else if (one.mappedAddress != two.mappedAddress || one.mappedPort != two.mappedPort) {
            result.type = NatType::Symmetric;
        } else {
            // Our own address toward the server: the one a connected socket takes.
            sockaddr_in local{};
            socklen_t length = sizeof local;
            // The test socket is not connected, so its own name has no particular local address. A
            // second socket connected to the server makes the kernel choose one, while the port
            // must still come from fd, the socket the server saw.
            const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in bound{};
            socklen_t boundLength = sizeof bound;
            const bool open =
                probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&first), sizeof first) == 0
                && ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0
                && ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0
                && ntohl(local.sin_addr.s_addr) == one.mappedAddress && ntohs(bound.sin_port) == one.mappedPort;
            if (probe >= 0) {
                ::close(probe);
            }
            // If one of the calls above fails, the verdict is Cone, as if the addresses differed.
            result.type = open ? NatType::Open : NatType::Cone;
        }
    }
    ::close(fd);
    return result;
}
