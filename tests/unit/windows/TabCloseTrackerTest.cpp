/*
 * Checks that a close box acts only if the tab pressed is still at its index when the button is
 * released. The tracker is told of tabs inserted, removed and moved, so it can tell a tab from its
 * position. A press arms it, and the release reports the outcome and disarms it. The index is read
 * after a release that closes.
 */
#include "windows/controls/TabCloseTracker.h"

#include <functional>
#include <gtest/gtest.h>
#include <ostream>

#include "support/NamedCase.h"

namespace {

struct TrackerCase
{
    const char* name;
    // Runs between press and release, standing for changes to the tabs while the button is held;
    // null means no change.
    std::function<void(TabCloseTracker&)> meanwhile;
    bool inside;
    TabCloseTracker::Release expected;
    int index; // after Close
};

VELMARODIN_NAMED_CASE_PRINTER(TrackerCase);

class Tracker : public ::testing::TestWithParam<TrackerCase>
{
};

// Four tabs; the close box of the third (index 2) is pressed.
TEST_P(Tracker, ReleaseClosesOnlyTheTabThatWasPressed)
{
    const TrackerCase& c = GetParam();
    TabCloseTracker tracker;
    // The tracker must know the tabs before the press, as a press on an unknown index is ignored.
    for (int i = 0; i < 4; ++i) {
        tracker.inserted(i);
    }
    tracker.press(2);
    ASSERT_TRUE(tracker.pressed());
    // Calling an empty std::function throws, and the Inside and Outside cases have none.
    if (c.meanwhile) {
        c.meanwhile(tracker);
    }
    EXPECT_EQ(tracker.release(c.inside), c.expected);
    // Other outcomes name no tab to close, so the -1 in their rows is never compared.
    if (c.expected == TabCloseTracker::Release::Close) {
        EXPECT_EQ(tracker.index(), c.index);
    }
    EXPECT_FALSE(tracker.pressed());
    // The press is used up.
    EXPECT_EQ(tracker.release(true), TabCloseTracker::Release::NotPressed);
}

using R = TabCloseTracker::Release;
// A tab that survives but shifts also cancels the close: after removed(0) the pressed tab sits at
// 1 and index 2 holds its old neighbour. Changes that leave it at 2, such as removed(3) or
// moved(0, 1), do not.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    Tracker,
    ::testing::Values(TrackerCase{"Inside", nullptr, true, R::Close, 2},
                      TrackerCase{"Outside", nullptr, false, R::Nothing, -1},
                      TrackerCase{"EarlierTabRemoved", [](TabCloseTracker& t) { t.removed(0); }, true, R::Nothing, -1},
                      TrackerCase{"PressedTabRemoved", [](TabCloseTracker& t) { t.removed(2); }, true, R::Nothing, -1},
                      TrackerCase{"LaterTabRemoved", [](TabCloseTracker& t) { t.removed(3); }, true, R::Close, 2},
                      TrackerCase{"MovedAway", [](TabCloseTracker& t) { t.moved(2, 3); }, true, R::Nothing, -1},
                      TrackerCase{"OtherTabsSwapped", [](TabCloseTracker& t) { t.moved(0, 1); }, true, R::Close, 2},
                      TrackerCase{"InsertedBefore", [](TabCloseTracker& t) { t.inserted(1); }, true, R::Nothing, -1},
                      TrackerCase{"AppendedAfter", [](TabCloseTracker& t) { t.inserted(4); }, true, R::Close, 2},
                      // Removed and another put in its place: the same index, another peer.
                      TrackerCase{"ReplacedAtTheSameIndex",
                                  [](TabCloseTracker& t) {
                                      t.removed(2);
                                      t.inserted(2);
                                  },
                                  true,
                                  R::Nothing,
                                  -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tracker, NoPressMeansTheControlsOwnHandling)
{
    TabCloseTracker tracker;
    tracker.inserted(0);
    // NotPressed differs from Nothing: Nothing means a press was pending but came to no close.
    EXPECT_EQ(tracker.release(true), R::NotPressed);
    tracker.press(5); // no such tab
    EXPECT_FALSE(tracker.pressed());
}

} // namespace
