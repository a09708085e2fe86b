/*
 * Checks how a dialog places its controls and moves or stretches them when the window is resized.
 * A small test dialog places controls in dialog units and gives some of them anchors; the tests
 * then resize it and compare pixel geometry before and after. Anchors are percentages of the
 * window's growth since initialisation, so results must depend on the current size alone and not
 * on the sizes passed through. An application object must exist before a dialog is built, so each
 * test asks for it first.
 */
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>
#include <ostream>

#include "OffscreenApplication.h"
#include "support/NamedCase.h"
#include "windows/controls/CBaseDialog.h"

namespace {

// A window built the way the program's windows are: controls from a table in dialog units,
// anchored after they are placed.
class TableDialog : public CBaseDialog
{
public:
    static constexpr int IDD = 900;
    static constexpr int IDC_STATUS = 901;
    static constexpr int IDC_PAGE = 902;
    static constexpr int IDC_LIST = 903;
    static constexpr int IDC_MENU = 904;
    static constexpr int IDC_FIXED = 905;
    static constexpr int IDC_INNER = 906;

    // The order matters: controls are placed before they are anchored, and OnInitDialog() comes
    // last, when size, anchors and minimum are set. Without a minimum, the initial size becomes
    // the smallest one allowed.
    explicit TableDialog(const QSize& minimum = QSize())
        : CBaseDialog(IDD)
    {
        resize(dialogUnits().x(160), dialogUnits().y(200));
        placeControl(new QLabel(this), IDC_STATUS, 0, 188, 160, 12);
        placeControl(new QWidget(this), IDC_PAGE, 40, 40, 80, 60);
        placeControl(new QWidget(this), IDC_LIST, 0, 110, 160, 70);
        placeControl(new QPushButton(this), IDC_MENU, 140, 3, 16, 11);
        placeControl(new QWidget(this), IDC_FIXED, 4, 20, 30, 10);
        // A control inside another child is anchored in this window's coordinates.
        placeControl(new QWidget(dlgItem(IDC_LIST)), IDC_INNER, 4, 4, 20, 10);
        // The four numbers are the percentages of the window's growth added to left, top, width
        // and height. The status bar takes all of the growth in height as movement and all of the
        // growth in width as width.
        AddAnchor(IDC_STATUS, 0, 100, 100, 0);
        AddAnchor(IDC_PAGE, 40, 40, 20, 20);
        AddAnchor(IDC_LIST, 0, 0, 100, 100);
        AddAnchor(IDC_MENU, 100, 0, 0, 0);
        AddAnchor(IDC_INNER, 100, 0, 0, 0);
        setMinTrackSize(minimum);
        OnInitDialog();
    }
    void FocusCurrentTab() override
    {
    }
    bool GotoTab(int) override
    {
        return false;
    }
};

// The expected changes are cut towards zero. The page has 40, 40, 20 and 20 percent, so a growth
// of 7 by 3 gives 2.8, 1.2, 1.4 and 0.6, which become 2, 1, 1 and 0.
struct ResizeCase
{
    const char* name;
    int control;
    int dx, dy; // growth of the window in pixels
    // Expected change of left, top, width and height, as the percentages give them.
    int moveX, moveY, sizeX, sizeY;
};

VELMARODIN_NAMED_CASE_PRINTER(ResizeCase);

class Anchors : public ::testing::TestWithParam<ResizeCase>
{
protected:
    void SetUp() override
    {
        offscreenApplication();
    }
};

// Events are processed before returning, so that geometry read afterwards reflects the new size.
void resizeShown(QWidget& w, const QSize& size)
{
    w.resize(size);
    QCoreApplication::processEvents();
}

TEST_P(Anchors, KeepControlsInPlaceAcrossResizes)
{
    const ResizeCase& c = GetParam();
    // The tiny minimum leaves room for the case that shrinks the window; with the default one it
    // could not go below its initial size.
    TableDialog dlg(QSize(10, 10));
    dlg.show();
    QWidget* control = dlg.dlgItem(c.control);
    ASSERT_TRUE(control);
    const QRect start = control->geometry();
    const QSize initial = dlg.size();

    // Through several sizes and back: the same size gives the same place, nothing accumulates.
    for (const QSize& step : {QSize(initial.width() + 37, initial.height() + 11),
                              QSize(initial.width() + 3, initial.height() + 97),
                              QSize(initial.width() + c.dx, initial.height() + c.dy)}) {
        resizeShown(dlg, step);
    }
    // Stops here if the window did not take the requested size, as the differences below would
    // then mean nothing.
    ASSERT_EQ(dlg.size(), QSize(initial.width() + c.dx, initial.height() + c.dy));
    const QRect now = control->geometry();
    EXPECT_EQ(now.x() - start.x(), c.moveX);
    EXPECT_EQ(now.y() - start.y(), c.moveY);
    EXPECT_EQ(now.width() - start.width(), c.sizeX);
    EXPECT_EQ(now.height() - start.height(), c.sizeY);

    resizeShown(dlg, initial);
    EXPECT_EQ(control->geometry(), start);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    Anchors,
    ::testing::Values(ResizeCase{"StatusBarFollowsTheBottom", TableDialog::IDC_STATUS, 100, 50, 0, 50, 100, 0},
                      ResizeCase{"PageStaysCentred", TableDialog::IDC_PAGE, 100, 50, 40, 20, 20, 10},
                      ResizeCase{"PageTruncates", TableDialog::IDC_PAGE, 7, 3, 2, 1, 1, 0},
                      ResizeCase{"ListFills", TableDialog::IDC_LIST, 100, 50, 0, 0, 100, 50},
                      ResizeCase{"MenuFollowsTheRight", TableDialog::IDC_MENU, 100, 50, 100, 0, 0, 0},
                      ResizeCase{"UnanchoredStays", TableDialog::IDC_FIXED, 100, 50, 0, 0, 0, 0},
                      // Inside the list, which itself grows: it moves by the whole growth.
                      ResizeCase{"InnerControlFollowsTheRight", TableDialog::IDC_INNER, 100, 50, 100, 0, 0, 0},
                      ResizeCase{"ShrunkBelowTheStart", TableDialog::IDC_PAGE, -50, -20, -20, -8, -10, -4}),
    [](const auto& info) { return std::string(info.param.name); });

// No minimum is given, so a request for 40 pixels less in each direction must leave the window at
// its initial size.
TEST(BaseDialog, CannotBeMadeSmallerThanAtInitialisation)
{
    offscreenApplication();
    TableDialog dlg;
    const QSize initial = dlg.size();
    EXPECT_EQ(dlg.minTrackSize(), initial);
    EXPECT_EQ(dlg.minimumSize(), initial);
    dlg.show();
    resizeShown(dlg, initial - QSize(40, 40));
    EXPECT_EQ(dlg.size(), initial);
}

// The id serves as object name in decimal, so findChild() and dlgItem() must reach the same
// widget. An unknown id gives null.
TEST(BaseDialog, ControlsCarryTheirIds)
{
    offscreenApplication();
    TableDialog dlg;
    EXPECT_EQ(dlg.objectName(), "900");
    auto* menu = dlg.findChild<QPushButton*>("904");
    ASSERT_TRUE(menu);
    EXPECT_EQ(dlg.dlgItem(TableDialog::IDC_MENU), menu);
    EXPECT_EQ(menu->geometry(), dlg.dialogUnits().rect(140, 3, 16, 11));
    EXPECT_EQ(dlg.dlgItem(12345), nullptr);
}

// The page's anchor outlives the page. The next resize must pass over it and still move the status
// bar by its full 100 percent, here 20 pixels.
TEST(BaseDialog, AControlDestroyedFirstIsSkipped)
{
    offscreenApplication();
    TableDialog dlg;
    dlg.show();
    delete dlg.dlgItem(TableDialog::IDC_PAGE);
    QWidget* status = dlg.dlgItem(TableDialog::IDC_STATUS);
    const int top = status->y();
    resizeShown(dlg, dlg.size() + QSize(20, 20));
    EXPECT_EQ(status->y(), top + 20);
}

} // namespace
