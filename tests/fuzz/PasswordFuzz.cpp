// Stored password values come from a user-editable INI file: decrypting and reading them must
// survive any input, and whatever is encrypted must read back unchanged.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/PasswordCrypto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    QString read;
    MFC::CCrypto::readArchivedString(bytes, read);

    MFC::CCrypto crypto;
    if (crypto.SetPassphrase(QStringLiteral("Cu0Gv"))) {
        crypto.DecryptString(bytes, read);
    }

    // The input as the stored text: one character per byte, and as UTF-16 units.
    QString latin = QString::fromLatin1(bytes);
    DecryptPassword(latin);
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
    const QString wide = QString::fromStdU16String(units);
    QString stored = wide;
    DecryptPassword(stored);

    // Any text is a possible password: it must survive the stored form.
    const QString encrypted = EncryptPassword(wide);
    QString back = encrypted;
    if (wide.isEmpty() != encrypted.isEmpty() || !DecryptPassword(back) || back != wide) {
        std::abort();
    }
    return 0;
}
