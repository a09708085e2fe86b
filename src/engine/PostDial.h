#pragma once

#include <QString>

// Digits dialled after a "," go out group by group once the call is connected. The stored text
// begins with the comma that separated it from the number.

// The first tick comes this long after the call is connected.
inline constexpr int kPostDialFirstDelayMs = 1000;

struct PostDialStep
{
    QString group; // digits to send now; empty for a pause
    QString rest; // text kept for the next tick
    bool more = false; // a next tick is due
    int nextDelayMs = 0; // 1000 ms plus 200 ms per character of the group
};

// One tick: the text before the first "," is sent, the text after it is kept.
PostDialStep TakePostDialGroup(const QString& text);
