#pragma once

#include <QObject>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusUnixFileDescriptor>

// Keeps the screen on and the machine awake while calls run: the desktop's screen-saver
// inhibition on the session bus and a logind inhibitor on the system bus. Without a bus nothing
// happens. The requests never wait on the window thread.
class KeepAwake : public QObject
{
    Q_OBJECT

public:
    explicit KeepAwake(QObject* parent = nullptr);
    ~KeepAwake() override;

    // Other buses than the session's and the system's (tests).
    void setConnections(const QDBusConnection& session, const QDBusConnection& system);

    void setActive(bool active);
    bool active() const;
    // The screen saver's cookie, 0 none; the logind inhibitor is held.
    quint32 screenSaverCookie() const;
    bool sleepInhibited() const;

Q_SIGNALS:
    void changed();

private:
    void release();

    QDBusConnection m_session;
    QDBusConnection m_system;
    bool m_connected = false; // the buses were looked for
    bool m_active = false;
    quint64 m_generation = 0; // answers to an older request are for their own
    quint32 m_cookie = 0;
    QDBusUnixFileDescriptor m_inhibitor;
};

// The desktop's session and system buses when they exist (never starting one).
bool DesktopSessionBus(QDBusConnection& bus);
bool DesktopSystemBus(QDBusConnection& bus);
