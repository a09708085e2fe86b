/*
 * Parses one message with belle-sip, then writes each address header it finds back to text to
 * measure whether the address would reach the limit of a 1,024-byte buffer.
 */
#include "engine/stack/StackParser.h"

#include <belle-sip/belle-sip.h>
#include <cstring>

namespace {

// The stack's buffer for an address written out as text.
constexpr std::size_t AddressBuffer = 1024;

} // namespace

StackParse parseAsTheStack(std::string_view message) noexcept
{
    // Initialised on the first call only, so the log level is set once per process, before
    // anything is parsed.
    static const bool quiet = [] {
        belle_sip_set_log_level(BELLE_SIP_LOG_FATAL);
        return true;
    }();
    static_cast<void>(quiet);
    StackParse out;
    std::size_t used = 0;
    belle_sip_message_t* parsed = belle_sip_message_parse_raw(message.data(), message.size(), &used);
    if (parsed == nullptr) {
        return out;
    }
    // Takes a reference for the header walk; the unref at the end balances it.
    belle_sip_object_ref(parsed);
    out.parsed = true;
    for (const char* name : {"From",
                             "To",
                             "Contact",
                             "Refer-To",
                             "Referred-By",
                             "P-Asserted-Identity",
                             "P-Preferred-Identity",
                             "Diversion"}) {
        for (const belle_sip_list_t* it = belle_sip_message_get_headers(parsed, name); it != nullptr; it = it->next) {
            // A header found by name need not be held as an address object; others are skipped.
            if (!_belle_sip_object_is_instance_of(static_cast<belle_sip_object_t*>(it->data),
                                                  belle_sip_header_address_t_id)) {
                continue;
            }
            char* text = belle_sip_object_to_string(it->data);
            if (text == nullptr) {
                continue;
            }
            // The text holds "Name: " before the address.
            const std::size_t length = std::strlen(text);
            const std::size_t prefix = std::strlen(name) + 2;
            // For "To" the prefix is 4, so 1,027 characters leave 1,023 and are flagged, while
            // 1,026 are not. Testing length first keeps the unsigned subtraction from wrapping.
            if (length > prefix && length - prefix >= AddressBuffer - 1) {
                out.addressCut = true;
            }
            belle_sip_free(text);
        }
    }
    belle_sip_object_unref(parsed);
    return out;
}
