#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>
#include <vector>

#include "phonebook/Contact.h"
#include "platform/text/LegacyText.h"

// The contact file "Contacts.xml": a declaration line, then a "contacts" root holding one
// "contact" element with 17 attributes per contact. UTF-8; a file that is not UTF-8 as a whole is
// read as Windows-1252, and stray bytes in one that is are each read as Windows-1252.
namespace ContactFile {

// The whole file for these contacts, in their order.
QByteArray Serialize(const std::vector<const Contact*>& contacts);
// Each contact's element line as the file holds it, one per contact.
void PrintEach(const std::vector<const Contact*>& contacts, std::vector<QByteArray>& elements);
// The whole file from its contacts' element lines, in their order: what Serialize gives.
QByteArray Join(const std::vector<QByteArray>& elements);
// Appends the contacts of a file's bytes (up to the first NUL) in document order, skipping none.
// False when the text is not well-formed XML or its root is not "contacts"; nothing is appended then.
// reading, when given, tells how the bytes were decoded.
bool Read(QByteArrayView bytes,
          std::vector<std::unique_ptr<Contact>>& contacts,
          LegacyText::Reading* reading = nullptr);
bool Parse(QByteArrayView bytes, std::vector<Contact>& contacts);
// What Read gives, by reading the text as one document (its way for files of an unusual layout).
bool ReadWhole(QByteArrayView bytes, std::vector<std::unique_ptr<Contact>>& contacts);

} // namespace ContactFile
