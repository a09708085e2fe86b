// "Contacts.xml" as found on disk: any bytes load or are refused, and what loads saves and loads again.
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "phonebook/ContactFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::vector<Contact> contacts;
    if (!ContactFile::Parse(bytes, contacts)) {
        return 0;
    }
    std::vector<const Contact*> order;
    for (const Contact& c : contacts) {
        order.push_back(&c);
    }
    std::vector<Contact> again;
    if (!ContactFile::Parse(ContactFile::Serialize(order), again) || again.size() != contacts.size()) {
        __builtin_trap();
    }
    return 0;
}
