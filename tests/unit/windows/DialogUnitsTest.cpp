#include "windows/controls/DialogUnits.h"

#include <gtest/gtest.h>
#include <ostream>

#include "support/NamedCase.h"

namespace {

struct MulDivCase
{
    const char* name;
    int number;
    int numerator;
    int denominator;
    int expected;
};

VELMARODIN_NAMED_CASE_PRINTER(MulDivCase);

class MulDiv : public ::testing::TestWithParam<MulDivCase>
{
};

TEST_P(MulDiv, RoundsHalfAwayFromZero)
{
    const MulDivCase& c = GetParam();
    EXPECT_EQ(DialogUnits::mulDiv(c.number, c.numerator, c.denominator), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         MulDiv,
                         ::testing::Values(MulDivCase{"Exact", 8, 6, 4, 12},
                                           MulDivCase{"HalfUp", 1, 6, 4, 2},
                                           MulDivCase{"BelowHalfDown", 5, 13, 8, 8},
                                           MulDivCase{"NegativeHalfAwayFromZero", -1, 6, 4, -2},
                                           MulDivCase{"NegativeDenominator", 3, 1, -2, -2},
                                           MulDivCase{"Zero", 0, 7, 3, 0},
                                           MulDivCase{"DivisionByZero", 5, 5, 0, -1},
                                           MulDivCase{"WideIntermediate", 2000000000, 3, 4, 1500000000},
                                           MulDivCase{"Overflow", 2000000000, 4, 1, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DialogUnits, ConvertsTheMainWindowTable)
{
    // A font of 6 x 13 base units: the main window is 162 x 327 units.
    const DialogUnits du(6, 13);
    EXPECT_EQ(du.x(162), 243);
    EXPECT_EQ(du.y(327), 531); // 531.375
    EXPECT_EQ(du.x(-3), -5); // -4.5 rounds away from zero
}

TEST(DialogUnits, RectanglesConvertTheirEdges)
{
    const DialogUnits du(6, 13);
    // Left 1.5 -> 2 and right 3 -> 3: one unit wide is one pixel here, not two.
    const QRect r = du.rect(1, 1, 1, 1);
    EXPECT_EQ(r.x(), 2);
    EXPECT_EQ(r.width(), 1);
    EXPECT_EQ(r.y(), 2); // 1.625
    EXPECT_EQ(r.height(), 1); // 3.25 -> 3
    // Adjacent controls of the table stay adjacent: the right edge of one is the left of the next.
    EXPECT_EQ(du.rect(0, 0, 5, 5).right() + 1, du.rect(5, 0, 7, 5).left());
}

} // namespace
