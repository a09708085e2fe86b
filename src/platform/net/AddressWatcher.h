#pragma once

#include <QByteArray>
#include <functional>
#include <memory>

class QObject;

// Watches the host's IPv4 addresses (rtnetlink) on a thread of its own and reports every change
// on the application's thread. IPv6 is left out on purpose: privacy addresses rotate every few
// hours and would renew every registration each time.
class AddressWatcher
{
public:
    AddressWatcher();
    ~AddressWatcher(); // stops, as stop() does
    AddressWatcher(const AddressWatcher&) = delete;
    AddressWatcher& operator=(const AddressWatcher&) = delete;

    // Starts the thread; changed runs on the application's thread, and only while context exists.
    // False when the netlink socket cannot be opened (nothing is watched then).
    bool start(QObject* context, std::function<void()> changed);
    // Wakes the thread through its stop pipe and waits at most timeoutMs for it to end. True when
    // it ended; otherwise it is let go holding only its own state, and reports nothing more.
    bool stop(int timeoutMs = 2000);
    bool running() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// What one receive of the netlink socket means.
enum class NetlinkOutcome
{
    Nothing, // no IPv4 address news in it
    Changed, // an IPv4 address came or went, or messages were lost (ENOBUFS): something changed
    Retry, // interrupted; read again
    Stop, // the socket failed: watching ends
};

// A receive's result: n bytes of data, or -1 with errno err.
NetlinkOutcome ClassifyNetlinkReceive(const QByteArray& data, int n, int err);
