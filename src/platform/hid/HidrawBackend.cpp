/*
 * Gives access to HID devices through hidapi and reads their report descriptors from sysfs. A
 * backend holds at most one open device: open replaces the previous one, and read, write and flush
 * fail while none is open. The path remembered by open is what later leads reportDescriptor to the
 * matching sysfs file. Reads don't wait, so a caller polls until read returns 0.
 */
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <hidapi/hidapi.h>
#include <unistd.h>

#include "platform/hid/HidBackend.h"

namespace {

constexpr int MaxReportBytes = 4096;

QString fromWide(const wchar_t* text)
{
    return text != nullptr ? QString::fromWCharArray(text) : QString();
}

class HidrawBackend final : public HidBackend
{
public:
    HidrawBackend()
    {
        // A failed start is only remembered here; enumerate then returns an empty list.
        m_initialised = hid_init() == 0;
    }
    ~HidrawBackend() override
    {
        close();
        // hid_exit would tear down state other users of the library may share; the process end frees it.
    }

    QList<HidDeviceInfo> enumerate() override
    {
        QList<HidDeviceInfo> devices;
        if (!m_initialised) {
            return devices;
        }
        hid_device_info* list = hid_enumerate(0, 0);
        for (const hid_device_info* it = list; it != nullptr; it = it->next) {
            // Each entry is copied into Qt types, because the strings belong to hidapi's list and
            // go away when it is freed below.
            HidDeviceInfo info;
            info.path = QString::fromUtf8(it->path != nullptr ? it->path : "");
            info.vendorId = it->vendor_id;
            info.productId = it->product_id;
            info.usagePage = it->usage_page;
            info.usage = it->usage;
            info.manufacturer = fromWide(it->manufacturer_string);
            info.product = fromWide(it->product_string);
            devices.append(info);
        }
        hid_free_enumeration(list);
        return devices;
    }

    bool open(const QString& path, QString* error) override
    {
        // The old device is closed before the new path is tried, so a failed open leaves none open
        // and the path empty.
        close();
        const QByteArray native = QFile::encodeName(path);
        // hidapi says only that the open failed; the reason is what the user can act on.
        if (::access(native.constData(), R_OK | W_OK) != 0) {
            if (error != nullptr) {
                *error = QString::fromLocal8Bit(std::strerror(errno));
            }
            return false;
        }
        m_device = hid_open_path(native.constData());
        if (m_device == nullptr) {
            if (error != nullptr) {
                const QString reason = fromWide(hid_error(nullptr));
                *error = reason.isEmpty() ? QString::fromLocal8Bit(std::strerror(errno)) : reason;
            }
            return false;
        }
        // Set only once the device is open, so that reportDescriptor can't describe a device that
        // failed to open.
        m_path = path;
        hid_set_nonblocking(m_device, 1);
        return true;
    }

    bool isOpen() const override
    {
        return m_device != nullptr;
    }

    QByteArray reportDescriptor(QString* error) override
    {
        // With no device open the path is empty, and ReadHidrawDescriptor refuses it because it
        // doesn't start with /dev/.
        return ReadHidrawDescriptor(m_path, error);
    }

    int read(QByteArray& report, QString* error) override
    {
        if (m_device == nullptr) {
            return -1;
        }
        unsigned char buffer[MaxReportBytes];
        // A timeout of 0 returns at once, so 0 bytes means that no report waits. The caller's
        // report is replaced only when one was read.
        const int n = hid_read_timeout(m_device, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (error != nullptr) {
                *error = fromWide(hid_error(m_device));
            }
            return -1;
        }
        if (n == 0) {
            return 0;
        }
        report = QByteArray(reinterpret_cast<const char*>(buffer), n);
        return 1;
    }

    int write(const QByteArray& report) override
    {
        if (m_device == nullptr || report.isEmpty()) {
            return -1;
        }
        // Passes on hidapi's result: the number of bytes written, or -1 on failure. hidapi expects
        // the id byte in front even when it is 0.
        return hid_write(m_device, reinterpret_cast<const unsigned char*>(report.constData()), size_t(report.size()));
    }

    bool flush() override
    {
        QByteArray report;
        // Bounded so that a device that keeps sending can't hold the caller here; after 256
        // reports the result is true as well.
        for (int i = 0; i < 256; ++i) {
            const int n = read(report, nullptr);
            if (n < 0) {
                return false;
            }
            if (n == 0) {
                return true;
            }
        }
        return true;
    }

    // May be called repeatedly, and runs from both open and the destructor; clearing the pointer
    // prevents a second hid_close on the same handle.
    void close() override
    {
        if (m_device != nullptr) {
            hid_close(m_device);
            m_device = nullptr;
        }
        m_path.clear();
    }

private:
    bool m_initialised = false;
    hid_device* m_device = nullptr;
    QString m_path;
};

} // namespace

std::unique_ptr<HidBackend> CreateHidrawBackend()
{
    return std::make_unique<HidrawBackend>();
}

QByteArray ReadHidrawDescriptor(const QString& devicePath, QString* error, const QString& sysRoot)
{
    // Only the last part of the path goes into the sysfs path, and it must be hidraw plus one to
    // six digits. /dev/hidraw3 leads to class/hidraw/hidraw3/device/report_descriptor under
    // sysRoot.
    static const QRegularExpression node(QStringLiteral("^hidraw[0-9]{1,6}$"));
    const QString name = QFileInfo(devicePath).fileName();
    if (!devicePath.startsWith(QLatin1String("/dev/")) || !node.match(name).hasMatch()) {
        if (error != nullptr) {
            *error = QStringLiteral("not a hidraw node: %1").arg(devicePath);
        }
        return QByteArray();
    }
    QFile file(sysRoot + QStringLiteral("/class/hidraw/") + name + QStringLiteral("/device/report_descriptor"));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error != nullptr) {
            *error = file.errorString();
        }
        return QByteArray();
    }
    // The kernel keeps descriptors to 4096 bytes; more is not a descriptor.
    const QByteArray bytes = file.read(4097);
    // Asking for one byte more than the limit is what makes a file that is too long show up here,
    // instead of being cut to a plausible length.
    if (bytes.isEmpty() || bytes.size() > 4096) {
        if (error != nullptr) {
            *error = QStringLiteral("unusable report descriptor of %1").arg(name);
        }
        return QByteArray();
    }
    return bytes;
}
