// Reads arbitrary bytes as a HID report descriptor, then uses what it says on a report cut from
// the same bytes: nothing may crash, hang or write outside the report.
#include <QByteArray>
#include <QList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/hid/HidReportDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const HidReportDescriptor d = HidReportDescriptor::parse(input);
    if (!d.valid()) {
        if (!d.fields().empty() || d.error().isEmpty()) {
            std::abort();
        }
        return 0;
    }
    (void)d.buttonCaps(HidReportType::Input);
    (void)d.buttonCaps(HidReportType::Output);
    (void)d.dataIndexCount(HidReportType::Input);
    const QByteArray report = input.right(qMin<qsizetype>(input.size(), 64));
    QList<quint16> pressed;
    (void)d.pressedUsages(report, 0x0b, pressed);
    if (pressed.size() > 32) {
        std::abort();
    }
    for (int id = 0; id < 4; ++id) {
        QByteArray out = d.newOutputReport(quint8(id));
        const qsizetype length = out.size();
        (void)d.setUsages(out, 0x08, {0x17, 0x18, 0x09, 0x2a});
        if (out.size() != length) {
            std::abort();
        }
    }
    return 0;
}
