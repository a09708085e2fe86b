#pragma once

#include <QString>
#include <QStringList>

// A dial plan: rules separated by "|", each matching the whole number. In a rule, x stands for any
// character, "." repeats what precedes it, and <a:b> replaces the text matched by a with b.

// Translates a pattern of the dial-plan language (literals, . * + ? [] () {} ^ $ \) into a regular
// expression; {} is a capturing group, () only groups, and a quantifier after a quantifier repeats the
// element with its quantifier as a whole. False when the pattern does not parse.
bool DialPatternToRegex(const QString& pattern, QString& regex);

// One written rule as a pattern of that language, with its replacements in order.
struct DialRule
{
    QString pattern;
    QStringList replacements;
};
DialRule ParseDialRule(const QString& rule);

// Rewrites number by the first matching rule. A plan without any matching rule refuses the number:
// it becomes empty and the result is false. An empty plan lets every number through unchanged.
bool ApplyDialPlan(const QString& dialPlan, QString& number);
