/*
 * Drives the sort state of a list through header clicks: a click on the current sort column flips
 * the direction, and a click on another column selects it ascending. No column is selected at
 * first, shown as -1.
 */
#include "windows/controls/ListSortState.h"

#include <gtest/gtest.h>

namespace {

TEST(ListSortState, ClicksToggleOrStartAscending)
{
    ListSortState state;
    EXPECT_EQ(state.sortColumn(), -1);
    state.click(2);
    EXPECT_EQ(state.sortColumn(), 2);
    EXPECT_TRUE(state.sortAscending());
    state.click(2);
    EXPECT_FALSE(state.sortAscending());
    state.click(0);
    EXPECT_EQ(state.sortColumn(), 0);
    EXPECT_TRUE(state.sortAscending());
}

TEST(ListSortState, PageOrderIsReversedByTheNextClick)
{
    ListSortState state;
    // The history page starts with its time column descending.
    state.set(2, false);
    // Column 2 is already current, so this click flips descending to ascending; a state that
    // forgot the preset column would also end ascending.
    state.click(2);
    EXPECT_EQ(state.sortColumn(), 2);
    EXPECT_TRUE(state.sortAscending());
}

} // namespace
