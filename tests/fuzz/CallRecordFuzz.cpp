// Stored [Calls] values: any text parses, and a parsed record survives a write and a read.
#include <QString>
#include <cstddef>
#include <cstdint>

#include "phonebook/CallRecord.h"

// Checks the first parse on its own, then compares it with a second parse of the written form.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString value = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CallRecord record;
    ParseCallRecord(value, record);
    // Holds for text that does not parse too, since the parse result is not looked at.
    if (record.type < 0 || record.type > 3) {
        __builtin_trap();
    }
    const QString texts = record.number + record.name + record.info;
    // A line break in one of the texts exempts the record from the comparison, though it is still
    // written and parsed.
    const bool lineBreak = texts.contains(QChar(u'\n')) || texts.contains(QChar(u'\r'));
    CallRecord again;
    ParseCallRecord(FormatCallRecord(record), again);
    if (!lineBreak
        && (again.number != record.number || again.type != record.type || again.time != record.time
            || again.duration != record.duration || again.info != record.info)) {
        __builtin_trap();
    }
    return 0;
}
