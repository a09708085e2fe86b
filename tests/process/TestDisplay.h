/*
 * Runs an Xvfb server as a child process for tests that need a display. A successful start leaves
 * the number in place for name to turn into a display string such as ":150", and the destructor
 * stops a server that is still running.
 */
#pragma once

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include "support/WaitFor.h"

// An X server of the test's own (Xvfb) on a display number nobody uses.
class TestDisplay
{
public:
    TestDisplay() = default;
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;
    ~TestDisplay()
    {
        if (server.state() != QProcess::NotRunning) {
            stop();
        }
    }

    static bool available()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
    }

    bool start()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) {
            return false;
        }
        // Takes the first number from 150 to 249 with neither a socket nor a lock file. If all are
        // taken, number stays -1 and start fails.
        for (int n = 150; n < 250; ++n) {
            if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
                && !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) {
                number = n;
                break;
            }
        }
        if (number < 0) {
            return false;
        }
        server.start(program, {QStringLiteral(":%1").arg(number), "-screen", "0", "800x600x24", "-nolisten", "tcp"});
        if (!server.waitForStarted(5000)) {
            return false;
        }
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        // A started process may not accept clients yet, so the socket is awaited. Watching the
        // state as well ends the wait early if the server quits.
        waitFor([&] { return QFile::exists(socket) || server.state() != QProcess::Running; }, 10000);
        return QFile::exists(socket) && server.state() == QProcess::Running;
    }

    // Ends the server as a session's end does.
    void stop()
    {
        server.terminate();
        if (!server.waitForFinished(5000)) {
            server.kill();
            server.waitForFinished(5000);
        }
    }

    QString name() const
    {
        return QStringLiteral(":%1").arg(number);
    }

    QProcess server;
    int number = -1;
};
