#pragma once

#include <QByteArray>
#include <QString>
#include <ctime>

// Shared text tests, formatters and the conversions between the program's UTF-16 texts and the
// stack's 8-bit texts. The 8-bit side is UTF-8 throughout.

// A counted 8-bit string as the stack takes it. The block behind ptr belongs to whoever made it:
// the one from PjStrFromWide is released with std::free(ptr).
struct PjStr
{
    char* ptr = nullptr;
    long slen = 0;
};

// Caller-number match of automatic answering: "*" any run, "?" any one character, "^" makes the
// next pattern character optional. Case-sensitive and without backtracking.
bool WildcardMatch(const QString& pattern, const QString& text);
// The text before the first ":" (an IPv6 literal is cut there too).
QString StripPort(const QString& host);
// A dotted IPv4 address in its standard form, other than 0.0.0.0 and 255.255.255.255.
bool IsIpAddress(const QString& text);
// Empty, only digits, blanks and # ( ) * - . /, or anything that begins with "+".
bool IsPhoneNumber(const QString& text);
// "h:mm:ss" from one hour on, else "m:ss"; empty for 0 seconds unless forced.
QString FormatDuration(int seconds, bool force);
// The time alone when it falls on today's local date, else date and time; in the user's locale.
QString FormatStampTime(std::time_t time);
// Replaces %NAME% by the value of the environment variable; unknown names stay as they are.
void ExpandEnvironment(QString& text);

// Copies at most slen bytes, stopping at an embedded NUL. The flag chooses between the stack's
// conversion and the thread's; both are UTF-8 here.
QString WideFromPjStr(const char* ptr, long slen, bool viaStack = true);
QString WideFromNarrow(const char* text);
QByteArray NarrowFromWide(const QString& text);
// A new NUL-terminated block of 4 * length + 1 bytes; the caller releases it with std::free().
char* NarrowDupFromWide(const QString& text);
// Points into a new block from NarrowDupFromWide; the caller releases it with std::free(ptr).
PjStr PjStrFromWide(const QString& text);
// Legacy 8-bit text: UTF-8 when it is valid, else Windows-1252.
QString WideFromAnsi(const char* text);
