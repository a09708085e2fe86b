// Applies an arbitrary provisioned dial plan (first line) to an arbitrary number (the rest).
#include <QRegularExpression>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/DialPlan.h"

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Without a line end the whole input is the plan and the number is empty.
    const qsizetype newline = text.indexOf(u'\n');
    const QString plan = newline < 0 ? text : text.left(newline);
    const QString number = newline < 0 ? QString() : text.mid(newline + 1);

    // An empty plan still yields one empty rule, so the loop runs at least once.
    for (const QString& rule : plan.split(u'|')) {
        const DialRule parsed = ParseDialRule(rule);
        check(!parsed.pattern.contains(u'x') && !parsed.pattern.contains(u'X'));
        // Each replacement needs an opening brace to belong to, but a brace may go without one.
        check(parsed.replacements.size() <= parsed.pattern.count(u'{'));
        QString regex;
        if (DialPatternToRegex(parsed.pattern, regex)) {
            const QRegularExpression re(regex);
            check(re.isValid());
            // Only braces capture.
            check(re.captureCount() <= parsed.pattern.count(u'{'));
        }
    }

    // A rule written entirely with backslashes matches exactly its own text.
    QString literal;
    // The plan 1x becomes \1\x, so that characters with a meaning in patterns stand for
    // themselves.
    for (const QChar c : plan) {
        literal += u'\\';
        literal += c;
    }
    QString regex;
    check(DialPatternToRegex(literal, regex));
    // The group keeps the anchors around the whole expression, and \z, unlike $, does not let a
    // final line end slip by.
    const QRegularExpression exact(QStringLiteral("\\A(?:") + regex + QStringLiteral(")\\z"));
    check(exact.match(plan).hasMatch());
    check(exact.match(number).hasMatch() == (number == plan));

    // ApplyDialPlan() changes the number in place, so the original is kept for comparison.
    QString rewritten = number;
    const bool passes = ApplyDialPlan(plan, rewritten);
    // A refused number must come back empty.
    check(passes || rewritten.isEmpty());
    // An empty plan lets each number pass unchanged.
    check(!plan.isEmpty() || (passes && rewritten == number));
    return 0;
}
