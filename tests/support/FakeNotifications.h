#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>

// The desktop's notification service as a test bus offers it: keeps what it was given. Export it
// with its slots on org.freedesktop.Notifications at /org/freedesktop/Notifications.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown
    {
        uint id = 0;
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Shown> shown;
    QList<uint> closed;

    // The first notification that offers the action; id 0 when none does.
    Shown withAction(const QString& action) const
    {
        for (const Shown& one : shown) {
            if (one.actions.contains(action)) {
                return one;
            }
        }
        return {};
    }

public Q_SLOTS:
    uint Notify(const QString& app,
                uint replaces,
                const QString& icon,
                const QString& summary,
                const QString& body,
                const QStringList& actions,
                const QVariantMap& hints,
                int timeout)
    {
        Q_UNUSED(app);
        Q_UNUSED(replaces);
        Q_UNUSED(icon);
        Q_UNUSED(hints);
        Q_UNUSED(timeout);
        // Ids well away from 1, so that a stale or made-up id is told apart.
        shown.append({uint(shown.size() + 41), summary, body, actions});
        return shown.last().id;
    }
    void CloseNotification(uint id)
    {
        closed.append(id);
    }
};
