/*
 * Counts calls whose input tick has not moved; the equality test reports away once per idle
 * stretch, at the 120th.
 */
#include "windows/IdleDetector.h"

IdleDetector::Action IdleDetector::Tick(quint64 tick, int presenceState)
{
    if (presenceState == 2) {
        return Action::None;
    }
    if (tick == lastInputTick) {
        ++idleTicks;
        return idleTicks == IdleTicksToAway ? Action::PublishAway : Action::None;
    }
    lastInputTick = tick;
    idleTicks = 0;
    return presenceState == 1 ? Action::PublishOnline : Action::None;
}
