// Message-waiting notification bodies from the network.
#include "engine/MessageSummary.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    if (IsMessageSummary(QString(), body)) {
        MessagesWaiting(body);
    }
    return 0;
}
