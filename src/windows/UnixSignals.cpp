/*
 * Carries termination signals from the handler, where very little is allowed, to ordinary Qt code
 * through a pipe. The constructor opens the pipe, watches its read end and only then installs the
 * handlers; the destructor undoes this in reverse.
 */
#include "windows/UnixSignals.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcSignals, "velmarodin.signals")

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// Written only by the signal handler (write end) and read on the window thread (read end).
int signalPipe[2] = {-1, -1};
// Filled by the constructor in the order of kSignals, and put back by the same index.
struct sigaction previous[kSignals.size()];

extern "C" void onSignal(int number)
{
    // Async-signal-safe: one write of one byte, errno kept.
    const int savedErrno = errno;
    // One byte is enough for these numbers; SIGTERM, for example, is 15 on Linux.
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    // A second signal while the shut-down hangs ends the program the default way.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int other : kSignals) {
        ::sigaction(other, &fallback, nullptr);
    }
    errno = savedErrno;
}

} // namespace

UnixSignals::UnixSignals(QObject* parent)
    : QObject(parent)
{
    // A pipe already open belongs to another instance, so this one stays uninstalled. Non-blocking
    // mode keeps the handler from waiting on a full pipe and lets the read loop in onReadable()
    // end once the pipe is empty.
    if (signalPipe[0] != -1 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcSignals) << "no signal pipe; termination signals end the program at once";
        return;
    }
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignals::onReadable);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(kSignals[i], &action, &previous[i]);
    }
    m_installed = true;
}

UnixSignals::~UnixSignals()
{
    if (!m_installed) {
        return;
    }
    // The handlers go first, or a late signal would write to a closed descriptor.
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &previous[i], nullptr);
    }
    // Deleted here rather than left to the parent, because it must stop watching the descriptor
    // before that is closed.
    delete m_notifier;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    // Lets a later instance install itself.
    signalPipe[0] = signalPipe[1] = -1;
}

bool UnixSignals::installed() const
{
    return m_installed;
}

void UnixSignals::onReadable()
{
    unsigned char byte = 0;
    while (::read(signalPipe[0], &byte, 1) == 1) {
        qCInfo(lcSignals) << "signal" << byte << "received: shutting down";
        Q_EMIT received(byte);
    }
}
