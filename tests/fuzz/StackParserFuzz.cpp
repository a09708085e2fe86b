// The stack's own SIP parser, fed only what the guard passes: it must neither crash nor cut an
// address it later reads back (the stack then dereferences nothing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/stack/SipGuard.h"
#include "engine/stack/StackParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    if (!SipGuard::check(message).passed()) {
        return 0;
    }
    if (parseAsTheStack(message).addressCut) {
        std::abort();
    }
    return 0;
}
