/*
 * Starts a program with posix_spawnp and hands back a shared object that tells when and how it
 * ended. A detached thread waits for the child and reports through reaped(), which sets the state
 * under the mutex and wakes those in waitForExit(). The thread shares ownership, so the caller may
 * drop its pointer at any time.
 */
#include "platform/process/ChildProcess.h"

#include <QFile>
#include <QLoggingCategory>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {
Q_LOGGING_CATEGORY(lcProcess, "velmarodin.process")
} // namespace

extern char** environ;

std::shared_ptr<ChildProcess> ChildProcess::start(const QStringList& argv)
{
    if (argv.isEmpty() || argv.first().isEmpty()) {
        return nullptr;
    }
    // Owns the encoded bytes that args points into, so it must stay unchanged until the spawn call
    // has returned.
    std::vector<QByteArray> storage;
    storage.reserve(static_cast<size_t>(argv.size()));
    for (const QString& arg : argv) {
        storage.push_back(QFile::encodeName(arg));
    }
    std::vector<char*> args;
    for (QByteArray& arg : storage) {
        args.push_back(arg.data());
    }
    // The argument vector must end with a null pointer.
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // A command that outlives the call must not keep our sockets and devices open (the stack's SIP
    // port among them): it gets the standard streams only.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // The child starts with no blocked signals and default handling, whatever this process set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    // The handling of these two signals cannot be changed, so they are left out of the set.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // The error comes back as the return value, not through errno.
    const int error = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        qCWarning(lcProcess) << "cannot start" << argv.first() << std::strerror(error);
        return nullptr;
    }

    auto child = std::make_shared<ChildProcess>(pid);
    // The captured pointer keeps the object alive until the child has been reaped.
    std::thread([child] {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(child->m_pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        // A failed wait is reported as an exit with status -1, so that waiters are still released.
        child->reaped(r == child->m_pid ? status : -1);
    }).detach();
    return child;
}

ChildProcess::ChildProcess(pid_t pid)
    : m_pid(pid)
{
}

pid_t ChildProcess::pid() const
{
    // Once the child is reaped, the system may give this number to another process: check
    // hasExited() before sending a signal to it.
    return m_pid;
}

void ChildProcess::reaped(int status)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_exited = true;
        m_status = status;
    }
    m_ended.notify_all();
}

bool ChildProcess::waitForExit(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is checked before waiting, so a child that has already ended gives true at
    // once.
    return m_ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_exited; });
}

bool ChildProcess::hasExited() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_exited;
}

int ChildProcess::exitStatus() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // This is the raw wait status, to be taken apart with WIFEXITED and its like: exit code 3
    // reads as 768. It is 0 while the child still runs, so ask hasExited() first.
    return m_status;
}
