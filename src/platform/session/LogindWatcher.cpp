/*
 * Turns the login manager's D-Bus signals into Qt signals and manages a lock that delays sleep.
 * The constructor subscribes to sleep news and, if that works, looks up this process's session to
 * follow it too. Calls to the manager are asynchronous, so their results arrive through the event
 * loop. The lock is neither taken nor released by the sleep signals themselves: that is up to
 * whoever receives them.
 */
#include "platform/session/LogindWatcher.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcSession, "velmarodin.session")

const QString kService = QString::fromLatin1(LogindWatcher::Service);
const QString kManagerPath = QString::fromLatin1(LogindWatcher::ManagerPath);
const QString kManager = QString::fromLatin1(LogindWatcher::ManagerInterface);
} // namespace

LogindWatcher::LogindWatcher(QObject* parent)
    : LogindWatcher(QDBusConnection::systemBus(), parent)
{
}

LogindWatcher::LogindWatcher(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
    if (!m_bus.isConnected()) {
        qCInfo(lcSession) << "no system bus: sleep and session changes are not followed";
        return;
    }
    // The slots are named as strings, so their signatures must match the D-Bus argument types, and
    // a mismatch shows only at run time.
    m_active = m_bus.connect(
        kService, kManagerPath, kManager, QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    if (m_active) {
        watchSession();
    }
}

bool LogindWatcher::active() const
{
    return m_active;
}

void LogindWatcher::watchSession()
{
    // The session's object path is not known beforehand, so its property signal can be subscribed
    // to only once this answer is in. Changes before that go unnoticed.
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("GetSessionByPID"));
    call << uint(::getpid());
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        // Without a session the sleep signals still work; only sessionActivated() stays silent.
        if (reply.isError()) {
            qCInfo(lcSession) << "not in a login session:" << reply.error().message();
            return;
        }
        m_sessionPath = reply.value().path();
        m_bus.connect(kService,
                      m_sessionPath,
                      QStringLiteral("org.freedesktop.DBus.Properties"),
                      QStringLiteral("PropertiesChanged"),
                      this,
                      SLOT(onSessionProperties(QString, QVariantMap, QStringList)));
    });
}

void LogindWatcher::takeInhibitor()
{
    // The wish is noted before the early return: after a take, release and take during one pending
    // call, that call's answer is kept and no second one is sent.
    m_wantInhibitor = true;
    if (!m_active || m_inhibitor.isValid() || m_pendingInhibit != nullptr) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Velmarodin")
         << QStringLiteral("Unregistering from the SIP server") << QStringLiteral("delay");
    m_pendingInhibit = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(m_pendingInhibit, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // Cleared before the error check, so that a later takeInhibitor() can ask again after a
        // failure. Nothing retries by itself.
        m_pendingInhibit = nullptr;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError()) {
            qCInfo(lcSession) << "no sleep delay lock:" << reply.error().message();
            return;
        }
        // Released meanwhile: the answer's lock closes with the reply.
        if (!m_wantInhibitor) {
            return;
        }
        m_inhibitor = reply.value();
        Q_EMIT inhibitorTaken();
    });
}

void LogindWatcher::releaseInhibitor()
{
    // A call under way is not cancelled. The cleared flag makes its handler drop the lock when it
    // arrives.
    m_wantInhibitor = false;
    // The lock lasts as long as its descriptor is open, and replacing the object closes ours.
    m_inhibitor = QDBusUnixFileDescriptor();
}

bool LogindWatcher::holdsInhibitor() const
{
    return m_inhibitor.isValid();
}

void LogindWatcher::onPrepareForSleep(bool start)
{
    qCInfo(lcSession) << (start ? "the machine is going to sleep" : "the machine woke up");
    if (start) {
        // Whoever holds the lock should call releaseInhibitor() when its work is done, and
        // takeInhibitor() again after resumed() to cover the next sleep.
        Q_EMIT preparingForSleep();
    } else {
        Q_EMIT resumed();
    }
}

void LogindWatcher::onSessionProperties(const QString& interface,
                                        const QVariantMap& changed,
                                        const QStringList& invalidated)
{
    Q_UNUSED(invalidated);
    // The properties signal covers every interface of the session object, so others are filtered
    // out here.
    if (interface != QLatin1String("org.freedesktop.login1.Session")) {
        return;
    }
    const auto it = changed.find(QStringLiteral("Active"));
    // Only a change to true is passed on; a session that becomes inactive gives no signal.
    if (it != changed.end() && it->toBool()) {
        Q_EMIT sessionActivated();
    }
}
