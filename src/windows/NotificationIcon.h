#pragma once

#include <QObject>
#include <QString>
#include <QtDBus/QDBusConnection>

class QSystemTrayIcon;
class QTimer;

// The notification-area icon of the main window: its picture, its tip and its last balloon. The
// record is kept whether or not the desktop has a tray to show it in (having none is a normal case);
// clicks on the shown icon and its balloons are reported as signals.
class NotificationIcon : public QObject
{
    Q_OBJECT

public:
    static constexpr int ID = 127;
    static constexpr int TipLength = 127;
    static constexpr int BalloonTitleLength = 63;
    static constexpr int BalloonTextLength = 255;
    // Balloon kinds, as the callers give them.
    static constexpr int BalloonNone = 0;
    static constexpr int BalloonInfo = 1;
    static constexpr int BalloonWarning = 2;
    static constexpr int BalloonError = 3;

    explicit NotificationIcon(QObject* parent = nullptr);
    ~NotificationIcon() override;

    // Sets the icon up with this picture and shows it in the tray when there is one.
    void Add(int iconId);
    void Remove();
    bool added() const;
    // A tray shows the icon.
    bool shown() const;

    void SetIcon(int iconId);
    int iconId() const;
    // Lines are separated by "\r\n"; cut to TipLength characters.
    void SetTip(const QString& tip);
    QString tip() const;

    // Only while the icon is set up; title and text cut to their lengths. The icon shows the
    // program's own picture (ID) again.
    void ShowBalloon(const QString& title, const QString& text, int kind);
    QString balloonTitle() const;
    QString balloonText() const;
    int balloonKind() const;
    // Balloons go to the desktop's notification service; another bus than the session's (tests).
    void setNotificationBus(const QDBusConnection& bus);
    // What the service was given (markup escaped), and the tip as the tray gets it.
    QString sentBalloonTitle() const;
    QString sentBalloonBody() const;
    static QString trayToolTip(const QString& tip);
    // A tray that shows up after the start (the session's panel starting late) gets the icon.
    static constexpr int TrayPollMs = 5000;

Q_SIGNALS:
    void clicked();
    void rightClicked();
    void balloonClicked();

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& key);

private:
    void createTray();
    void notify();

    QDBusConnection m_bus;
    bool m_busLooked = false;
    uint m_notificationId = 0;
    QString m_sentTitle;
    QString m_sentBody;
    QTimer* m_trayPoll = nullptr;
    QSystemTrayIcon* m_tray = nullptr; // owned through the QObject tree; null without a tray
    bool m_added = false;
    int m_iconId = -1;
    QString m_tip;
    QString m_balloonTitle;
    QString m_balloonText;
    int m_balloonKind = BalloonNone;
};
