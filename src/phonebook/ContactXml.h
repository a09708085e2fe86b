#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <pugixml.hpp>

#include "phonebook/Contact.h"

// Shared by the contact file and the users directory's "contacts" answer; for .cpp files only.
namespace ContactXml {

// Strict UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool IsUtf8(const char* data, qsizetype size);
// Bytes that pugixml can parse as UTF-8: valid UTF-8 as it is (not copied: the result refers to
// bytes), anything else converted from Windows-1252.
QByteArray ToUtf8(QByteArrayView bytes);
// Fills a contact from a "contact" element's attributes: the 14 text fields, and presence, starred
// (and directory when withDirectory) true exactly for "1". Lists each attribute found in fields.
void ReadAttributes(const pugi::xml_node& element, Contact& contact, bool withDirectory, QStringList* fields);

} // namespace ContactXml
