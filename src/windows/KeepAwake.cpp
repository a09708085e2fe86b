/*
 * Drives two independent inhibitors, one per bus, from a single on/off switch. setActive raises a
 * generation number and sends both requests asynchronously; an answer is kept only if its
 * generation is still current, so quick toggling leaves no stale inhibitor behind. Switching off
 * and destruction both go through release, which gives back what has arrived by then. changed is
 * emitted on switching off and as each answer is stored, not at the moment of switching on.
 */
#include "windows/KeepAwake.h"

#include <QFileInfo>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kWhy = QStringLiteral("Call in progress");

} // namespace

// QDBusConnection has no default constructor; a name under which nothing was connected gives an
// object whose isConnected is false, so setActive skips it.
KeepAwake::KeepAwake(QObject* parent)
    : QObject(parent)
    , m_session(QStringLiteral("velmarodin-no-bus"))
    , m_system(QStringLiteral("velmarodin-no-bus"))
{
}

void KeepAwake::setConnections(const QDBusConnection& session, const QDBusConnection& system)
{
    // Call this while nothing is held: release sends the cookie to whatever bus m_session is by
    // then. The flag set below keeps setActive from replacing these buses with the desktop's.
    m_session = session;
    m_system = system;
    m_connected = true;
}

bool DesktopSessionBus(QDBusConnection& bus)
{
    // Only a bus that is there: without one the library would try to start one, and wait.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // With no address set and XDG_RUNTIME_DIR at /run/user/1000, the socket looked for is
    // /run/user/1000/bus. On this early return bus is left as it was.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
        && (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus")))) {
        return false;
    }
    bus = QDBusConnection::sessionBus();
    return bus.isConnected();
}

bool DesktopSystemBus(QDBusConnection& bus)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")
        && !QFileInfo::exists(QStringLiteral("/run/dbus/system_bus_socket"))) {
        return false;
    }
    bus = QDBusConnection::systemBus();
    return bus.isConnected();
}

KeepAwake::~KeepAwake()
{
    release();
}

bool KeepAwake::active() const
{
    return m_active;
}

quint32 KeepAwake::screenSaverCookie() const
{
    return m_cookie;
}

bool KeepAwake::sleepInhibited() const
{
    return m_inhibitor.isValid();
}

void KeepAwake::setActive(bool active)
{
    // Requests are not counted: however often true was passed, one false ends it.
    if (active == m_active) {
        return;
    }
    m_active = active;
    // On, off and on again give 1, 2 and 3; an answer to request 1 then finds 3 and is not kept,
    // although m_active is true.
    const quint64 generation = ++m_generation;
    if (!active) {
        release();
        Q_EMIT changed();
        return;
    }
    // The lookup happens at the first activation only; a bus that is absent then is not looked for
    // later.
    if (!m_connected) {
        m_connected = true;
        DesktopSessionBus(m_session);
        DesktopSystemBus(m_system);
    }
    QDBusConnection& session = m_session;
    if (session.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
        call << QStringLiteral("Velmarodin") << kWhy;
        auto* watcher = new QDBusPendingCallWatcher(session.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<quint32> reply = *w;
            if (reply.isError()) {
                return;
            }
            // The service has granted this request, so it must be told to end it, with the cookie
            // of this very reply: m_cookie may belong to a newer request.
            if (generation != m_generation || !m_active) {
                // The calls ended before the answer came.
                QDBusMessage undo =
                    QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
                undo << reply.value();
                m_session.asyncCall(undo);
                return;
            }
            m_cookie = reply.value();
            Q_EMIT changed();
        });
    }
    QDBusConnection& system = m_system;
    if (system.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                           QStringLiteral("/org/freedesktop/login1"),
                                                           QStringLiteral("org.freedesktop.login1.Manager"),
                                                           QStringLiteral("Inhibit"));
        call << QStringLiteral("sleep:idle") << QStringLiteral("Velmarodin") << kWhy << QStringLiteral("block");
        auto* watcher = new QDBusPendingCallWatcher(system.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
            // A late inhibitor is dropped with its descriptor.
            if (reply.isError() || generation != m_generation || !m_active) {
                return;
            }
            // Logind holds the inhibitor for as long as the descriptor is open, so it is kept
            // beyond the reply.
            m_inhibitor = reply.value();
            Q_EMIT changed();
        });
    }
}

void KeepAwake::release()
{
    // Zero means no cookie was stored. Resetting it makes a second release harmless, as when the
    // destructor follows setActive(false).
    if (m_cookie != 0) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
        call << m_cookie;
        m_session.asyncCall(call);
        m_cookie = 0;
    }
    // Closing the descriptor ends the logind inhibitor.
    m_inhibitor = QDBusUnixFileDescriptor();
}
