/*
 * Runs the stack's turns on the Qt event loop. A due timer, a zero-delay timer started by the
 * stack's wake-up and the read notifiers of its sockets all lead to the same turn, which iterates
 * the stack, matches the notifiers to its current sockets and sets the due timer again.
 */
#include "engine/stack/StackDriver.h"

#include <QSocketNotifier>
#include <algorithm>
#include <sys/stat.h>

#include "engine/stack/SipStack.h"

namespace {

// The socket's inode; 0 when the descriptor is closed.
quint64 inodeOf(int fd)
{
    struct stat info
    {
    };
    return ::fstat(fd, &info) == 0 ? quint64(info.st_ino) : 0;
}

} // namespace

void StackDriver::Retire::operator()(QSocketNotifier* notifier) const
{
    notifier->setEnabled(false);
    notifier->deleteLater();
}

StackDriver::StackDriver(SipStack& stack, QObject* parent)
    : QObject(parent)
    , m_stack(stack)
{
    m_next.setSingleShot(true);
    m_next.setTimerType(Qt::PreciseTimer);
    connect(&m_next, &QTimer::timeout, this, &StackDriver::turn);
    m_now.setSingleShot(true);
    m_now.setInterval(0);
    connect(&m_now, &QTimer::timeout, this, &StackDriver::turn);
    // Starting a timer instead of calling turn keeps a wake-up from re-entering the stack, and
    // several before the loop runs again give one turn.
    m_stack.setWakeUp([this] { m_now.start(); });
    m_now.start();
}

StackDriver::~StackDriver()
{
    m_stack.setWakeUp({});
}

void StackDriver::turn()
{
    // Stopped before iterating: this turn serves the pending wake-up, while one raised during it
    // still gets its own.
    m_now.stop();
    m_stack.iterate();
    ++m_turns;
    // Sockets the turn closed go before the event loop looks at them again.
    watchSockets();
    m_next.start(m_stack.nextTurnMs());
}

void StackDriver::watchSockets()
{
    bool changed = !m_socketsKnown || m_stack.signalingSocketsVersion() != m_socketsVersion;
    for (const Watched& watched : m_watched) {
        // Also catches a descriptor closed or reused without a new version.
        changed = changed || inodeOf(watched.fd) != watched.inode;
    }
    if (!changed) {
        return;
    }
    m_socketsKnown = true;
    m_socketsVersion = m_stack.signalingSocketsVersion();
    std::vector<Watched> watching;
    for (const int fd : m_stack.signalingSockets()) {
        const quint64 inode = inodeOf(fd);
        const auto kept = std::find_if(m_watched.begin(), m_watched.end(), [fd, inode](const Watched& w) {
            return w.fd == fd && w.inode == inode;
        });
        if (kept != m_watched.end()) {
            watching.push_back(std::move(*kept));
            continue;
        }
        Watched added{fd, inode, {new QSocketNotifier(fd, QSocketNotifier::Read), Retire()}};
        // The stack reads what arrived on its turn.
        connect(added.notifier.get(), &QSocketNotifier::activated, this, &StackDriver::turn);
        watching.push_back(std::move(added));
    }
    // Kept notifiers were moved out above, so this retires only those whose socket is gone.
    m_watched = std::move(watching);
}
