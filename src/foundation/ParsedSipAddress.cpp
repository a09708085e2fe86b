#include "foundation/ParsedSipAddress.h"

namespace {

bool isNameTrimChar(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'"' || c == u'<';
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

} // namespace

void SplitSipAddress(const QString& address, ParsedSipAddress& parsed)
{
    parsed = ParsedSipAddress();
    QString text = address;
    if (text.endsWith(u'>')) {
        text.chop(1);
    }

    qsizetype pos = 0;
    const qsizetype scheme = text.indexOf(u"sip:");
    if (scheme >= 0) {
        if (scheme > 0) {
            parsed.displayName = trimName(text.left(scheme));
            if (parsed.displayName.compare(u"unknown", Qt::CaseInsensitive) == 0) {
                parsed.displayName.clear();
            }
        }
        pos = scheme + 4;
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
        return;
    }

    parsed.domain = text.mid(pos);
    const qsizetype comma = parsed.domain.indexOf(u',');
    if (comma >= 0) {
        parsed.commaTail = parsed.domain.mid(comma);
        parsed.domain.truncate(comma);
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
