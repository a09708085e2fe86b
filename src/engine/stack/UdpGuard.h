#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

// Counts refused messages and says so at most once a minute: scanners send junk all day, and a
// line per message would flood the log.
class RefusalLog
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds Interval{60};

    // Notes one refusal ("folded header line from 192.0.2.1:5060"); returns the line to log now,
    // or an empty text while the minute of the last line lasts.
    QString note(const QString& what, Clock::time_point now);
    // Once that minute is over: the line for the refusals noted since; empty otherwise.
    QString flush(Clock::time_point now);
    int total() const
    {
        return m_total;
    }

private:
    QString line(Clock::time_point now);

    Clock::time_point m_lastLine;
    bool m_logged = false;
    int m_pending = 0;
    int m_total = 0;
    QString m_lastWhat;
};

// Keeps what the SIP guard refuses away from the stack's UDP sockets. The stack reads one datagram
// per socket and turn from its own sockets; before each turn the first datagram queued on each is
// looked at without taking it, and while it fails the checks it is taken off the queue and
// answered (400, 413, 414) or dropped. The stack still reads every message itself, so source
// addresses, received and rport stay its own.
class UdpGuard
{
public:
    UdpGuard();

    // The stack's sockets of its UDP transport on that port. finder finds them again when one of
    // them is found closed or rebound (the stack restarts its transports when the host's
    // addresses change): a number reused by another socket is never read from.
    void setSockets(std::vector<int> sockets, int port, std::function<std::vector<int>()> finder = {});
    void clear();
    void setLog(std::function<void(const QString&)> log);
    // True when the first datagram of every socket passed (or none is queued): the stack may take
    // its turn. False only when a socket still has refused datagrams after a bounded number were
    // taken off, under a flood; the next turn goes on with them.
    bool screen() noexcept;
    int refused() const
    {
        return m_refusals.total();
    }

    // Whether a socket other than ours holds the UDP port on that address: the stack sets
    // SO_REUSEADDR and would share it silently. A test bind without it tells.
    static bool portInUse(const QString& address, int port);

    // Whether this datagram is one a guard passed at the head of a queue since (the stack's read
    // then need not check it again); each passed datagram answers true once.
    static bool passedAlready(std::string_view datagram) noexcept;

    static constexpr int MaxPerTurn = 256;

private:
    void refuse(int socket, std::string_view datagram, const void* from, unsigned fromLength);

    bool socketsValid() const;

    std::vector<int> m_sockets;
    int m_port = 0;
    std::function<std::vector<int>()> m_finder;
    std::vector<char> m_buffer;
    std::function<void(const QString&)> m_log;
    RefusalLog m_refusals;
};
