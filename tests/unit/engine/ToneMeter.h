#pragma once

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

// Level of one frequency in a stretch of mono samples (Goertzel), as the amplitude of a sine that
// would give it, full scale 1.0.
inline double ToneLevel(const std::vector<qint16>& samples, size_t begin, size_t count, double frequency, int rate)
{
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0;
    double s2 = 0;
    for (size_t i = begin; i < begin + count && i < samples.size(); ++i) {
        const double s0 = samples[i] / 32768.0 + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / double(count);
}

inline int PeakOf(const std::vector<qint16>& samples)
{
    int peak = 0;
    for (const qint16 s : samples) {
        peak = std::max(peak, std::abs(int(s)));
    }
    return peak;
}
