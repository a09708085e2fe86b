/*
 * Checks the rules behind a transfer dialog without opening one: its title and whether it offers a
 * choice, the number it yields, and which entries it lists. The layout depends on the action and
 * the feature code settings, while the number and the list depend only on their arguments.
 */
#include "windows/TransferRules.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "foundation/AppSettings.h"
#include "support/NamedCase.h"

namespace {

struct LayoutCase
{
    const char* name;
    int action;
    bool attendedCode;
    const char* title;
    bool choice;
};

VELMARODIN_NAMED_CASE_PRINTER(LayoutCase);

class TransferLayoutTable : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(TransferLayoutTable, TitleAndButtons)
{
    AppSettings settings;
    settings.enableFeatureCodeAT = GetParam().attendedCode;
    // Set in every row, so that the enabling flag alone makes the difference between the cases.
    settings.featureCodeAT = QStringLiteral("*2");
    const TransferLayout layout = TransferDialogLayout(GetParam().action, settings);
    // Comparing a std::string with the char pointer compares the text, not addresses.
    EXPECT_EQ(layout.title.toStdString(), GetParam().title);
    EXPECT_EQ(layout.choice, GetParam().choice);
}

// An enabled code turns actions 0 and 1 into one common title with a choice. Actions 2 and 3 keep
// the choice off even with the code enabled.
INSTANTIATE_TEST_SUITE_P(Cases,
                         TransferLayoutTable,
                         ::testing::Values(LayoutCase{"Blind", 0, false, "Blind Transfer", false},
                                           LayoutCase{"Attended", 1, false, "Attended Transfer", false},
                                           LayoutCase{"BlindWithCode", 0, true, "Call Transfer", true},
                                           LayoutCase{"AttendedWithCode", 1, true, "Call Transfer", true},
                                           LayoutCase{"Conference", 2, true, "Invite to Conference", false},
                                           LayoutCase{"Redirect", 3, true, "Call Transfer", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TransferDialogNumber, SelectedEntryWinsElseTrimmedText)
{
    // With an entry selected the typed text is ignored, even though it differs from the entry's
    // number.
    EXPECT_EQ(TransferDialogNumber(true, QStringLiteral("201"), QStringLiteral("Alice")), QStringLiteral("201"));
    EXPECT_EQ(TransferDialogNumber(false, QString(), QStringLiteral("  202 ")), QStringLiteral("202"));
    // Blank input trims to an empty number, not to spaces, so a caller can test for it with
    // isEmpty().
    EXPECT_TRUE(TransferDialogNumber(false, QString(), QStringLiteral("   ")).isEmpty());
}

TEST(TransferListEntries, StarredOnlyWhenAnyElseAllInOrder)
{
    const QList<TransferEntry> all{{"A", "1", false}, {"B", "2", true}, {"C", "3", false}, {"D", "4", true}};
    const QList<TransferEntry> starred = TransferListEntries(all);
    // Stops the test on a wrong size, since at() below must not be given an index past the end.
    ASSERT_EQ(starred.size(), 2);
    EXPECT_EQ(starred.at(0).number, QStringLiteral("2"));
    EXPECT_EQ(starred.at(1).number, QStringLiteral("4"));
    const QList<TransferEntry> none{{"A", "1", false}, {"C", "3", false}};
    // With no star in the list the filter would leave nothing, so the whole list comes back
    // instead.
    ASSERT_EQ(TransferListEntries(none).size(), 2);
    EXPECT_EQ(TransferListEntries(none).at(1).number, QStringLiteral("3"));
}

TEST(TransferDialogLayout, AttendedCodeEnabledButEmptyIsNoChoice)
{
    AppSettings settings;
    // featureCodeAT keeps its default here; the flag alone is not enough for a choice, though
    // action 0 would otherwise offer one.
    settings.enableFeatureCodeAT = true;
    EXPECT_FALSE(TransferDialogLayout(0, settings).choice);
}

} // namespace
