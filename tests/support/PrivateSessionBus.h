#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QtGlobal>

// A session bus of the test's own (dbus-daemon, started here and stopped with this object), so
// that nothing of the user's desktop is touched.
class PrivateSessionBus
{
public:
    PrivateSessionBus() = default;
    Q_DISABLE_COPY_MOVE(PrivateSessionBus)
    ~PrivateSessionBus()
    {
        stop();
    }

    // True once the daemon listens; false when dbus-daemon is not installed or did not start.
    bool start(int timeoutMs = 10000)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty()) {
            return false;
        }
        m_daemon.start(program, {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (!m_daemon.waitForStarted(5000)) {
            return false;
        }
        // The daemon prints its address once it listens.
        const QDeadlineTimer deadline(timeoutMs);
        while (!m_daemon.canReadLine() && m_daemon.state() == QProcess::Running && !deadline.hasExpired()) {
            m_daemon.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return !m_address.isEmpty();
    }

    void stop()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(5000)) {
                m_daemon.kill();
                m_daemon.waitForFinished(5000);
            }
        }
        m_address.clear();
    }

    // Empty until the bus runs.
    QString address() const
    {
        return m_address;
    }

private:
    QProcess m_daemon;
    QString m_address;
};
