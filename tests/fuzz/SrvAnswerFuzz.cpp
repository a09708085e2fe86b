// Reads arbitrary bytes as a DNS answer to an SRV question; every target found must be a
// non-empty host name other than ".".
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/net/SrvRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray answer(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& target : ParseSrvTargets(answer)) {
        if (target.isEmpty() || target == QLatin1String(".")) {
            std::abort();
        }
    }
    return 0;
}
