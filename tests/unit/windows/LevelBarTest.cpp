/*
 * Checks the geometry of a level bar on plain numbers and rectangles, so no widget is created. A
 * value maps to a pixel along the channel, and the bar's edges agree with the pixels of its two
 * selection ends. The channel is the groove less a margin, while the full state and the thumb's
 * size are checked apart from that mapping.
 */
#include "windows/controls/LevelBar.h"

#include <gtest/gtest.h>
#include <ostream>

#include "support/NamedCase.h"

namespace {

struct PixelCase
{
    const char* name;
    int value, min, max;
    // Holds nothing when max is not above min, since such a range has no length to scale by.
    std::optional<int> expected; // channel from 10, 100 long
};

VELMARODIN_NAMED_CASE_PRINTER(PixelCase);

class LevelPixel : public ::testing::TestWithParam<PixelCase>
{
};

TEST_P(LevelPixel, MapsAlongTheChannel)
{
    const PixelCase& c = GetParam();
    EXPECT_EQ(LevelBar::pixel(c.value, c.min, c.max, 10, 100), c.expected);
}

// The result is 10 + round((value - min) * 100 / (max - min)), with the value held to the range:
// 15 in 10..20 gives 10 + 50 = 60. WideRange spans 4294967295, more than an int can hold, so the
// differences need a wider type.
INSTANTIATE_TEST_SUITE_P(Cases,
                         LevelPixel,
                         ::testing::Values(PixelCase{"Min", 0, 0, 100, 10},
                                           PixelCase{"Max", 100, 0, 100, 110},
                                           PixelCase{"Middle", 50, 0, 100, 60},
                                           PixelCase{"HalfRoundsUp", 1, 0, 200, 11}, // 0.5
                                           PixelCase{"BelowHalfDown", 1, 0, 300, 10}, // 0.33
                                           PixelCase{"OffsetRange", 15, 10, 20, 60},
                                           PixelCase{"BelowMinHeld", -40, 0, 100, 10},
                                           PixelCase{"AboveMaxHeld", 400, 0, 100, 110},
                                           PixelCase{"EmptyRange", 5, 5, 5, std::nullopt},
                                           PixelCase{"InvertedRange", 5, 9, 3, std::nullopt},
                                           PixelCase{"WideRange", 0, -2147483647 - 1, 2147483647, 60}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LevelBar, BarSpansTheSelectionAcrossTheChannel)
{
    const QRect channel(10, 5, 100, 8);
    EXPECT_EQ(LevelBar::bar(channel, false, 0, 100, 0, 40), QRect(10, 5, 40, 8));
    // The ends may come in either order: 0 and 40 land on pixels 10 and 50, a width of 40 both
    // times.
    EXPECT_EQ(LevelBar::bar(channel, false, 0, 100, 40, 0), QRect(10, 5, 40, 8));
    EXPECT_TRUE(LevelBar::bar(channel, false, 0, 100, 0, 0).isEmpty());
    EXPECT_TRUE(LevelBar::bar(channel, false, 7, 7, 0, 40).isEmpty());
    const QRect tall(5, 10, 8, 100);
    // With the flag set the mapping runs along y: 60 and 100 land on 70 and 110, so the top is 70
    // and the height 40.
    EXPECT_EQ(LevelBar::bar(tall, true, 0, 100, 60, 100), QRect(5, 70, 8, 40));
}

TEST(LevelBar, ChannelIsNormalisedAndShrunk)
{
    EXPECT_EQ(LevelBar::channel(QRect(10, 10, 40, 10)), QRect(12, 12, 36, 6));
    // A groove given with its corners swapped still gives a channel to draw in.
    const QRect swapped = LevelBar::channel(QRect(QPoint(50, 20), QPoint(10, 10)));
    EXPECT_TRUE(swapped.isValid());
    // Rows 10 to 20 count as 11 in a QRect. Normalising swapped corners drops both end rows,
    // leaving 9, and the margin of 2 on each side leaves 5.
    EXPECT_EQ(swapped.height(), QRect(QPoint(10, 10), QPoint(50, 20)).height() - 2 - 4);
}

TEST(LevelBar, FullWhenTheLevelReachesTheSetting)
{
    EXPECT_TRUE(LevelBar::full(false, 0, 70, 70));
    EXPECT_FALSE(LevelBar::full(false, 0, 69, 70));
    // 30 is below 70, so here the flag makes the second argument decide: 0 counts as full and 1
    // does not.
    EXPECT_TRUE(LevelBar::full(true, 0, 30, 70));
    EXPECT_FALSE(LevelBar::full(true, 1, 30, 70));
}

TEST(LevelBar, ThumbShrinksByScaledPixels)
{
    const QRect thumb(100, 0, 20, 30);
    // 96 dpi: 3 and 6 pixels; 120 dpi: 3.75 -> 4 and 7.5 -> 8.
    EXPECT_EQ(LevelBar::thumb(thumb, false, 96), thumb.adjusted(3, 6, -3, -6));
    EXPECT_EQ(LevelBar::thumb(thumb, false, 120), thumb.adjusted(4, 8, -4, -8));
    // The flag swaps the axes, so the larger inset of 8 now applies to left and right.
    EXPECT_EQ(LevelBar::thumb(thumb, true, 120), thumb.adjusted(8, 4, -8, -4));
}

} // namespace
