// The stack's read of a TCP connection through the channel guard: any bytes, arriving in chunks of
// any size, read by the stack in reads of any size. What the guard hands on is whole messages it
// passes (and keep-alives), so framing it again passes all of it unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <string_view>
#include <vector>

#include "engine/stack/SipStreamFramer.h"
#include "engine/stack/StackStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    StackStream stream;
    std::string sent;
    std::string given;
    std::vector<char> buffer(SipStreamFramer::MaxMessage + 4096);
    bool open = true;
    while (open && input.remaining_bytes() > 0) {
        const std::size_t chunkSize = input.ConsumeIntegralInRange<std::size_t>(1, 1500);
        const std::string chunk = input.ConsumeBytesAsString(chunkSize);
        sent += chunk;
        if (!stream.send(chunk)) {
            break;
        }
        // The stack reads until there is nothing more, each read with room for readSize bytes.
        const std::size_t readSize = input.ConsumeIntegralInRange<std::size_t>(1, buffer.size());
        for (;;) {
            const int got = stream.read(buffer.data(), readSize);
            if (got > 0) {
                if (std::size_t(got) > readSize) {
                    std::abort();
                }
                given.append(buffer.data(), std::size_t(got));
            } else {
                open = got < 0;
                break;
            }
        }
    }
    if (given.size() > sent.size()) {
        std::abort();
    }
    SipStreamFramer again;
    std::vector<SipStreamFramer::Refusal> refused;
    if (!again.feed(given, refused) || !refused.empty() || again.ready() != given || again.pending() != 0) {
        std::abort();
    }
    return 0;
}
