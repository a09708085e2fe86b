/*
 * Links ringing calls to desktop notifications and a pressed button back to its call. show sends
 * Notify and enters the call in m_pending; the reply moves it to m_calls under the id the server
 * chose, where onActionInvoked finds it and runs onAction. close works in both stages, by clearing
 * the wanted mark or by closing the known id. The bus is looked for once, at the first show,
 * unless setConnection gave one.
 */
#include "windows/RingingNotification.h"

#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

#include "windows/KeepAwake.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

RingingNotification::RingingNotification(QObject* parent)
    : QObject(parent)
    , m_bus(QStringLiteral("velmarodin-no-bus"))
{
}

void RingingNotification::setConnection(const QDBusConnection& connection)
{
    m_bus = connection;
    // Keeps show from looking for the session bus and replacing this one.
    m_connected = true;
    listen();
}

void RingingNotification::listen()
{
    if (!m_bus.isConnected()) {
        return;
    }
    m_bus.connect(
        kService, kPath, kService, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

void RingingNotification::show(int callId, const QString& title, const QString& text)
{
    if (!m_connected) {
        m_connected = true;
        if (DesktopSessionBus(m_bus)) {
            listen();
        }
    }
    if (!m_bus.isConnected()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    const QStringList actions = {QStringLiteral("answer"), tr("Answer"), QStringLiteral("decline"), tr("Decline")};
    QVariantMap hints;
    // The notification specification wants a byte here, hence uchar; 2 is its critical level.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(2)));
    hints.insert(QStringLiteral("category"), QStringLiteral("call.incoming"));
    // The id 0 asks for a new notification, so two calls get one each. The final 0 means that it
    // does not expire by itself.
    call << QStringLiteral("Velmarodin") << uint(0) << QString() << title.toHtmlEscaped() << text.toHtmlEscaped()
         << actions << hints << int(0);
    m_pending.insert(callId, true);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, callId](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        // Taken out on errors too. If call 7 is closed before its reply brings id 42, its mark is
        // false here; 42 is entered for 7, and close(7) now finds it and closes it.
        const bool wanted = m_pending.take(callId);
        if (reply.isError()) {
            return;
        }
        m_calls.insert(reply.value(), callId);
        if (!wanted) {
            close(callId); // the call stopped ringing meanwhile
        }
    });
}

void RingingNotification::close(int callId)
{
    if (m_pending.contains(callId)) {
        m_pending[callId] = false;
        return;
    }
    for (auto it = m_calls.begin(); it != m_calls.end(); ++it) {
        if (it.value() == callId) {
            QDBusMessage call =
                QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
            call << it.key();
            m_bus.asyncCall(call);
            // The key is read before this, and the loop ends here because the iterator is no
            // longer valid.
            m_calls.erase(it);
            return;
        }
    }
}

// Still false while the reply to Notify is awaited.
bool RingingNotification::shown(int callId) const
{
    for (auto it = m_calls.cbegin(); it != m_calls.cend(); ++it) {
        if (it.value() == callId) {
            return true;
        }
    }
    return false;
}

void RingingNotification::onActionInvoked(uint id, const QString& key)
{
    // Only our own notifications, and each one acts once.
    const auto it = m_calls.find(id);
    if (it == m_calls.end()) {
        return;
    }
    const int callId = it.value();
    // Removed before onAction runs, because the callback may lead to close() for the same call,
    // which then finds nothing left to do.
    m_calls.erase(it);
    if (onAction && (key == u"answer" || key == u"decline")) {
        onAction(callId, key == u"answer");
    }
}

void RingingNotification::onClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    // Ids of other programs' notifications arrive here too; removing an absent key does nothing.
    m_calls.remove(id);
}
