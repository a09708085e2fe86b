#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;
struct udev;
struct udev_monitor;

// Tells when a hidraw node appears or goes (a headset plugged in or pulled out), from udev's
// announcements: those come after udev's rules ran, so the node's permissions are already set.
// Lives on the thread that created it; no thread of its own.
class HidrawMonitor : public QObject
{
    Q_OBJECT

public:
    explicit HidrawMonitor(QObject* parent = nullptr);
    ~HidrawMonitor() override;

    // False when udev cannot be watched (no udev in a container, say); nothing is reported then.
    bool active() const;

Q_SIGNALS:
    void added(const QString& devicePath);
    void removed(const QString& devicePath);

private:
    void receive();

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    QSocketNotifier* m_notifier = nullptr; // child
};
