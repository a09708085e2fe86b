/*
 * Feeds whole SIP messages, built as text, to SipGuard::check and compares the fault and status
 * code that come back. Small builders put together a well-formed message and bend it where a case
 * needs it; tables of named cases pair the message with its expected verdict, and one
 * parameterised test body runs them. The tests of the reply text hand the message and the result
 * of check together to SipGuard::answer, so check has to run first. Captured messages read from
 * fixture files show that real traffic still passes, and the last table holds refused messages
 * that must get no reply.
 */
#include "engine/stack/SipGuard.h"

#include <QDir>
#include <QFile>
#include <cctype>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "support/NamedCase.h"

namespace {

using Fault = SipGuard::Fault;

// The common header block, without a Content-Length and without the empty line that ends the
// headers; callers add both as they need them. Each line in extra must bring its own CRLF, or it
// would run into whatever the caller puts next. A header repeated in extra comes second, so an
// extra Via stands below the one of 127.0.0.9.
std::string headersWith(const std::string& extra)
{
    return "Via: SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bK-1;rport\r\n"
           "From: \"Caller\" <sip:caller@127.0.0.9>;tag=1\r\n"
           "To: <sip:1001@127.0.0.3>\r\n"
           "Call-ID: c1@127.0.0.9\r\n"
           "CSeq: 1 INVITE\r\n"
           "Max-Forwards: 70\r\n"
           + extra;
}

// A request with the usual headers, the extra lines and a body with its Content-Length.
std::string request(const std::string& startLine = "INVITE sip:1001@127.0.0.3 SIP/2.0",
                    const std::string& extra = std::string(),
                    const std::string& body = std::string())
{
    // The length is the byte count of the std::string, so a body with a NUL inside, such as
    // std::string("a\0b", 3), is announced as 3. As long as extra brings no Content-Length of its
    // own, the stated length is right, and a refusal comes from the start line, the extra lines or
    // the body's content.
    return startLine + "\r\n" + headersWith(extra) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n"
           + body;
}

// A request whose Content-Length line is given (or left out) by the case.
std::string requestWithLength(const std::string& lengthLines, const std::string& body)
{
    // The length lines take the place of the extra ones, so the message carries just those of the
    // case. With "hello" (5 bytes) a stated 5 passes, 5000 is BodyTruncated, and 2 is
    // TrailingBytes because three bytes are left over. Empty lengthLines leave the header out:
    // that passes without a body and is NoContentLength with one. Two lines that both say 5 pass,
    // even if one is written as "l:", while 5 and 4 together are refused.
    return "INVITE sip:1001@127.0.0.3 SIP/2.0\r\n" + headersWith(lengthLines) + "\r\n" + body;
}

// Takes out the first line that begins with prefix, matched with its exact case. Without a match
// the message comes back unchanged, so a mistyped prefix would quietly leave the header in. The
// start line can't be hit, because the search wants a CRLF in front of the prefix.
std::string withoutLine(std::string message, const std::string& prefix)
{
    // This finds the CR that ends the line before, so the wanted line itself starts two bytes
    // further on.
    const std::size_t at = message.find("\r\n" + prefix);
    if (at != std::string::npos) {
        // The CRLF in front stays and the line goes together with its own, which leaves one line
        // end between the neighbours. With at = 10 the line starts at 12; if its CRLF is at 30,
        // the count is 30 - 10 = 20, which removes bytes 12 to 31. Leaving a second CRLF behind
        // would end the headers early.
        message.erase(at + 2, message.find("\r\n", at + 2) - at);
    }
    return message;
}

// Swaps the first occurrence only, so from must be long enough to pick the right place:
// "SIP/2.0/UDP" skips the SIP/2.0 of the start line and lands in the Via.
std::string replaced(std::string message, const std::string& from, const std::string& to)
{
    // The text has to be present. Otherwise find gives npos and replace throws std::out_of_range,
    // so a case whose text no longer fits the builders breaks openly instead of testing an
    // unchanged message.
    message.replace(message.find(from), from.size(), to);
    return message;
}

// "INVITE sip:1001@127.0.0.3;a=xxx SIP/2.0" of exactly that length.
std::string startLineOf(std::size_t length)
{
    // 36 is the length of the fixed text: 28 characters up to and including "a=", and 8 for "
    // SIP/2.0". A length of 256 thus gets 220 x and 257 gets 221, the two sides of the start line
    // limit. The length must be at least 36, since the unsigned subtraction would wrap around
    // below that.
    return "INVITE sip:1001@127.0.0.3;a=" + std::string(length - 36, 'x') + " SIP/2.0";
}

// A Contact header whose value (after "Contact: ") has exactly that length.
std::string contactOf(std::size_t length)
{
    return "Contact: \"" + std::string(length - 20, 'n') + "\" <sip:c@127.0.0.9>\r\n";
}

// A run of URI parameters of at least the given length. It adds whole parameters, so it can end a
// few characters over the mark and doesn't stop in the middle of one. That suits cases well beyond
// a limit; those that need the exact edge use startLineOf or contactOf.
std::string params(std::size_t length)
{
    std::string out;
    while (out.size() < length) {
        // The size so far serves as the parameter's number. It grows with each round, so no name
        // comes twice and the length stays the one unusual thing about the text. The run begins
        // ;p0=v (5 characters so far), ;p5=v (10), ;p10=v (16).
        out += ";p" + std::to_string(out.size()) + "=v";
    }
    return out;
}

// One row of the message tables: what goes into check and the two values that must come out.
struct GuardCase
{
    // Also becomes the last part of the test's name, so it must be made of letters and digits and
    // be unique within its suite, as GoogleTest demands.
    const char* name;
    // A std::string because some messages hold NUL bytes. Those rows give the length explicitly,
    // as in std::string("Subject: a\0b\r\n", 14); built from the bare literal, the text would end
    // at the NUL and the case would test something else.
    std::string message;
    // The exact reason expected, Fault::None for a message that passes. It tells apart refusals
    // that share a code: AddressTooLong, HostsTooCostly, HeaderTooLong and TooManyHeaders are all
    // expected with 413.
    Fault fault;
    int code; // 0: passes
};

VELMARODIN_NAMED_CASE_PRINTER(GuardCase);

// Holds no state; it exists so that the suites below can share one test body while each keeps its
// own name in the test output.
class SipGuardCases : public ::testing::TestWithParam<GuardCase>
{
};

// A row pins which fault is reported when a message breaks more than one rule, so reordering the
// checks can fail rows even if the message is still refused. 4000 letters without a line end must
// be StartLineTooLong and not StartLineMalformed, and the STUN request must be NoHeaderEnd
// although it is full of control bytes.
TEST_P(SipGuardCases, JudgesTheMessage)
{
    const GuardCase& c = GetParam();
    const SipGuard::Result r = SipGuard::check(c.message);
    // Compared as integers so that a failure prints plain numbers; faultText adds the wording of
    // the fault that was actually found.
    EXPECT_EQ(int(r.fault), int(c.fault)) << SipGuard::faultText(r.fault);
    EXPECT_EQ(r.code, c.code);
    // Ties passed() to the code: it must be true exactly for the rows with code 0, so the two
    // can't drift apart.
    EXPECT_EQ(r.passed(), c.code == 0);
}

// Ends with a CRLF of its own. Inside a multipart body the "\r\n" written before the next
// delimiter is therefore a second one, which belongs to the delimiter and not to the SDP.
const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.9\r\ns=-\r\nc=IN IP4 127.0.0.9\r\nt=0 0\r\n"
                        "m=audio 4000 RTP/AVP 0\r\n";

// Lengths: start line, address headers, hosts and users, header lines and their count.
INSTANTIATE_TEST_SUITE_P(
    Lengths,
    SipGuardCases,
    ::testing::Values(
        GuardCase{"StartLineOf256Passes",
                  request(startLineOf(256)),
                  Fault::None,
                  0},
        GuardCase{"StartLineOf257Is414",
                  request(startLineOf(257)),
                  Fault::StartLineTooLong,
                  414},
        GuardCase{"RequestUriParametersOf8k",
                  request("INVITE sip:1001@127.0.0.3" + params(8192) + " SIP/2.0"),
                  Fault::StartLineTooLong,
                  414},
        GuardCase{"NoLineEndAtAll", std::string(4000, 'A'), Fault::StartLineTooLong, 414},
        GuardCase{"AddressOf900Passes",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0", contactOf(900)),
                  Fault::None,
                  0},
        GuardCase{"AddressOf901",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0", contactOf(901)),
                  Fault::AddressTooLong,
                  413},
        GuardCase{"DisplayNameOf1k",
                  withoutLine(request("INVITE sip:1001@127.0.0.3 SIP/2.0",
                                      "From: \"" + std::string(1024, 'n') + "\" <sip:c@127.0.0.9>;tag=2\r\n"),
                              "From: \"Caller\""),
                  Fault::AddressTooLong,
                  413},
        GuardCase{"AssertedIdentityOf2k",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0",
                          "P-Asserted-Identity: <sip:1@h" + params(2048) + ">\r\n"),
                  Fault::AddressTooLong,
                  413},
        GuardCase{"CompactContactOf1k",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0", "m: <sip:c@h" + params(1024) + ">\r\n"),
                  Fault::AddressTooLong,
                  413},
        GuardCase{"HostLabelOf63Passes",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0",
                          "Contact: <sip:c@" + std::string(63, 'h') + ".example>\r\n"),
                  Fault::None,
                  0},
        GuardCase{"HostLabelOf64",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0",
                          "Contact: <sip:c@" + std::string(64, 'h') + ".example>\r\n"),
                  Fault::HostTooLong,
                  400},
        GuardCase{"ViaHostOf1k",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0", "Via: SIP/2.0/UDP " + std::string(1024, 'h') + "\r\n"),
                  Fault::HostTooLong,
                  400},
        GuardCase{"RequestUriHostOf200",
                  request("INVITE sip:1001@" + std::string(200, 'h') + " SIP/2.0"),
                  Fault::HostTooLong,
                  400},
        GuardCase{"UserOf255Passes",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0",
                          "Contact: <sip:" + std::string(255, 'u') + "@127.0.0.9>\r\n"),
                  Fault::None,
                  0},
        GuardCase{"UserOf256",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0",
                          "Contact: <sip:" + std::string(256, 'u') + "@127.0.0.9>\r\n"),
                  Fault::HostTooLong,
                  400},
        GuardCase{"LongParameterValuesAndQuotedTextAreCheap",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0",
                          "Via: SIP/2.0/UDP h.example;branch=z9hG4bK" + std::string(1000, 'b') + "\r\nSubject: "
                              + std::string(2000, 's') + "\r\nContact: <sip:c@h.example>;+sip.instance=\""
                              + std::string(300, 'q') + "\"\r\n"),
                  Fault::None,
                  0},
        GuardCase{"ManyViasOfLongLabelsAddUp",
                  [] {
                      // Each host label here has 60 characters and would pass alone, as 63 is
                      // still allowed. It is the sum that is refused: 40 hosts of 68 characters
                      // with ".example" make 2720. In contrast, the case just before has a branch
                      // of 1000 characters, a Subject of 2000 and a quoted value of 300, and
                      // passes, since such text doesn't count as host.
                      std::string vias;
                      for (int i = 0; i < 40; ++i) {
                          // The letter changes with i and starts again at 'a' for i = 26, so
                          // neighbouring hosts differ. The number in the branch keeps the Via
                          // lines distinct even where the letter repeats.
                          vias += "Via: SIP/2.0/UDP " + std::string(60, 'a' + char(i % 26)) + ".example;branch=z"
                                + std::to_string(i) + "\r\n";
                      }
                      // With the six usual lines and Content-Length this comes to 47 header lines,
                      // few enough that the expected fault is the cost of the hosts and not
                      // TooManyHeaders.
                      return request("INVITE sip:1001@127.0.0.3 SIP/2.0", vias);
                  }(),
                  Fault::HostsTooCostly,
                  413},
        GuardCase{"HeaderLineOver8k",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0", "X-Big: " + std::string(8200, 'x') + "\r\n"),
                  Fault::HeaderTooLong,
                  413},
        GuardCase{"ThousandHeaderLines",
                  [] {
                      // The lines are kept tiny, from "X-0: 1" to "X-999: 1", so that no line is
                      // near the 8k limit and no host is added. Only their number, 1007 with the
                      // usual ones, is left to be refused.
                      std::string lines;
                      for (int i = 0; i < 1000; ++i) {
                          lines += "X-" + std::to_string(i) + ": 1\r\n";
                      }
                      return request("INVITE sip:1001@127.0.0.3 SIP/2.0", lines);
                  }(),
                  Fault::TooManyHeaders,
                  413}),
    [](const auto& info) { return std::string(info.param.name); });

// Line folding, white space and line ends.
INSTANTIATE_TEST_SUITE_P(
    FoldingAndWhiteSpace,
    SipGuardCases,
    ::testing::Values(
        GuardCase{"FoldedSubject",
                  request("OPTIONS sip:1001@127.0.0.3 SIP/2.0", "Subject: first\r\n second\r\n"),
                  Fault::FoldedLine,
                  400},
        GuardCase{"FoldedWithTab",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0", "Contact: <sip:c@h>\r\n\t;expires=60\r\n"),
                  Fault::FoldedLine,
                  400},
        GuardCase{"BlanksAroundTheColonPass",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0", "Subject  \t:   hello  \r\nX-Empty:\r\n"),
                  Fault::None,
                  0},
        GuardCase{"BareLineFeeds",
                  "OPTIONS sip:1001@127.0.0.3 SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nContent-Length: 0\n\n",
                  Fault::LineEnd,
                  400},
        GuardCase{"BareLineFeedInAHeader",
                  request("OPTIONS sip:1001@127.0.0.3 SIP/2.0", "Subject: a\nb\r\n"),
                  Fault::LineEnd,
                  400},
        GuardCase{"BareCarriageReturn",
                  request("OPTIONS sip:1001@127.0.0.3 SIP/2.0", "Subject: a\rb\r\n"),
                  Fault::LineEnd,
                  400},
        GuardCase{"KeepAliveBlankLinesPass", "\r\n\r\n", Fault::None, 0},
        GuardCase{"BlankLinesBeforeTheStartLine",
                  "\r\n" + request("OPTIONS sip:1001@127.0.0.3 SIP/2.0"),
                  Fault::StartLineMalformed,
                  400},
        GuardCase{
            "NoColon", request("OPTIONS sip:1001@127.0.0.3 SIP/2.0", "Subject hello\r\n"), Fault::HeaderMalformed, 400},
        GuardCase{
            "EmptyName", request("OPTIONS sip:1001@127.0.0.3 SIP/2.0", ": hello\r\n"), Fault::HeaderMalformed, 400},
        GuardCase{"HeadersNeverEnd",
                  "OPTIONS sip:1001@127.0.0.3 SIP/2.0\r\n" + headersWith("Content-Length: 0\r\n"),
                  Fault::NoHeaderEnd,
                  400}),
    [](const auto& info) { return std::string(info.param.name); });

// The Request-URI: scheme, escapes and parameters.
INSTANTIATE_TEST_SUITE_P(
    RequestUri,
    SipGuardCases,
    ::testing::Values(
        GuardCase{"EscapesPass", request("INVITE sip:%61lice%20b@127.0.0.3;x=%2F SIP/2.0"), Fault::None, 0},
        GuardCase{"TelPasses", request("INVITE tel:+4930123456;phone-context=example.com SIP/2.0"), Fault::None, 0},
        GuardCase{"HeadersPartPasses",
                  request("INVITE sip:1001@127.0.0.3;transport=udp?Subject=hi&Priority=urgent SIP/2.0"),
                  Fault::None,
                  0},
        GuardCase{"EscapeWithoutHexDigits", request("INVITE sip:%G1@127.0.0.3 SIP/2.0"), Fault::UriEscape, 400},
        GuardCase{"EscapeCutShort", request("INVITE sip:1001@127.0.0.3;x=%4 SIP/2.0"), Fault::UriEscape, 400},
        GuardCase{"EscapeAtTheEnd", request("INVITE sip:1001@127.0.0.3% SIP/2.0"), Fault::UriEscape, 400},
        GuardCase{"DoubleSemicolon",
                  request("INVITE sip:1001@127.0.0.3;;transport=udp SIP/2.0"),
                  Fault::UriEmptyParameter,
                  400},
        GuardCase{"TrailingSemicolon", request("INVITE sip:1001@127.0.0.3; SIP/2.0"), Fault::UriEmptyParameter, 400},
        GuardCase{"NamelessParameter", request("INVITE sip:1001@127.0.0.3;=x SIP/2.0"), Fault::UriEmptyParameter, 400},
        GuardCase{"HttpScheme", request("INVITE http://127.0.0.3/ SIP/2.0"), Fault::UriScheme, 400},
        GuardCase{"NoScheme", request("INVITE 1001 SIP/2.0"), Fault::UriScheme, 400},
        GuardCase{
            "EightBitByteInUri", request("INVITE sip:\xc3\xa9@127.0.0.3 SIP/2.0"), Fault::StartLineMalformed, 400}),
    [](const auto& info) { return std::string(info.param.name); });

// Content-Length and what follows the headers.
INSTANTIATE_TEST_SUITE_P(
    ContentLength,
    SipGuardCases,
    ::testing::Values(
        GuardCase{"MatchingBodyPasses", request("INVITE sip:1001@127.0.0.3 SIP/2.0", "", sdp), Fault::None, 0},
        GuardCase{"CompactFormPasses", requestWithLength("l: 5\r\n", "hello"), Fault::None, 0},
        GuardCase{"MissingWithoutBodyPasses", requestWithLength("", ""), Fault::None, 0},
        GuardCase{"MissingWithBody", requestWithLength("", sdp), Fault::NoContentLength, 400},
        GuardCase{"MultipartWithBoundaryPasses",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0",
                          "Content-Type: multipart/mixed; boundary=b1\r\n",
                          "--b1\r\nContent-Type: application/sdp\r\n\r\n" + sdp + "\r\n--b1--\r\n"),
                  Fault::None,
                  0},
        GuardCase{"MultipartWithoutBoundary",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0", "c: Multipart/Mixed\r\n", "--x--\r\n"),
                  Fault::MultipartBoundary,
                  400},
        GuardCase{"MultipartWithEmptyBoundary",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0",
                          "Content-Type: multipart/mixed;boundary=;x=1\r\n",
                          "--x--\r\n"),
                  Fault::MultipartBoundary,
                  400},
        GuardCase{"Overflowing",
                  requestWithLength("Content-Length: 99999999999999999999\r\n", "x"),
                  Fault::ContentLength,
                  400},
        GuardCase{"TenDigits", requestWithLength("Content-Length: 0000000001\r\n", "x"), Fault::ContentLength, 400},
        GuardCase{"Negative", requestWithLength("Content-Length: -1\r\n", ""), Fault::ContentLength, 400},
        GuardCase{"Letters", requestWithLength("Content-Length: abc\r\n", ""), Fault::ContentLength, 400},
        GuardCase{"Empty", requestWithLength("Content-Length:\r\n", ""), Fault::ContentLength, 400},
        GuardCase{"TwoThatDiffer",
                  requestWithLength("Content-Length: 5\r\nContent-Length: 4\r\n", "hello"),
                  Fault::ContentLength,
                  400},
        GuardCase{"TwoThatAgreePass", requestWithLength("Content-Length: 5\r\nl: 5\r\n", "hello"), Fault::None, 0},
        GuardCase{"MoreThanPresent", requestWithLength("Content-Length: 5000\r\n", "hello"), Fault::BodyTruncated, 400},
        GuardCase{"LessThanPresent", requestWithLength("Content-Length: 2\r\n", "hello"), Fault::TrailingBytes, 400}),
    [](const auto& info) { return std::string(info.param.name); });

// Start lines and bytes.
INSTANTIATE_TEST_SUITE_P(
    StartLineAndBytes,
    SipGuardCases,
    ::testing::Values(
        GuardCase{"UnknownMethodPasses", request("FOO sip:1001@127.0.0.3 SIP/2.0"), Fault::None, 0},
        GuardCase{"OtherVersion", request("INVITE sip:1001@127.0.0.3 SIP/3.0"), Fault::Version, 505},
        GuardCase{"VersionOfTwoDigits", request("INVITE sip:1001@127.0.0.3 SIP/7.10"), Fault::Version, 505},
        GuardCase{"VersionWithoutMinor", request("INVITE sip:1001@127.0.0.3 SIP/7"), Fault::StartLineMalformed, 400},
        GuardCase{"HttpVersion", request("INVITE sip:1001@127.0.0.3 HTTP/1.1"), Fault::StartLineMalformed, 400},
        GuardCase{"NoVersion", request("INVITE sip:1001@127.0.0.3"), Fault::StartLineMalformed, 400},
        GuardCase{"TwoSpaces", request("INVITE  sip:1001@127.0.0.3 SIP/2.0"), Fault::StartLineMalformed, 400},
        GuardCase{
            "MethodOfBytes", request("IN\x01VITE sip:1001@127.0.0.3 SIP/2.0"), Fault::StartLineMalformed, 0 + 400},
        GuardCase{
            "ResponsePasses", "SIP/2.0 200 OK\r\n" + headersWith("Content-Length: 0\r\n") + "\r\n", Fault::None, 0},
        GuardCase{"ResponseWithoutReasonPasses",
                  "SIP/2.0 180\r\n" + headersWith("Content-Length: 0\r\n") + "\r\n",
                  Fault::None,
                  0},
        GuardCase{"ResponseCode999",
                  "SIP/2.0 999 Odd\r\n" + headersWith("Content-Length: 0\r\n") + "\r\n",
                  Fault::StartLineMalformed,
                  400},
        GuardCase{"ResponseCodeOfLetters",
                  "SIP/2.0 abc Odd\r\n" + headersWith("Content-Length: 0\r\n") + "\r\n",
                  Fault::StartLineMalformed,
                  400},
        GuardCase{"EmptyDatagram", std::string(), Fault::Empty, 400},
        GuardCase{"StartLineAlone", "REFER sip:1001@127.0.0.3 SIP/2.0\r\n\r\n", Fault::NoHeaders, 400},
        GuardCase{"NulInAHeader",
                  request("OPTIONS sip:1001@127.0.0.3 SIP/2.0", std::string("Subject: a\0b\r\n", 14)),
                  Fault::ControlByte,
                  400},
        GuardCase{"EscapeByteInAHeader",
                  request("OPTIONS sip:1001@127.0.0.3 SIP/2.0", "Subject: \x1b[31m\r\n"),
                  Fault::ControlByte,
                  400},
        GuardCase{"Utf8DisplayNamePasses",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0", "Contact: \"J\xc3\xbcrgen\" <sip:j@h>\r\n"),
                  Fault::None,
                  0},
        GuardCase{"NulInTheBodyPasses",
                  request("MESSAGE sip:1001@127.0.0.3 SIP/2.0",
                          "Content-Type: application/octet-stream\r\n",
                          std::string("a\0b", 3)),
                  Fault::None,
                  0},
        GuardCase{"StunBindingRequest",
                  std::string("\x00\x01\x00\x00\x21\x12\xa4\x42"
                              "abcdefghijkl",
                              20),
                  Fault::NoHeaderEnd,
                  400}),
    [](const auto& info) { return std::string(info.param.name); });

// Wraps a multipart body into a request whose Content-Length fits, so a refusal concerns the
// multipart itself. Two faults share the work: MultipartBoundary is expected when the Content-Type
// header is at fault, such as a quoted boundary, two of them, "bouNdary" or one of 71 characters
// (70 pass), and MultipartBody when the delimiters or parts in the body don't fit it. The default
// boundary is X, so bodies use --X between parts and --X-- at the end.
std::string multipartBody(const std::string& body, const std::string& contentType = "multipart/mixed;boundary=X")
{
    return request("INVITE sip:1001@127.0.0.3 SIP/2.0", "Content-Type: " + contentType + "\r\n", body);
}

// A complete part without its delimiters: header, empty line, content. The cases put the
// delimiters around it, which lets the same part serve at the outer level or within a nested
// multipart. Used alone as a body it holds no delimiter at all, which is the case
// BoundaryNotInBody.
const std::string sdpPart = "Content-Type: application/sdp\r\n\r\n" + sdp;

// Multipart bodies: the stack cuts them into parts itself and crashes on a list it could not fill.
INSTANTIATE_TEST_SUITE_P(
    Multipart,
    SipGuardCases,
    ::testing::Values(
        GuardCase{"WholePasses", multipartBody("--X\r\n" + sdpPart + "\r\n--X--\r\n"), Fault::None, 0},
        GuardCase{"ClosingWithoutLineEndPasses", multipartBody("--X\r\n" + sdpPart + "\r\n--X--"), Fault::None, 0},
        GuardCase{"TwoPartsPass",
                  multipartBody("--X\r\n" + sdpPart + "\r\n--X\r\nContent-Type: text/plain\r\n\r\nhi\r\n--X--\r\n"),
                  Fault::None,
                  0},
        GuardCase{"BoundaryOf70Passes",
                  multipartBody("--" + std::string(70, 'b') + "\r\n" + sdpPart + "\r\n--" + std::string(70, 'b') + "--",
                                "multipart/mixed;boundary=" + std::string(70, 'b')),
                  Fault::None,
                  0},
        GuardCase{"BoundaryOf71",
                  multipartBody("--" + std::string(71, 'b') + "\r\n" + sdpPart + "\r\n--" + std::string(71, 'b') + "--",
                                "multipart/mixed;boundary=" + std::string(71, 'b')),
                  Fault::MultipartBoundary,
                  400},
        GuardCase{"NestedOnceMorePasses",
                  multipartBody("--X\r\nContent-Type: multipart/mixed;boundary=Y\r\n\r\n--Y\r\n" + sdpPart
                                + "\r\n--Y--\r\n--X--\r\n"),
                  Fault::None,
                  0},
        GuardCase{"NestedTwiceMore",
                  multipartBody("--X\r\nContent-Type: multipart/mixed;boundary=Y\r\n\r\n--Y\r\nContent-Type: "
                                "multipart/mixed;boundary=Z\r\n\r\n--Z\r\n"
                                + sdpPart + "\r\n--Z--\r\n--Y--\r\n--X--\r\n"),
                  Fault::MultipartBody,
                  400},
        GuardCase{"NestedWithoutItsBoundary",
                  multipartBody("--X\r\nContent-Type: multipart/mixed;boundary=Y\r\n\r\n" + sdpPart + "\r\n--X--\r\n"),
                  Fault::MultipartBody,
                  400},
        GuardCase{"BoundaryNotInBody", multipartBody(sdpPart), Fault::MultipartBody, 400},
        GuardCase{"TextBeforeTheFirstDelimiter",
                  multipartBody("pre\r\n--X\r\n" + sdpPart + "\r\n--X--\r\n"),
                  Fault::MultipartBody,
                  400},
        GuardCase{"NoClosingDelimiter", multipartBody("--X\r\n" + sdpPart), Fault::MultipartBody, 400},
        GuardCase{"BytesAfterTheClosingDelimiter",
                  multipartBody("--X\r\n" + sdpPart + "\r\n--X--\r\nepilogue"),
                  Fault::MultipartBody,
                  400},
        GuardCase{"ClosingDelimiterOnly", multipartBody("--X--\r\n"), Fault::MultipartBody, 400},
        GuardCase{"EmptyBody", multipartBody(""), Fault::MultipartBody, 400},
        GuardCase{"EmptyPart", multipartBody("--X\r\n\r\n--X--\r\n"), Fault::MultipartBody, 400},
        GuardCase{
            "PartWithoutHeaders", multipartBody("--X\r\n\r\n" + sdp + "\r\n--X--\r\n"), Fault::MultipartBody, 400},
        GuardCase{"PartWithoutItsEmptyLine",
                  multipartBody("--X\r\nContent-Type: application/sdp\r\n--X--\r\n"),
                  Fault::MultipartBody,
                  400},
        GuardCase{"PartWithEmptyContent",
                  multipartBody("--X\r\nContent-Type: text/plain\r\n\r\n\r\n--X--\r\n"),
                  Fault::MultipartBody,
                  400},
        GuardCase{"PartHeaderWithoutColon",
                  multipartBody("--X\r\nnot a header\r\n\r\n" + sdp + "\r\n--X--\r\n"),
                  Fault::MultipartBody,
                  400},
        GuardCase{"PartHeaderWithoutABlankAfterItsColon",
                  multipartBody("--X\r\nContent-Type:application/sdp\r\n\r\n" + sdp + "\r\n--X--\r\n"),
                  Fault::MultipartBody,
                  400},
        GuardCase{"DelimiterInsideALine",
                  multipartBody("--X\r\nContent-Type: text/plain\r\n\r\nsee --X here\r\n--X--\r\n"),
                  Fault::MultipartBody,
                  400},
        GuardCase{"BareLineFeedAfterDelimiter",
                  multipartBody("--X\n" + sdpPart + "\r\n--X--\r\n"),
                  Fault::MultipartBody,
                  400},
        GuardCase{"NulInAPart",
                  multipartBody("--X\r\nContent-Type: text/plain\r\n\r\na" + std::string(1, '\0') + "b\r\n--X--\r\n"),
                  Fault::MultipartBody,
                  400},
        GuardCase{
            "BoundaryOfAnotherCase", multipartBody("--x\r\n" + sdpPart + "\r\n--x--\r\n"), Fault::MultipartBody, 400},
        GuardCase{"BoundaryNamedInAnotherCase",
                  multipartBody("--X\r\n" + sdpPart + "\r\n--X--\r\n", "multipart/mixed;bouNdary=X"),
                  Fault::MultipartBoundary,
                  400},
        GuardCase{"QuoteAcrossParameters",
                  multipartBody("--X\r\n" + sdpPart + "\r\n--X--\r\n",
                                "multipart/related;type=\"a/b;type=\"application/rlmi+xml\";boundary=X"),
                  Fault::MultipartBoundary,
                  400},
        GuardCase{"QuotedParameterBesideTheBoundaryPasses",
                  multipartBody("--X\r\n" + sdpPart + "\r\n--X--\r\n",
                                "multipart/related;type=\"application/sdp\";boundary=X"),
                  Fault::None,
                  0},
        GuardCase{"MultipartWithoutAPlainSubtype",
                  multipartBody("--X\r\n" + sdpPart + "\r\n--X--\r\n", "multipart\xd8/mixed;boundary=X"),
                  Fault::MultipartBoundary,
                  400},
        GuardCase{"ParameterWithoutAValue",
                  multipartBody("--X\r\n" + sdpPart + "\r\n--X--\r\n", "multipart/mixed;boundary/x;boundary=X"),
                  Fault::MultipartBoundary,
                  400},
        GuardCase{"PartTypeWithoutASubtype",
                  multipartBody("--X\r\nContent-Type: appendrecv\r\n\r\n" + sdp + "\r\n--X--\r\n"),
                  Fault::MultipartBody,
                  400},
        GuardCase{"PartTypeWithTwoSlashes",
                  multipartBody("--X\r\nContent-Type: application/s/p\r\n\r\n" + sdp + "\r\n--X--\r\n"),
                  Fault::MultipartBody,
                  400},
        GuardCase{"PartTypeOfOtherBytes",
                  multipartBody("--X\r\nContent-Type: a\xffplication/sdp\r\n\r\n" + sdp + "\r\n--X--\r\n"),
                  Fault::MultipartBody,
                  400},
        GuardCase{"QuotedBoundary",
                  multipartBody("--X\r\n" + sdpPart + "\r\n--X--\r\n", "multipart/mixed;boundary=\"X\""),
                  Fault::MultipartBoundary,
                  400},
        GuardCase{"BlanksAroundEquals",
                  multipartBody("--X\r\n" + sdpPart + "\r\n--X--\r\n", "multipart/mixed;boundary = X"),
                  Fault::MultipartBoundary,
                  400},
        GuardCase{"TwoBoundaries",
                  multipartBody("--X\r\n" + sdpPart + "\r\n--X--\r\n", "multipart/mixed;boundary=Y;boundary=X"),
                  Fault::MultipartBoundary,
                  400},
        GuardCase{"SecondContentType",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0",
                          "Content-Type: application/sdp\r\nc: multipart/mixed;boundary=X\r\n",
                          "--X\r\n" + sdpPart + "\r\n--X--\r\n"),
                  Fault::MultipartBoundary,
                  400}),
    [](const auto& info) { return std::string(info.param.name); });

// An ACK that lacks just its CSeq, which the case supplies through extra: "CSeq: 1 ACK\r\n"
// completes it, an empty extra leaves it out, and "CSeq: 1 INVITE\r\n" contradicts the method.
// headersWith wouldn't do here because it already names INVITE. Starting from the complete ACK,
// withoutLine takes away From, To, Call-ID or Via one at a time, and each gap must be
// AckIncomplete.
std::string ackWith(const std::string& extra)
{
    return "ACK sip:1001@127.0.0.3 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bK-1\r\n"
           "From: <sip:caller@127.0.0.9>;tag=1\r\nTo: <sip:1001@127.0.0.3>;tag=2\r\nCall-ID: c1@127.0.0.9\r\n"
           + extra + "Content-Length: 0\r\n\r\n";
}

// Extensions, and what an ACK must hold.
INSTANTIATE_TEST_SUITE_P(
    RequireAndAck,
    SipGuardCases,
    ::testing::Values(
        GuardCase{"RequireOfOursPasses",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0", "Require: replaces, Timer\r\n"),
                  Fault::None,
                  0},
        GuardCase{"RequireOfAnother",
                  request("INVITE sip:1001@127.0.0.3 SIP/2.0", "Require: replaces\r\nRequire: 100rel\r\n"),
                  Fault::UnsupportedRequire,
                  420},
        GuardCase{"EmptyRequirePasses", request("INVITE sip:1001@127.0.0.3 SIP/2.0", "Require:\r\n"), Fault::None, 0},
        GuardCase{"RequireInAnAnswerPasses",
                  "SIP/2.0 183 Session Progress\r\n" + headersWith("Require: 100rel\r\nContent-Length: 0\r\n") + "\r\n",
                  Fault::None,
                  0},
        GuardCase{"RequireInACancelPasses",
                  replaced(request("CANCEL sip:1001@127.0.0.3 SIP/2.0", "Require: foo\r\n"), "1 INVITE", "1 CANCEL"),
                  Fault::None,
                  0},
        GuardCase{"AckPasses", ackWith("CSeq: 1 ACK\r\n"), Fault::None, 0},
        GuardCase{"AckWithTabPasses", ackWith("CSeq: 1\tACK\r\n"), Fault::None, 0},
        GuardCase{"AckWithRequirePasses", ackWith("CSeq: 1 ACK\r\nRequire: foo\r\n"), Fault::None, 0},
        GuardCase{"AckWithoutCSeq", ackWith(""), Fault::AckIncomplete, 400},
        GuardCase{"AckWithCSeqOfInvite", ackWith("CSeq: 1 INVITE\r\n"), Fault::AckIncomplete, 400},
        GuardCase{"AckWithoutFrom", withoutLine(ackWith("CSeq: 1 ACK\r\n"), "From:"), Fault::AckIncomplete, 400},
        GuardCase{"AckWithoutTo", withoutLine(ackWith("CSeq: 1 ACK\r\n"), "To:"), Fault::AckIncomplete, 400},
        GuardCase{"AckWithoutCallId", withoutLine(ackWith("CSeq: 1 ACK\r\n"), "Call-ID:"), Fault::AckIncomplete, 400},
        GuardCase{"AckWithoutVia", withoutLine(ackWith("CSeq: 1 ACK\r\n"), "Via:"), Fault::AckIncomplete, 400},
        GuardCase{
            "AckOfCompactFormsPasses",
            "ACK sip:1001@127.0.0.3 SIP/2.0\r\nv: SIP/2.0/UDP 127.0.0.9;branch=z9hG4bK-1\r\nf: <sip:c@h>;tag=1\r\n"
            "t: <sip:1001@h>;tag=2\r\ni: c1\r\nCSeq: 1 ACK\r\nl: 0\r\n\r\n",
            Fault::None,
            0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SipGuardAnswer, NamesTheUnsupportedExtensions)
{
    // Four extensions over two lines, two of them supported. "replaces" and "Timer" must drop out,
    // the latter despite its capital letter, while "foo" and "bar" remain. The second line has no
    // blank after the colon and one before the comma, so the names must be trimmed to come out
    // clean.
    const std::string m =
        request("OPTIONS sip:1001@127.0.0.3 SIP/2.0", "Require: replaces, foo\r\nRequire:bar , Timer\r\n");
    const SipGuard::Result r = SipGuard::check(m);
    // Stops the test here if the verdict is another one, since the reply is built from this result
    // and the checks on its text would then only add noise.
    ASSERT_EQ(r.code, 420);
    const std::string a = SipGuard::answer(m, r, "127.0.0.9");
    // rfind with position 0 looks at the very start only, so this means "begins with" and doesn't
    // search the whole reply.
    EXPECT_EQ(a.rfind("SIP/2.0 420 Bad Extension\r\n", 0), 0u) << a;
    // Both names must stand in one Unsupported line, in the order of the request and joined by a
    // comma and a blank. The text runs on to the empty line, which also pins that line's place
    // right before Content-Length and that no body follows.
    EXPECT_NE(a.find("\r\nUnsupported: foo, bar\r\nContent-Length: 0\r\n\r\n"), std::string::npos) << a;
}

TEST(SipGuardAnswer, OtherVersionGets505)
{
    // Apart from the version the request is in order, so 505 can't come from another rule.
    const std::string m = request("OPTIONS sip:1001@127.0.0.3 SIP/7.0");
    const SipGuard::Result r = SipGuard::check(m);
    ASSERT_EQ(r.code, 505);
    const std::string a = SipGuard::answer(m, r, "127.0.0.9");
    // The reply states version 2.0 and doesn't echo the 7.0 of the request.
    EXPECT_EQ(a.rfind("SIP/2.0 505 Version Not Supported\r\n", 0), 0u) << a;
    // The list of extensions belongs to the 420 reply; here it must be absent.
    EXPECT_EQ(a.find("Unsupported:"), std::string::npos) << a;
}

TEST(SipGuardTabs, BecomeSpacesInTheHeaderLinesOnly)
{
    // Eight tabs in three regions: one in the status line, five in the Via and one in the To, and
    // one in the body. Only the six in the header lines may change. The body "a\tb" is 3 bytes, as
    // Content-Length says, and must keep its tab because its content isn't the guard's to alter.
    std::string m = "SIP/2.0 200\tOK\r\nVia:\tSIP/2.0/UDP h\t;\tbranch\t=\tz9hG4bK-1\r\nTo\t: <sip:a@h>\r\n"
                    "Content-Length: 3\r\n\r\na\tb";
    // Works in place on the string's own buffer. One tab becomes one space, so the size stays the
    // same and the message needs no new Content-Length.
    SipGuard::tabsToSpaces(m.data(), m.size());
    EXPECT_EQ(m,
              "SIP/2.0 200\tOK\r\nVia: SIP/2.0/UDP h ; branch = z9hG4bK-1\r\nTo : <sip:a@h>\r\n"
              "Content-Length: 3\r\n\r\na\tb");
}

// What real peers sent (captured), and a large video offer through a long route set: all pass.
class SipGuardRealTraffic : public ::testing::TestWithParam<const char*>
{
};

// Each parameter is a file name within the sip folder of the fixtures, whose path is set when the
// test is compiled.
TEST_P(SipGuardRealTraffic, Passes)
{
    QFile file(QDir(QStringLiteral(VELMARODIN_FIXTURES_DIR "/sip")).filePath(QString::fromLatin1(GetParam())));
    // Opened without QIODevice::Text, which would turn CRLF into LF on reading and make the
    // messages fail as LineEnd. The assertion keeps an absent fixture from going on as zero bytes,
    // which would look like Fault::Empty.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The view doesn't own its bytes, so the QByteArray must live until check is done. The size is
    // passed along so that the length doesn't depend on where a first NUL might be.
    const SipGuard::Result r = SipGuard::check(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    EXPECT_TRUE(r.passed()) << SipGuard::faultText(r.fault);
}

INSTANTIATE_TEST_SUITE_P(Captured,
                         SipGuardRealTraffic,
                         ::testing::Values("invite-through-registrar.sip",
                                           "invite-baresip.sip",
                                           "invite-own.sip",
                                           "invite-407.sip",
                                           "invite-video-ice-routes.sip",
                                           "register-401.sip",
                                           "register-200.sip",
                                           "answer-200-sdp.sip",
                                           "refer.sip"),
                         [](const auto& info) {
                             // GoogleTest accepts no dashes or dots in a test name, so the file
                             // name is reduced to its letters and digits: "invite-407.sip" becomes
                             // "invite407". Two files that differ only in dashes or in what
                             // follows the first dot would get the same name and clash.
                             std::string name;
                             for (const char* p = info.param; *p != '\0' && *p != '.'; ++p) {
                                 // isalnum is undefined for negative values other than EOF, which
                                 // a plain char can have, hence the cast.
                                 if (std::isalnum(static_cast<unsigned char>(*p))) {
                                     name += *p;
                                 }
                             }
                             return name;
                         });

TEST(SipGuardAnswer, CopiesWhatTheCallerMatchesAndAddsWhereItCameFrom)
{
    // The fold in the Subject is what gets this request refused, while the headers that the reply
    // needs are intact.
    const std::string folded = request("INVITE sip:1001@127.0.0.3 SIP/2.0", "Subject: a\r\n b\r\n");
    const SipGuard::Result r = SipGuard::check(folded);
    ASSERT_EQ(r.code, 400);
    // Compares the whole reply, so an added, lost or reordered line fails too. The Via gains
    // ;received= with the address given as third argument, and the To gains a tag because it had
    // none. From, Call-ID and CSeq are copied unchanged, since the caller matches the reply by
    // them. Max-Forwards and Subject are not carried over.
    EXPECT_EQ(SipGuard::answer(folded, r, "127.0.0.9"),
              "SIP/2.0 400 Bad Request\r\n"
              "Via: SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bK-1;rport;received=127.0.0.9\r\n"
              "From: \"Caller\" <sip:caller@127.0.0.9>;tag=1\r\n"
              "To: <sip:1001@127.0.0.3>;tag=guard\r\n"
              "Call-ID: c1@127.0.0.9\r\n"
              "CSeq: 1 INVITE\r\n"
              "Content-Length: 0\r\n\r\n");
}

TEST(SipGuardAnswer, LongRequestUriGets414AndAllViasInOrder)
{
    const std::string m = "OPTIONS sip:1001@127.0.0.3" + params(400)
                          + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2;branch=z9hG4bK-2\r\n" + headersWith("") + "\r\n";
    const SipGuard::Result r = SipGuard::check(m);
    ASSERT_EQ(r.code, 414);
    const std::string a = SipGuard::answer(m, r, "127.0.0.2");
    // Both Via lines must come back in their order, because a SIP response finds its way by them
    // from the top down. Only the top one gets ;received=, since the source address is known for
    // the last hop alone; the one below keeps its text, including the rport without a value.
    EXPECT_EQ(a.rfind("SIP/2.0 414 Request-URI Too Long\r\n"
                      "Via: SIP/2.0/UDP 127.0.0.2;branch=z9hG4bK-2;received=127.0.0.2\r\n"
                      "Via: SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bK-1;rport\r\n",
                      0),
              0u)
        << a;
}

// A row for messages that are refused without a reply. It has no fault or code because the test
// asks only whether check refused the message.
struct NoAnswerCase
{
    const char* name;
    std::string message;
};

VELMARODIN_NAMED_CASE_PRINTER(NoAnswerCase);

// Without state of its own, like SipGuardCases, but separate because its rows have another type.
class SipGuardNoAnswer : public ::testing::TestWithParam<NoAnswerCase>
{
};

// Most rows are built on a request with ";;" in its URI, which by itself is refused with 400 and
// could be answered. Each then takes away something the reply needs, such as the Via, its host or
// the Call-ID, or is an ACK, which SIP leaves without a response. The response row is refused for
// its folded Subject instead, since a response has no Request-URI.
TEST_P(SipGuardNoAnswer, IsDropped)
{
    const SipGuard::Result r = SipGuard::check(GetParam().message);
    // Must hold first: silence is only of interest for a refused message, and a row that passed by
    // mistake could otherwise go unnoticed.
    ASSERT_FALSE(r.passed());
    // An empty string is how answer says that nothing is to be sent.
    EXPECT_EQ(SipGuard::answer(GetParam().message, r, "127.0.0.9"), std::string());
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    SipGuardNoAnswer,
    ::testing::Values(
        NoAnswerCase{"Ack", request("ACK sip:1001@127.0.0.3;; SIP/2.0")},
        NoAnswerCase{"Response",
                     "SIP/2.0 200 OK\r\n" + headersWith("Subject: a\r\n b\r\nContent-Length: 0\r\n") + "\r\n"},
        NoAnswerCase{"NoVia", withoutLine(request("INVITE sip:1001@127.0.0.3;; SIP/2.0"), "Via:")},
        NoAnswerCase{"NoCallId", withoutLine(request("INVITE sip:1001@127.0.0.3;; SIP/2.0"), "Call-ID:")},
        NoAnswerCase{"ViaOverTcp",
                     replaced(request("INVITE sip:1001@127.0.0.3;; SIP/2.0"), "SIP/2.0/UDP", "SIP/2.0/TCP")},
        NoAnswerCase{"ViaWithoutHost",
                     replaced(request("INVITE sip:1001@127.0.0.3;; SIP/2.0"), "127.0.0.9:5060;branch", ";branch")},
        NoAnswerCase{
            "ViaOfOddCharacters",
            replaced(request("INVITE sip:1001@127.0.0.3;; SIP/2.0"), "127.0.0.9:5060;branch", "h<o>st;branch")},
        NoAnswerCase{"NoLineEnd", std::string(4000, 'A')},
        NoAnswerCase{"Binary", std::string("\x00\x01\x02\x03", 4)}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
