// Contact CSV files chosen by the user: any bytes import without harm.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <unistd.h>
#include <vector>

#include "phonebook/ContactCsv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString path = QDir::tempPath() + QStringLiteral("/contactcsvfuzz-%1.csv").arg(getpid());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return 0;
    }
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    file.close();
    std::vector<ContactWithFields> records;
    ContactCsv::Read(path, records);
    QFile::remove(path); // nothing stays behind once the run ends
    for (const ContactWithFields& r : records) {
        if (r.contact.number.isEmpty() || r.contact.name.isEmpty()) {
            __builtin_trap();
        }
    }
    return 0;
}
