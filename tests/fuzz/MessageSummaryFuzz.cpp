// Message-waiting notification bodies from the network.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "engine/MessageSummary.h"

// The content type is passed as a null string, so the body alone must decide; messages are counted
// only after it is accepted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    if (IsMessageSummary(QString(), body)) {
        MessagesWaiting(body);
    }
    return 0;
}
