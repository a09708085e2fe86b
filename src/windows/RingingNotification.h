#pragma once

#include <QHash>
#include <QObject>
#include <QtDBus/QDBusConnection>
#include <functional>

// The desktop notification that stands in for a ringing window the desktop will not bring forward
// (Wayland): the caller with "Answer" and "Decline" actions, over org.freedesktop.Notifications.
// Nothing happens without a bus or a notification server.
class RingingNotification : public QObject
{
    Q_OBJECT

public:
    explicit RingingNotification(QObject* parent = nullptr);
    // Another bus than the session's (tests).
    void setConnection(const QDBusConnection& connection);

    // Title and text are shown literally: markup the server might read is escaped.
    void show(int callId, const QString& title, const QString& text);
    void close(int callId);
    bool shown(int callId) const;

    // An action of the call's notification: true Answer, false Decline.
    std::function<void(int callId, bool answer)> onAction;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& key);
    void onClosed(uint id, uint reason);

private:
    void listen();

    QDBusConnection m_bus;
    bool m_connected = false; // the bus was looked for
    QHash<uint, int> m_calls; // notification id -> call id
    QHash<int, bool> m_pending; // call id -> still wanted, while Notify is under way
};
