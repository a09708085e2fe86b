#include "engine/CallQuality.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

qint32 toCounter(qint64 value)
{
    return static_cast<qint32>(std::clamp<qint64>(value, 0, std::numeric_limits<qint32>::max()));
}

} // namespace

float EstimateMos(CallQualityCounters& counters, const CallStreamStats& stats)
{
    const qint32 packets = toCounter(stats.rxPackets);
    const qint32 lost = toCounter(stats.rxLost);
    qint64 dp = qint64(packets) - counters.lastRxPackets;
    qint64 dl = qint64(lost) - counters.lastRxLost;
    if (dp < 0) {
        // The stream began anew (a new offer): the interval is all it has seen.
        dp = packets;
        dl = lost;
    }
    // Late duplicates make RTCP's cumulative loss go down; that is no negative loss.
    dl = std::max<qint64>(dl, 0);
    const float e = dp == 0 ? 1.0f : float(dl) / float(dp + dl);
    counters.lastRxPackets = packets;
    counters.lastRxLost = lost;

    const float d = float(stats.rttUs) / 2000.0f + 30.0f + 140.0f + 100.0f + float(stats.jitterUs) / 1000.0f;
    const float h = d - 177.3f >= 0.0f ? 1.0f : 0.0f;
    const float id = 0.024f * d + 0.11f * (d - 177.3f) * h;
    const float ie = 19.8f * std::log(1.0f + 29.7f * e);
    const float r = 94.2f - id - ie;
    if (r < 0.0f) {
        return 1.0f;
    }
    if (r > 100.0f) {
        return 4.5f;
    }
    // The cubic dips just below 1 for R under about 6.5; the score stays in its range.
    return std::max(1.0f, 1.0f + 0.035f * r + 7.1e-6f * r * (r - 60.0f) * (100.0f - r));
}
