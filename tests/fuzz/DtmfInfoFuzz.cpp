// Reads arbitrary bytes as the body of a received INFO request, as DTMF relay and as another type.
#include <cstdint>
#include <cstdlib>

#include "engine/DtmfInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const DtmfInfoAnswer relay = ReadDtmfInfo(kDtmfRelayType, body);
    if (relay.status != 200 && relay.status != 400) {
        std::abort();
    }
    if (relay.status == 400 && relay.digit != 0) {
        std::abort(); // a refused body never plays a digit
    }
    const DtmfInfoAnswer other = ReadDtmfInfo("text/plain", body);
    if (other.status != (body.isEmpty() ? 200 : 0)) {
        std::abort();
    }
    return 0;
}
