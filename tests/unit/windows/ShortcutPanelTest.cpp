/*
 * Checks how much room a panel of buttons adds to a window, as a width when it sits at the side
 * and a height when at the bottom. The result depends on the button count and the dpi, and is zero
 * while the panel is off.
 */
#include "windows/ShortcutPanel.h"

#include <gtest/gtest.h>

#include "support/NamedCase.h"

namespace {

struct PanelCase
{
    // Becomes the suffix of the test's name, so it must be unique in the suite and hold only
    // letters, digits or underscores.
    const char* name;
    bool enabled;
    bool bottom;
    int count;
    int dpi;
    QSize extra;
};
VELMARODIN_NAMED_CASE_PRINTER(PanelCase);

class ShortcutPanelSize : public ::testing::TestWithParam<PanelCase>
{
};

TEST_P(ShortcutPanelSize, AddsTheRoomOfTheButtons)
{
    const PanelCase& c = GetParam();
    EXPECT_EQ(ShortcutPanel::extra(c.enabled, c.bottom, c.count, c.dpi), c.extra);
}

// At the side the thirteenth button widens 140 to 200. At the bottom the heights fit 10 + 25 per
// row: five buttons in two columns make three rows, 85, less than four in one column. Sizes scale
// by dpi / 96, so one row of 35 at 120 dpi is 43.75, rounded to 44.
INSTANTIATE_TEST_SUITE_P(Cases,
                         ShortcutPanelSize,
                         ::testing::Values(PanelCase{"Off", false, false, 8, 96, QSize(0, 0)},
                                           PanelCase{"SideTwelve", true, false, 12, 96, QSize(140, 0)},
                                           PanelCase{"SideThirteen", true, false, 13, 96, QSize(200, 0)},
                                           // The column is there even before a button is made.
                                           PanelCase{"SideEmpty", true, false, 0, 96, QSize(140, 0)},
                                           PanelCase{"SideScaled", true, false, 3, 144, QSize(210, 0)},
                                           PanelCase{"BottomFourInOneColumn", true, true, 4, 96, QSize(0, 110)},
                                           PanelCase{"BottomFiveInTwoColumns", true, true, 5, 96, QSize(0, 85)},
                                           PanelCase{"BottomEightInTwoColumns", true, true, 8, 96, QSize(0, 110)},
                                           PanelCase{"BottomEmpty", true, true, 0, 96, QSize(0, 0)},
                                           PanelCase{"BottomScaled", true, true, 1, 120, QSize(0, 44)}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
