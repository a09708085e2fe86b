/*
 * Feeds the idle detector a series of readings, each made of the tick of the last input and the
 * published presence state, and checks the action it returns. No clock is involved: repeating the
 * same input tick stands for silence and a changed one for new input.
 */
#include "windows/IdleDetector.h"

#include <gtest/gtest.h>
#include <ostream>

#include "support/NamedCase.h"

namespace {

using Action = IdleDetector::Action;

TEST(IdleDetector, AwayOnceAfterTenMinutesWithoutInput)
{
    IdleDetector idle;
    EXPECT_EQ(idle.Tick(1000, 0), Action::None); // the first reading is new input
    // The first reading starts the count at 0. These 119 quiet readings stay below the limit, and
    // the 120th after the loop publishes away.
    for (int i = 1; i < 120; ++i) {
        ASSERT_EQ(idle.Tick(1000, 0), Action::None) << "tick " << i;
    }
    EXPECT_EQ(idle.Tick(1000, 0), Action::PublishAway);
    // Away now: further quiet ticks publish nothing more.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(idle.Tick(1000, 1), Action::None);
    }
}

TEST(IdleDetector, InputRestartsTheCount)
{
    IdleDetector idle;
    idle.Tick(1000, 0);
    for (int i = 0; i < 100; ++i) {
        idle.Tick(1000, 0);
    }
    EXPECT_EQ(idle.Tick(2000, 0), Action::None);
    EXPECT_EQ(idle.idleTicks, 0);
    // The earlier 100 quiet readings must not count: a full 120 are needed again after the input
    // at 2000.
    for (int i = 1; i < 120; ++i) {
        ASSERT_EQ(idle.Tick(2000, 0), Action::None);
    }
    EXPECT_EQ(idle.Tick(2000, 0), Action::PublishAway);
}

TEST(IdleDetector, BusySuspendsTheDetection)
{
    IdleDetector idle;
    idle.Tick(1000, 0);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(idle.Tick(1000, 2), Action::None);
    }
    EXPECT_EQ(idle.idleTicks, 0);
    EXPECT_EQ(idle.Tick(5000, 2), Action::None);
    // A reading taken while busy is not even remembered: the input tick stays at 1000 although
    // 5000 was passed in.
    EXPECT_EQ(idle.lastInputTick, 1000u);
}

struct InputCase
{
    const char* name;
    int presenceState;
    Action expected;
};

VELMARODIN_NAMED_CASE_PRINTER(InputCase);

class IdleInput : public ::testing::TestWithParam<InputCase>
{
};

TEST_P(IdleInput, NewInputAnswersByThePublishedState)
{
    IdleDetector idle;
    idle.Tick(1000, 0);
    // 1500 differs from the 1000 before it, which makes this reading new input.
    EXPECT_EQ(idle.Tick(1500, GetParam().presenceState), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         IdleInput,
                         ::testing::Values(InputCase{"OnlineStaysOnline", 0, Action::None},
                                           InputCase{"AwayComesBackOnline", 1, Action::PublishOnline},
                                           InputCase{"BusyIsLeftAlone", 2, Action::None}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
