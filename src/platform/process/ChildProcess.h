#pragma once

#include <QStringList>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sys/types.h>

// A program started with an argument vector (never through a shell), its standard input on
// /dev/null and none of our other descriptors. A thread of its own reaps it when it ends, so
// nobody has to wait for it and no child is left behind as a zombie.
class ChildProcess
{
public:
    // The first element is the program: a path, or a name looked up in PATH. Null when it could not
    // be started.
    static std::shared_ptr<ChildProcess> start(const QStringList& argv);

    pid_t pid() const;
    // True when the child ended within the time; its wait status is then exitStatus().
    bool waitForExit(int timeoutMs);
    bool hasExited() const;
    int exitStatus() const;

    explicit ChildProcess(pid_t pid);

private:
    void reaped(int status);

    const pid_t m_pid;
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_exited = false;
    int m_status = 0;
};
