/*
 * Checks one SIP message for what the stack's parser cannot take or takes too long over, and
 * writes the short answer to a refused request. check goes through the start line, the header
 * lines and the body in that order and returns at the first fault, except that an unsupported
 * Require is kept back until the rest has passed. One running weight for host names is shared by
 * the request URI and the headers. The message is not copied while it is checked: names, values
 * and boundaries are views into the caller's bytes. answer reads the message anew, since a refusal
 * may have come before its headers were looked at.
 */
#include "engine/stack/SipGuard.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace {

using Fault = SipGuard::Fault;

// Chooses which extra checks a header's value gets in check. A name of no listed kind is Other and
// gets just the checks made on every header line.
enum class HeaderKind
{
    Other,
    Address, // holds a name-addr the stack turns into an address: length-limited, hosts scanned
    Hosts, // holds hosts (Via, route sets): hosts scanned
    ContentLength,
    ContentType,
    Require,
};

char lower(char c)
{
    // Changes ASCII letters alone, whatever the locale; other bytes, those above 0x7f included,
    // come back as they are.
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The second name must already be in lower case, as only the first is converted: "Via" against
// "via" matches, "via" against "Via" does not.
bool sameName(std::string_view a, std::string_view lowerName)
{
    if (a.size() != lowerName.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lowerName[i]) {
            return false;
        }
    }
    return true;
}

HeaderKind kindOf(std::string_view name)
{
    // Full names and their one-letter short forms stand side by side, so "f" is treated as "from".
    // The size is written out: one name more than it says does not compile, so a new name needs a
    // new count.
    static constexpr std::array<std::string_view, 23> address = {
        "from",
        "f",
        "to",
        "t",
        "contact",
        "m",
        "refer-to",
        "r",
        "referred-by",
        "b",
        "reply-to",
        "p-asserted-identity",
        "p-preferred-identity",
        "remote-party-id",
        "diversion",
        "history-info",
        "p-called-party-id",
        "p-associated-uri",
        "call-info",
        "alert-info",
        "error-info",
        "p-refused-uri-list",
        "request-disposition-uri",
    };
    static constexpr std::array<std::string_view, 6> hosts = {
        "via", "v", "route", "record-route", "path", "service-route"};
    if (sameName(name, "content-length") || sameName(name, "l")) {
        return HeaderKind::ContentLength;
    }
    if (sameName(name, "content-type") || sameName(name, "c")) {
        return HeaderKind::ContentType;
    }
    if (sameName(name, "require")) {
        return HeaderKind::Require;
    }
    for (std::string_view n : address) {
        if (sameName(name, n)) {
            return HeaderKind::Address;
        }
    }
    for (std::string_view n : hosts) {
        if (sameName(name, n)) {
            return HeaderKind::Hosts;
        }
    }
    return HeaderKind::Other;
}

// Character classes, looked up once per byte.
enum CharClass : unsigned char
{
    Token = 1, // may stand in a method or header name
    Label = 2, // may stand in a host label or user: letters, digits, '-'
    EndsValue = 4, // ends a parameter value: ; , < > ? & blank
};

// Built at compile time, with one bit for each class, so that a byte can be in several: 'a' holds
// Token and Label (3), '.' just Token (1), ';' just EndsValue (4), and '@' nothing (0).
constexpr std::array<unsigned char, 256> charClasses = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum || c == '-') {
            table[size_t(c)] |= Label;
        }
        if (alnum) {
            table[size_t(c)] |= Token;
        }
    }
    // The '-' gets its Token bit here, since the loop above gave it Label alone.
    for (char c : std::string_view("-.!%*_+`'~")) {
        table[size_t(static_cast<unsigned char>(c))] |= Token;
    }
    for (char c : std::string_view(";,<>?& \t")) {
        table[size_t(static_cast<unsigned char>(c))] |= EndsValue;
    }
    return table;
}();

bool isTokenChar(char c)
{
    // The cast keeps bytes above 0x7f from becoming a negative index where char is signed.
    return (charClasses[static_cast<unsigned char>(c)] & Token) != 0;
}

bool isLabelChar(char c)
{
    return (charClasses[static_cast<unsigned char>(c)] & Label) != 0;
}

// Whether some byte may be a control byte (below 0x20 or DEL), eight bytes at a time; tabs count
// too and are told apart by the caller.
bool mayHoldControl(const char* p, std::size_t n)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        // Copied because p + i need not be aligned for a 64-bit read.
        std::memcpy(&w, p + i, 8);
        // Sets the top bit of each byte below 0x20: 0x0d - 0x20 gives 0xed, top bit set, while 'A'
        // (0x41) gives 0x21, top bit clear. The ~w term leaves out bytes from 0x80 up. A borrow
        // into the next byte can only come from a byte that is itself below 0x20, so it never
        // raises a false alarm for the whole word.
        const std::uint64_t below = (w - ones * 0x20) & ~w & highs;
        // The exclusive-or turns a DEL byte into zero, and the next line finds zero bytes by the
        // same borrow.
        const std::uint64_t del = w ^ (ones * 0x7f);
        const std::uint64_t isDel = (del - ones) & ~del & highs;
        if ((below | isDel) != 0) {
            return true;
        }
    }
    // The last bytes, seven at most, are looked at one by one.
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Strips blanks and tabs at both ends and returns a view into the same bytes; a text of blanks
// alone becomes empty.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Host labels and users outside quoted strings and parameter values: the stack's parser takes time
// growing with the square of each one's length; parameter values it reads cheaply.
Fault scanHosts(std::string_view text, std::size_t& weight)
{
    bool quoted = false;
    bool inValue = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\') {
                // Skips the escaped character, so that \" does not end the quoted string. After a
                // backslash at the very end i lies one past the size, which the loop condition
                // allows for.
                i += 2;
                continue;
            }
            quoted = c != '"';
            ++i;
            continue;
        }
        if (isLabelChar(c)) {
            const std::size_t start = i;
            while (i < text.size() && isLabelChar(text[i])) {
                ++i;
            }
            if (inValue) {
                continue;
            }
            const std::size_t length = i - start;
            // Only the run right before the '@' is measured as a user: in "a.b@host" the run "a"
            // ends at the dot and falls under the host label limit.
            const bool user = i < text.size() && text[i] == '@';
            if (length > (user ? SipGuard::MaxUser : SipGuard::MaxHostLabel)) {
                return Fault::HostTooLong;
            }
            // Squares follow the parser's cost: one label of 40 characters weighs 1600, four of 10
            // together 400. The sum is never reset here, so many middling names in one message
            // reach the limit too.
            weight += length * length;
            if (weight > SipGuard::MaxHostWeight) {
                return Fault::HostsTooCostly;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '=') {
            // From the '=' on, runs are not counted until a byte of class EndsValue comes, such as
            // the ';' before the next parameter.
            inValue = true;
        } else if ((charClasses[static_cast<unsigned char>(c)] & EndsValue) != 0) {
            inValue = false;
        }
        ++i;
    }
    return Fault::None;
}

// Gives the first fault in the order scheme, escapes, empty parameters, hosts. The scheme is
// compared in any letter case, so "SIP:" passes and "http:" does not.
Fault checkRequestUri(std::string_view uri, std::size_t& weight)
{
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos) {
        return Fault::UriScheme;
    }
    const std::string_view scheme = uri.substr(0, colon);
    if (!sameName(scheme, "sip") && !sameName(scheme, "sips") && !sameName(scheme, "tel")) {
        return Fault::UriScheme;
    }
    for (std::size_t i = 0; i < uri.size(); ++i) {
        // A '%' needs two hex digits after it inside the URI: "%41" passes, while "%4" at the end
        // or "%zz" is a bad escape. The size test comes first, so the two reads stay in range.
        if (uri[i] == '%' && (i + 2 >= uri.size() || !isHex(uri[i + 1]) || !isHex(uri[i + 2]))) {
            return Fault::UriEscape;
        }
    }
    // Parameters end where the headers part begins.
    const std::string_view params = uri.substr(0, uri.find('?'));
    // "sip:a;b=1" passes; "sip:a;", "sip:a;;b" and "sip:a;=1" each hold a parameter without a
    // name.
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i] == ';' && (i + 1 == params.size() || params[i + 1] == ';' || params[i + 1] == '=')) {
            return Fault::UriEmptyParameter;
        }
    }
    return scanHosts(uri, weight);
}

// What an ACK must hold for the stack to take it without an answer: Via, From, To, Call-ID and a
// CSeq of ACK (one of another method makes the stack answer with that method's CSeq).
constexpr unsigned AckComplete = 0x1f;

// Returns one bit for each header an ACK needs, or 0. check joins the bits, and all five together,
// 1 + 2 + 4 + 8 + 16, make AckComplete, 0x1f.
unsigned ackHeader(std::string_view name, std::string_view value)
{
    if (sameName(name, "via") || sameName(name, "v")) {
        return 0x01;
    }
    if (sameName(name, "from") || sameName(name, "f")) {
        return 0x02;
    }
    if (sameName(name, "to") || sameName(name, "t")) {
        return 0x04;
    }
    if (sameName(name, "call-id") || sameName(name, "i")) {
        return 0x08;
    }
    if (sameName(name, "cseq")) {
        value = trimmed(value);
        // "1 ACK" counts; "ACK" without a number and "1 INVITE" do not. The method is compared in
        // upper case as written, and a blank or tab must stand before it, so "1XACK" fails as
        // well.
        return value.size() > 4 && value.substr(value.size() - 3) == "ACK"
                       && (value[value.size() - 4] == ' ' || value[value.size() - 4] == '\t')
                   ? 0x10
                   : 0;
    }
    return 0;
}

// "SIP/" 1*DIGIT "." 1*DIGIT: a version, if not ours.
bool isVersion(std::string_view text)
{
    // Tells a request of another SIP version, which gets 505, from a broken line, which gets 400:
    // "SIP/3.0" is a version, "SIP/2" and "HTTP/1.1" are not.
    if (text.substr(0, 4) != "SIP/") {
        return false;
    }
    text.remove_prefix(4);
    const std::size_t dot = text.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == text.size() || text.size() > 12) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != dot && !isDigit(text[i])) {
            return false;
        }
    }
    return true;
}

// The start line without its CR LF.
Fault checkStartLine(std::string_view line, bool& request, std::size_t& weight)
{
    // The version and the blank must match exactly; a line that starts otherwise is read as a
    // request. A tab is let through only in a response, where the reason phrase may hold one.
    const bool response = line.substr(0, 8) == "SIP/2.0 ";
    for (char c : line) {
        if ((static_cast<unsigned char>(c) < 0x20 && !(c == '\t' && response)) || c == 0x7f) {
            return Fault::StartLineMalformed;
        }
    }
    if (response) {
        request = false;
        const std::string_view rest = line.substr(8);
        // The code must lie in 100 to 699 and end after three digits: "200 OK" and a bare "200"
        // pass, "2000" and "700 x" do not. The length test comes first because the digits are read
        // by index.
        if (rest.size() < 3 || !isDigit(rest[0]) || !isDigit(rest[1]) || !isDigit(rest[2]) || rest[0] < '1'
            || rest[0] > '6' || (rest.size() > 3 && rest[3] != ' ')) {
            return Fault::StartLineMalformed;
        }
        return Fault::None;
    }
    // Set before the faults below, so that a refusal for the version or the URI still counts as
    // one of a request and can be answered.
    request = true;
    const std::size_t firstSpace = line.find(' ');
    if (firstSpace == 0 || firstSpace == std::string_view::npos || firstSpace > 32) {
        return Fault::StartLineMalformed;
    }
    for (std::size_t i = 0; i < firstSpace; ++i) {
        if (!isTokenChar(line[i])) {
            return Fault::StartLineMalformed;
        }
    }
    const std::string_view rest = line.substr(firstSpace + 1);
    const std::size_t secondSpace = rest.find(' ');
    if (secondSpace == 0 || secondSpace == std::string_view::npos) {
        return Fault::StartLineMalformed;
    }
    // The version is all that follows the second blank, so a further blank in the line makes it
    // fail. It is compared before the URI is looked at: a request of another version gets 505 even
    // when its URI is bad too.
    if (const std::string_view version = rest.substr(secondSpace + 1); version != "SIP/2.0") {
        return isVersion(version) ? Fault::Version : Fault::StartLineMalformed;
    }
    const std::string_view uri = rest.substr(0, secondSpace);
    for (char c : uri) {
        if (static_cast<unsigned char>(c) > 0x7e) {
            return Fault::StartLineMalformed;
        }
    }
    return checkRequestUri(uri, weight);
}

// What a Content-Type says of a multipart body.
struct BodyType
{
    // Also set when the boundary then proves bad; boundary is a view into the message and means
    // something only after readContentType has found no fault.
    bool multipart = false;
    std::string_view boundary; // of a multipart body
};

// Characters a boundary may hold: the stack cuts the body at the boundary as written in the header
// (quotes and all), so only the plain token form is one it finds again in the body.
bool isBoundaryChar(char c)
{
    // strchr also finds the zero that ends its list, so a zero byte would pass; both callers of
    // readContentType have refused control bytes before the value gets here.
    return (charClasses[static_cast<unsigned char>(c)] & Label) != 0 || std::strchr("'()+_,./:=?", c) != nullptr;
}

// A media type as the stack's part reader takes it: type "/" subtype, both tokens, then parameters
// that are each a token "=" a token or one whole quoted string. It fails hard on anything else.
bool plainMediaType(std::string_view value)
{
    const auto token = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(c); });
    };
    const std::size_t semicolon = value.find(';');
    const std::string_view media = trimmed(value.substr(0, semicolon));
    const std::size_t slash = media.find('/');
    if (slash == std::string_view::npos || !token(media.substr(0, slash)) || !token(media.substr(slash + 1))) {
        return false;
    }
    // Goes from one ';' to the next without regard to quotes. A quoted value that holds a ';' is
    // cut in two and neither half passes, so it is refused; so is a ';' with nothing after it.
    for (std::size_t at = semicolon; at != std::string_view::npos;) {
        const std::size_t next = value.find(';', at + 1);
        const std::string_view param = value.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
        at = next;
        const std::size_t equals = param.find('=');
        if (equals == std::string_view::npos || !token(trimmed(param.substr(0, equals)))) {
            return false;
        }
        const std::string_view v = trimmed(param.substr(equals + 1));
        // The size test keeps a lone quote mark from counting as both the opening and the closing
        // one.
        const bool quoted = v.size() >= 2 && v.front() == '"' && v.back() == '"'
                            && v.substr(1, v.size() - 2).find('"') == std::string_view::npos;
        if (!quoted && !token(v)) {
            return false;
        }
    }
    return true;
}

// A multipart body needs exactly one boundary parameter of plain characters; the stack reads a
// missing, empty or quoted one as a boundary the body does not hold, and then crashes.
Fault readContentType(std::string_view value, BodyType& type)
{
    const std::string_view media = trimmed(value.substr(0, value.find(';')));
    // Compares only the first nine characters, so "multipartx/y" goes on to the stricter checks as
    // well. A type that is not multipart leaves here with no fault and its parameters unread.
    if (media.size() < 9 || !sameName(media.substr(0, 9), "multipart")) {
        return Fault::None;
    }
    type.multipart = true;
    if (!plainMediaType(value)) {
        return Fault::MultipartBoundary;
    }
    // The stack takes what begins so for multipart even when the rest is no subtype.
    if (media.size() < 11 || media[9] != '/'
        || !std::all_of(media.begin() + 10, media.end(), [](char c) { return isTokenChar(c); })) {
        return Fault::MultipartBoundary;
    }
    // A quote the stack would read across a ";" hides the boundary from it: every parameter is
    // plain, or one whole quoted string.
    for (std::size_t at = value.find(';'); at != std::string_view::npos;) {
        const std::size_t next = value.find(';', at + 1);
        const std::string_view param = value.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
        at = next;
        const std::size_t equals = param.find('=');
        const std::string_view paramValue =
            trimmed(equals == std::string_view::npos ? std::string_view() : param.substr(equals + 1));
        const std::size_t quotes = static_cast<std::size_t>(std::count(param.begin(), param.end(), '"'));
        const bool wholeQuoted =
            quotes == 2 && paramValue.size() >= 2 && paramValue.front() == '"' && paramValue.back() == '"';
        if (quotes != 0 && !wholeQuoted) {
            return Fault::MultipartBoundary;
        }
    }
    int boundaries = 0;
    for (std::size_t at = value.find(';'); at != std::string_view::npos;) {
        const std::size_t next = value.find(';', at + 1);
        const std::string_view param = value.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
        at = next;
        const std::size_t equals = param.find('=');
        // Finds the name in any letter case, so that "Boundary=x" is noticed and then refused
        // below instead of being passed over as some other parameter.
        if (!sameName(trimmed(param.substr(0, equals)), "boundary")) {
            continue;
        }
        ++boundaries;
        // Not empty here, since it has just matched "boundary" once trimmed; back() can thus be
        // called on it.
        const std::string_view name = param.substr(0, equals);
        // The stack looks the parameter up by its lower-case name only.
        if (equals == std::string_view::npos || name.back() == ' ' || name.back() == '\t'
            || trimmed(name) != "boundary") {
            return Fault::MultipartBoundary;
        }
        const std::string_view boundary = param.substr(equals + 1);
        // The stack keeps a blank before or after the value as part of the boundary.
        std::size_t end = boundary.size();
        // Only the end is trimmed. A blank before the value stays in and is refused by
        // isBoundaryChar.
        while (end > 0 && (boundary[end - 1] == ' ' || boundary[end - 1] == '\t')) {
            --end;
        }
        // A boundary may have 70 characters at most, the limit MIME sets.
        if (boundary.empty() || end == 0 || end > 70) {
            return Fault::MultipartBoundary;
        }
        for (std::size_t i = 0; i < end; ++i) {
            if (!isBoundaryChar(boundary[i])) {
                return Fault::MultipartBoundary;
            }
        }
        type.boundary = boundary.substr(0, end);
    }
    // None at all is a fault, and so are two, even when both have the same value.
    return boundaries == 1 ? Fault::None : Fault::MultipartBoundary;
}

// The header lines of one part, each "name: value" of plain bytes; the Content-Type of the part
// goes to type. The stack cuts a part's header at ": ": without the blank it reads past the line.
bool checkPartHeaders(std::string_view headers, BodyType& type)
{
    std::size_t pos = 0;
    while (pos < headers.size()) {
        std::size_t end = headers.find("\r\n", pos);
        // The caller passes the headers without the empty line, so the last line has no CR LF of
        // its own. pos then moves past the end, which stops the loop.
        if (end == std::string_view::npos) {
            end = headers.size();
        }
        const std::string_view line = headers.substr(pos, end - pos);
        pos = end + 2;
        std::size_t nameEnd = 0;
        while (nameEnd < line.size() && isTokenChar(line[nameEnd])) {
            ++nameEnd;
        }
        // "A: x" passes; ": x", "A:x" and "A:" do not. The size is tested before the two bytes
        // after the name are read.
        if (nameEnd == 0 || nameEnd + 1 >= line.size() || line[nameEnd] != ':' || line[nameEnd + 1] != ' ') {
            return false;
        }
        for (char c : line) {
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
                return false;
            }
        }
        if (sameName(line.substr(0, nameEnd), "content-type")) {
            // readContentType lets types other than multipart through unread, so plainMediaType is
            // asked first, for whatever type the part has.
            if (!plainMediaType(line.substr(nameEnd + 1))
                || readContentType(line.substr(nameEnd + 1), type) != Fault::None) {
                return false;
            }
        }
    }
    return true;
}

// A multipart body as the stack cuts it: it must begin with the delimiter, every part must hold
// header lines, an empty line and some content, and the closing delimiter must end it. The stack
// looks for the next "--boundary" anywhere (not only after a line end), stops at a NUL byte, reads
// a part that lacks its empty line with a negative length, and hands on an empty list of parts
// (which crashes it) whenever the body does not hold the delimiter where expected.
bool checkMultipart(std::string_view body, std::string_view boundary, int depth)
{
    // The depth starts at 1 for the message's own body and grows by one with each nested
    // multipart, which bounds the recursion.
    if (depth > SipGuard::MaxMultipartDepth || body.find('\0') != std::string_view::npos) {
        return false;
    }
    // The position must not lie past the end, where substr throws; check is noexcept, so a throw
    // would end the program. The second substr is reached only after "--" has matched, so at + 2
    // is in range as well.
    const auto delimiterAt = [&](std::size_t at) {
        return body.substr(at, 2) == "--" && body.substr(at + 2, boundary.size()) == boundary;
    };
    if (!delimiterAt(0)) {
        return false;
    }
    std::size_t pos = 2 + boundary.size();
    // With boundary "b" and the body "--b", CR LF, "A: x", an empty line, "hi", CR LF, "--b--",
    // the first turn finds the next delimiter at 17 and the part at 5 to 15; the second turn sees
    // the closing "--" after one part and returns true.
    for (int parts = 0;; ++parts) {
        if (body.substr(pos, 2) == "--") {
            // The closing delimiter, and at most a line end after it; never without a part.
            const std::string_view rest = body.substr(pos + 2);
            return parts > 0 && (rest.empty() || rest == "\r\n");
        }
        if (body.substr(pos, 2) != "\r\n") {
            return false;
        }
        pos += 2;
        std::size_t next = body.find("--", pos);
        while (next != std::string_view::npos && !delimiterAt(next)) {
            // Goes on by one byte, not two: in a run of three dashes the delimiter may begin at
            // the second.
            next = body.find("--", next + 1);
        }
        // The test against pos + 2 makes sure that the CR LF before the delimiter belongs to this
        // part and not to the delimiter line above it.
        if (next == std::string_view::npos || next < pos + 2 || body.substr(next - 2, 2) != "\r\n") {
            return false;
        }
        const std::string_view part = body.substr(pos, next - 2 - pos);
        const std::size_t headersEnd = part.find("\r\n\r\n");
        if (headersEnd == std::string_view::npos || headersEnd == 0 || headersEnd + 4 == part.size()) {
            return false;
        }
        BodyType type;
        if (!checkPartHeaders(part.substr(0, headersEnd), type)) {
            return false;
        }
        // The nested body is the part's content after the empty line, checked against the part's
        // own boundary.
        if (type.multipart && !checkMultipart(part.substr(headersEnd + 4), type.boundary, depth + 1)) {
            return false;
        }
        pos = next + 2 + boundary.size();
    }
}

// The status code that answer sends for a fault; faults not named here get 400. A new code also
// needs its text in reasonPhrase.
int codeFor(Fault fault)
{
    switch (fault) {
    case Fault::StartLineTooLong:
        return 414;
    case Fault::HeaderTooLong:
    case Fault::TooManyHeaders:
    case Fault::AddressTooLong:
    case Fault::HostsTooCostly:
        return 413;
    case Fault::Version:
        return 505;
    case Fault::UnsupportedRequire:
        return 420;
    default:
        return 400;
    }
}

// The request flag decides whether answer may write anything: a refusal with false is never
// answered.
SipGuard::Result refuse(Fault fault, bool request)
{
    SipGuard::Result r;
    r.fault = fault;
    r.code = codeFor(fault);
    r.request = request;
    return r;
}

// Whether the text looks like the start of a request line (a method and a space).
bool looksLikeRequest(std::string_view message)
{
    // Used where the start line could not be read in full, to decide whether an answer is due.
    // "INVITE sip:" is taken for a request; a status line is not, since the '/' of its version is
    // no token character.
    const std::size_t space = message.find(' ');
    if (space == 0 || space == std::string_view::npos || space > 32) {
        return false;
    }
    for (std::size_t i = 0; i < space; ++i) {
        if (!isTokenChar(message[i])) {
            return false;
        }
    }
    return message.substr(0, 4) != "SIP/";
}

} // namespace

// Expects exactly one whole message: missing bytes and bytes left over are both faults. A tab in
// the headers passes, and tabsToSpaces can replace it afterwards.
SipGuard::Result SipGuard::check(std::string_view message) noexcept
{
    if (message.empty()) {
        return refuse(Fault::Empty, false);
    }
    // Keep-alives: nothing but line ends.
    if (message.find_first_not_of("\r\n") == std::string_view::npos) {
        return Result();
    }
    const std::size_t firstCr = message.find_first_of("\r\n");
    if (firstCr == std::string_view::npos || firstCr > MaxStartLine) {
        // With no line end at all, up to MaxStartLine bytes count as headers not ended and more as
        // a start line too long; a line end beyond that limit gives the latter too.
        if (message.size() > MaxStartLine || firstCr != std::string_view::npos) {
            return refuse(Fault::StartLineTooLong, looksLikeRequest(message));
        }
        return refuse(Fault::NoHeaderEnd, looksLikeRequest(message));
    }
    bool request = false;
    std::size_t weight = 0;
    if (message[firstCr] != '\r' || firstCr + 1 >= message.size() || message[firstCr + 1] != '\n') {
        return refuse(Fault::LineEnd, looksLikeRequest(message));
    }
    const Fault startFault = checkStartLine(message.substr(0, firstCr), request, weight);
    if (startFault != Fault::None) {
        // A malformed start line may be given up before request is set, so the text itself is
        // asked instead; for the other faults the flag is already right.
        return refuse(startFault, startFault == Fault::StartLineMalformed ? looksLikeRequest(message) : request);
    }

    std::size_t pos = firstCr + 2;
    std::size_t headers = 0;
    // Minus one means that no Content-Length has been seen, which differs from a length of 0.
    long contentLength = -1;
    const std::string_view method = request ? message.substr(0, message.find(' ')) : std::string_view();
    // ACK and CANCEL are never refused for what they require.
    const bool requireApplies = request && method != "ACK" && method != "CANCEL";
    // Only remembered until the end, so a message that is also malformed is refused for that and
    // not with 420.
    bool unsupported = false;
    // The headers whose lack makes the stack answer an ACK.
    const bool ack = method == "ACK";
    unsigned ackHas = 0;
    int contentTypes = 0;
    BodyType bodyType;
    std::size_t bodyStart = std::string_view::npos;
    while (pos < message.size()) {
        // One line: its bytes up to CR LF, with no other control byte (a tab aside).
        const char* data = message.data();
        const void* lineFeed = std::memchr(data + pos, '\n', message.size() - pos);
        // Without a line feed lf becomes the message size, which is tested only after the loop
        // below: a control byte in an unfinished line is thus reported before the missing end.
        const std::size_t lf =
            lineFeed != nullptr ? std::size_t(static_cast<const char*>(lineFeed) - data) : message.size();
        // Leaves end at the CR when one stands right before the line feed; otherwise end equals
        // lf, which is refused below as a bare line feed.
        const std::size_t end = lf < message.size() && lf > pos && data[lf - 1] == '\r' ? lf - 1 : lf;
        // The quick test also fires on a tab, so the bytes are then looked at one by one. A CR
        // found here stands inside the line, since the one before the line feed lies outside the
        // range.
        if (mayHoldControl(data + pos, end - pos)) {
            for (std::size_t i = pos; i < end; ++i) {
                const auto c = static_cast<unsigned char>(data[i]);
                if (c == '\r') {
                    return refuse(Fault::LineEnd, request);
                }
                if ((c < 0x20 && c != '\t') || c == 0x7f) {
                    return refuse(Fault::ControlByte, request);
                }
            }
        }
        if (lf >= message.size()) {
            return refuse(Fault::NoHeaderEnd, request);
        }
        if (end == lf) {
            return refuse(Fault::LineEnd, request);
        }
        const std::string_view line = message.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty()) {
            bodyStart = pos;
            break;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            return refuse(Fault::FoldedLine, request);
        }
        if (line.size() > MaxHeaderLine) {
            return refuse(Fault::HeaderTooLong, request);
        }
        if (++headers > MaxHeaders) {
            return refuse(Fault::TooManyHeaders, request);
        }
        std::size_t nameEnd = 0;
        while (nameEnd < line.size() && isTokenChar(line[nameEnd])) {
            ++nameEnd;
        }
        std::size_t colon = nameEnd;
        // Blanks and tabs between name and colon are accepted, as in "To : x"; the name passed on
        // does not include them.
        while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t')) {
            ++colon;
        }
        if (nameEnd == 0 || colon >= line.size() || line[colon] != ':') {
            return refuse(Fault::HeaderMalformed, request);
        }
        const std::string_view value = line.substr(colon + 1);
        if (ack) {
            ackHas |= ackHeader(line.substr(0, nameEnd), value);
        }
        switch (kindOf(line.substr(0, nameEnd))) {
        case HeaderKind::Address:
            // The limit holds for the value without the blanks around it. The case then falls
            // through, so address headers have their hosts scanned as well.
            if (trimmed(value).size() > MaxAddress) {
                return refuse(Fault::AddressTooLong, request);
            }
            [[fallthrough]];
        case HeaderKind::Hosts:
            if (const Fault f = scanHosts(value, weight); f != Fault::None) {
                return refuse(f, request);
            }
            break;
        case HeaderKind::ContentLength: {
            const std::string_view digits = trimmed(value);
            // Nine digits give at most 999999999, which fits a long of 32 bits, so the sum below
            // cannot overflow.
            if (digits.empty() || digits.size() > 9) {
                return refuse(Fault::ContentLength, request);
            }
            long n = 0;
            for (char c : digits) {
                if (!isDigit(c)) {
                    return refuse(Fault::ContentLength, request);
                }
                n = n * 10 + (c - '0');
            }
            // A repeated Content-Length is accepted when it gives the same number, so "7" and
            // "007" agree; differing ones would leave the body's end open.
            if (contentLength >= 0 && contentLength != n) {
                return refuse(Fault::ContentLength, request);
            }
            contentLength = n;
            break;
        }
        case HeaderKind::ContentType: {
            BodyType type;
            if (const Fault f = readContentType(value, type); f != Fault::None) {
                return refuse(f, request);
            }
            // Which of two the stack would go by is its own business: none if one is multipart.
            if (++contentTypes > 1 && (type.multipart || bodyType.multipart)) {
                return refuse(Fault::MultipartBoundary, request);
            }
            bodyType = type;
            break;
        }
        case HeaderKind::Require:
            // For "timer, 100rel" the first tag is known and the second sets unsupported, which no
            // later tag clears. At the last tag comma is the value's size and at goes one past it,
            // which ends the loop. Empty tags are passed over.
            for (std::size_t at = 0; requireApplies && at <= value.size();) {
                std::size_t comma = value.find(',', at);
                if (comma == std::string_view::npos) {
                    comma = value.size();
                }
                const std::string_view tag = trimmed(value.substr(at, comma - at));
                unsupported = unsupported || (!tag.empty() && !SipGuard::supportedExtension(tag));
                at = comma + 1;
            }
            break;
        case HeaderKind::Other:
            break;
        }
    }
    // The data ended after a complete line but before the empty line that closes the headers.
    if (bodyStart == std::string_view::npos) {
        return refuse(Fault::NoHeaderEnd, request);
    }
    if (headers == 0) {
        return refuse(Fault::NoHeaders, request);
    }
    if (ack && ackHas != AckComplete) {
        return refuse(Fault::AckIncomplete, request);
    }
    const std::size_t present = message.size() - bodyStart;
    // A missing Content-Length is accepted only when nothing follows the headers.
    if (contentLength < 0 && present > 0) {
        return refuse(Fault::NoContentLength, request);
    }
    if (contentLength >= 0) {
        if (std::size_t(contentLength) > present) {
            return refuse(Fault::BodyTruncated, request);
        }
        if (std::size_t(contentLength) < present) {
            return refuse(Fault::TrailingBytes, request);
        }
    }
    // Runs after the length checks, so the body examined is exactly the one that Content-Length
    // names.
    if (bodyType.multipart && !checkMultipart(message.substr(bodyStart), bodyType.boundary, 1)) {
        return refuse(Fault::MultipartBody, request);
    }
    if (unsupported) {
        return refuse(Fault::UnsupportedRequire, request);
    }
    Result passed;
    passed.request = request;
    return passed;
}

// Returns an empty text when no answer may or can be sent. The message may have been refused at
// any point, so nothing is taken for granted about its headers and every line copied is looked at
// again here.
std::string SipGuard::answer(std::string_view message,
                             const Result& result,
                             std::string_view sourceAddress,
                             std::string_view transport)
{
    std::string sentBy = "sip/2.0/";
    // Lower case because sameName needs it so in its second argument: "TCP" gives "sip/2.0/tcp".
    for (char c : transport) {
        sentBy += lower(c);
    }
    if (!result.request || result.code == 0) {
        return std::string();
    }
    const std::size_t space = message.find(' ');
    // The method is compared in any letter case here, so "ack" gets no answer either.
    if (space == std::string_view::npos || sameName(message.substr(0, space), "ack")) {
        return std::string();
    }
    // Copy the lines the answer needs, each a complete header line of plain bytes.
    std::string vias;
    std::string_view from, to, callId, cseq;
    std::string unsupported;
    bool firstVia = true;
    std::size_t pos = message.find("\r\n");
    if (pos == std::string_view::npos) {
        // A start line too long to end: the headers cannot be told apart from it.
        return std::string();
    }
    pos += 2;
    std::size_t lines = 0;
    while (pos < message.size() && ++lines <= MaxHeaders) {
        const std::size_t end = message.find("\r\n", pos);
        // Stops at the empty line, so that text in the body is never taken for a header.
        if (end == std::string_view::npos || end == pos) {
            break;
        }
        const std::string_view line = message.substr(pos, end - pos);
        pos = end + 2;
        bool plain = line.size() <= MaxHeaderLine && line.front() != ' ' && line.front() != '\t';
        for (std::size_t i = 0; plain && i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            plain = (c >= 0x20 && c != 0x7f) || c == '\t';
        }
        const std::size_t colon = line.find(':');
        // A bad line is left out and the reading goes on; if it was one the answer needs, the test
        // for missing headers below gives up.
        if (!plain || colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = trimmed(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (sameName(name, "via") || sameName(name, "v")) {
            // Sane: sent over UDP by a host (and port) of plain characters.
            if (firstVia) {
                // The first Via tells where an answer goes, so it is held to more than the others:
                // it must name the transport the request came over and have something after it, or
                // there is no answer.
                if (value.size() > MaxAddress || value.size() <= sentBy.size()
                    || !sameName(value.substr(0, sentBy.size()), sentBy)) {
                    return std::string();
                }
                std::size_t h = sentBy.size();
                while (h < value.size() && (value[h] == ' ' || value[h] == '\t')) {
                    ++h;
                }
                const std::size_t hostStart = h;
                while (h < value.size() && (isLabelChar(value[h]) || std::strchr(".:[]", value[h]) != nullptr)) {
                    ++h;
                }
                // The host, with its port or brackets, must end at a ';', a blank or the end of
                // the value: "host:5060;branch=x" passes, "host/x" does not.
                if (h == hostStart || (h < value.size() && value[h] != ';' && value[h] != ' ')) {
                    return std::string();
                }
                vias += "Via: ";
                vias += value;
                // A received parameter already present is kept and no second one is added. An
                // empty sourceAddress, as ChannelGuard passes for TCP, adds none.
                if (!sourceAddress.empty() && value.find(";received=") == std::string_view::npos) {
                    vias += ";received=";
                    vias += sourceAddress;
                }
                vias += "\r\n";
                firstVia = false;
            } else {
                // Further Via lines follow in the order they came, which SIP requires of a
                // response.
                vias += "Via: ";
                vias += value;
                vias += "\r\n";
            }
        } else if ((sameName(name, "from") || sameName(name, "f")) && from.empty()) {
            from = value;
        } else if ((sameName(name, "to") || sameName(name, "t")) && to.empty()) {
            to = value;
        } else if ((sameName(name, "call-id") || sameName(name, "i")) && callId.empty()) {
            callId = value;
        } else if (sameName(name, "cseq") && cseq.empty()) {
            cseq = value;
        } else if (sameName(name, "require") && result.code == 420) {
            // Splits the list just as check does and asks the same supportedExtension, so
            // Unsupported names the tags that led to the 420.
            for (std::size_t at = 0; at <= value.size();) {
                std::size_t comma = value.find(',', at);
                if (comma == std::string_view::npos) {
                    comma = value.size();
                }
                const std::string_view tag = trimmed(value.substr(at, comma - at));
                if (!tag.empty() && !supportedExtension(tag)) {
                    unsupported += unsupported.empty() ? "" : ", ";
                    unsupported += tag;
                }
                at = comma + 1;
            }
        }
    }
    if (vias.empty() || from.empty() || to.empty() || callId.empty() || cseq.empty()) {
        return std::string();
    }
    std::string out;
    out.reserve(vias.size() + from.size() + to.size() + callId.size() + cseq.size() + 128);
    out += "SIP/2.0 ";
    out += std::to_string(result.code);
    out += ' ';
    out += reasonPhrase(result.code);
    out += "\r\n";
    out += vias;
    out += "From: ";
    out += from;
    out += "\r\nTo: ";
    out += to;
    // An answer outside a dialog carries a To tag of the answerer's.
    if (to.find(";tag=") == std::string_view::npos) {
        out += ";tag=guard";
    }
    out += "\r\nCall-ID: ";
    out += callId;
    out += "\r\nCSeq: ";
    out += cseq;
    if (!unsupported.empty()) {
        out += "\r\nUnsupported: ";
        out += unsupported;
    }
    out += "\r\nContent-Length: 0\r\n\r\n";
    return out;
}

// The wording used for a refusal in the log. The switch has no default case, so compilers can warn
// when a new fault lacks its text; a value outside the enum gives "refused".
const char* SipGuard::faultText(Fault fault) noexcept
{
    switch (fault) {
    case Fault::None:
        return "passed";
    case Fault::Empty:
        return "empty datagram";
    case Fault::StartLineTooLong:
        return "start line too long";
    case Fault::StartLineMalformed:
        return "malformed start line";
    case Fault::UriScheme:
        return "request URI of an unknown scheme";
    case Fault::UriEscape:
        return "bad escape in the request URI";
    case Fault::UriEmptyParameter:
        return "empty parameter in the request URI";
    case Fault::LineEnd:
        return "line not ended by CR LF";
    case Fault::FoldedLine:
        return "folded header line";
    case Fault::ControlByte:
        return "control byte in the headers";
    case Fault::HeaderMalformed:
        return "malformed header line";
    case Fault::HeaderTooLong:
        return "header line too long";
    case Fault::TooManyHeaders:
        return "too many header lines";
    case Fault::AddressTooLong:
        return "address header too long";
    case Fault::HostTooLong:
        return "host or user too long";
    case Fault::HostsTooCostly:
        return "too many long host names";
    case Fault::NoHeaderEnd:
        return "headers not ended";
    case Fault::ContentLength:
        return "bad Content-Length";
    case Fault::BodyTruncated:
        return "body shorter than its Content-Length";
    case Fault::TrailingBytes:
        return "bytes after the body";
    case Fault::NoContentLength:
        return "body without Content-Length";
    case Fault::MultipartBoundary:
        return "multipart body without a plain boundary";
    case Fault::MultipartBody:
        return "malformed multipart body";
    case Fault::Version:
        return "another SIP version";
    case Fault::UnsupportedRequire:
        return "unsupported extension required";
    case Fault::AckIncomplete:
        return "ACK without the headers of one";
    case Fault::NoHeaders:
        return "no header lines";
    }
    return "refused";
}

// Covers the codes that codeFor hands out, with 400 as the default; a code added there but not
// here would go out as "Bad Request".
const char* SipGuard::reasonPhrase(int code) noexcept
{
    switch (code) {
    case 413:
        return "Request Entity Too Large";
    case 414:
        return "Request-URI Too Long";
    case 420:
        return "Bad Extension";
    case 505:
        return "Version Not Supported";
    default:
        return "Bad Request";
    }
}

// The option tags that a Require may name, in any letter case. Both check and answer go by this
// list, so a tag added here is accepted by the one and no longer reported by the other.
bool SipGuard::supportedExtension(std::string_view tag) noexcept
{
    for (std::string_view ours : {"replaces", "outbound", "gruu", "timer"}) {
        if (sameName(tag, ours)) {
            return true;
        }
    }
    return false;
}

// Changes the header lines in place, one byte for one, so the length and each position stay the
// same. The start line and the body keep their tabs; without a complete header end nothing is
// changed.
void SipGuard::tabsToSpaces(char* message, std::size_t size) noexcept
{
    const std::string_view text(message, size);
    const std::size_t firstLine = text.find("\r\n");
    const std::size_t headersEnd = text.find("\r\n\r\n");
    if (firstLine == std::string_view::npos || headersEnd == std::string_view::npos) {
        return;
    }
    for (std::size_t i = firstLine; i < headersEnd; ++i) {
        if (message[i] == '\t') {
            message[i] = ' ';
        }
    }
}
