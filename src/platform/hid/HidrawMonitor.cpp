/*
 * Watches udev for hidraw nodes and turns its events into the added and removed signals. The
 * constructor sets up a netlink monitor and a socket notifier on its descriptor; the notifier then
 * calls receive from the thread's event loop. If a setup step fails, the object stays usable but
 * silent, and active returns false.
 */
#include "platform/hid/HidrawMonitor.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <libudev.h>

namespace {
Q_LOGGING_CATEGORY(lcHid, "velmarodin.hid")
}

HidrawMonitor::HidrawMonitor(QObject* parent)
    : QObject(parent)
{
    m_udev = udev_new();
    if (m_udev == nullptr) {
        qCInfo(lcHid) << "udev not available: a headset plugged in later is found at the next start";
        return;
    }
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    // The filter is in place before receiving starts, so events of other subsystems aren't queued.
    if (m_monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0
        || udev_monitor_enable_receiving(m_monitor) < 0) {
        qCInfo(lcHid) << "cannot watch udev for headsets";
        if (m_monitor != nullptr) {
            udev_monitor_unref(m_monitor);
            // Cleared so that the destructor doesn't release the monitor a second time.
            m_monitor = nullptr;
        }
        return;
    }
    m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &HidrawMonitor::receive);
}

HidrawMonitor::~HidrawMonitor()
{
    // The notifier goes first because it watches the descriptor that the monitor owns.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_monitor != nullptr) {
        udev_monitor_unref(m_monitor);
    }
    if (m_udev != nullptr) {
        udev_unref(m_udev);
    }
}

bool HidrawMonitor::active() const
{
    return m_notifier != nullptr;
}

void HidrawMonitor::receive()
{
    // Several events may wait behind one wake-up; the socket does not block.
    for (int i = 0; i < 64; ++i) {
        udev_device* device = udev_monitor_receive_device(m_monitor);
        if (device == nullptr) {
            return;
        }
        const char* action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        // Events without a device node are skipped, as are actions other than add and remove.
        if (action != nullptr && node != nullptr) {
            const QString path = QString::fromLocal8Bit(node);
            if (qstrcmp(action, "add") == 0) {
                Q_EMIT added(path);
            } else if (qstrcmp(action, "remove") == 0) {
                Q_EMIT removed(path);
            }
        }
        udev_device_unref(device);
    }
}
