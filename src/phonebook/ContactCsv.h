#pragma once

#include <QString>
#include <vector>

#include "phonebook/Contact.h"

// The contacts CSV format: a header row naming the columns in one of several common variants,
// then one contact per row. Written as UTF-8 with 17 fixed columns that read back into the same fields.
namespace ContactCsv {

enum class ReadResult
{
    Ok,
    CannotOpen,
    Unrecognised // no number, phone or mobile column
};

// Reads UTF-16LE (byte-order mark, or 0 as second byte) or UTF-8; appends every row that
// NormalizeContact accepts. An empty file is Ok with no records.
ReadResult Read(const QString& path, std::vector<ContactWithFields>& records);
// Writes the header row and one row per contact. False when the file cannot be written.
bool Write(const QString& path, const std::vector<const Contact*>& contacts);

} // namespace ContactCsv
