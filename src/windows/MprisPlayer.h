#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>

// The program as a media player on the session bus (the MPRIS2 interfaces), so that the desktop's
// play, pause and stop keys reach it. It holds its bus name only while enabled; with no session
// bus it does nothing. The calls carry no data that is used: only which key it was.
class MprisPlayer : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* ObjectPath = "/org/mpris/MediaPlayer2";

    // onMediaCommand gets KeyboardShortcuts::MediaCommand values.
    explicit MprisPlayer(std::function<void(int command)> onMediaCommand, QObject* parent = nullptr);
    ~MprisPlayer() override;

    // Takes or gives up the player's name on the bus; false when enabling found no bus or the name
    // could not be had.
    bool setEnabled(bool enabled, const QDBusConnection& bus = QDBusConnection::sessionBus());
    bool isEnabled() const;
    // The bus name held; empty while disabled.
    QString serviceName() const;

    // From the bus.
    void mediaCommand(int command);
    void raise();

Q_SIGNALS:
    void raiseRequested();

private:
    void release();

    std::function<void(int)> m_onMediaCommand;
    QObject* m_object = nullptr; // what the bus sees, with its adaptors; owned
    QDBusConnection m_bus;
    QString m_serviceName;
};
