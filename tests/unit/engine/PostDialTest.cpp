/*
 * Replays the sending of digits after a call connects and compares when each group goes out. run()
 * hands the stored text to TakePostDialGroup(), records the group with its time, and feeds the
 * returned rest back in until no more is left. No real timer runs; time is only added up.
 */
#include "engine/PostDial.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "support/NamedCase.h"

namespace {

// One tick as it happens: when (ms after connect) and what was sent.
struct Tick
{
    int atMs;
    QString sent;

    bool operator==(const Tick&) const = default;
};

void PrintTo(const Tick& tick, std::ostream* os)
{
    *os << tick.atMs << "ms:\"" << tick.sent.toStdString() << '"';
}

// Runs the timer the way the main window does: first tick after 1 s, then at each step's delay.
std::vector<Tick> run(const QString& stored)
{
    std::vector<Tick> ticks;
    QString text = stored;
    int at = kPostDialFirstDelayMs;
    // The bound turns a step that never reports its end into a failed comparison instead of a
    // hang.
    for (int guard = 0; guard < 100; ++guard) {
        const PostDialStep step = TakePostDialGroup(text);
        ticks.push_back({at, step.group});
        if (!step.more) {
            break;
        }
        text = step.rest;
        at += step.nextDelayMs;
    }
    return ticks;
}

struct PostDialCase
{
    const char* name;
    const char16_t* stored;
    std::vector<Tick> ticks;
};

VELMARODIN_NAMED_CASE_PRINTER(PostDialCase);

class PostDialTiming : public ::testing::TestWithParam<PostDialCase>
{
};

TEST_P(PostDialTiming, SendsGroupsWithPauses)
{
    EXPECT_EQ(run(QString::fromUtf16(GetParam().stored)), GetParam().ticks);
}

// The expected gaps fit 1000 ms plus 200 ms per character just sent: "123456" at 2000 is followed
// by "9" at 4200, and an empty group costs 1000.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    PostDialTiming,
    ::testing::Values(
        PostDialCase{"TwoCommasThenGroups", u",,12,3", {{1000, ""}, {2000, ""}, {3000, "12"}, {4400, "3"}}},
        PostDialCase{"OneGroup", u",1234#", {{1000, ""}, {2000, "1234#"}}},
        PostDialCase{"PauseAfterLongGroup", u",123456,9", {{1000, ""}, {2000, "123456"}, {4200, "9"}}},
        PostDialCase{"TrailingCommaEnds", u",5,", {{1000, ""}, {2000, "5"}}},
        PostDialCase{"NoLeadingComma", u"77,8", {{1000, "77"}, {2400, "8"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PostDial, LastGroupKeepsNothing)
{
    const PostDialStep step = TakePostDialGroup(QStringLiteral("42"));
    EXPECT_EQ(step.group, u"42");
    EXPECT_TRUE(step.rest.isEmpty());
    EXPECT_FALSE(step.more);
}

} // namespace
