#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Judges one SIP message as it arrives, before the stack's parser sees it. The stack's parser
// crashes, hangs or bloats on some malformed or oversized messages; the checks refuse those shapes
// and leave every message a real peer sends alone. Plain code over bytes: no stack types.
class SipGuard
{
public:
    enum class Fault
    {
        None,
        Empty, // no bytes at all
        StartLineTooLong, // no line end within MaxStartLine bytes
        StartLineMalformed, // neither "METHOD uri SIP/2.0" nor "SIP/2.0 code reason"
        UriScheme, // the Request-URI is no sip, sips or tel URI
        UriEscape, // a % not followed by two hex digits in the Request-URI
        UriEmptyParameter, // ";;", ";=" or a trailing ";" in the Request-URI
        LineEnd, // a bare CR or LF: every line ends in CR LF
        FoldedLine, // a header line continued on the next (leading white space)
        ControlByte, // NUL or another control byte in the header part
        HeaderMalformed, // a header line without a name and a colon
        HeaderTooLong, // a header line over MaxHeaderLine bytes
        TooManyHeaders, // over MaxHeaders header lines
        AddressTooLong, // an address header (From, To, Contact, ...) over MaxAddress bytes
        HostTooLong, // a host label over MaxHostLabel, or a user over MaxUser characters
        HostsTooCostly, // host names add up beyond what the stack's parser handles quickly
        NoHeaderEnd, // no empty line after the headers
        ContentLength, // not 1-9 digits, or two that differ
        BodyTruncated, // Content-Length says more than the bytes present
        TrailingBytes, // bytes after the body that Content-Length announces
        NoContentLength, // a body without Content-Length: the stack then misreads what follows
        MultipartBoundary, // a multipart body without one plain boundary parameter
        MultipartBody, // a multipart body the stack cannot cut into whole parts
        NoHeaders, // a start line alone: the stack's parser leaks what it made of it
        Version, // a request of another SIP version
        UnsupportedRequire, // a request that requires an extension the stack does not have
        AckIncomplete, // an ACK without Via, From, To, Call-ID or a CSeq of ACK: the stack answers it
    };

    struct Result
    {
        Fault fault = Fault::None;
        int code = 0; // the answer a refused request gets: 400, 413, 414, 420 or 505; 0 when passed
        bool request = false; // the message begins with a request line

        bool passed() const noexcept
        {
            return fault == Fault::None;
        }
    };

    static constexpr std::size_t MaxStartLine = 256;
    static constexpr std::size_t MaxHeaderLine = 8192;
    static constexpr std::size_t MaxHeaders = 256;
    static constexpr std::size_t MaxAddress = 900;
    static constexpr std::size_t MaxHostLabel = 63;
    static constexpr std::size_t MaxUser = 255;
    // The sum of the squared lengths of the host labels and users in the Request-URI and the
    // headers that carry hosts: the stack's parser spends time growing with that square.
    static constexpr std::size_t MaxHostWeight = 32 * 64 * 64;
    // Nesting of multipart bodies inside multipart bodies.
    static constexpr int MaxMultipartDepth = 2;

    // One message as received in one datagram (or framed from a stream).
    static Result check(std::string_view message) noexcept;

    // The answer (400, 413, 414, 420, 505) to a refused request received over that transport
    // ("UDP", "TCP") from source, or empty when there is no one to answer: not a request, an ACK,
    // or no sane Via of that transport, From, To, Call-ID and CSeq to copy. sourceAddress is the
    // numeric source address, put into Via's received (none when empty). A 420 names the
    // extensions not supported.
    static std::string answer(std::string_view message,
                              const Result& result,
                              std::string_view sourceAddress,
                              std::string_view transport = "UDP");

    // A short text for logs ("folded header line").
    static const char* faultText(Fault fault) noexcept;
    static const char* reasonPhrase(int code) noexcept;

    // Turns every tab of the header lines of a message that passed into a space, in place: the
    // stack's parser silently drops a message with a tab where white space may stand (around a
    // colon, semicolon or equals sign).
    static void tabsToSpaces(char* message, std::size_t size) noexcept;

    // Whether the stack handles that option tag of a Require header (it announces these in its
    // own Supported header).
    static bool supportedExtension(std::string_view tag) noexcept;
};
