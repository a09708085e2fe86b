/*
 * Turns the number at the start of a text into an int, clamping where it would overflow.
 */
#include "phonebook/DecimalPrefix.h"

#include <limits>

int DecimalPrefix(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        // Capping in every round keeps any count of digits from overflowing. The cap is
        // 2147483648, one above the largest int, so that "-2147483648" still comes out exact.
        if (value > std::numeric_limits<int>::max() + 1LL) {
            value = std::numeric_limits<int>::max() + 1LL;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(value);
}
