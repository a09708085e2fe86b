#pragma once

#include <QtGlobal>

// The counters of the previous estimate, kept in the call's record (both 0 for a new call).
struct CallQualityCounters
{
    qint32 lastRxPackets = 0;
    qint32 lastRxLost = 0;
};

// The stack's receive statistics of the call's first media stream.
struct CallStreamStats
{
    qint64 rxPackets = 0; // received packets since the stream began
    qint64 rxLost = 0; // lost packets since the stream began (RTCP's cumulative count)
    quint32 jitterUs = 0; // last received jitter
    quint32 rttUs = 0; // last round-trip time
};

// Mean opinion score, 1 to 4.5, of the interval since the previous estimate, by a simplified
// E-model; stores the current counters for the next interval.
float EstimateMos(CallQualityCounters& counters, const CallStreamStats& stats);
