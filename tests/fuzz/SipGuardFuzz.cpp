// The guard's checks and the answer it builds, on any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/stack/SipGuard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const SipGuard::Result r = SipGuard::check(message);
    if (r.passed() != (r.code == 0)) {
        std::abort();
    }
    const std::string answer = SipGuard::answer(message, r, "127.0.0.9");
    if (answer.empty()) {
        return 0;
    }
    // Never much larger than what it answers (no amplification): its own start line, tag and
    // received address, and full header names for compact ones.
    if (answer.size() > size + 128 + 2 * SipGuard::MaxHeaders) {
        std::abort();
    }
    // Plain lines, each ended by CR LF, and an empty line at the end.
    for (std::size_t i = 0; i < answer.size(); ++i) {
        const char c = answer[i];
        if (c == '\0' || (c == '\n' && (i == 0 || answer[i - 1] != '\r'))
            || (c == '\r' && (i + 1 == answer.size() || answer[i + 1] != '\n'))) {
            std::abort();
        }
    }
    if (answer.size() < 4 || answer.compare(answer.size() - 4, 4, "\r\n\r\n") != 0) {
        std::abort();
    }
    return 0;
}
