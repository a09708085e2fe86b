// "Contacts.xml" as found on disk: any bytes load or are refused; the quick reading of the usual
// layout agrees with reading the text as one document; what loads saves and loads again.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "phonebook/ContactFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::vector<std::unique_ptr<Contact>> quick;
    std::vector<std::unique_ptr<Contact>> whole;
    const bool read = ContactFile::Read(bytes, quick);
    if (read != ContactFile::ReadWhole(bytes, whole) || quick.size() != whole.size()) {
        __builtin_trap();
    }
    for (size_t i = 0; i < quick.size(); ++i) {
        if (!(*quick[i] == *whole[i])) {
            __builtin_trap();
        }
    }
    if (!read) {
        return 0;
    }
    std::vector<const Contact*> order;
    for (const auto& c : quick) {
        order.push_back(c.get());
    }
    std::vector<Contact> again;
    if (!ContactFile::Parse(ContactFile::Serialize(order), again) || again.size() != quick.size()) {
        __builtin_trap();
    }
    return 0;
}
