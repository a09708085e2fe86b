/*
 * Checks the names and texts of a crash report, the reading of a saved record of key=value lines,
 * and the rule that decides whether a crashed program may start again. The functions are called
 * with plain values, so no crash is needed.
 */
#include "foundation/CrashReport.h"

#include <gtest/gtest.h>

#include "platform/crash/CrashHandler.h"
#include "support/NamedCase.h"

namespace {

TEST(CrashReport, FilesCarryTheFourPartVersion)
{
    // The version is written out here and in the report body test, so both need changing when the
    // version does.
    EXPECT_EQ(CrashReport::versionText(), "3.22.4.0");
    EXPECT_EQ(CrashReport::crashTextPath("/d/"), "/d/crash-dump_3.22.4.0.txt");
    EXPECT_EQ(CrashReport::dumpPath("/d/"), "/d/crash-dump_3.22.4.0.dmp");
    EXPECT_EQ(CrashReport::markerPath("/d/"), "/d/block_3.22.4.0.dat");
}

TEST(CrashReport, BodyNamesProductVersionAndVideo)
{
    EXPECT_EQ(CrashReport::reportBody(), "name=Velmarodin&version=3.22.4.0&video=1");
}

TEST(CrashReport, PendingRecordIsRead)
{
    const auto pending =
        CrashReport::parsePending("time=1700000000\ntracking=20231114221320\nblocked=1\nrestarted=0\n");
    // Stops the test before an empty result is read below.
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->time, 1700000000);
    EXPECT_EQ(pending->tracking, "20231114221320");
    EXPECT_TRUE(pending->blocked);
    EXPECT_FALSE(pending->restarted);
}

// The time is the one required value: a record without it, an empty text and a time that is not a
// number all give no record.
TEST(CrashReport, PendingRecordWithoutTimeIsNone)
{
    EXPECT_FALSE(CrashReport::parsePending("blocked=1\n"));
    EXPECT_FALSE(CrashReport::parsePending(""));
    EXPECT_FALSE(CrashReport::parsePending("time=soon\n"));
}

struct RestartCase
{
    const char* name;
    bool stackRunning;
    int ranSeconds;
    // Selects the limit: 10 seconds for an ordinary start, 60 for a copy that was itself started
    // by a restart.
    bool startedByRestart;
    bool allowed;
};

VELMARODIN_NAMED_CASE_PRINTER(RestartCase);

class RestartRule : public ::testing::TestWithParam<RestartCase>
{
};

TEST_P(RestartRule, RestartsOnlyALongRunningCopyWithItsStack)
{
    const RestartCase& c = GetParam();
    // A fixed start makes the running time exactly ranSeconds, independent of the clock.
    const std::time_t start = 1700000000;
    EXPECT_EQ(CrashHandler::restartAllowed(c.stackRunning, start, start + c.ranSeconds, c.startedByRestart, 10, 60),
              c.allowed);
}

// Both limits are exclusive: 10 seconds are refused and 11 allowed, 60 refused and 61 allowed. The
// 30 second case would pass the first limit but not the second, which keeps a copy that crashes
// soon after a restart from starting over and over. Without a running stack even 3600 seconds do
// not help.
INSTANTIATE_TEST_SUITE_P(Cases,
                         RestartRule,
                         ::testing::Values(RestartCase{"StackStopped", false, 3600, false, false},
                                           RestartCase{"ExactlyTenSeconds", true, 10, false, false},
                                           RestartCase{"ElevenSeconds", true, 11, false, true},
                                           RestartCase{"RestartedCopyCrashingSoonAgain", true, 30, true, false},
                                           RestartCase{"RestartedCopyAtSixtySeconds", true, 60, true, false},
                                           RestartCase{"RestartedCopyAfterAWhile", true, 61, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
