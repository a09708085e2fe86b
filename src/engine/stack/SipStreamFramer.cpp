/*
 * Buffers stream bytes until a whole SIP message is present, then passes it to the guard and
 * either queues it for the stack or hands it back as refused. Each call to feed appends to the raw
 * buffer and loops, so one read may complete several messages or none; an unfinished tail stays
 * for the next call. A false result means the next message boundary can't be found or the message
 * is too large.
 */
#include "engine/stack/SipStreamFramer.h"

namespace {

// Folds A to Z in the first text only, so a capital in lowerText never matches.
bool equalsNoCase(std::string_view a, std::string_view lowerText)
{
    if (a.size() != lowerText.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char c = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        if (c != lowerText[i]) {
            return false;
        }
    }
    return true;
}

// Content-Length of a header block (CR LF lines); 0 when there is none, -1 when it is no number
// of at most 9 digits.
long contentLength(std::string_view headers)
{
    std::size_t pos = 0;
    while (pos < headers.size()) {
        std::size_t end = headers.find("\r\n", pos);
        if (end == std::string_view::npos) {
            end = headers.size();
        }
        const std::string_view line = headers.substr(pos, end - pos);
        pos = end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
            name.remove_suffix(1);
        }
        // "l" is the compact form of Content-Length; the first match decides. A start line such as
        // "INVITE sip:bob" also has a colon, but its name part matches neither.
        if (!equalsNoCase(name, "l") && !equalsNoCase(name, "content-length")) {
            continue;
        }
        long value = 0;
        int digits = 0;
        for (char c : line.substr(colon + 1)) {
            if (c >= '0' && c <= '9') {
                // Nine digits at most keep value within a 32-bit long.
                if (++digits > 9) {
                    return -1;
                }
                value = value * 10 + (c - '0');
            } else if (c != ' ' && c != '\t') {
                return -1;
            }
        }
        return digits == 0 ? -1 : value;
    }
    return 0;
}

} // namespace

bool SipStreamFramer::feed(std::string_view bytes, std::vector<Refusal>& refused)
{
    m_raw.append(bytes);
    for (;;) {
        // Keep-alives (line ends) between messages go on as they are.
        std::size_t blank = 0;
        while (blank < m_raw.size() && (m_raw[blank] == '\r' || m_raw[blank] == '\n')) {
            ++blank;
        }
        m_ready.append(m_raw, 0, blank);
        m_raw.erase(0, blank);
        if (m_raw.empty()) {
            return true;
        }
        const std::size_t end = m_raw.find("\r\n\r\n");
        if (end == std::string::npos) {
            return m_raw.size() <= MaxMessage;
        }
        const long length = contentLength(std::string_view(m_raw).substr(0, end + 2));
        if (length < 0 || std::size_t(length) + end + 4 > MaxMessage) {
            return false;
        }
        // With end at 300 and a length of 120, the message takes 424 bytes, the blank line's 4
        // included.
        const std::size_t total = end + 4 + std::size_t(length);
        if (m_raw.size() < total) {
            return true;
        }
        // This view points into m_raw, so both branches copy it before the erase below.
        const std::string_view message = std::string_view(m_raw).substr(0, total);
        const SipGuard::Result result = SipGuard::check(message);
        if (result.passed()) {
            const std::size_t start = m_ready.size();
            m_ready.append(message);
            SipGuard::tabsToSpaces(m_ready.data() + start, message.size());
        } else {
            refused.push_back(Refusal{result, std::string(message)});
        }
        m_raw.erase(0, total);
    }
}
