/*
 * Turns the bytes of a HID report descriptor into a list of fields with bit positions, then uses
 * that list to read pressed usages out of input reports and to switch usages on in output reports.
 * parse walks the items once: global items update a state that persists, local items collect
 * usages, and an Input, Output or Feature item combines both into a HidField. The queries only
 * read the parsed fields and change nothing in the descriptor. For output, newOutputReport makes
 * the buffer whose first byte setUsages then reads to pick the report.
 */
#include "platform/hid/HidReportDescriptor.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

// Bounds against hostile or broken descriptors (those of the kernel's HID core, or tighter).
constexpr int MaxDescriptorBytes = 4096;
constexpr int MaxFields = 1024;
constexpr int MaxUsageRuns = 1024; // per main item
constexpr int MaxCollectionDepth = 32;
constexpr int MaxPushDepth = 16;
constexpr int MaxReportSize = 256; // bits per slot
constexpr int MaxReportCount = 4096;
constexpr int MaxReportBits = 4096 * 8; // data of one report
constexpr int MaxArrayCaps = 256;

// State that global items set and that stays in force across main items until changed; Push and
// Pop save and restore it as a whole, the report id included.
struct Globals
{
    quint32 usagePage = 0;
    qint32 logicalMin = 0;
    qint32 logicalMax = 0;
    int reportSize = 0;
    int reportCount = 0;
    quint8 reportId = 0;
};

// Usages gathered for the next main item. They are kept without their page, unless extended,
// because the page is applied only when the main item arrives.
struct LocalUsage
{
    quint32 first = 0;
    quint32 last = 0;
    bool extended = false; // carries its own page
};

// Little-endian, as HID items store their data; a size of 0 gives 0.
quint32 unsignedData(const uchar* data, int size)
{
    quint32 value = 0;
    for (int i = 0; i < size; ++i) {
        value |= quint32(data[i]) << (8 * i);
    }
    return value;
}

// Sign-extends from the item's own width: the single byte 0xff is -1, while the two bytes ff 00
// are 255.
qint32 signedData(const uchar* data, int size)
{
    const quint32 value = unsignedData(data, size);
    switch (size) {
    case 1:
        return qint8(value & 0xff);
    case 2:
        return qint16(value & 0xffff);
    case 4:
        return qint32(value);
    default:
        return 0;
    }
}

// A short usage takes the page in force at the main item: page 0x09 and value 0x01 give
// 0x00090001. An extended one already has its page in the upper half.
quint32 withPage(const LocalUsage& u, quint32 value, quint32 page)
{
    return u.extended ? value : (page << 16) | (value & 0xffff);
}

// Bit offsets run separately for each pair of type and id, so an Input and an Output report with
// the same id don't shift each other.
std::pair<HidReportType, quint8> reportKey(const HidField& f)
{
    return {f.type, f.reportId};
}

// Reads size bits (at most 32) at a bit offset of data; false when they lie outside it.
bool readBits(const uchar* data, int length, int offset, int size, quint32& value)
{
    if (size <= 0 || size > 32 || offset < 0 || offset + size > length * 8) {
        return false;
    }
    value = 0;
    // Bits are numbered from the lowest bit of each byte, and a value may cross bytes: 4 bits at
    // offset 6 take bits 6 and 7 of byte 0, then bits 0 and 1 of byte 1.
    for (int i = 0; i < size; ++i) {
        const int bit = offset + i;
        if ((data[bit / 8] >> (bit % 8)) & 1) {
            value |= quint32(1) << i;
        }
    }
    return true;
}

// The counterpart of readBits, with the same bit order. Bits outside the slot keep their value,
// and a slot that doesn't fit in the data is left unwritten.
void writeBits(uchar* data, int length, int offset, int size, quint32 value)
{
    if (size <= 0 || size > 32 || offset < 0 || offset + size > length * 8) {
        return;
    }
    for (int i = 0; i < size; ++i) {
        const int bit = offset + i;
        const uchar mask = uchar(1u << (bit % 8));
        if ((value >> i) & 1) {
            data[bit / 8] |= mask;
        } else {
            data[bit / 8] &= uchar(~mask);
        }
    }
}

// An array slot's value as the index into the field's usages; -1 for "nothing pressed".
int arrayIndex(const HidField& f, quint32 raw)
{
    // Held in 64 bits so that neither the sign extension nor the subtraction below can overflow.
    // With a logical range of 1 to 5, raw 3 gives index 2 and raw 0 gives -1.
    qint64 value = raw;
    // Raw bits are signed only when the logical minimum is negative: 0xff in an 8-bit slot then
    // becomes 255 - 256 = -1. The shift needs a report size of at least 1, which holds because
    // parse drops empty fields.
    if (f.logicalMin < 0 && f.reportSize < 32 && (raw >> (f.reportSize - 1)) & 1) {
        value = qint64(raw) - (qint64(1) << f.reportSize); // sign-extend
    }
    if (value < f.logicalMin || value > f.logicalMax) {
        return -1;
    }
    return int(value - f.logicalMin);
}

} // namespace

int HidField::usageCount() const
{
    // One extended run can span nearly the whole 32-bit range, so the sum is kept in 64 bits and
    // capped at 65536, which also bounds the loops that callers run over it.
    qint64 count = 0;
    for (const UsageRun& run : usages) {
        count += qint64(run.last) - qint64(run.first) + 1;
        if (count > MaxReportCount * 16) {
            break;
        }
    }
    return int(std::min<qint64>(count, MaxReportCount * 16));
}

quint32 HidField::usageAt(int index) const
{
    if (usages.empty() || index < 0) {
        return 0;
    }
    // Walks the runs, taking off the length of each one passed. With runs 1..3 and 8..8, index 1
    // gives 2, index 3 gives 8, and index 9 runs off the end and gives 8 again.
    qint64 left = index;
    for (const UsageRun& run : usages) {
        const qint64 length = qint64(run.last) - qint64(run.first) + 1;
        if (left < length) {
            return run.first + quint32(left);
        }
        left -= length;
    }
    return usages.back().last;
}

HidReportDescriptor HidReportDescriptor::parse(const QByteArray& descriptor)
{
    HidReportDescriptor d;
    // Drops the fields so that a refused descriptor offers no controls. Other members, such as the
    // collection count, may keep what was read before the failure.
    auto fail = [&d](const QString& why) {
        d.m_valid = false;
        d.m_error = why;
        d.m_fields.clear();
        return d;
    };
    if (descriptor.isEmpty()) {
        return fail(QStringLiteral("empty descriptor"));
    }
    if (descriptor.size() > MaxDescriptorBytes) {
        return fail(QStringLiteral("descriptor longer than %1 bytes").arg(MaxDescriptorBytes));
    }

    const auto* bytes = reinterpret_cast<const uchar*>(descriptor.constData());
    const int length = int(descriptor.size());
    Globals globals;
    std::vector<Globals> pushed;
    std::vector<LocalUsage> locals;
    // A Minimum alone adds no usage; the pair goes into locals only when its Maximum arrives.
    bool localRangeOpen = false; // a Usage Minimum waits for its Maximum
    LocalUsage pendingRange;
    int depth = 0;
    bool topLevelSeen = false;
    // Bits used so far by each report, which is also where its next field starts.
    std::map<std::pair<HidReportType, quint8>, int> reportBits;

    int pos = 0;
    while (pos < length) {
        const uchar prefix = bytes[pos];
        if (prefix == 0xfe) { // long item: skipped
            if (pos + 3 > length) {
                return fail(QStringLiteral("long item cut short at byte %1").arg(pos));
            }
            // After the prefix come a size byte and a tag byte, hence the 3 bytes before the data.
            const int size = bytes[pos + 1];
            if (pos + 3 + size > length) {
                return fail(QStringLiteral("long item cut short at byte %1").arg(pos));
            }
            pos += 3 + size;
            continue;
        }
        // The prefix packs size, type and tag, and size code 3 stands for 4 bytes. 0x95 0x08 reads
        // as size 1, type 1, tag 9: a report count of 8.
        const int size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;
        // Checked before the data is touched, so that a truncated last item can't cause a read
        // past the end of the descriptor.
        if (pos + 1 + size > length) {
            return fail(QStringLiteral("item cut short at byte %1").arg(pos));
        }
        const uchar* data = bytes + pos + 1;
        const quint32 udata = unsignedData(data, size);
        pos += 1 + size;

        if (type == 0) { // main
            switch (tag) {
            case 0x8: // Input
            case 0x9: // Output
            case 0xb: { // Feature
                HidField f;
                f.type = tag == 0x8   ? HidReportType::Input
                         : tag == 0x9 ? HidReportType::Output
                                      : HidReportType::Feature;
                f.reportId = globals.reportId;
                f.reportSize = globals.reportSize;
                f.reportCount = globals.reportCount;
                f.flags = udata;
                f.logicalMin = globals.logicalMin;
                f.logicalMax = globals.logicalMax;
                // Size and count are bounded before they are multiplied below: at most 256 * 4096
                // bits are added to a total of at most 32768, which fits an int.
                if (f.reportSize < 0 || f.reportSize > MaxReportSize) {
                    return fail(QStringLiteral("report size %1 out of range").arg(f.reportSize));
                }
                if (f.reportCount < 0 || f.reportCount > MaxReportCount) {
                    return fail(QStringLiteral("report count %1 out of range").arg(f.reportCount));
                }
                for (const LocalUsage& u : locals) {
                    f.usages.push_back(
                        {withPage(u, u.first, globals.usagePage), withPage(u, u.last, globals.usagePage)});
                }
                // With a size of 8, a minimum of 0 and a maximum stored as the byte 0xff, the
                // maximum was read as -1; masking it to the slot's 8 bits gives 255. If it is
                // still below the minimum, the range shrinks to the minimum alone.
                if (f.logicalMax < f.logicalMin) {
                    // Some devices declare an unsigned maximum that reads negative.
                    f.logicalMax = qint32(quint32(f.logicalMax)
                                          & ((globals.reportSize >= 32 || globals.reportSize <= 0)
                                                 ? 0xffffffffu
                                                 : ((1u << globals.reportSize) - 1)));
                    if (f.logicalMax < f.logicalMin) {
                        f.logicalMax = f.logicalMin;
                    }
                }
                // Constant padding counts here too, since the fields after it would otherwise be
                // read from the wrong bits. After eight 1-bit slots, the next field of the same
                // report starts at bit 8.
                int& bits = reportBits[reportKey(f)];
                f.bitOffset = bits;
                bits += f.reportSize * f.reportCount;
                if (bits > MaxReportBits) {
                    return fail(
                        QStringLiteral("report %1 longer than %2 bytes").arg(f.reportId).arg(MaxReportBits / 8));
                }
                // A field without bits is not kept, so the fields in m_fields have a size and
                // count of at least 1.
                if (f.reportSize * f.reportCount > 0) {
                    if (int(d.m_fields.size()) >= MaxFields) {
                        return fail(QStringLiteral("more than %1 main items").arg(MaxFields));
                    }
                    d.m_fields.push_back(std::move(f));
                }
                break;
            }
            case 0xa: // Collection
                ++d.m_collections;
                // Only an application collection (data 1) at the outermost level names the device,
                // and the first one that has a usage wins.
                if (depth == 0 && !topLevelSeen && udata == 1 && !locals.empty()) {
                    const quint32 usage = withPage(locals.front(), locals.front().first, globals.usagePage);
                    d.m_usagePage = quint16(usage >> 16);
                    d.m_usage = quint16(usage & 0xffff);
                    topLevelSeen = true;
                }
                if (++depth > MaxCollectionDepth) {
                    return fail(QStringLiteral("collections nested deeper than %1").arg(MaxCollectionDepth));
                }
                break;
            case 0xc: // End Collection
                if (depth == 0) {
                    return fail(QStringLiteral("end of a collection that was not opened"));
                }
                --depth;
                break;
            default:
                return fail(QStringLiteral("unknown main item 0x%1").arg(prefix, 2, 16, QLatin1Char('0')));
            }
            // Local items apply to one main item only, collections included. Without this, the
            // usage that names a collection would also become the first usage of the field after
            // it.
            locals.clear();
            localRangeOpen = false;
        } else if (type == 1) { // global
            switch (tag) {
            case 0x0:
                globals.usagePage = udata & 0xffff;
                break;
            case 0x1:
                globals.logicalMin = signedData(data, size);
                break;
            case 0x2:
                globals.logicalMax = signedData(data, size);
                break;
            case 0x7:
                // Clamped to one past the limit: a huge value can't turn negative in the int, and
                // it still fails the range check at the main item. A value that no main item uses
                // does no harm.
                globals.reportSize = int(std::min<quint32>(udata, MaxReportSize + 1));
                break;
            case 0x8:
                // Id 0 is reserved by HID, and the id has to fit the single byte in front of a
                // report.
                if (udata == 0 || udata > 255) {
                    return fail(QStringLiteral("report id %1 out of range").arg(udata));
                }
                globals.reportId = quint8(udata);
                d.m_usesReportIds = true;
                break;
            case 0x9:
                globals.reportCount = int(std::min<quint32>(udata, MaxReportCount + 1));
                break;
            case 0xa: // Push
                if (int(pushed.size()) >= MaxPushDepth) {
                    return fail(QStringLiteral("pushed deeper than %1").arg(MaxPushDepth));
                }
                pushed.push_back(globals);
                break;
            case 0xb: // Pop
                if (pushed.empty()) {
                    return fail(QStringLiteral("pop without push"));
                }
                globals = pushed.back();
                pushed.pop_back();
                break;
            default: // physical range, units: not needed here
                break;
            }
        } else if (type == 2) { // local
            // Only these two tags can add an entry to locals, so other local items may still
            // follow when the list is full.
            if (int(locals.size()) >= MaxUsageRuns && (tag == 0x0 || tag == 0x2)) {
                return fail(QStringLiteral("more than %1 usages on one item").arg(MaxUsageRuns));
            }
            switch (tag) {
            case 0x0:
                locals.push_back({udata, udata, size == 4});
                break;
            case 0x1:
                pendingRange = {udata, udata, size == 4};
                localRangeOpen = true;
                break;
            case 0x2:
                if (localRangeOpen) {
                    LocalUsage range = pendingRange;
                    // A short Maximum after an extended Minimum borrows its page: 0x00090001 and
                    // then 0x08 end the run at 0x00090008.
                    const quint32 last = pendingRange.extended && size != 4
                                             ? (pendingRange.first & 0xffff0000u) | (udata & 0xffff)
                                             : udata;
                    // A Maximum below the Minimum leaves a run of one usage, so a run's length
                    // can't be zero or negative.
                    range.last = std::max(range.first, last);
                    locals.push_back(range);
                    localRangeOpen = false;
                }
                break;
            default: // designators, strings, delimiters: not needed here
                break;
            }
        }
        // type 3 (reserved): skipped
    }
    if (depth != 0) {
        return fail(QStringLiteral("collection left open"));
    }
    d.m_valid = true;
    return d;
}

int HidReportDescriptor::reportDataLength(HidReportType type, quint8 reportId) const
{
    int bits = 0;
    for (const HidField& f : m_fields) {
        if (f.type == type && f.reportId == reportId) {
            // Takes the furthest end of the report's kept fields, then rounds up to whole bytes:
            // 12 bits need 2. An unknown report gives 0.
            bits = std::max(bits, f.bitOffset + f.reportSize * f.reportCount);
        }
    }
    return (bits + 7) / 8;
}

int HidReportDescriptor::reportLength(HidReportType type) const
{
    int longest = 0;
    for (const HidField& f : m_fields) {
        if (f.type == type) {
            longest = std::max(longest, reportDataLength(type, f.reportId));
        }
    }
    if (longest == 0) {
        return 0;
    }
    // With a longest report of 2 data bytes, this gives 3 when the device numbers its reports and
    // 2 when it doesn't.
    return longest + (m_usesReportIds ? 1 : 0);
}

QList<HidButtonCap> HidReportDescriptor::buttonCaps(HidReportType type) const
{
    QList<HidButtonCap> caps;
    for (const HidField& f : m_fields) {
        if (f.type != type || !f.button()) {
            continue;
        }
        // A variable has one control per slot. An array has one per usage it can name, however few
        // slots it has.
        const int count = f.variable() ? f.reportCount : std::min(f.usageCount(), MaxArrayCaps);
        for (int i = 0; i < count; ++i) {
            const quint32 usage = f.usageAt(i);
            // Eight 1-bit slots with three usages give three entries, as slots 3 to 7 would only
            // repeat the last usage.
            if (f.variable() && i >= f.usageCount() && i > 0) {
                break; // the last usage repeated: one control
            }
            caps.append({quint16(usage >> 16), quint16(usage & 0xffff), f.reportId, !f.relative()});
        }
    }
    return caps;
}

// Counts fields, not slots: a variable with two 8-bit axes adds 1. Padding without usages is left
// out.
int HidReportDescriptor::valueCapCount(HidReportType type) const
{
    return int(std::count_if(m_fields.begin(), m_fields.end(), [type](const HidField& f) {
        return f.type == type && !f.usages.empty() && !f.button();
    }));
}

int HidReportDescriptor::dataIndexCount(HidReportType type) const
{
    int count = 0;
    for (const HidField& f : m_fields) {
        if (f.type == type && !f.usages.empty()) {
            // Unlike buttonCaps, this counts each slot of a variable, even where the last usage
            // repeats, and includes values as well as buttons.
            count += f.variable() ? f.reportCount : std::min(f.usageCount(), MaxArrayCaps);
        }
    }
    return count;
}

// The result tells whether the report was recognised, not whether something is pressed: a known
// report with all controls released returns true with an empty list. The list is cleared first, so
// nothing is carried over from an earlier report.
bool HidReportDescriptor::pressedUsages(const QByteArray& report,
                                        quint16 usagePage,
                                        QList<quint16>& usages,
                                        int max) const
{
    usages.clear();
    if (!m_valid || report.isEmpty()) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const uchar*>(report.constData());
    quint8 reportId = 0;
    int offset = 0;
    if (m_usesReportIds) {
        reportId = bytes[0];
        offset = 1;
    }
    const uchar* data = bytes + offset;
    const int length = int(report.size()) - offset;
    bool known = false;
    for (const HidField& f : m_fields) {
        if (f.type != HidReportType::Input || f.reportId != reportId) {
            continue;
        }
        // Set before the button test, so a report that holds only values or padding still counts
        // as known.
        known = true;
        if (!f.button()) {
            continue;
        }
        for (int i = 0; i < f.reportCount && usages.size() < max; ++i) {
            quint32 raw = 0;
            // The step between slots is the full report size, though at most 32 bits of each are
            // read.
            if (!readBits(data, length, f.bitOffset + i * f.reportSize, std::min(f.reportSize, 32), raw)) {
                break; // a short report: what it holds counts
            }
            quint32 usage = 0;
            if (f.variable()) {
                if (raw == 0) {
                    continue;
                }
                usage = f.usageAt(i);
            } else {
                const int index = arrayIndex(f, raw);
                if (index < 0) {
                    continue;
                }
                usage = f.usageAt(index);
            }
            // Usage 0 means no control and is dropped. A usage held in two slots or fields is
            // listed once.
            if ((usage >> 16) == usagePage && (usage & 0xffff) != 0 && !usages.contains(quint16(usage & 0xffff))) {
                usages.append(quint16(usage & 0xffff));
            }
        }
    }
    return known;
}

// The id byte is there even when the device has no ids, because setUsages skips one byte in either
// case. An id without output fields gives a report of that byte alone.
QByteArray HidReportDescriptor::newOutputReport(quint8 reportId) const
{
    QByteArray report(1 + reportDataLength(HidReportType::Output, reportId), '\0');
    report[0] = m_usesReportIds ? char(reportId) : '\0';
    return report;
}

// The report's first byte selects the fields, so it must be set before the call, as
// newOutputReport does. Bits already on stay on, so calls can add up. A usage without a place in
// this report is skipped and not counted.
int HidReportDescriptor::setUsages(QByteArray& report, quint16 usagePage, const QList<quint16>& usages) const
{
    if (!m_valid || report.isEmpty()) {
        return 0;
    }
    const quint8 reportId = m_usesReportIds ? quint8(report.at(0)) : 0;
    auto* data = reinterpret_cast<uchar*>(report.data()) + 1;
    const int length = int(report.size()) - 1;
    int set = 0;
    for (const quint16 wanted : usages) {
        const quint32 full = (quint32(usagePage) << 16) | wanted;
        bool done = false;
        for (const HidField& f : m_fields) {
            // Once a usage has been placed, the remaining fields are passed over, so it is set in
            // one field only.
            if (done || f.type != HidReportType::Output || f.reportId != reportId || !f.button()) {
                continue;
            }
            if (f.variable()) {
                // Stops after the declared usages, since later slots only repeat the last one.
                for (int i = 0; i < f.reportCount && i < std::max(1, f.usageCount()); ++i) {
                    if (f.usageAt(i) == full) {
                        writeBits(data, length, f.bitOffset + i, 1, 1);
                        done = true;
                        break;
                    }
                }
                continue;
            }
            // An array: the usage's index goes into the first free slot.
            const int count = std::min(f.usageCount(), MaxReportCount * 16);
            int index = -1;
            for (int i = 0; i < count; ++i) {
                if (f.usageAt(i) == full) {
                    index = i;
                    break;
                }
            }
            // The value to store is the logical minimum plus the index, and it must not exceed the
            // maximum. The sum is made in 64 bits so that it can't overflow.
            if (index < 0 || qint64(f.logicalMin) + index > f.logicalMax || f.reportSize > 32) {
                continue;
            }
            for (int slot = 0; slot < f.reportCount; ++slot) {
                quint32 raw = 0;
                const int offset = f.bitOffset + slot * f.reportSize;
                if (!readBits(data, length, offset, f.reportSize, raw)) {
                    break;
                }
                // A slot is free when its value lies outside the logical range or is 0. With a
                // range of 1 to 8, the usage at index 2 is stored as 3 in the first such slot.
                if (arrayIndex(f, raw) < 0 || raw == 0) {
                    writeBits(data, length, offset, f.reportSize, quint32(qint64(f.logicalMin) + index));
                    done = true;
                    break;
                }
            }
        }
        if (done) {
            ++set;
        }
    }
    return set;
}
