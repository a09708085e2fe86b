#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusPendingCallWatcher;

// The login manager's word on sleep and on this session (org.freedesktop.login1 on the system
// bus): the machine is about to sleep or has woken, and the session became the active one again.
// Holds a sleep delay lock on request, so that work before sleeping (unregistering) can finish.
// Signals come only from the name's owner.
class LogindWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* Service = "org.freedesktop.login1";
    static constexpr const char* ManagerPath = "/org/freedesktop/login1";
    static constexpr const char* ManagerInterface = "org.freedesktop.login1.Manager";

    explicit LogindWatcher(QObject* parent = nullptr);
    // On another bus (tests bring a private one).
    explicit LogindWatcher(const QDBusConnection& bus, QObject* parent = nullptr);

    // False when the bus cannot be reached: no sleep or session news come then.
    bool active() const;

    // Asks for the sleep delay lock; holdsInhibitor() once the answer is in.
    void takeInhibitor();
    // Closes the lock: the machine may sleep now.
    void releaseInhibitor();
    bool holdsInhibitor() const;

Q_SIGNALS:
    void preparingForSleep();
    void resumed();
    // This session became the active one (switched back to, or a remote connection took it).
    void sessionActivated();
    void inhibitorTaken();

private Q_SLOTS:
    void onPrepareForSleep(bool start);
    void onSessionProperties(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void watchSession();

    QDBusConnection m_bus;
    bool m_active = false;
    QDBusUnixFileDescriptor m_inhibitor;
    QDBusPendingCallWatcher* m_pendingInhibit = nullptr; // child while an Inhibit call waits
    bool m_wantInhibitor = false;
    QString m_sessionPath;
};
