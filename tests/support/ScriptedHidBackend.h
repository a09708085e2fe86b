/*
 * Answers HID calls from data a test fills in beforehand and records what is written, so no real
 * device is needed. The open path links the calls: open() sets it, close() empties it, and reads,
 * writes and the descriptor lookup go by it. The queue of reads belongs to the whole backend, not
 * to one device, so entries left over survive a close and a later open.
 */
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <gtest/gtest.h>

#include "platform/hid/HidBackend.h"
#include "unit/platform/HidDescriptors.h"

// Plays the system's HID devices: a listing, descriptors, reports to hand out and the reports written.
class ScriptedBackend : public HidBackend
{
public:
    struct Device
    {
        HidDeviceInfo info;
        QByteArray descriptor;
        QString openError; // non-empty: opening fails with it
    };
    QList<Device> devices;
    std::deque<QByteArray> reads; // an empty entry stands for a read error
    QStringList written; // hex of each report written
    QString openPath;
    int opens = 0;

    QList<HidDeviceInfo> enumerate() override
    {
        QList<HidDeviceInfo> list;
        for (const Device& d : devices) {
            list.append(d.info);
        }
        return list;
    }
    bool open(const QString& path, QString* error) override
    {
        // Counted before the lookup, so failed attempts count as well.
        ++opens;
        for (const Device& d : devices) {
            if (d.info.path == path) {
                if (!d.openError.isEmpty()) {
                    *error = d.openError;
                    return false;
                }
                // Set only on success: a failed open leaves an earlier open path as it was.
                openPath = path;
                return true;
            }
        }
        *error = QStringLiteral("No such file or directory");
        return false;
    }
    bool isOpen() const override
    {
        return !openPath.isEmpty();
    }
    QByteArray reportDescriptor(QString*) override
    {
        for (const Device& d : devices) {
            if (d.info.path == openPath) {
                return d.descriptor;
            }
        }
        return QByteArray();
    }
    // Gives 1 for a report, 0 when nothing waits and -1 when closed or on a scripted error. Queued
    // entries "01" and "" give 1, then -1, then 0.
    int read(QByteArray& report, QString* error) override
    {
        if (openPath.isEmpty()) {
            return -1;
        }
        if (reads.empty()) {
            return 0;
        }
        report = reads.front();
        reads.pop_front();
        if (report.isEmpty()) {
            *error = QStringLiteral("Input/output error");
            return -1;
        }
        return 1;
    }
    int write(const QByteArray& report) override
    {
        if (openPath.isEmpty()) {
            // Fails the running test by itself, even if the caller ignores the -1.
            ADD_FAILURE() << "a report written to a closed device";
            return -1;
        }
        written.append(QString::fromLatin1(report.toHex(' ')));
        return int(report.size());
    }
    bool flush() override
    {
        return true;
    }
    void close() override
    {
        openPath.clear();
    }
};

// Vendor and product ids are the same for each device made here, so tests tell devices apart by
// path or usage.
inline ScriptedBackend::Device hidDevice(const char* path, quint16 usage, const char* descriptor, quint16 page = 0x0b)
{
    ScriptedBackend::Device d;
    d.info.path = QString::fromLatin1(path);
    d.info.vendorId = 0x1234;
    d.info.productId = 0x5678;
    d.info.usagePage = page;
    d.info.usage = usage;
    d.descriptor = HidDescriptors::bytes(descriptor);
    return d;
}
