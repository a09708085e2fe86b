#include "engine/DialPlan.h"

#include <QRegularExpression>

namespace {

// Only ASCII punctuation has a meaning in the regular expression; letters, digits and everything
// outside ASCII stay as they are (a backslash before a letter would make it a special sequence).
void appendLiteral(QString& regex, QChar c)
{
    if (c.unicode() < 0x80 && !c.isLetterOrNumber()) {
        regex += u'\\';
    }
    regex += c;
}

// A quantifier as the least and most repetitions it allows (most: 1 or unbounded).
struct Repeat
{
    bool atLeastOne;
    bool unbounded;
};

Repeat repeatOf(QChar quantifier)
{
    switch (quantifier.unicode()) {
    case u'+':
        return {true, true};
    case u'?':
        return {false, false};
    default:
        return {false, true};
    }
}

QChar quantifierOf(Repeat repeat)
{
    if (repeat.unbounded) {
        return repeat.atLeastOne ? u'+' : u'*';
    }
    return u'?';
}

// Copies the class that opens at pattern[i] and leaves i on its closing "]". False when it never closes.
bool appendClass(const QString& pattern, qsizetype& i, QString& regex)
{
    regex += u'[';
    ++i;
    if (i < pattern.size() && pattern.at(i) == u'^') {
        regex += u'^';
        ++i;
    }
    // A leading "]" (also after "^") belongs to the class.
    if (i < pattern.size() && pattern.at(i) == u']') {
        regex += QStringLiteral("\\]");
        ++i;
    }
    for (; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u']') {
            regex += c;
            return true;
        }
        if (c == u'\\') {
            if (++i >= pattern.size()) {
                return false;
            }
            appendLiteral(regex, pattern.at(i));
        } else if (c == u'[') {
            regex += QStringLiteral("\\["); // no POSIX classes such as [:digit:]
        } else {
            regex += c;
        }
    }
    return false;
}

} // namespace

bool DialPatternToRegex(const QString& pattern, QString& regex)
{
    regex.clear();
    // A quantifier needs an element before it. One that follows a quantifier repeats the element
    // with its quantifier as a whole; as both are greedy, the two fold into one (x.? is x.*, not a
    // lazy x.). Without this, "*+" would be possessive, "**" would not parse, and "{*" or "{?"
    // would open the engine's own verbs and options.
    enum class Last
    {
        Nothing,
        Element,
        Quantifier
    };
    Last last = Last::Nothing;
    QString closers; // the closing bracket each open group expects, innermost last
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        switch (c.unicode()) {
        case u'\\':
            if (++i >= pattern.size()) {
                return false;
            }
            appendLiteral(regex, pattern.at(i));
            last = Last::Element;
            break;
        case u'[':
            if (!appendClass(pattern, i, regex)) {
                return false;
            }
            last = Last::Element;
            break;
        case u'{':
            regex += u'(';
            closers += u'}';
            last = Last::Nothing;
            break;
        case u'(':
            regex += QStringLiteral("(?:");
            closers += u')';
            last = Last::Nothing;
            break;
        case u'}':
        case u')':
            if (closers.isEmpty() || closers.back() != c) {
                return false;
            }
            closers.chop(1);
            regex += u')';
            last = Last::Element;
            break;
        case u'.':
            regex += c;
            last = Last::Element;
            break;
        case u'*':
        case u'+':
        case u'?':
            if (last == Last::Nothing) {
                return false;
            }
            if (last == Last::Quantifier) {
                const Repeat first = repeatOf(regex.back());
                const Repeat second = repeatOf(c);
                regex.back() =
                    quantifierOf({first.atLeastOne && second.atLeastOne, first.unbounded || second.unbounded});
            } else {
                regex += c;
            }
            last = Last::Quantifier;
            break;
        case u'^':
            regex += QStringLiteral("\\A");
            last = Last::Nothing;
            break;
        case u'$':
            regex += QStringLiteral("\\z"); // "$" would also match before a final line break
            last = Last::Nothing;
            break;
        default:
            appendLiteral(regex, c);
            last = Last::Element;
            break;
        }
    }
    if (!closers.isEmpty()) {
        return false;
    }
    return QRegularExpression(regex).isValid();
}

DialRule ParseDialRule(const QString& rule)
{
    DialRule result;
    bool inBracket = false;
    QString bracket;
    for (const QChar c : rule) {
        if (!inBracket) {
            if (c == u'<') {
                inBracket = true;
                bracket.clear();
            } else {
                result.pattern += c;
            }
            continue;
        }
        if (c != u'>') {
            bracket += c;
            continue;
        }
        inBracket = false;
        if (bracket.isEmpty()) {
            continue;
        }
        const int colon = bracket.indexOf(u':');
        if (colon >= 0) {
            result.pattern += u'{' + bracket.left(colon) + u'}';
            result.replacements.append(bracket.mid(colon + 1));
        } else {
            result.pattern += bracket;
        }
    }
    result.pattern.replace(u'.', u'*');
    result.pattern.replace(u'x', u'.');
    result.pattern.replace(u'X', u'.');
    return result;
}

namespace {
QString trimPlan(const QString& plan)
{
    auto trimmed = [](QChar c) { return c == u' ' || c == u'(' || c == u')'; };
    int start = 0;
    int end = int(plan.size());
    while (start < end && trimmed(plan.at(start))) {
        ++start;
    }
    while (end > start && trimmed(plan.at(end - 1))) {
        --end;
    }
    return plan.mid(start, end - start);
}
} // namespace

bool ApplyDialPlan(const QString& dialPlan, QString& number)
{
    if (dialPlan.isEmpty()) {
        return true;
    }
    for (const QString& rule : trimPlan(dialPlan).split(u'|', Qt::SkipEmptyParts)) {
        const DialRule parsed = ParseDialRule(rule);
        QString regex;
        if (!DialPatternToRegex(parsed.pattern, regex)) {
            continue;
        }
        const QRegularExpression re(QStringLiteral("\\A(?:") + regex + QStringLiteral(")\\z"));
        const QRegularExpressionMatch match = re.match(number);
        if (!match.hasMatch()) {
            continue;
        }
        if (parsed.replacements.isEmpty()) {
            return true;
        }
        QString result;
        qsizetype previousEnd = 0;
        for (int group = 1; group <= re.captureCount(); ++group) {
            const qsizetype start = match.capturedStart(group);
            if (start < 0 || start < previousEnd) {
                continue; // did not take part, or lies inside the previous group
            }
            result += number.mid(previousEnd, start - previousEnd);
            // A group written without a replacement keeps its text.
            result += group <= parsed.replacements.size() ? parsed.replacements.at(group - 1) : match.captured(group);
            previousEnd = match.capturedEnd(group);
        }
        result += number.mid(previousEnd);
        number = result;
        return true;
    }
    number.clear();
    return false;
}
