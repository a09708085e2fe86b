#include "windows/NotificationIcon.h"

#include <QLoggingCategory>
#include <QSystemTrayIcon>

#include "windows/StatusIcons.h"

namespace {
Q_LOGGING_CATEGORY(lcTray, "velmarodin.tray")

QString displayedTip(const QString& tip)
{
    QString shown = tip;
    return shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

NotificationIcon::NotificationIcon(QObject* parent)
    : QObject(parent)
{
}

NotificationIcon::~NotificationIcon()
{
    Remove();
}

void NotificationIcon::Add(int iconId)
{
    m_iconId = iconId;
    m_added = true;
    if (m_tray == nullptr && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(this);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) {
                Q_EMIT clicked();
            } else if (reason == QSystemTrayIcon::Context) {
                Q_EMIT rightClicked();
            }
        });
        connect(m_tray, &QSystemTrayIcon::messageClicked, this, &NotificationIcon::balloonClicked);
    }
    if (m_tray != nullptr) {
        m_tray->setIcon(StatusIcons::icon(iconId));
        m_tray->setToolTip(displayedTip(m_tip));
        m_tray->show();
    } else {
        qCInfo(lcTray) << "no notification area; the icon is not shown";
    }
}

void NotificationIcon::Remove()
{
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
    m_tip = tip.left(TipLength);
    if (m_tray != nullptr) {
        m_tray->setToolTip(displayedTip(m_tip));
    }
}

QString NotificationIcon::tip() const
{
    return m_tip;
}

void NotificationIcon::ShowBalloon(const QString& title, const QString& text, int kind)
{
    if (!m_added) {
        return;
    }
    m_balloonTitle = title.left(BalloonTitleLength);
    m_balloonText = text.left(BalloonTextLength);
    m_balloonKind = kind;
    // The balloon goes out with the program's own picture.
    SetIcon(ID);
    if (m_tray == nullptr) {
        return;
    }
    QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::NoIcon;
    switch (kind) {
    case BalloonInfo:
        icon = QSystemTrayIcon::Information;
        break;
    case BalloonWarning:
        icon = QSystemTrayIcon::Warning;
        break;
    case BalloonError:
        icon = QSystemTrayIcon::Critical;
        break;
    default:
        break;
    }
    m_tray->showMessage(displayedTip(m_balloonTitle), m_balloonText, icon);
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
