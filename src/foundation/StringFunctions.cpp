/*
 * Matches, checks and formats short texts and converts them between UTF-16 and 8-bit form. No
 * function keeps anything between calls. The conversions build on each other: PjStrFromWide takes
 * its block from NarrowDupFromWide, which gets its bytes from NarrowFromWide, and IsIpAddress
 * narrows its text the same way.
 */
#include "foundation/StringFunctions.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>

#include "platform/text/LegacyText.h"

// Walks both texts once, i in the pattern and j in the text, and never steps back. "^+49" accepts
// "49": "^" marks the "+" as optional, the mismatch with "4" drops it, and the rest matches. "*12"
// does not match "112", because the first "1" already ends the run.
bool WildcardMatch(const QString& pattern, const QString& text)
{
    const qsizetype patternLength = pattern.size();
    const qsizetype textLength = text.size();
    qsizetype i = 0;
    qsizetype j = 0;
    bool optional = false;
    bool absorbing = false;

    while (j < textLength) {
        if (i >= patternLength) {
            return false;
        }
        const QChar p = pattern[i];
        if (p == u'*') {
            ++i;
            if (i == patternLength) {
                return true;
            }
            // From here a mismatch skips text characters until the next pattern character is
            // found. "?" leaves this on, so "*?5" still matches "1235".
            absorbing = true;
            optional = false;
        } else if (p == u'^') {
            ++i;
            optional = true;
        } else if (p == text[j]) {
            ++i;
            ++j;
            absorbing = false;
            optional = false;
        } else if (p == u'?') {
            ++i;
            ++j;
            // Tested before the optional case, so after "*" a mismatch uses up text first and the
            // optional character stays in play.
            optional = false;
        } else if (absorbing) {
            ++j;
        } else if (optional) {
            ++i;
            optional = false;
        } else {
            return false;
        }
    }

    // The text is used up, so what is left of the pattern must be able to match nothing: "*" or
    // characters marked by "^". "12^3" accepts "12" this way.
    if (i < patternLength && pattern[i] == u'^') {
        optional = true;
        ++i;
    }
    while (i < patternLength && (pattern[i] == u'*' || optional)) {
        ++i;
        optional = false;
        if (i < patternLength && pattern[i] == u'^') {
            optional = true;
            ++i;
        }
    }
    return i == patternLength;
}

QString StripPort(const QString& host)
{
    const qsizetype colon = host.indexOf(u':');
    return colon < 0 ? host : host.left(colon);
}

bool IsIpAddress(const QString& text)
{
    const QByteArray narrow = NarrowFromWide(text);
    in_addr address{};
    if (inet_aton(narrow.constData(), &address) == 0) {
        return false;
    }
    if (address.s_addr == htonl(INADDR_ANY) || address.s_addr == htonl(INADDR_NONE)) {
        return false;
    }
    char printed[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &address, printed, sizeof printed)) {
        return false;
    }
    // Comparing the whole array also rejects anything after an embedded NUL.
    return narrow == QByteArray(printed);
}

bool IsPhoneNumber(const QString& text)
{
    if (text.startsWith(u'+')) {
        return true;
    }
    for (const QChar c : text) {
        // Compares code units with the ASCII digits, so digits of other scripts are refused.
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'0' && u <= u'9') || u == u' ' || u == u'#' || u == u'(' || u == u')' || u == u'*'
                             || u == u'-' || u == u'.' || u == u'/';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

// 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds: "1:02:05". 65 seconds give "1:05".
QString FormatDuration(int seconds, bool force)
{
    // A clock set back can give a negative duration; show it as none.
    seconds = std::max(seconds, 0);
    if (seconds == 0 && !force) {
        return QString();
    }
    const int hours = seconds / 3600;
    const int minutes = seconds / 60 % 60;
    const int rest = seconds % 60;
    if (hours > 0) {
        return QString::asprintf("%d:%02d:%02d", hours, minutes, rest);
    }
    return QString::asprintf("%d:%02d", minutes, rest);
}

QString FormatStampTime(std::time_t time)
{
    std::tm stamp{};
    std::tm today{};
    const std::time_t now = std::time(nullptr);
    if (!localtime_r(&time, &stamp) || !localtime_r(&now, &today)) {
        return QString();
    }
    // Compares calendar fields rather than elapsed seconds, so a time shortly before midnight
    // counts as yesterday soon after it.
    const bool isToday =
        stamp.tm_year == today.tm_year && stamp.tm_mon == today.tm_mon && stamp.tm_mday == today.tm_mday;
    char buffer[256];
    // strftime returns 0 when the text does not fit, and the result is then empty.
    const std::size_t length = std::strftime(buffer, sizeof buffer, isToday ? "%X" : "%c", &stamp);
    return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(length));
}

// Builds the result beside the input and never scans an inserted value again, so a "%" inside a
// value stays as it is.
void ExpandEnvironment(QString& text)
{
    if (!text.contains(u'%')) {
        return;
    }
    QString result;
    result.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(u'%', pos);
        if (open < 0) {
            result += QStringView(text).mid(pos);
            break;
        }
        result += QStringView(text).mid(pos, open - pos);
        const qsizetype close = text.indexOf(u'%', open + 1);
        if (close < 0) {
            result += QStringView(text).mid(open);
            break;
        }
        const QString name = text.mid(open + 1, close - open - 1);
        if (!name.isEmpty() && qEnvironmentVariableIsSet(name.toLocal8Bit().constData())) {
            result += qEnvironmentVariable(name.toLocal8Bit().constData());
            pos = close + 1;
        } else {
            // As the system expansion does: keep "%NAME" and let the closing "%" open the next name.
            result += QStringView(text).mid(open, close - open);
            // Stays on the closing "%", which lies after the opening one, so the loop still
            // advances. In "%x%HOME%" with x unset, "%x" is kept and HOME is then expanded.
            pos = close;
        }
    }
    text = result;
}

QString WideFromPjStr(const char* ptr, long slen, bool viaStack)
{
    Q_UNUSED(viaStack);
    if (!ptr || slen <= 0) {
        return QString();
    }
    const auto limit = static_cast<std::size_t>(slen);
    // The search is bounded by slen, so the source needs no terminating NUL.
    const void* nul = std::memchr(ptr, 0, limit);
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - ptr) : limit;
    return QString::fromUtf8(ptr, static_cast<qsizetype>(length));
}

QString WideFromNarrow(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

QByteArray NarrowFromWide(const QString& text)
{
    return text.toUtf8();
}

char* NarrowDupFromWide(const QString& text)
{
    // A UTF-16 unit never takes more than 3 bytes of UTF-8 (a surrogate pair takes 4 for 2 units).
    const std::size_t size = 4 * static_cast<std::size_t>(text.size()) + 1;
    auto* block = static_cast<char*>(std::malloc(size));
    if (!block) {
        return nullptr;
    }
    const QByteArray narrow = NarrowFromWide(text);
    // Leaves the last byte of the block for the terminator.
    const std::size_t length = std::min(static_cast<std::size_t>(narrow.size()), size - 1);
    std::memcpy(block, narrow.constData(), length);
    block[length] = '\0';
    return block;
}

PjStr PjStrFromWide(const QString& text)
{
    PjStr result;
    result.ptr = NarrowDupFromWide(text);
    // Counts up to the first NUL, so an embedded NUL shortens slen. A failed allocation gives a
    // null ptr with length 0.
    result.slen = result.ptr ? static_cast<long>(std::strlen(result.ptr)) : 0;
    return result;
}

QString WideFromAnsi(const char* text)
{
    return text ? LegacyText::decode(QByteArray(text)) : QString();
}
