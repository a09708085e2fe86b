/*
 * Sleeps on a thread of its own in poll, on a netlink socket subscribed to IPv4 address messages
 * and on the read end of a pipe that ends the sleep. start() opens both, then gives the thread a
 * reference to the shared state; run() classifies each receive, and report() queues the callback
 * to the application's thread when something changed. stop() raises a flag, writes to the pipe and
 * waits a bounded time on a condition variable before it joins or detaches the thread. start()
 * ends an earlier watch first, and the destructor goes through stop() as well.
 */
#include "platform/net/AddressWatcher.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcNet, "velmarodin.net")

constexpr int ReceiveBytes = 16384;
} // namespace

// Needs no socket, only the result of a receive. The first message that settles the matter ends
// the walk, so a batch with several address changes gives one Changed.
NetlinkOutcome ClassifyNetlinkReceive(const QByteArray& data, int n, int err)
{
    if (n < 0) {
        switch (err) {
        case EINTR:
        case EAGAIN:
            return NetlinkOutcome::Retry;
        case ENOBUFS:
            // The kernel dropped messages for us: what they said is unknown, so treat it as a change.
            return NetlinkOutcome::Changed;
        default:
            return NetlinkOutcome::Stop;
        }
    }
    if (n == 0) {
        return NetlinkOutcome::Stop;
    }
    int left = qMin(n, int(data.size()));
    const char* at = data.constData();
    while (left >= int(sizeof(nlmsghdr))) {
        nlmsghdr header;
        // Copied out rather than cast, because a byte buffer promises no alignment for the header.
        std::memcpy(&header, at, sizeof header);
        if (header.nlmsg_len < sizeof(nlmsghdr) || int(header.nlmsg_len) > left) {
            break;
        }
        if (header.nlmsg_type == NLMSG_OVERRUN) {
            return NetlinkOutcome::Changed;
        }
        // The copy below reads 8 bytes after the 16-byte header, so a message shorter than 24
        // bytes is passed over.
        if ((header.nlmsg_type == RTM_NEWADDR || header.nlmsg_type == RTM_DELADDR)
            && header.nlmsg_len >= NLMSG_LENGTH(sizeof(ifaddrmsg))) {
            ifaddrmsg message;
            std::memcpy(&message, at + NLMSG_HDRLEN, sizeof message);
            if (message.ifa_family == AF_INET) {
                return NetlinkOutcome::Changed;
            }
        }
        // Messages start at 4-byte boundaries: a length of 21 advances by 24. When the last
        // message comes without its padding, the step is larger than what is left and the walk
        // ends.
        const int step = int(NLMSG_ALIGN(header.nlmsg_len));
        if (step <= 0 || step > left) {
            break;
        }
        at += step;
        left -= step;
    }
    return NetlinkOutcome::Nothing;
}

// Everything the thread touches; it holds a reference of its own, so an owner that gave up
// waiting for it frees nothing under it.
struct AddressWatcher::Shared
{
    // A descriptor stays -1 until it is opened, so the destructor can clean up after a start()
    // that failed half way.
    int netlink = -1;
    int stopRead = -1;
    int stopWrite = -1;
    QPointer<QObject> context;
    std::function<void()> changed;
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::atomic<bool> stopping{false};
    // Has to be joined or detached before this state goes, since destroying a joinable std::thread
    // ends the program.
    std::thread thread;

    ~Shared()
    {
        for (const int fd : {netlink, stopRead, stopWrite}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    void report()
    {
        if (stopping) {
            return;
        }
        // The one shape for results of other threads: a queued call, the receiver checked where it lives.
        QPointer<QObject> guard = context;
        // The queued call carries its own copies, so it still works when this state is gone by the
        // time the event loop reaches it.
        std::function<void()> done = changed;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done] {
                if (guard) {
                    done();
                }
            },
            Qt::QueuedConnection);
    }

    void run()
    {
        QByteArray buffer(ReceiveBytes, Qt::Uninitialized);
        for (;;) {
            // There is no time-out, and the byte in the pipe is never read: a stop written before
            // poll begins still wakes it.
            pollfd fds[2] = {{stopRead, POLLIN, 0}, {netlink, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                qCWarning(lcNet) << "address watch ends:" << std::strerror(errno);
                break;
            }
            if (fds[0].revents != 0 || stopping) {
                break;
            }
            if (fds[1].revents == 0) {
                continue;
            }
            // Should the data be gone after poll, this fails with EAGAIN and the loop goes on; a
            // blocking read would leave the thread deaf to the stop pipe.
            const int n = int(::recv(netlink, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT));
            const int err = n < 0 ? errno : 0;
            const NetlinkOutcome outcome = ClassifyNetlinkReceive(buffer, n, err);
            if (outcome == NetlinkOutcome::Changed) {
                report();
            } else if (outcome == NetlinkOutcome::Stop) {
                qCWarning(lcNet) << "address watch ends:" << (n < 0 ? std::strerror(err) : "socket closed");
                break;
            }
        }
        // Every way out of the loop comes here. Setting finished under the mutex keeps stop() from
        // missing the notification between its check and its sleep.
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        ended.notify_all();
    }
};

AddressWatcher::AddressWatcher() = default;

AddressWatcher::~AddressWatcher()
{
    stop();
}

bool AddressWatcher::running() const
{
    // True from a successful start() until the next stop(), even if the thread has ended by itself
    // after a socket failure.
    return m_shared != nullptr;
}

bool AddressWatcher::start(QObject* context, std::function<void()> changed)
{
    stop();
    // Becomes m_shared only once the thread runs; on an early return this last reference goes and
    // closes what was opened.
    auto shared = std::make_shared<Shared>();
    shared->context = context;
    shared->changed = std::move(changed);
    shared->netlink = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (shared->netlink < 0) {
        qCWarning(lcNet) << "cannot watch address changes:" << std::strerror(errno);
        return false;
    }
    sockaddr_nl local = {};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR;
    if (::bind(shared->netlink, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        qCWarning(lcNet) << "cannot watch address changes:" << std::strerror(errno);
        return false;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        qCWarning(lcNet) << "cannot watch address changes:" << std::strerror(errno);
        return false;
    }
    shared->stopRead = pipeFds[0];
    shared->stopWrite = pipeFds[1];
    shared->thread = std::thread([shared] { shared->run(); });
    m_shared = std::move(shared);
    return true;
}

bool AddressWatcher::stop(int timeoutMs)
{
    if (!m_shared) {
        return true;
    }
    // Emptying the member first makes running() false at once and a second stop() return true
    // without waiting.
    std::shared_ptr<Shared> shared = std::move(m_shared);
    shared->stopping = true;
    const char wake = 1;
    (void)!::write(shared->stopWrite, &wake, 1);
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        // The condition is checked before sleeping too, so a thread that has already finished
        // costs no wait.
        ended = shared->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return shared->finished; });
    }
    if (ended) {
        shared->thread.join();
    } else {
        qCWarning(lcNet) << "address watch did not end within" << timeoutMs << "ms; left to end by itself";
        shared->thread.detach();
    }
    return ended;
}
