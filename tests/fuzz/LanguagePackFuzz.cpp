#include <cstddef>
#include <cstdint>

#include "foundation/LanguagePack.h"

// Language packs are files anyone may drop next to the program: the loader must take any bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    LoadLanguagePackData(bytes);
    LookupTranslation(QStringLiteral("Phone"));
    LookupTranslation(QString::fromLatin1(bytes.left(64)));
    FreeLanguageTable();
    return 0;
}
