/*
 * Checks where a right click on the main window opens its menu, first through the pure zone test
 * and then through a delivered event. StatusBarZone feeds plain numbers to inStatusBarZone, while
 * ContextMenuClick shows a window, sends a context menu event to it or to its tab bar and watches
 * the menuAboutToShow hook. The offscreen application and the portable settings are set up before
 * the window is built.
 */
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTabBar>
#include <QTimer>
#include <gtest/gtest.h>
#include <ostream>

#include "OffscreenApplication.h"
#include "foundation/AppSettings.h"
#include "support/NamedCase.h"
#include "support/PortableSettings.h"
#include "windows/CmainDlg.h"

namespace {

struct ZoneCase
{
    const char* name;
    int y;
    int clientHeight;
    int dpi;
    bool inZone;
};

VELMARODIN_NAMED_CASE_PRINTER(ZoneCase);

class StatusBarZone : public ::testing::TestWithParam<ZoneCase>
{
};

TEST_P(StatusBarZone, BottomSixteenScaledPixels)
{
    const ZoneCase& c = GetParam();
    // The zone is 16 pixels high at 96 dpi and scales with it: 16 * 144 / 96 = 24, so in a client
    // 500 high it starts at row 484 or 476. Row 500 is already outside, and a client just 10 high
    // lies wholly inside.
    EXPECT_EQ(CmainDlg::inStatusBarZone(c.y, c.clientHeight, c.dpi), c.inZone);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         StatusBarZone,
                         ::testing::Values(ZoneCase{"LastRow", 499, 500, 96, true},
                                           ZoneCase{"TopRowOfTheZone", 484, 500, 96, true},
                                           ZoneCase{"JustAbove", 483, 500, 96, false},
                                           ZoneCase{"Top", 0, 500, 96, false},
                                           ZoneCase{"BelowTheClient", 500, 500, 96, false},
                                           ZoneCase{"ScaledAt144", 476, 500, 144, true},
                                           ZoneCase{"AboveScaledAt144", 475, 500, 144, false},
                                           ZoneCase{"NoDpiCountsAs96", 484, 500, 0, true},
                                           ZoneCase{"WindowSmallerThanTheZone", 3, 10, 96, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ClickCase
{
    const char* name;
    int fromBottom; // pixels above the client's bottom edge, at the window's own resolution
    bool onTabBar; // given to the tab bar, which leaves it to the window
    bool menu;
};

VELMARODIN_NAMED_CASE_PRINTER(ClickCase);

class ContextMenuClick : public ::testing::TestWithParam<ClickCase>
{
protected:
    void SetUp() override
    {
        offscreenApplication();
        portable.load();
        dlg = new CmainDlg();
        dlg->show();
    }
    void TearDown() override
    {
        delete dlg;
    }

    PortableSettings portable;
    CmainDlg* dlg = nullptr;
};

// A right click on the window opens the main menu only over the status bar's strip.
TEST_P(ContextMenuClick, OpensTheMenuOnlyAtTheBottom)
{
    const ClickCase& c = GetParam();
    bool shown = false;
    // The zero timer closes the menu once events are processed, so a menu that runs its own loop
    // returns without a user.
    dlg->menuAboutToShow = [&shown](QMenu& menu) {
        shown = true;
        QTimer::singleShot(0, &menu, &QMenu::close);
    };
    QWidget* target = dlg;
    // Rows count from 0, so fromBottom 0 is the last row: 499 in a client 500 high, and 200 gives
    // 299 there.
    QPoint at(dlg->width() / 2, dlg->height() - 1 - c.fromBottom);
    if (c.onTabBar) {
        target = dlg->tabControl();
        at = QPoint(2, 2);
    }
    // The first position is relative to the target. Qt offers a context menu event that a child
    // ignores to its parent, which is how the tab bar case can get to the window.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &event);
    EXPECT_EQ(shown, c.menu);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         ContextMenuClick,
                         ::testing::Values(ClickCase{"BottomRow", 0, false, true},
                                           ClickCase{"MiddleOfTheWindow", 200, false, false},
                                           ClickCase{"TabStrip", 0, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
