#include "foundation/ParsedSipAddress.h"

namespace {

bool isNameTrimChar(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'"' || c == u'<';
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QString trimName(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isNameTrimChar(text[begin])) {
        ++begin;
    }
    while (end > begin && isNameTrimChar(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

// The position just after the quoted string that opens at begin (a backslash escapes the next
// character); the text's size when it never closes.
qsizetype skipQuoted(const QString& text, qsizetype begin)
{
    for (qsizetype i = begin + 1; i < text.size(); ++i) {
        if (text[i] == u'\\') {
            ++i;
        } else if (text[i] == u'"') {
            return i + 1;
        }
    }
    return text.size();
}

// The "<" that opens the address of a name-addr: the first one outside quoted strings, unless a
// "," comes first (then the text is a list whose first entry has no brackets). -1 when none.
qsizetype addressBracket(const QString& text)
{
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c == u'"') {
            i = skipQuoted(text, i);
        } else if (c == u'<') {
            return i;
        } else if (c == u',') {
            return -1;
        } else {
            ++i;
        }
    }
    return -1;
}

// The display name in front of the bracket: a quoted string loses its quotes and escapes.
QString displayNameOf(const QString& text)
{
    const QString name = text.trimmed();
    if (name.size() >= 2 && name.front() == u'"' && skipQuoted(name, 0) == name.size() && name.back() == u'"') {
        QString plain;
        plain.reserve(name.size());
        for (qsizetype i = 1; i + 1 < name.size(); ++i) {
            if (name[i] == u'\\' && i + 2 < name.size()) {
                ++i;
            }
            plain += name[i];
        }
        return trimName(plain);
    }
    return trimName(name);
}

// User, host and tails of an address without brackets and display name; true when it had the
// "sip:" scheme.
bool splitAddress(const QString& text, ParsedSipAddress& parsed)
{
    qsizetype pos = 0;
    qsizetype start = 0;
    while (start < text.size() && isBlank(text[start])) {
        ++start;
    }
    const bool sip = QStringView(text).mid(start).startsWith(u"sip:");
    if (sip) {
        pos = start + 4;
    }

    const qsizetype at = text.indexOf(u'@', pos);
    if (at >= 0) {
        parsed.user = text.mid(pos, at - pos);
        pos = at + 1;
    }

    qsizetype tail = text.indexOf(u';', pos);
    if (tail < 0) {
        tail = text.indexOf(u'?', pos);
    }
    if (tail >= 0) {
        parsed.domain = text.mid(pos, tail - pos);
        parsed.parameters = text.mid(tail);
        return sip;
    }

    parsed.domain = text.mid(pos);
    const qsizetype comma = parsed.domain.indexOf(u',');
    if (comma >= 0) {
        parsed.commaTail = parsed.domain.mid(comma);
        parsed.domain.truncate(comma);
    }
    return sip;
}

} // namespace

void SplitSipAddress(const QString& address, ParsedSipAddress& parsed)
{
    parsed = ParsedSipAddress();
    // The address is the one in brackets, whatever the display name in front of it holds ("sip:",
    // "<", ">" or "," inside quotes); what follows the ">" are header parameters.
    const qsizetype open = addressBracket(address);
    if (open < 0) {
        QString text = address;
        if (text.endsWith(u'>')) {
            text.chop(1);
        }
        splitAddress(text, parsed);
        return;
    }
    const qsizetype close = address.indexOf(u'>', open + 1);
    const QString inner = address.mid(open + 1, close < 0 ? -1 : close - open - 1);
    // Only a "sip:" address takes the name: any other scheme stays in the user part, as it always did.
    if (splitAddress(inner, parsed)) {
        parsed.displayName = displayNameOf(address.left(open));
        if (parsed.displayName.compare(u"unknown", Qt::CaseInsensitive) == 0) {
            parsed.displayName.clear();
        }
    }
}

QString ComposeSipAddress(const ParsedSipAddress& parsed)
{
    QString result = u"<sip:" % parsed.user % u'@' % parsed.domain % parsed.parameters % u'>';
    if (!parsed.displayName.isEmpty()) {
        result = u'"' % parsed.displayName % u"\" " % result;
    }
    return result + parsed.commaTail;
}
