// Bodies as the stack receives them: SDP offers and answers, presence documents, multipart bodies.
// The input is a Content-Type value (up to the first line end) and the body; the first byte picks
// the message around them. Only what the guard passes goes on, over a TCP connection into the
// stack's own channel (read through the channel guard), whose provider hands the message to the
// body readers the stack's call, message and presence handling use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/stack/SipGuard.h"
#include "engine/stack/StackParser.h"
#include "engine/stack/StackStream.h"

namespace {

const char* const kStarts[] = {
    "INVITE sip:100@127.0.0.1 SIP/2.0\r\n",
    "SIP/2.0 200 OK\r\n",
    "NOTIFY sip:100@127.0.0.1 SIP/2.0\r\nEvent: presence\r\nSubscription-State: active;expires=600\r\n",
    "MESSAGE sip:100@127.0.0.1 SIP/2.0\r\n",
    "SIP/2.0 183 Session Progress\r\n",
    "UPDATE sip:100@127.0.0.1 SIP/2.0\r\n",
};

} // namespace

// The stack's presence parser leaks a little on every document it reads (an XPath result of
// linphone_notify_parse_presence, seen only by its libxml2 frames): the stack's own, not what this
// target looks for.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libxml2.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::string_view start = kStarts[data[0] % (sizeof kStarts / sizeof kStarts[0])];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t lineEnd = rest.find('\n');
    if (lineEnd == std::string_view::npos) {
        return 0;
    }
    const std::string_view type = rest.substr(0, lineEnd);
    const std::string_view body = rest.substr(lineEnd + 1);
    const bool invite = start.find("INVITE") != std::string_view::npos || start.starts_with("SIP/");
    std::string message(start);
    message += "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-fuzz\r\n"
               "Max-Forwards: 70\r\n"
               "From: <sip:200@127.0.0.1>;tag=f1\r\n";
    message += start.starts_with("SIP/") ? "To: <sip:100@127.0.0.1>;tag=t1\r\n" : "To: <sip:100@127.0.0.1>\r\n";
    message += "Call-ID: fuzz-body@127.0.0.1\r\n";
    message += invite ? "CSeq: 1 INVITE\r\n" : "CSeq: 1 " + std::string(start.substr(0, start.find(' '))) + "\r\n";
    message += "Contact: <sip:200@127.0.0.1:5070;transport=tcp>\r\n";
    message += "Content-Type: ";
    message += type;
    message += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    message += body;

    if (!SipGuard::check(message).passed()) {
        return 0;
    }
    if (parseAsTheStack(message).addressCut) {
        std::abort();
    }
    StackStream stream;
    stream.send(message);
    stream.receive();
    return 0;
}
