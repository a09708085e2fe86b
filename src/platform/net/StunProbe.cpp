#include "platform/net/StunProbe.h"

#include <QRandomGenerator>
#include <netdb.h>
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
        if (::connect(fd, it->ai_addr, it->ai_addrlen) == 0) {
            QByteArray id(TransactionIdSize, Qt::Uninitialized);
            for (char& c : id) {
                c = char(QRandomGenerator::system()->bounded(256));
            }
            const QByteArray request = StunBindingRequest(id);
            // Two tries, the second after half the time: one lost datagram is no verdict.
            for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
                if (::send(fd, request.constData(), size_t(request.size()), 0) < 0) {
                    break;
                }
                pollfd p{fd, POLLIN, 0};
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

} // namespace

QByteArray StunBindingRequest(const QByteArray& transactionId)
{
    QByteArray out;
    putU16(out, 0x0001); // Binding Request
    putU16(out, 0); // no attributes
    putU16(out, quint16(MagicCookie >> 16));
    putU16(out, quint16(MagicCookie & 0xffff));
    out.append(transactionId.left(TransactionIdSize).leftJustified(TransactionIdSize, '\0'));
    return out;
}

bool IsStunBindingSuccess(const QByteArray& datagram, const QByteArray& transactionId)
{
    if (datagram.size() < HeaderSize || transactionId.size() != TransactionIdSize) {
        return false;
    }
    const quint16 length = readU16(datagram, 2);
    return readU16(datagram, 0) == 0x0101 && length % 4 == 0 && HeaderSize + length <= datagram.size()
           && readU32(datagram, 4) == MagicCookie && datagram.mid(8, TransactionIdSize) == transactionId;
}

int FirstAnsweringStunServer(const QStringList& servers, int timeoutMs)
{
    for (int i = 0; i < servers.size(); ++i) {
        if (asks(servers.at(i), timeoutMs)) {
            return i;
        }
    }
    return -1;
}
