// Splits and composes arbitrary SIP addresses and matches arbitrary caller-number patterns.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/ParsedSipAddress.h"
#include "foundation/StringFunctions.h"

namespace {

// Aborts by itself rather than through assert, so the checks also hold in builds that define
// NDEBUG.
void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool isNameTrimChar(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'"' || c == u'<';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    ParsedSipAddress parsed;
    SplitSipAddress(text, parsed);
    // The parameters keep their own separator in front, which lets the composed address below
    // append them directly after the domain.
    check(parsed.parameters.isEmpty() || parsed.parameters.front() == u';' || parsed.parameters.front() == u'?');
    check(parsed.commaTail.isEmpty() || parsed.commaTail.front() == u',');
    check(parsed.parameters.isEmpty() || parsed.commaTail.isEmpty());
    // Emptiness is tested first because front() and back() need at least one character.
    check(parsed.displayName.isEmpty()
          || (!isNameTrimChar(parsed.displayName.front()) && !isNameTrimChar(parsed.displayName.back())));
    check(parsed.displayName.compare(u"unknown", Qt::CaseInsensitive) != 0);
    const QString composed = ComposeSipAddress(parsed);
    check(composed.contains(u"<sip:" % parsed.user % u'@' % parsed.domain % parsed.parameters % u'>'));

    // Whatever a quoted display name holds, the address in brackets decides who it is.
    QString escaped = text;
    // Backslashes are doubled before quotes are escaped. For a"b this gives a\"b; in the other
    // order the new backslash would be doubled too, and the quote would end the name early.
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    ParsedSipAddress named;
    SplitSipAddress(u'"' % escaped % QStringLiteral("\" <sip:x@attacker.example;transport=tcp>;tag=1"), named);
    check(named.user == u"x");
    check(named.domain == u"attacker.example");
    check(named.parameters == u";transport=tcp");

    // The first line is the pattern, the rest the caller number.
    const qsizetype newline = text.indexOf(u'\n');
    // Without a line feed the whole input is the pattern and the number is empty, so the empty
    // number is tried as well.
    const QString pattern = newline < 0 ? text : text.left(newline);
    const QString number = newline < 0 ? QString() : text.mid(newline + 1);
    WildcardMatch(pattern, number);
    check(WildcardMatch(QStringLiteral("*"), number));
    // A number matches itself as a pattern only if it holds none of *, ? and ^, so the next check
    // is skipped for numbers with one of them.
    const bool literal = !number.contains(u'*') && !number.contains(u'?') && !number.contains(u'^');
    check(!literal || WildcardMatch(number, number));
    return 0;
}
