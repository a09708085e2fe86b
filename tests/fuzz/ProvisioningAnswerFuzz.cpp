// Provisioning answers from a server, read in text and in JSON mode.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "foundation/ProvisioningData.h"
#include "platform/text/LegacyText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ProvisioningData provisioning;
    provisioning.response =
        LegacyText::decode(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    // Each key is looked up twice on the same answer, in mode 1 for text and mode 2 for JSON.
    for (const char* key :
         {"sip.acc0000000000001.SERVER_ADDRESS", "EXTENSION", "CRM.SIMPLE.URL", "FRUBRICAPERS", "A"}) {
        const QString text = provisioning.GetField(QString::fromLatin1(key), 1);
        const QString json = provisioning.GetField(QString::fromLatin1(key), 2);
        // A text value ends with its line, so a line feed in it means the lookup ran on into the
        // next one. The JSON value has no such rule and only has to be read without a crash.
        if (text.contains(QChar(u'\n'))) {
            __builtin_trap();
        }
        (void)json;
    }
    return 0;
}
