// A stream cut into whole SIP messages: any bytes, delivered in pieces of any size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/stack/SipStreamFramer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte sets the size of the pieces the stream delivers.
    const std::size_t piece = std::size_t(data[0]) * 7 + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    SipStreamFramer framer;
    std::vector<SipStreamFramer::Refusal> refused;
    std::size_t passed = 0;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const bool framed = framer.feed(stream.substr(at, piece), refused);
        passed += framer.ready().size();
        framer.ready().clear();
        if (framer.pending() > SipStreamFramer::MaxMessage + piece) {
            std::abort();
        }
        if (!framed) {
            break;
        }
    }
    // Nothing is made up: what passed and what was refused come from the stream.
    std::size_t refusedBytes = 0;
    for (const auto& r : refused) {
        refusedBytes += r.message.size();
    }
    if (passed + refusedBytes + framer.pending() > stream.size()) {
        std::abort();
    }
    return 0;
}
