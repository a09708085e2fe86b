#pragma once

#include <QByteArray>
#include <QString>

#include "phonebook/Contact.h"

#include <vector>

// The contact file "Contacts.xml": a declaration line, then a "contacts" root holding one
// "contact" element with 17 attributes per contact. UTF-8; a file that is not valid UTF-8 is read
// as Windows-1252.
namespace ContactFile {

// The whole file for these contacts, in their order.
QByteArray Serialize(const std::vector<const Contact*>& contacts);
// Reads the contacts of a file's bytes (up to the first NUL), in document order, skipping none.
// False when the text is not well-formed XML or its root is not "contacts".
bool Parse(QByteArray bytes, std::vector<Contact>& contacts);

} // namespace ContactFile
