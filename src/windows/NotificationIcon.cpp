/*
 * Keeps the picture, tip and last balloon of one tray icon and passes them on to a QSystemTrayIcon
 * and, over D-Bus, to the desktop's notification service. Add builds the tray icon at once or
 * starts a timer that calls Add again when a tray turns up; the setters write the record first, so
 * a late tray starts from current values. ShowBalloon stores the cut texts and notify sends them
 * without waiting. The id in the reply is what onActionInvoked later compares to turn a click into
 * balloonClicked. Balloons need Add first, but no tray.
 */
#include "windows/NotificationIcon.h"

#include <QLoggingCategory>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QTimer>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

#include "windows/KeepAwake.h"
#include "windows/StatusIcons.h"

namespace {
Q_LOGGING_CATEGORY(lcTray, "velmarodin.tray")

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// convertFromPlainText breaks lines at "\n" alone, so the callers' "\r\n" is reduced to that, on a
// copy.
QString displayedTip(const QString& tip)
{
    QString shown = tip;
    return shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

// QDBusConnection has no empty state, so m_bus starts under a name not opened here and
// isConnected() is false until a bus is put in.
NotificationIcon::NotificationIcon(QObject* parent)
    : QObject(parent)
    , m_bus(QStringLiteral("velmarodin-no-bus"))
{
}

QString NotificationIcon::trayToolTip(const QString& tip)
{
    // Trays render tips as rich text when they look like it: the names in it are remote text.
    return Qt::convertFromPlainText(displayedTip(tip), Qt::WhiteSpaceNormal);
}

void NotificationIcon::setNotificationBus(const QDBusConnection& bus)
{
    m_bus = bus;
    // Counts as the search for a bus, so the first balloon does not replace this one with the
    // session's.
    m_busLooked = true;
    if (m_bus.isConnected()) {
        m_bus.connect(
            kService, kPath, kService, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    }
}

QString NotificationIcon::sentBalloonTitle() const
{
    return m_sentTitle;
}

QString NotificationIcon::sentBalloonBody() const
{
    return m_sentBody;
}

void NotificationIcon::createTray()
{
    m_tray = new QSystemTrayIcon(this);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Double and middle clicks have other reasons and go unreported.
        if (reason == QSystemTrayIcon::Trigger) {
            Q_EMIT clicked();
        } else if (reason == QSystemTrayIcon::Context) {
            Q_EMIT rightClicked();
        }
    });
}

NotificationIcon::~NotificationIcon()
{
    Remove();
}

void NotificationIcon::Add(int iconId)
{
    // Recorded before the tray is looked for, because the poll below calls Add with m_iconId.
    m_iconId = iconId;
    m_added = true;
    if (m_tray == nullptr && QSystemTrayIcon::isSystemTrayAvailable()) {
        createTray();
    }
    if (m_tray != nullptr) {
        if (m_trayPoll != nullptr) {
            m_trayPoll->stop();
        }
        m_tray->setIcon(StatusIcons::icon(m_iconId));
        m_tray->setToolTip(trayToolTip(m_tip));
        m_tray->show();
        return;
    }
    qCInfo(lcTray) << "no notification area; the icon is not shown";
    // One timer serves all later waits, and start() begins its interval anew. A tray that appears
    // 12 seconds after Add is found at the third tick, after 15.
    if (m_trayPoll == nullptr) {
        m_trayPoll = new QTimer(this);
        connect(m_trayPoll, &QTimer::timeout, this, [this] {
            if (m_added && QSystemTrayIcon::isSystemTrayAvailable()) {
                qCInfo(lcTray) << "a notification area appeared";
                Add(m_iconId);
            }
        });
    }
    m_trayPoll->start(TrayPollMs);
}

// Can be called twice or before Add. The tip, picture and balloon stay recorded, and the null
// m_tray makes a later Add build a new tray icon.
void NotificationIcon::Remove()
{
    if (m_trayPoll != nullptr) {
        m_trayPoll->stop();
    }
    if (m_tray != nullptr) {
        m_tray->hide();
        delete m_tray;
        m_tray = nullptr;
    }
    m_added = false;
}

bool NotificationIcon::added() const
{
    return m_added;
}

bool NotificationIcon::shown() const
{
    return m_tray != nullptr && m_tray->isVisible();
}

void NotificationIcon::SetIcon(int iconId)
{
    m_iconId = iconId;
    if (m_tray != nullptr) {
        m_tray->setIcon(StatusIcons::icon(iconId));
    }
}

int NotificationIcon::iconId() const
{
    return m_iconId;
}

void NotificationIcon::SetTip(const QString& tip)
{
    // The cut comes before the line ends are converted, so each "\r\n" uses up two of the 127
    // characters.
    m_tip = tip.left(TipLength);
    if (m_tray != nullptr) {
        m_tray->setToolTip(trayToolTip(m_tip));
    }
}

QString NotificationIcon::tip() const
{
    return m_tip;
}

void NotificationIcon::ShowBalloon(const QString& title, const QString& text, int kind)
{
    // Before Add nothing is recorded either: the former balloon stays.
    if (!m_added) {
        return;
    }
    m_balloonTitle = title.left(BalloonTitleLength);
    m_balloonText = text.left(BalloonTextLength);
    m_balloonKind = kind;
    // The balloon goes out with the program's own picture.
    SetIcon(ID);
    notify();
}

void NotificationIcon::notify()
{
    // The search runs once per object; after a failure later balloons do not look again.
    if (!m_busLooked) {
        m_busLooked = true;
        if (DesktopSessionBus(m_bus)) {
            setNotificationBus(m_bus);
        }
    }
    // The summary is plain text for the service; the body may carry markup, so it is escaped.
    m_sentTitle = m_balloonTitle;
    // Escaped after the cut, so no entity is split: 255 ampersands go out as 1275 characters. Both
    // texts are set before the bus check and can be read without a bus.
    m_sentBody = m_balloonText.toHtmlEscaped();
    if (!m_bus.isConnected()) {
        return;
    }
    QString iconName;
    switch (m_balloonKind) {
    case BalloonInfo:
        iconName = QStringLiteral("dialog-information");
        break;
    case BalloonWarning:
        iconName = QStringLiteral("dialog-warning");
        break;
    case BalloonError:
        iconName = QStringLiteral("dialog-error");
        break;
    default:
        break;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // The default action is a click on the notification itself.
    const QStringList actions = {QStringLiteral("default"), QString()};
    // The id is 0 for the first balloon, which asks for a new notification; later the last known
    // id makes the service replace that one. An expiry of -1 leaves the time to the service.
    call << QStringLiteral("Velmarodin") << m_notificationId << iconName << m_sentTitle << m_sentBody << actions
         << QVariantMap() << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        // After an error the former id stays in use.
        if (!reply.isError()) {
            m_notificationId = reply.value();
        }
    });
}

void NotificationIcon::onActionInvoked(uint id, const QString& key)
{
    // The signal also comes for other programs' notifications, so the id must match; 0 means that
    // none of ours has an id yet.
    if (id != 0 && id == m_notificationId && key == u"default") {
        Q_EMIT balloonClicked();
    }
}

QString NotificationIcon::balloonTitle() const
{
    return m_balloonTitle;
}

QString NotificationIcon::balloonText() const
{
    return m_balloonText;
}

int NotificationIcon::balloonKind() const
{
    return m_balloonKind;
}
