#pragma once

#include <QtGlobal>

// Ten minutes without input turn the published presence to away, and the next input back to
// online. Fed every 5 s with the tick of the session's last input.
class IdleDetector
{
public:
    static constexpr int IdleTicksToAway = 120; // 120 x 5 s

    enum class Action
    {
        None,
        PublishAway,
        PublishOnline,
    };

    // presenceState: 0 online, 1 away, 2 busy (busy suspends the detection entirely).
    Action Tick(quint64 lastInputTick, int presenceState);

    quint64 lastInputTick = 0;
    int idleTicks = 0;
};
