/*
 * Clicks the header of a shown list and checks that three things agree: the list's sort column and
 * direction, the arrow in the header and the order of the rows in the model. The order itself is
 * the model's work, so the fixture uses a standard item model, while the contacts test uses a
 * model that keeps starred entries first. The list must be exposed before a click, since the click
 * position comes from the header's laid-out sections.
 */
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

#include "OffscreenApplication.h"
#include "phonebook/Contacts.h"
#include "phonebook/ContactsModel.h"
#include "windows/controls/CListCtrl_SortItemsEx.h"

namespace {

void clickHeader(CListCtrl_SortItemsEx& list, int column)
{
    QHeaderView* header = list.header();
    // The middle of the section: one that starts at 100 and is 100 wide is clicked at 150. Near a
    // section's edge the press would start a resize instead of a sort.
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    // A header is a scroll area, so its mouse events arrive at the viewport.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
}

// Reads the rows in the model's own order, so a sort shows here only if the model itself was
// rearranged.
QStringList column(const QAbstractItemModel& model, int col)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) {
        out << model.index(row, col).data().toString();
    }
    return out;
}

// A plain two-column model: its own sort() is the order rule here.
class SortableList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model.setHorizontalHeaderLabels({"Name", "Number"});
        // Neither column starts in order, and sorting by name or by number gives different rows.
        for (const auto& [name, number] : {std::pair{"bob", "300"}, {"Anna", "100"}, {"carl", "200"}}) {
            model.appendRow({new QStandardItem(name), new QStandardItem(number)});
        }
        list.setModel(&model);
        list.resize(300, 200);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    }

    void expectIndicator(int col, Qt::SortOrder order)
    {
        EXPECT_TRUE(list.header()->isSortIndicatorShown());
        EXPECT_EQ(list.header()->sortIndicatorSection(), col);
        EXPECT_EQ(list.header()->sortIndicatorOrder(), order);
    }

    // First: the widgets below need the application when the fixture is made.
    QApplication* app = offscreenApplication();
    // Members are destroyed in reverse order, so the list goes before the model it shows.
    QStandardItemModel model;
    CListCtrl_SortItemsEx list;
};

TEST_F(SortableList, NoOrderBeforeTheFirstClick)
{
    // -1 means that no column is sorted; setting the model must leave the rows as they were added.
    EXPECT_EQ(list.sortColumn(), -1);
    EXPECT_FALSE(list.header()->isSortIndicatorShown());
    EXPECT_EQ(column(model, 0), (QStringList{"bob", "Anna", "carl"}));
}

TEST_F(SortableList, HeaderClicksSortAndReverse)
{
    clickHeader(list, 1);
    EXPECT_EQ(list.sortColumn(), 1);
    EXPECT_TRUE(list.sortAscending());
    expectIndicator(1, Qt::AscendingOrder);
    EXPECT_EQ(column(model, 1), (QStringList{"100", "200", "300"}));

    clickHeader(list, 1);
    EXPECT_FALSE(list.sortAscending());
    expectIndicator(1, Qt::DescendingOrder);
    EXPECT_EQ(column(model, 1), (QStringList{"300", "200", "100"}));

    // Another column starts ascending, whatever the last direction was.
    clickHeader(list, 0);
    EXPECT_EQ(list.sortColumn(), 0);
    EXPECT_TRUE(list.sortAscending());
    expectIndicator(0, Qt::AscendingOrder);
}

TEST_F(SortableList, PageSetOrderShowsInTheHeader)
{
    // An order set by code takes two calls with the same column and direction, one for the rows
    // and one for the arrow.
    ASSERT_TRUE(list.SortColumn(1, false));
    list.SetSortArrow(1, false);
    expectIndicator(1, Qt::DescendingOrder);
    EXPECT_EQ(column(model, 1), (QStringList{"300", "200", "100"}));
    // The next click on that header reverses the page's order.
    clickHeader(list, 1);
    expectIndicator(1, Qt::AscendingOrder);
}

TEST_F(SortableList, RowsAreSelectedWhole)
{
    EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(list.header()->sectionsMovable());
}

TEST(SortableContacts, StarredStayOnTopWhenTheOrderIsReversed)
{
    offscreenApplication();
    Contacts contacts;
    ContactsModel model(contacts);
    // Two starred and two plain contacts, so that the order inside each group can be seen as well
    // as the order of the groups.
    for (const auto& [name, starred] : {std::pair{"Bert", false}, {"Zoe", true}, {"Anna", false}, {"Carl", true}}) {
        Contact c;
        c.name = QString::fromLatin1(name);
        c.number = c.name.toLower();
        c.starred = starred;
        contacts.AddToList(c, false);
    }
    CListCtrl_SortItemsEx list;
    list.setModel(&model);
    list.resize(300, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    clickHeader(list, Contacts::ColumnName);
    EXPECT_EQ(column(model, Contacts::ColumnName), (QStringList{"Carl", "Zoe", "Anna", "Bert"}));
    clickHeader(list, Contacts::ColumnName);
    EXPECT_EQ(list.header()->sortIndicatorOrder(), Qt::DescendingOrder);
    // Reversing the whole list would give Bert, Anna, Zoe, Carl. Instead each group is reversed by
    // itself and the starred group stays first.
    EXPECT_EQ(column(model, Contacts::ColumnName), (QStringList{"Zoe", "Carl", "Bert", "Anna"}));
}

} // namespace
