#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <vector>

// What a USB HID device's report descriptor says about its reports: which controls sit where, so
// that reports read from the device can be turned into the usages pressed and lamp reports can be
// built. Reads the descriptor as untrusted input: bounded in depth, count and size.

enum class HidReportType
{
    Input,
    Output,
    Feature,
};

// One main item (Input, Output or Feature) of the descriptor.
struct HidField
{
    // A run of usages as declared: a single usage has first == last. Extended: page << 16 | id.
    struct UsageRun
    {
        quint32 first = 0;
        quint32 last = 0;
    };

    HidReportType type = HidReportType::Input;
    quint8 reportId = 0;
    int bitOffset = 0; // within the report's data, after the report-id byte
    int reportSize = 0; // bits per slot
    int reportCount = 0;
    quint32 flags = 0; // the main item's data bits
    qint32 logicalMin = 0;
    qint32 logicalMax = 0;
    std::vector<UsageRun> usages;

    bool constant() const
    {
        return (flags & 0x01) != 0;
    }
    bool variable() const
    {
        return (flags & 0x02) != 0;
    }
    bool relative() const
    {
        return (flags & 0x04) != 0;
    }
    // One bit per control (a variable of size 1), or slots holding the index of what is pressed.
    bool button() const
    {
        return !usages.empty() && (!variable() || reportSize == 1);
    }
    int usageCount() const;
    // The usage of slot i of a variable, or of index i of an array; the last usage repeats past the
    // end, as the HID rules say. 0 when the field has no usages.
    quint32 usageAt(int index) const;
};

// A control that is on or off, as a capability of the device.
struct HidButtonCap
{
    quint16 usagePage = 0;
    quint16 usage = 0;
    quint8 reportId = 0;
    bool absolute = true; // a state (on while held), rather than a toggle press
};

class HidReportDescriptor
{
public:
    // Parses a descriptor; an unusable one gives valid() false with the reason in error().
    static HidReportDescriptor parse(const QByteArray& descriptor);

    bool valid() const
    {
        return m_valid;
    }
    QString error() const
    {
        return m_error;
    }
    // The first application collection's usage page and usage.
    quint16 usagePage() const
    {
        return m_usagePage;
    }
    quint16 usage() const
    {
        return m_usage;
    }
    int collectionCount() const
    {
        return m_collections;
    }
    bool usesReportIds() const
    {
        return m_usesReportIds;
    }
    const std::vector<HidField>& fields() const
    {
        return m_fields;
    }

    // The longest report of a type in bytes, as hidraw reads and writes it: the report-id byte
    // counts only when the device numbers its reports. 0 when there is no such report.
    int reportLength(HidReportType type) const;
    // Bytes of one report's data (the id byte not counted).
    int reportDataLength(HidReportType type, quint8 reportId) const;

    // Controls that are on or off (buttons and arrays), one entry per usage, in declaration order;
    // arrays list at most 256 usages each.
    QList<HidButtonCap> buttonCaps(HidReportType type) const;
    int valueCapCount(HidReportType type) const;
    int dataIndexCount(HidReportType type) const;

    // The usages of a page that are on in a report as read from the device (report id first when
    // the device numbers its reports). False when the report matches no report of the descriptor.
    bool pressedUsages(const QByteArray& report, quint16 usagePage, QList<quint16>& usages, int max = 32) const;
    // A zeroed output report for writing through hidapi: the report-id byte first, 0 when the
    // device does not number its reports, then the report's data.
    QByteArray newOutputReport(quint8 reportId) const;
    // Turns usages of a page on in such a report; returns how many were set.
    int setUsages(QByteArray& report, quint16 usagePage, const QList<quint16>& usages) const;

private:
    bool m_valid = false;
    QString m_error;
    quint16 m_usagePage = 0;
    quint16 m_usage = 0;
    int m_collections = 0;
    bool m_usesReportIds = false;
    std::vector<HidField> m_fields;
};
