#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

class QSocketNotifier;
class SipStack;

// Runs a SipStack from the event loop of the thread that owns it: at once when one of its sockets
// has something to read or when something was handed to it, and otherwise when the stack says its
// next turn is due (every 20 ms during calls, seldom while it is idle).
class StackDriver : public QObject
{
public:
    // Drives the stack until destroyed; the stack must outlive the driver.
    explicit StackDriver(SipStack& stack, QObject* parent = nullptr);
    ~StackDriver() override;
    StackDriver(const StackDriver&) = delete;
    StackDriver& operator=(const StackDriver&) = delete;

    // Turns run so far (for tests and benchmarks).
    quint64 turns() const
    {
        return m_turns;
    }

private:
    // A notifier may go while it reports (its socket closed in the turn it started): it is
    // switched off at once and deleted once its report is over.
    struct Retire
    {
        void operator()(QSocketNotifier* notifier) const;
    };
    struct Watched
    {
        int fd = -1;
        quint64 inode = 0; // tells a socket from a later one on the same descriptor
        std::unique_ptr<QSocketNotifier, Retire> notifier;
    };

    void turn();
    void watchSockets();

    SipStack& m_stack;
    QTimer m_next; // the stack's next turn when nothing happens
    QTimer m_now; // a turn as soon as the thread is free
    std::vector<Watched> m_watched;
    quint64 m_socketsVersion = 0;
    bool m_socketsKnown = false;
    quint64 m_turns = 0;
};
