#include "engine/DialPlan.h"

#include <QRegularExpression>

bool DialPatternToRegex(const QString& pattern, QString& regex)
{
    regex.clear();
    bool inClass = false;
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'\\') {
            if (i + 1 >= pattern.size()) {
                return false;
            }
            regex += QRegularExpression::escape(QString(pattern.at(++i)));
            continue;
        }
        if (inClass) {
            if (c == u']') {
                inClass = false;
                regex += c;
            } else if (c == u'[') {
                regex += QStringLiteral("\\[");
            } else {
                regex += c;
            }
            continue;
        }
        switch (c.unicode()) {
        case u'[':
            inClass = true;
            regex += c;
            // A leading "]" or "^]" belongs to the class.
            if (i + 1 < pattern.size() && pattern.at(i + 1) == u'^') {
                regex += u'^';
                ++i;
            }
            break;
        case u'{':
            regex += u'(';
            break;
        case u'}':
            regex += u')';
            break;
        case u'(':
            regex += QStringLiteral("(?:");
            break;
        case u')':
        case u'.':
        case u'*':
        case u'+':
        case u'?':
        case u'^':
        case u'$':
            regex += c;
            break;
        default:
            regex += QRegularExpression::escape(QString(c));
            break;
        }
    }
    if (inClass) {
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
        const QRegularExpression re(u'^' + regex + u'$');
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
