// Users-directory answers from a server: JSON, XML or (by the first byte) CSV, with any headers.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "phonebook/UsersDirectory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // An odd first byte means CSV with fixed, well-formed headers. An even one reuses the first 64
    // bytes of the body as the rest of the headers, so both are arbitrary.
    const bool csv = data[0] & 1;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const QString headers = csv ? QStringLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\n\r\n")
                                : QStringLiteral("HTTP/1.1 200 OK\r\n") + QString::fromLatin1(body.left(64));
    const UsersDirectoryAnswer answer = parseUsersDirectoryAnswer(body, headers);
    for (const ContactWithFields& r : answer.records) {
        // A record without a number must be left out of the answer, not passed on empty.
        if (r.contact.number.isEmpty()) {
            __builtin_trap();
        }
    }
    for (const Prensence& p : answer.presence) {
        if (p.image < 1 || p.image > 6) {
            __builtin_trap();
        }
    }
    // The body is read once more as headers, this time at full length.
    UsersDirectory::refreshFromHeaders(QString::fromLatin1(body));
    return 0;
}
