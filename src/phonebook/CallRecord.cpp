/*
 * Turns a call-history entry into one line of text with semicolons between the fields, and back.
 * Escaping on writing and unescaping on reading must mirror each other, since the parser splits at
 * each plain semicolon before it decodes a field. Parsing stops quietly where the fields run out.
 */
#include "phonebook/CallRecord.h"

#include "phonebook/DecimalPrefix.h"

namespace {

QString escapeField(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        // The percent sign needs its own code, or a text that holds "%3B" would be read back as a
        // semicolon. "a;b%" becomes "a%3Bb%25".
        case u'%':
            out += u"%25";
            break;
        case u';':
            out += u"%3B";
            break;
        case u'\r':
        case u'\n':
            out += u' ';
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Undoes escapeField; any other "%" stays as it is, so values written before keep their text.
QString unescapeField(QStringView text)
{
    if (!text.contains(u'%')) {
        return text.toString();
    }
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A code needs two characters after the sign, so the one in "50%" stays. Skipping the
        // whole code keeps it from being decoded twice: "%253B" gives "%3B", not ";".
        if (text[i] == u'%' && i + 2 < text.size()) {
            const QStringView code = text.mid(i + 1, 2);
            if (code.compare(u"25", Qt::CaseInsensitive) == 0) {
                out += u'%';
                i += 2;
                continue;
            }
            if (code.compare(u"3B", Qt::CaseInsensitive) == 0) {
                out += u';';
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace

QString FormatCallRecord(const CallRecord& record)
{
    return escapeField(record.number) + u';' + escapeField(record.name) + u';' + QString::number(record.type) + u';'
           + QString::number(record.time) + u';' + QString::number(record.duration) + u';' + escapeField(record.info);
}

void ParseCallRecord(const QString& value, CallRecord& record)
{
    // Until a separator is found, the whole value stands for both texts: "123" sets number and
    // name to 123. info is set only when the sixth field is reached.
    const QString whole = unescapeField(value);
    record.number = whole;
    record.name = whole;
    record.type = 0;
    record.time = 0;
    record.duration = 0;
    if (value.isEmpty()) {
        return;
    }
    const QStringView text(value);
    const qsizetype last = text.size() - 1;

    const qsizetype p1 = text.indexOf(u';');
    if (p1 < 0) {
        return;
    }
    record.number = unescapeField(text.left(p1));
    if (p1 == last) {
        return;
    }
    // From here to the duration, a field counts only if a separator follows it, so a value that
    // breaks off inside a number keeps the default instead of half the digits.
    const qsizetype p2 = text.indexOf(u';', p1 + 1);
    if (p2 < 0) {
        return;
    }
    record.name = unescapeField(text.mid(p1 + 1, p2 - p1 - 1));
    if (p2 == last) {
        return;
    }
    const qsizetype p3 = text.indexOf(u';', p2 + 1);
    if (p3 < 0) {
        return;
    }
    const int type = DecimalPrefix(text.mid(p2 + 1, p3 - p2 - 1));
    // A type outside 0 to 3 becomes 0, outgoing.
    record.type = type < 0 || type > 3 ? 0 : type;
    if (p3 == last) {
        return;
    }
    const qsizetype p4 = text.indexOf(u';', p3 + 1);
    if (p4 < 0) {
        return;
    }
    record.time = DecimalPrefix(text.mid(p3 + 1, p4 - p3 - 1));
    if (p4 == last) {
        return;
    }
    const qsizetype p5 = text.indexOf(u';', p4 + 1);
    if (p5 < 0) {
        return;
    }
    record.duration = DecimalPrefix(text.mid(p4 + 1, p5 - p4 - 1));
    if (p5 == last) {
        return;
    }
    const qsizetype p6 = text.indexOf(u';', p5 + 1);
    // The last field may run to the end of the value; a further separator ends it, and what
    // follows is ignored.
    record.info = unescapeField(p6 < 0 ? text.mid(p5 + 1) : text.mid(p5 + 1, p6 - p5 - 1));
}

QString CallTypeWord(int type)
{
    switch (type) {
    case CallTypeOutgoing:
        return QStringLiteral("out");
    case CallTypeIncoming:
        return QStringLiteral("in");
    case CallTypeMissed:
        return QStringLiteral("miss");
    default:
        return QStringLiteral("else");
    }
}
