/*
 * Checks how a control's rectangle follows a change in size. Each table case gives percentages and
 * a growth, and placed() applies them to the start rectangle (10, 20, 100, 50). The last test asks
 * whether an anchor changes the size at all.
 */
#include "windows/controls/ControlAnchor.h"

#include <gtest/gtest.h>
#include <ostream>

#include "support/NamedCase.h"

namespace {

struct AnchorCase
{
    const char* name;
    int moveX, moveY, sizeX, sizeY; // percent
    int dx, dy;
    QRect expected;
};

VELMARODIN_NAMED_CASE_PRINTER(AnchorCase);

class Anchor : public ::testing::TestWithParam<AnchorCase>
{
};

TEST_P(Anchor, PlacesFromTheStartRectangle)
{
    const AnchorCase& c = GetParam();
    // No control is needed, since the test just computes rectangles.
    const ControlAnchor anchor =
        ControlAnchor::fromPercent(nullptr, c.moveX, c.moveY, c.sizeX, c.sizeY, QRect(10, 20, 100, 50));
    EXPECT_EQ(anchor.placed(c.dx, c.dy), c.expected);
}

// In Centred, 40 % of 50 moves x from 10 to 30, and 20 % widens 100 to 110. With dx -10, 33 % is
// -3.3 and is cut to -3, giving x 7 where rounding down would give 6. A size of 100 - 300 stops at
// 0.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    Anchor,
    ::testing::Values(AnchorCase{"Unchanged", 0, 0, 0, 0, 40, 30, QRect(10, 20, 100, 50)},
                      // The status bar: keeps its height, follows the bottom, spans the width.
                      AnchorCase{"BottomBar", 0, 100, 100, 0, 40, 30, QRect(10, 50, 140, 50)},
                      // A page: moves by 40 % of the growth and grows by 20 %, so it stays centred.
                      AnchorCase{"Centred", 40, 40, 20, 20, 50, 25, QRect(30, 30, 110, 55)},
                      AnchorCase{"RightButton", 100, 0, 0, 0, 40, 30, QRect(50, 20, 100, 50)},
                      AnchorCase{"Fill", 0, 0, 100, 100, 40, 30, QRect(10, 20, 140, 80)},
                      // 33 % of 10 is 3.3: each product is cut, not rounded.
                      AnchorCase{"Truncated", 33, 67, 0, 0, 10, 10, QRect(13, 26, 100, 50)},
                      AnchorCase{"Shrunk", 40, 40, 20, 20, -50, -25, QRect(-10, 10, 90, 45)},
                      AnchorCase{"ShrunkTruncatedTowardZero", 33, 0, 0, 0, -10, 0, QRect(7, 20, 100, 50)},
                      AnchorCase{"NeverNegative", 0, 0, 100, 100, -300, -300, QRect(10, 20, 0, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Anchor, OnlyMovingKeepsContent)
{
    EXPECT_FALSE(ControlAnchor::fromPercent(nullptr, 100, 100, 0, 0, {}).resizes());
    // One percent in one direction is enough to count as resizing.
    EXPECT_TRUE(ControlAnchor::fromPercent(nullptr, 0, 0, 0, 1, {}).resizes());
}

} // namespace
