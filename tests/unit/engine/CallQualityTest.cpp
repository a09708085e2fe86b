/*
 * Checks the call quality score that EstimateMos derives from a stream's running totals. The
 * totals grow over the whole call, so each estimate subtracts the counters kept from the previous
 * one and then stores the new totals for the next. The table gives those stored counters directly,
 * and the later tests check the storing and the limits of the score.
 */
#include "engine/CallQuality.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "support/NamedCase.h"

namespace {

struct MosCase
{
    const char* name;
    CallQualityCounters before;
    CallStreamStats stats;
    float mos;
};

VELMARODIN_NAMED_CASE_PRINTER(MosCase);

class CallQualityTable : public ::testing::TestWithParam<MosCase>
{
};

TEST_P(CallQualityTable, Estimates)
{
    // A copy is needed because EstimateMos writes the new totals into the counters, and the
    // parameter is const.
    CallQualityCounters counters = GetParam().before;
    EXPECT_NEAR(EstimateMos(counters, GetParam().stats), GetParam().mos, 0.001f);
}

// Expected scores worked out by hand from the formula: perfect interval R = 94.2 - 16.677.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    CallQualityTable,
    ::testing::Values(MosCase{"PerfectInterval", {}, {50, 0, 0, 0}, 3.9301f},
                      MosCase{"NoPacketSinceLastEstimate", {50, 0}, {50, 0, 0, 0}, 1.0270f},
                      MosCase{"TenPercentLoss", {}, {90, 10, 0, 0}, 2.5843f},
                      MosCase{"OnlyTheIntervalCounts", {100, 0}, {150, 50, 0, 0}, 1.3335f},
                      MosCase{"DelayFromRttAndJitter", {}, {50, 0, 10000, 40000}, 3.7593f},
                      MosCase{"NegativeRGivesExactlyOne", {}, {50, 0, 4000000, 0}, 1.0f},
                      MosCase{"SmallPositiveRNotBelowOne", {}, {0, 0, 50000, 0}, 1.0f},
                      MosCase{"NoPacketAndLongDelayGivesOne", {}, {0, 0, 0, 500000}, 1.0f},
                      MosCase{"LossCounterGoingDownIsNoLoss", {40, 5}, {90, 3, 0, 0}, 3.9301f},
                      MosCase{"RestartedStreamTakesItsOwnCounters", {5000, 0}, {40, 0, 0, 0}, 3.9301f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CallQuality, StoresCountersForTheNextInterval)
{
    CallQualityCounters counters;
    EstimateMos(counters, {120, 7, 0, 0});
    EXPECT_EQ(counters.lastRxPackets, 120);
    EXPECT_EQ(counters.lastRxLost, 7);
    // The second interval holds 170 - 120 = 50 packets and 7 - 7 = 0 lost, so it scores as perfect
    // in spite of the earlier loss.
    EXPECT_NEAR(EstimateMos(counters, {170, 7, 0, 0}), 3.9301f, 0.001f);
}

TEST(CallQuality, StaysWithinOneAndFourAndAHalf)
{
    for (qint64 lost : {0, 1, 10, 1000, 100000000}) {
        // Both delay fields get the largest value at once, and 4000000000 + 4000000000 doesn't fit
        // into 32 bits.
        for (quint32 delay : {0u, 1000u, 100000u, 4000000000u}) {
            CallQualityCounters counters;
            const float mos = EstimateMos(counters, {1000, lost, delay, delay});
            EXPECT_GE(mos, 1.0f);
            EXPECT_LE(mos, 4.5f);
        }
    }
}

} // namespace
