/*
 * A single worker thread accepts connections one after another, reads one request from each,
 * records it and sends the answer configured at that moment. The test thread changes the answer
 * and fetches the recorded requests under one mutex, while the connection count and the stop flag
 * are atomics. Connections that are left unanswered or fed slowly stay open in lists of the
 * worker's own until the server is destroyed.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 for tests: answers every request with the configured
// response (or never answers, or trickles), and keeps what it received. Stops by itself when destroyed.
class LocalHttpServer
{
public:
    struct Received
    {
        QByteArray method;
        QByteArray target; // path and query as sent
        QByteArray headers; // the header lines, CR LF separated
        QByteArray body;
    };

    LocalHttpServer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port; getsockname below reads back which one.
        address.sin_port = 0;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_listen, 16);
        // Started last, because run() uses the listening socket at once.
        m_thread = std::thread([this] { run(); });
    }

    ~LocalHttpServer()
    {
        // The worker closes the connections it still holds before it ends, and the listening
        // socket is closed only after the join.
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }

    int port() const
    {
        return m_port;
    }

    QByteArray url(const QByteArray& pathAndQuery = "/") const
    {
        return "http://127.0.0.1:" + QByteArray::number(m_port) + pathAndQuery;
    }

    // The answer to every request from now on.
    void respond(int status, const QByteArray& body, const QList<QByteArray>& headerLines = {})
    {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_body = body;
        m_headerLines = headerLines;
        // The raw answer takes precedence over status and body in run(), so it must be emptied for
        // this response to be used.
        m_raw.clear();
        m_silent = false;
        m_trickle = false;
    }

    // Sends these bytes as they are, then closes: a body without Content-Length, say.
    void respondRaw(const QByteArray& answer)
    {
        std::lock_guard lock(m_mutex);
        // An empty answer does not count as raw: run() then falls back to the last status, headers
        // and body.
        m_raw = answer;
        m_silent = false;
        m_trickle = false;
    }

    // Accept and read requests but never answer them.
    void neverAnswer()
    {
        std::lock_guard lock(m_mutex);
        // Requests are still recorded in this mode, and their connections stay open, so the client
        // sees a wait and not a close.
        m_silent = true;
        m_trickle = false;
    }

    // Answer with a body of no announced length and send one byte of it every 100 ms, for ever.
    void trickle()
    {
        std::lock_guard lock(m_mutex);
        m_silent = false;
        m_trickle = true;
    }

    // Connections accepted so far, whether a request came on them or not.
    int connections() const
    {
        return m_connections;
    }

    std::vector<Received> received() const
    {
        // Returns a copy made under the lock, so the caller can walk it while the worker adds
        // more.
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    void run()
    {
        using Clock = std::chrono::steady_clock;
        // Touched by the worker alone, so neither list needs the mutex.
        std::vector<int> held; // connections of a server that never answers
        std::vector<std::pair<int, Clock::time_point>> trickled; // and the last byte sent on each
        while (!m_stop) {
            for (auto& [client, last] : trickled) {
                // The pace is kept per connection. A client that has gone away does no harm here,
                // since sendAll gives up quietly.
                if (Clock::now() - last >= std::chrono::milliseconds(100)) {
                    sendAll(client, "x");
                    last = Clock::now();
                }
            }
            pollfd fd{m_listen, POLLIN, 0};
            // The timeout bounds how late a stop is noticed; it is shorter while bytes are
            // trickling, to keep close to the 100 ms pace.
            if (::poll(&fd, 1, trickled.empty() ? 50 : 20) <= 0) {
                continue;
            }
            const int client = ::accept(m_listen, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            // Counted before the request is read, so a connection that closes early or sends
            // nothing usable shows up here but not in received().
            ++m_connections;
            Received request;
            if (!readRequest(client, request)) {
                ::close(client);
                continue;
            }
            bool silent;
            bool trickle;
            QByteArray answer;
            {
                // Recording the request and choosing its answer form one step, so a concurrent
                // respond() cannot mix old and new settings. The sending happens after the lock is
                // released, and a slow client does not block the test thread.
                std::lock_guard lock(m_mutex);
                m_received.push_back(request);
                silent = m_silent;
                trickle = m_trickle;
                if (trickle) {
                    answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
                } else if (!m_raw.isEmpty()) {
                    answer = m_raw;
                } else {
                    answer = "HTTP/1.1 " + QByteArray::number(m_status) + " Status\r\n";
                    for (const QByteArray& line : m_headerLines) {
                        // The line ending is added here, so the configured header lines come
                        // without one.
                        answer += line + "\r\n";
                    }
                    answer += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n";
                    answer += m_body;
                }
            }
            if (silent) {
                held.push_back(client);
                continue;
            }
            sendAll(client, answer);
            if (trickle) {
                trickled.emplace_back(client, Clock::now());
                continue;
            }
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
        for (int client : held) {
            ::close(client);
        }
        for (const auto& entry : trickled) {
            ::close(entry.first);
        }
    }

    // Fills request from one connection; false when the client closes, stalls or sends a first
    // line of fewer than two words. For "POST /a HTTP/1.1", "Content-Length: 3" and body "abc",
    // headerEnd is 35, lineEnd is 16, and removing 39 bytes leaves the body.
    bool readRequest(int client, Received& request)
    {
        QByteArray data;
        qsizetype headerEnd = -1;
        while ((headerEnd = data.indexOf("\r\n\r\n")) < 0) {
            if (!readSome(client, data)) {
                return false;
            }
        }
        const QByteArray head = data.left(headerEnd);
        const qsizetype lineEnd = head.indexOf("\r\n");
        const QList<QByteArray> requestLine = head.left(lineEnd < 0 ? head.size() : lineEnd).split(' ');
        if (requestLine.size() < 2) {
            return false;
        }
        request.method = requestLine[0];
        request.target = requestLine[1];
        request.headers = lineEnd < 0 ? QByteArray() : head.mid(lineEnd + 2);
        qsizetype contentLength = 0;
        // Splitting at LF leaves a CR on the lines, which trimmed() takes off. Without a
        // Content-Length, or with one that is no number, the length stays 0 and the body is empty.
        for (const QByteArray& line : request.headers.split('\n')) {
            const QByteArray lower = line.trimmed().toLower();
            if (lower.startsWith("content-length:")) {
                contentLength = lower.mid(15).trimmed().toLongLong();
            }
            if (lower.startsWith("expect:") && lower.contains("100-continue")) {
                // A client that sent this header may hold its body back until it sees the interim
                // answer, so it has to go out before the body is awaited below.
                sendAll(client, "HTTP/1.1 100 Continue\r\n\r\n");
            }
        }
        // The reads above may already have taken in part or all of the body, so only the head and
        // its blank line are dropped.
        data.remove(0, headerEnd + 4);
        while (data.size() < contentLength) {
            if (!readSome(client, data)) {
                return false;
            }
        }
        request.body = data.left(contentLength);
        return true;
    }

    bool readSome(int client, QByteArray& data)
    {
        pollfd fd{client, POLLIN, 0};
        // The 5 seconds apply to each wait for data, not to the whole request; the 50 ms steps let
        // a stop end the wait early.
        for (int waited = 0; waited < 5000 && !m_stop; waited += 50) {
            if (::poll(&fd, 1, 50) > 0) {
                char buffer[4096];
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                // Zero means the client closed its side, a negative value an error; either way the
                // request cannot be completed.
                if (got <= 0) {
                    return false;
                }
                data.append(buffer, got);
                return true;
            }
        }
        return false;
    }

    static void sendAll(int client, const QByteArray& bytes)
    {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
            // connection into an error return, where SIGPIPE would end the test program.
            const ssize_t n = ::send(client, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += n;
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // Guards the answer settings and m_received; mutable so that the const received() can lock it.
    mutable std::mutex m_mutex;
    int m_status = 200;
    QByteArray m_body;
    QList<QByteArray> m_headerLines;
    QByteArray m_raw;
    bool m_silent = false;
    bool m_trickle = false;
    std::atomic<int> m_connections{0};
    std::vector<Received> m_received;
};
