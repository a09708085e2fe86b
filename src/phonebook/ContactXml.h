#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <pugixml.hpp>

#include "phonebook/Contact.h"
#include "platform/text/LegacyText.h"

// Shared by the contact file and the users directory's "contacts" answer; for .cpp files only.
namespace ContactXml {

// Strict UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool IsUtf8(const char* data, qsizetype size);
// Bytes that pugixml can parse as UTF-8: valid UTF-8 as it is (not copied: the result refers to
// bytes), anything else converted as LegacyText::judge decides (a few stray bytes do not turn
// good UTF-8 into Windows-1252). reading, when given, tells how.
QByteArray ToUtf8(QByteArrayView bytes, LegacyText::Reading* reading = nullptr);
// Fills a contact from a "contact" element's attributes: the 14 text fields, and presence, starred
// (and directory when withDirectory) true exactly for "1". Lists each attribute found in fields.
void ReadAttributes(const pugi::xml_node& element, Contact& contact, bool withDirectory, QStringList* fields);

} // namespace ContactXml
