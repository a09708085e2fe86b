/*
 * Checks timers that are addressed by a caller's id and report expiry through one handler. The
 * handler here appends the id to a list, so a test sets, kills or posts timers, lets the event
 * loop run and reads from the list what arrived.
 */
#include "windows/WindowTimers.h"

#include <QCoreApplication>
#include <QList>
#include <gtest/gtest.h>

#include "OffscreenApplication.h"
#include "support/WaitFor.h"

namespace {

class Timers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        offscreenApplication();
    }
    QList<int> fired;
    // The handler writes to fired, so fired is declared first and outlives the timers on
    // destruction.
    WindowTimers timers{[this](int id) { fired.append(id); }};
};

TEST_F(Timers, ExpiryReachesTheHandlerWithItsId)
{
    timers.SetTimer(1313, 5);
    ASSERT_TRUE(waitFor([&] { return fired.size() >= 2; }, 2000));
    EXPECT_EQ(fired[0], 1313);
    EXPECT_EQ(fired[1], 1313);
    EXPECT_TRUE(timers.IsActive(1313));
    EXPECT_EQ(timers.Interval(1313), 5);
}

TEST_F(Timers, KillStopsOnlyThatTimer)
{
    timers.SetTimer(1309, 5);
    timers.SetTimer(1313, 5);
    timers.KillTimer(1309);
    EXPECT_FALSE(timers.IsActive(1309));
    EXPECT_EQ(timers.Interval(1309), -1);
    // Three expiries of the other timer give the killed one, with the same 5 ms interval, ample
    // time to show up.
    ASSERT_TRUE(waitFor([&] { return fired.size() >= 3; }, 2000));
    EXPECT_FALSE(fired.contains(1309));
    timers.KillTimer(4242); // never set: nothing happens
}

TEST_F(Timers, SettingAgainPostponesTheExpiry)
{
    timers.SetTimer(1319, 60000);
    timers.SetTimer(1319, 5);
    ASSERT_TRUE(waitFor([&] { return !fired.isEmpty(); }, 2000));
    timers.KillTimer(1319);
    timers.SetTimer(1319, 60000);
    // Counted after the long interval is set, so earlier 5 ms expiries don't matter.
    const qsizetype before = fired.size();
    QCoreApplication::processEvents();
    EXPECT_EQ(fired.size(), before);
    EXPECT_EQ(timers.Interval(1319), 60000);
}

TEST_F(Timers, PostedExpiryArrivesOnceAfterWaitingEvents)
{
    timers.PostTimer(1313);
    EXPECT_TRUE(fired.isEmpty()); // not at once: after what is already waiting
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, QList<int>{1313});
    EXPECT_FALSE(timers.IsActive(1313));
}

} // namespace
