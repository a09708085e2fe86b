/*
 * One worker thread reads datagrams from a single loopback socket, counts the Binding Requests
 * and, unless silent, tells each sender the address and port it was seen from. The socket and the
 * mode are fixed before the thread starts; after that the test thread and the worker share only
 * the atomic counter and the stop flag.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "support/LoopbackUdp.h"

// A STUN server on a loopback port: answers Binding Requests with a success response (or, when
// silent, reads them and says nothing), on a thread of its own.
class FakeStunServer
{
public:
    explicit FakeStunServer(bool silent = false)
        : m_silent(silent)
    {
        // This fills in port, which address() hands to the client, and must come before the thread
        // that reads m_fd.
        m_fd = BindLoopbackUdp(port, 50);
        m_worker = std::thread([this] { serve(); });
    }
    ~FakeStunServer()
    {
        // The loop tests the flag between receives, so the join waits for the current recvfrom to
        // return; the socket stays open until then.
        m_stop = true;
        m_worker.join();
        ::close(m_fd);
    }
    FakeStunServer(const FakeStunServer&) = delete;
    FakeStunServer& operator=(const FakeStunServer&) = delete;

    QString address() const
    {
        return QStringLiteral("127.0.0.1:%1").arg(port);
    }

    // A loopback port that nothing listens on (datagrams to it are refused).
    static QString closedAddress()
    {
        quint16 port = 0;
        // Binding first yields a port number that was free, and closing the socket leaves nobody
        // behind it.
        const int fd = BindLoopbackUdp(port, 0);
        ::close(fd);
        return QStringLiteral("127.0.0.1:%1").arg(port);
    }

    quint16 port = 0;
    std::atomic<int> requests{0};

private:
    void serve()
    {
        char buffer[1500];
        while (!m_stop) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            // Drops failed receives (-1), anything shorter than the 20-byte STUN header, and every
            // type other than Binding Request (0x0001).
            if (n < 20 || buffer[0] != 0 || buffer[1] != 1) {
                continue;
            }
            // Counted before the silent check, so a test can tell that a request arrived even when
            // it gets no answer.
            ++requests;
            if (m_silent) {
                continue;
            }
            // Success response: same cookie and transaction id, one XOR-MAPPED-ADDRESS.
            QByteArray reply(buffer, 20);
            reply[0] = 0x01;
            reply[1] = 0x01;
            // The message length covers what follows the header: one attribute of 4 + 8 = 12
            // bytes.
            reply[2] = 0;
            reply[3] = 12;
            const quint16 xport = ntohs(from.sin_port) ^ 0x2112;
            const quint32 xaddr = ntohl(from.sin_addr.s_addr) ^ 0x2112A442;
            const char attribute[12] = {0x00,
                                        0x20,
                                        0x00,
                                        0x08,
                                        0x00,
                                        0x01,
                                        char(xport >> 8),
                                        char(xport & 0xff),
                                        char(xaddr >> 24),
                                        char((xaddr >> 16) & 0xff),
                                        char((xaddr >> 8) & 0xff),
                                        char(xaddr & 0xff)};
            reply.append(attribute, sizeof attribute);
            ::sendto(m_fd, reply.constData(), size_t(reply.size()), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    bool m_silent = false;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_worker;
};
