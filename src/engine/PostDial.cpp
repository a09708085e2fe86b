/*
 * Splits dial text at its first comma and works out the wait before the next group. For ",12,3"
 * the ticks give an empty group and 1000 ms, then "12" and 1400 ms, then "3" with nothing more
 * due.
 */
#include "engine/PostDial.h"

#include <algorithm>

PostDialStep TakePostDialGroup(const QString& text)
{
    PostDialStep step;
    const qsizetype comma = text.indexOf(u',');
    if (comma < 0) {
        step.group = text;
        return step;
    }
    step.group = text.left(comma);
    step.rest = text.mid(comma + 1);
    step.more = !step.rest.isEmpty();
    if (step.more) {
        // The cap keeps the product within int.
        step.nextDelayMs = 1000 + 200 * static_cast<int>(std::min<qsizetype>(step.group.size(), 100000));
    }
    return step;
}
