#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

// One HID device as the system lists it: one entry per top-level collection.
struct HidDeviceInfo
{
    QString path; // /dev/hidrawN
    quint16 vendorId = 0;
    quint16 productId = 0;
    quint16 usagePage = 0;
    quint16 usage = 0;
    QString manufacturer;
    QString product;
};

// Access to HID devices: listing, one open device, its report descriptor and its reports. The
// headset logic talks only to this, so that tests can script a device.
class HidBackend
{
public:
    virtual ~HidBackend() = default;
    virtual QList<HidDeviceInfo> enumerate() = 0;
    // Opens for reading and writing; false with the reason (no such device, no permission, ...).
    virtual bool open(const QString& path, QString* error) = 0;
    virtual bool isOpen() const = 0;
    // The open device's report descriptor; empty with the reason when it cannot be read.
    virtual QByteArray reportDescriptor(QString* error) = 0;
    // One input report without waiting: 1 with the report, 0 when none waits, -1 on a read error
    // (the device is gone).
    virtual int read(QByteArray& report, QString* error) = 0;
    // Writes an output report whose first byte is the report id (0 when the device has none).
    virtual int write(const QByteArray& report) = 0;
    // Drops the input reports that wait; false when that failed.
    virtual bool flush() = 0;
    virtual void close() = 0;
};

// The system's devices through hidapi's hidraw back end; report descriptors from sysfs.
std::unique_ptr<HidBackend> CreateHidrawBackend();

// The report descriptor of a hidraw node ("/dev/hidraw3") from sysRoot/class/hidraw/<node>/device.
// Only plain hidrawN names are looked up, so a listed path cannot lead elsewhere.
QByteArray ReadHidrawDescriptor(const QString& devicePath, QString* error, const QString& sysRoot = "/sys");
