/*
 * A worker thread polls two UDP sockets and answers each STUN Binding Request in place, reusing
 * the request's own 20-byte header. What it reports depends on the socket the request came in on
 * and on the NAT kind given at construction. Sockets, ports and kind are settled before the thread
 * starts and stay unchanged while it runs, so the test thread shares only two atomics with it: the
 * request counter and the stop flag.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "support/LoopbackUdp.h"

// A STUN server on two loopback ports that plays the NAT in front of its client: it answers with a
// made-up public address (203.0.113.5:40000) and, from its first port, names the second as
// OTHER-ADDRESS. A symmetric NAT shows the second port a new public port (40001); a cone NAT the
// same one. Without a second address the first port names none.
class FakeNatStunServer
{
public:
    enum class Nat
    {
        Cone,
        Symmetric,
        NoSecondAddress,
    };

    explicit FakeNatStunServer(Nat nat)
        : m_nat(nat)
    {
        // Both sockets must be bound before the worker starts, because serve() reads m_fds and
        // m_ports without a lock.
        m_fds[0] = BindLoopbackUdp(m_ports[0], 50);
        m_fds[1] = BindLoopbackUdp(m_ports[1], 50);
        m_worker = std::thread([this] { serve(); });
    }
    ~FakeNatStunServer()
    {
        // The worker notices the flag after at most one 50 ms poll. The sockets are closed only
        // after the join, so it never polls a closed descriptor.
        m_stop = true;
        m_worker.join();
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    FakeNatStunServer(const FakeNatStunServer&) = delete;
    FakeNatStunServer& operator=(const FakeNatStunServer&) = delete;

    QString address() const
    {
        return QStringLiteral("127.0.0.1:%1").arg(m_ports[0]);
    }

    // Counts Binding Requests on both ports together; other datagrams are left out.
    std::atomic<int> requests{0};

private:
    // Appends one 12-byte address attribute: type, value length 8, a zero byte, family 1 (IPv4),
    // port and address, high byte first. The values go out as given, so a caller that needs the
    // XOR form applies it beforehand.
    static void putAddress(QByteArray& out, quint16 type, quint16 port, quint32 address)
    {
        const char attribute[12] = {char(type >> 8),
                                    char(type & 0xff),
                                    0x00,
                                    0x08,
                                    0x00,
                                    0x01,
                                    char(port >> 8),
                                    char(port & 0xff),
                                    char(address >> 24),
                                    char((address >> 16) & 0xff),
                                    char((address >> 8) & 0xff),
                                    char(address & 0xff)};
        out.append(attribute, sizeof attribute);
    }

    void serve()
    {
        while (!m_stop) {
            pollfd p[2] = {{m_fds[0], POLLIN, 0}, {m_fds[1], POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) {
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if ((p[i].revents & POLLIN) == 0) {
                    continue;
                }
                char buffer[1500];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n =
                    ::recvfrom(m_fds[i], buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
                // A STUN header is 20 bytes and a Binding Request has type 0x0001. A failed
                // receive returns -1 and is dropped by the same test.
                if (n < 20 || buffer[0] != 0 || buffer[1] != 1) {
                    continue;
                }
                ++requests;
                // Keeping the request's header returns its cookie and transaction id, by which a
                // client matches the answer; only type and length are rewritten.
                QByteArray reply(buffer, 20);
                reply[0] = 0x01;
                reply[1] = 0x01;
                const quint16 mappedPort = i == 1 && m_nat == Nat::Symmetric ? 40001 : 40000;
                // The mapped address travels XORed with the STUN cookie 0x2112A442, the port with
                // its upper half: 40000 is 0x9C40 and goes out as 0xBD52.
                putAddress(reply, 0x0020, mappedPort ^ 0x2112, 0xCB007105u ^ 0x2112A442u); // 203.0.113.5
                if (i == 0 && m_nat != Nat::NoSecondAddress) {
                    putAddress(reply, 0x802C, m_ports[1], 0x7F000001u);
                }
                // The length field leaves out the header: 24 with both attributes, 12 with the
                // mapped address alone.
                const int attributes = reply.size() - 20;
                reply[2] = char(attributes >> 8);
                reply[3] = char(attributes & 0xff);
                ::sendto(
                    m_fds[i], reply.constData(), size_t(reply.size()), 0, reinterpret_cast<sockaddr*>(&from), length);
            }
        }
    }

    Nat m_nat;
    int m_fds[2] = {-1, -1};
    quint16 m_ports[2] = {0, 0};
    std::atomic<bool> m_stop{false};
    std::thread m_worker;
};
