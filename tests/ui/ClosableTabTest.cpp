/*
 * Drives a real tab bar with synthetic mouse events and checks which tab indexes it reports as
 * closed, double-clicked or selected. The fixture builds a shown bar of four tabs and two signal
 * spies, and the helpers turn a tab index into a point to click on. The parameterised test splits
 * one click into press and release, so that a case can change the tabs in between. The remaining
 * tests cover middle clicks, hidden boxes, highlighting and the active state of a box.
 */
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <ostream>

#include "OffscreenApplication.h"
#include "support/NamedCase.h"
#include "windows/controls/CClosableTabCtrl.h"

namespace {

// Four peers' tabs, shown, with the signals the conversation window listens to.
class ClosableTabs : public ::testing::Test
{
protected:
    // The order matters: a widget needs the application object, and the spies come last so that
    // they record only what a test causes, not the set-up. Waiting for the exposed window lets the
    // tabs get their final layout before positions are read from it.
    void SetUp() override
    {
        offscreenApplication();
        bar = std::make_unique<CClosableTabCtrl>();
        for (const char* peer : {"Anna", "Bob", "Carol", "Dave"}) {
            bar->addTab(QString::fromLatin1(peer));
        }
        bar->resize(600, 40);
        bar->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
        closed = std::make_unique<QSignalSpy>(bar.get(), &QTabBar::tabCloseRequested);
        doubleClicked = std::make_unique<QSignalSpy>(bar.get(), &QTabBar::tabBarDoubleClicked);
    }

    // The check is a non-fatal EXPECT because a gtest ASSERT cannot be used in a function that
    // returns a value. A missing box is therefore reported and the test goes on with the centre of
    // an empty rectangle.
    QPoint closeBox(int index) const
    {
        const QRect box = bar->GetCloseButtonRect(index);
        EXPECT_FALSE(box.isEmpty()) << "tab " << index << " has no close box";
        return box.center();
    }
    QPoint beside(int index) const
    {
        // Well inside the tab, left of the close box.
        const QRect tab = bar->tabRect(index);
        return QPoint(tab.left() + 6, tab.center().y());
    }
    // The indexes come in the order of the signals, so a comparison with this list also checks the
    // order of closing.
    QList<int> closedTabs() const
    {
        QList<int> out;
        for (const QList<QVariant>& args : *closed) {
            out << args.at(0).toInt();
        }
        return out;
    }

    std::unique_ptr<CClosableTabCtrl> bar;
    std::unique_ptr<QSignalSpy> closed;
    std::unique_ptr<QSignalSpy> doubleClicked;
};

// Between the press on Carol's close box and the release, something may happen to the tabs.
struct ReleaseCase
{
    const char* name;
    // May be null, which means that nothing happens between press and release; the test checks for
    // it before calling.
    std::function<void(CClosableTabCtrl&)> meanwhile;
    enum Where
    {
        SamePlace,
        OverAnotherTab,
        OutsideTheControl
    } where;
    // What the close signal must carry, one entry for each signal. An empty list means that the
    // release closes nothing.
    QList<int> expected;
};

VELMARODIN_NAMED_CASE_PRINTER(ReleaseCase);

class CloseBoxRelease : public ClosableTabs, public ::testing::WithParamInterface<ReleaseCase>
{
};

TEST_P(CloseBoxRelease, ClosesTheTabThatWasPressed)
{
    const ReleaseCase& c = GetParam();
    bar->setCurrentIndex(0);
    // The point is taken before the tabs change. A SamePlace release goes to these old
    // coordinates, even if another tab lies there by then.
    const QPoint press = closeBox(2);
    QTest::mousePress(bar.get(), Qt::LeftButton, {}, press);
    // The press belongs to the box: Carol's tab is not selected by it.
    EXPECT_EQ(bar->currentIndex(), 0);
    if (c.meanwhile) {
        c.meanwhile(*bar);
    }
    QPoint release = press;
    if (c.where == ReleaseCase::OverAnotherTab) {
        release = beside(0);
    } else if (c.where == ReleaseCase::OutsideTheControl) {
        // Beyond the right and bottom edges: a bar of 600 by 40 gives the point (650, 90). The
        // event is still sent to the bar itself.
        release = QPoint(bar->width() + 50, bar->height() + 50);
    }
    QTest::mouseRelease(bar.get(), Qt::LeftButton, {}, release);
    EXPECT_EQ(closedTabs(), c.expected);
}

// Tab 2 is Carol at the press. After moveTab(2, 0) the order is Carol, Anna, Bob, Dave, so index 2
// means Bob; with Eve inserted in front, Carol is at 3 and index 2 is Bob again. Closing by the
// remembered index would hit the wrong peer, so these cases expect no signal at all.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    CloseBoxRelease,
    ::testing::Values(
        ReleaseCase{"OnTheBox", nullptr, ReleaseCase::SamePlace, {2}},
        ReleaseCase{"ElsewhereOverTheControl", nullptr, ReleaseCase::OverAnotherTab, {2}},
        ReleaseCase{"OutsideTheControl", nullptr, ReleaseCase::OutsideTheControl, {}},
        // Anna's call ended meanwhile: index 2 is Dave now, and he must not be closed.
        ReleaseCase{
            "StaleIndexAfterAnEarlierTabWent", [](CClosableTabCtrl& b) { b.removeTab(0); }, ReleaseCase::SamePlace, {}},
        ReleaseCase{"PressedTabRemoved", [](CClosableTabCtrl& b) { b.removeTab(2); }, ReleaseCase::SamePlace, {}},
        ReleaseCase{"TabsMoved", [](CClosableTabCtrl& b) { b.moveTab(2, 0); }, ReleaseCase::SamePlace, {}},
        ReleaseCase{"NewTabInFront",
                    [](CClosableTabCtrl& b) { b.insertTab(0, QStringLiteral("Eve")); },
                    ReleaseCase::SamePlace,
                    {}},
        // A tab added at the end leaves Carol where she was.
        ReleaseCase{"NewTabAtTheEnd",
                    [](CClosableTabCtrl& b) { b.addTab(QStringLiteral("Eve")); },
                    ReleaseCase::SamePlace,
                    {2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClosableTabs, PressBesideTheBoxSelectsTheTab)
{
    QTest::mouseClick(bar.get(), Qt::LeftButton, {}, beside(2));
    EXPECT_EQ(bar->currentIndex(), 2);
    EXPECT_TRUE(closed->isEmpty());
}

TEST_F(ClosableTabs, MiddleClickClosesAnyTab)
{
    // The middle clicks on 3 and 0 cover both an unselected tab and the selected one.
    bar->setCurrentIndex(0);
    QTest::mouseClick(bar.get(), Qt::MiddleButton, {}, beside(3));
    QTest::mouseClick(bar.get(), Qt::MiddleButton, {}, beside(0));
    EXPECT_EQ(closedTabs(), (QList<int>{3, 0}));
    // The empty strip after the last tab closes nothing.
    const QRect last = bar->tabRect(bar->count() - 1);
    QTest::mouseClick(bar.get(), Qt::MiddleButton, {}, QPoint(last.right() + 40, last.center().y()));
    EXPECT_EQ(closed->size(), 2);
}

TEST_F(ClosableTabs, DoubleClickNamesTheTab)
{
    QTest::mouseDClick(bar.get(), Qt::LeftButton, {}, beside(1));
    // Fatal on purpose: without a recorded signal the at(0) below would read past the end of the
    // spy.
    ASSERT_EQ(doubleClicked->size(), 1);
    EXPECT_EQ(doubleClicked->at(0).at(0).toInt(), 1);
}

TEST_F(ClosableTabs, OwnerCanHideACloseBox)
{
    // Assigning the predicate changes no box by itself, so refreshCloseBoxes has to follow for the
    // bar to apply it.
    bar->hideCloseBox = [](int index) { return index == 1; };
    bar->refreshCloseBoxes();
    EXPECT_TRUE(bar->GetCloseButtonRect(1).isEmpty());
    EXPECT_FALSE(bar->GetCloseButtonRect(2).isEmpty());
    // Where the box would be, a press selects the tab like any other.
    const QRect tab = bar->tabRect(1);
    QTest::mouseClick(bar.get(), Qt::LeftButton, {}, QPoint(tab.right() - 8, tab.center().y()));
    EXPECT_EQ(bar->currentIndex(), 1);
    EXPECT_TRUE(closed->isEmpty());
}

TEST_F(ClosableTabs, WithoutClosableNoBoxes)
{
    CClosableTabCtrl plain;
    // Switched off before the tab is added, so the tab is created without a box. The fixture
    // serves only to provide the application here.
    plain.setClosable(false);
    plain.addTab(QStringLiteral("Anna"));
    EXPECT_TRUE(plain.GetCloseButtonRect(0).isEmpty());
}

TEST_F(ClosableTabs, HighlightedTabTextIsDarkRed)
{
    bar->setTabHighlighted(3, true);
    EXPECT_TRUE(bar->isTabHighlighted(3));
    EXPECT_EQ(bar->tabTextColor(3), QColor(192, 0, 0));
    bar->setTabHighlighted(3, false);
    EXPECT_FALSE(bar->isTabHighlighted(3));
}

TEST_F(ClosableTabs, CloseBoxIsActiveOnTheSelectedTab)
{
    // Tab 1 is selected and tab 2 is not, so the pair shows that the state follows the selection.
    bar->setCurrentIndex(1);
    EXPECT_TRUE(bar->closeBoxActive(1));
    EXPECT_FALSE(bar->closeBoxActive(2));
}

} // namespace
