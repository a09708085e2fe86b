/*
 * Opens the windows of the program, shows them at their default and their smallest size and
 * measures whether controls are cut, covered or surrounded by empty space. Each named case holds a
 * function that has the fixture build one window in a given state; the fixture keeps what was
 * built and frees it in TearDown(). The faults come back as a list of descriptions, so an empty
 * list passes and a failure names the control. A separate test enlarges the main window and checks
 * how its parts follow.
 */
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTextDocument>
#include <functional>
#include <gtest/gtest.h>

#include "ConfigFixture.h"
#include "config/AAOptionsDlg.h"
#include "config/AccountDlg.h"
#include "config/FeatureCodesDlg.h"
#include "config/SettingsDlg.h"
#include "config/ShortcutsDlg.h"
#include "config/VaxoLogin.h"
#include "engine/stack/CallInfo.h"
#include "foundation/ProvisioningData.h"
#include "foundation/Shortcut.h"
#include "pages/MainPages.h"
#include "phonebook/Contacts.h"
#include "support/NamedCase.h"
#include "windows/CmainDlg.h"
#include "windows/ConversationRules.h"
#include "windows/MessagesDlg.h"
#include "windows/RinginDlg.h"
#include "windows/Transfer.h"
#include "windows/controls/CButtonRound.h"
#include "windows/controls/DialogUnits.h"
#include "windows/controls/IconButton.h"

namespace {

// Controls are the widgets with an id; the parts that Qt builds inside them are not.
bool isControl(const QWidget* w)
{
    bool number = false;
    // Only the flag matters, not the value. A name such as "1001" passes, while an empty name or
    // one that Qt gives to an inner part, such as "qt_scrollarea_viewport", does not.
    w->objectName().toInt(&number);
    return number;
}

// Where a control draws: a tab strip only where its tabs are, so that a button beside them may
// share the strip's empty end.
QRect occupied(const QWidget* w)
{
    const auto* tabs = qobject_cast<const QTabBar*>(w);
    if (tabs == nullptr) {
        return w->geometry();
    }
    // Starts as a null rectangle, which leaves the first tab's rectangle unchanged when the two
    // are united. A strip without tabs stays null and overlaps nothing.
    QRect used;
    for (int i = 0; i < tabs->count(); ++i) {
        used |= tabs->tabRect(i);
    }
    // Tab rectangles are relative to the strip, and the siblings' geometry is relative to the
    // parent. Three tabs of 50 pixels in a strip at x = 10 therefore cover 150 pixels from 10 on,
    // however wide the strip is.
    return used.translated(w->pos());
}

// The text of such a button is not measured. A round button counts here only while it has an icon;
// without one its caption must fit.
bool showsOnlyIcon(const QAbstractButton* b)
{
    return qobject_cast<const IconButton*>(b) != nullptr
           || (qobject_cast<const CButtonRound*>(b) != nullptr && !b->icon().isNull());
}

// The room a button's style leaves for its text.
QRect textRoom(const QAbstractButton* b)
{
    // Filled by hand, since the buttons' own initStyleOption() is protected.
    QStyleOptionButton option;
    option.initFrom(b);
    option.text = b->text();
    option.icon = b->icon();
    option.iconSize = b->iconSize();
    // Check boxes and radio buttons have contents areas of their own, which leave out the
    // indicator; the push button's area would be too wide for them.
    if (qobject_cast<const QCheckBox*>(b) != nullptr) {
        return b->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, b);
    }
    if (qobject_cast<const QRadioButton*>(b) != nullptr) {
        return b->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, b);
    }
    QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
    if (!b->icon().isNull()) {
        // The icon stands to the left of the text and takes its width and a gap of 4 from the
        // room: an icon of 16 pixels leaves 20 fewer.
        room.setLeft(room.left() + b->iconSize().width() + 4);
    }
    return room;
}

QString describe(const QWidget* w)
{
    // Gives for example: QPushButton 1 "OK" at 10,20 75x23. Widgets other than buttons and labels
    // get empty quotes.
    return QStringLiteral("%1 %2 \"%3\" at %4,%5 %6x%7")
        .arg(QString::fromLatin1(w->metaObject()->className()),
             w->objectName(),
             qobject_cast<const QAbstractButton*>(w) != nullptr ? static_cast<const QAbstractButton*>(w)->text()
             : qobject_cast<const QLabel*>(w) != nullptr        ? static_cast<const QLabel*>(w)->text()
                                                                : QString())
        .arg(w->x())
        .arg(w->y())
        .arg(w->width())
        .arg(w->height());
}

// What a user would see wrong: a control cut by its parent's edge, a caption cut by its own edge,
// two controls on top of each other.
QStringList layoutFaults(QWidget* window)
{
    QStringList faults;
    // Geometry is relative to the parent, so only controls with the same parent can be compared
    // for overlap.
    QHash<QWidget*, QList<QWidget*>> siblings;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Leaves out inner parts of widgets, child dialogs with a frame of their own, hidden
        // controls such as those of a page not selected, and controls without any area.
        if (!isControl(w) || w->isWindow() || !w->isVisibleTo(window) || w->geometry().isEmpty()) {
            continue;
        }
        QWidget* parent = w->parentWidget();
        if (!parent->rect().contains(w->geometry())) {
            faults << QStringLiteral("%1 is cut by its parent (%2x%3)")
                          .arg(describe(w))
                          .arg(parent->width())
                          .arg(parent->height());
        }
        siblings[parent].append(w);
        if (auto* b = qobject_cast<QAbstractButton*>(w); b != nullptr && !b->text().isEmpty() && !showsOnlyIcon(b)) {
            const QFontMetrics metrics(b->font());
            // The ampersand marks the shortcut letter and takes no room: "&Save" is measured as
            // "Save".
            const QString caption = QString(b->text()).remove(QLatin1Char('&'));
            const QRect room = textRoom(b);
            if (metrics.horizontalAdvance(caption) > room.width() || metrics.height() > room.height()) {
                faults << QStringLiteral("%1 cuts its text (room %2x%3)")
                              .arg(describe(w))
                              .arg(room.width())
                              .arg(room.height());
            }
        }
        // A text field at least one line high, so that no line of its text is cut.
        int lineNeeds = 0;
        // One line of the font and the frame above and below it: a font 16 high in a frame of 2
        // needs 20.
        if (qobject_cast<QLineEdit*>(w) != nullptr || qobject_cast<QComboBox*>(w) != nullptr) {
            lineNeeds = QFontMetrics(w->font()).height()
                        + 2 * w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w);
        } else if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
            // This edit also has a document margin on both sides: a line of 16, a margin of 4 and
            // a frame of 1 need 26.
            lineNeeds = QFontMetrics(edit->font()).lineSpacing() + 2 * int(edit->document()->documentMargin())
                        + 2 * edit->frameWidth();
        }
        // For other widgets lineNeeds is still 0 and nothing is reported.
        if (lineNeeds > w->height()) {
            faults << QStringLiteral("%1 cuts its line (needs %2 high)").arg(describe(w)).arg(lineNeeds);
        }
        if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && !label->text().isEmpty()) {
            // A wrapped label is measured at the width it has, so only its height can fall short;
            // any other label must have its full preferred size.
            const QSize need =
                label->wordWrap() ? QSize(label->width(), label->heightForWidth(label->width())) : label->sizeHint();
            if (need.width() > label->width() || need.height() > label->height()) {
                faults << QStringLiteral("%1 cuts its text (needs %2x%3)")
                              .arg(describe(w))
                              .arg(need.width())
                              .arg(need.height());
            }
        }
    }
    // A window made larger than its controls (or made before it had its size) leaves an empty band
    // at its right or bottom edge: wider than a wide dialog margin, 14 units of its font.
    QRect used;
    // Only direct children of the window count, since their coordinates are the window's own. With
    // none at all, used stays null and its right edge is -1, which is reported as an empty band
    // too.
    for (QWidget* w : siblings.value(window)) {
        used |= w->geometry();
    }
    const DialogUnits units(window->font());
    // If 14 units are 21 pixels, the controls in a window 300 wide must reach at least x = 279.
    // Both directions are tested because the units differ in x and y.
    if (used.right() < window->width() - units.x(14) || used.bottom() < window->height() - units.y(14)) {
        faults << QStringLiteral("the controls end at %1,%2 in a window of %3x%4")
                      .arg(used.right())
                      .arg(used.bottom())
                      .arg(window->width())
                      .arg(window->height());
    }
    for (const QList<QWidget*>& group : std::as_const(siblings)) {
        for (qsizetype i = 0; i < group.size(); ++i) {
            for (qsizetype j = i + 1; j < group.size(); ++j) {
                // A group box frames the controls that lie over it.
                if (qobject_cast<QGroupBox*>(group[i]) != nullptr || qobject_cast<QGroupBox*>(group[j]) != nullptr) {
                    // The box is a sibling of the controls it frames, not their parent, so their
                    // rectangles overlap by design.
                    continue;
                }
                // Controls that merely touch do not intersect; one shared pixel is enough to be
                // reported.
                if (occupied(group[i]).intersects(occupied(group[j]))) {
                    faults << QStringLiteral("%1 overlaps %2").arg(describe(group[i]), describe(group[j]));
                }
            }
        }
    }
    return faults;
}

// Declared ahead because the case takes the fixture by reference, while the fixture in turn is
// parameterised with the case.
class WindowLayout;

struct LayoutCase
{
    const char* name;
    // Opens the window in the state to look at; the fixture frees what it opened.
    std::function<QWidget*(WindowLayout&)> open;
};
VELMARODIN_NAMED_CASE_PRINTER(LayoutCase);

class WindowLayout : public ConfigFixture, public ::testing::WithParamInterface<LayoutCase>
{
public:
    // Shortcut buttons beside or below the keypad, as saved by the shortcuts dialog.
    WindowLayout& withShortcuts(int count, bool bottom)
    {
        // Entries are numbered from 0. For n = 2 the key is "2" and the value "Desk
        // 2;102;call;;0".
        for (int n = 0; n < count; ++n) {
            ini().writeString(
                QStringLiteral("Shortcuts"), QString::number(n), QStringLiteral("Desk %1;10%1;call;;0").arg(n));
        }
        // Has to be called before mainWindow(), so that the window is built with these settings;
        // returning the fixture lets a case chain the two calls.
        appSettings.enableShortcuts = true;
        appSettings.shortcutsBottom = bottom;
        return *this;
    }
    CmainDlg* mainWindow(int tab = 0)
    {
        // The order matters: the pages take the window and the contacts, and a tab can show its
        // page only once the pages exist.
        main = new CmainDlg();
        contacts.setContactFile(root.filePath(QStringLiteral("Contacts.xml")));
        pages = std::make_unique<MainPages>(*main, contacts, appSettings.ini());
        main->SelectTab(tab);
        // Shows the selected page, as the start does.
        main->OnTcnSelchangeTab();
        EXPECT_TRUE(main->pageAtSlot(tab)->isVisibleTo(main));
        return main;
    }
    // The conversation window with a tab whose call is in the given state, or none.
    MessagesDlg* conversation(std::optional<CallState> state)
    {
        // The conversation window is obtained from the main window, so that one must be built
        // first.
        mainWindow();
        MessagesDlg* dlg = main->messagesDlg();
        ConversationTab* tab =
            dlg->AddTab(QStringLiteral("sip:5551234@example.net"), true, nullptr, nullptr, true, false, {}, {});
        if (state) {
            CallInfo info;
            // The tab and the call information carry the same id, which ties the button updates
            // below to this tab's call.
            info.id = 3;
            info.state = *state;
            // Every state but Incoming is set up as a call that the user placed.
            info.outgoing = *state != CallState::Incoming;
            tab->callId = info.id;
            dlg->UpdateCallButton(true, &info, nullptr);
            dlg->UpdateHoldButton(&info);
        }
        return dlg;
    }
    QWidget* own(QWidget* dialog)
    {
        // There is one place for a dialog, so a case may hand over only one; a second would push
        // the first out of the cleanup.
        owned = dialog;
        return dialog;
    }

    // The pointer turns null if the window is destroyed elsewhere, and deleting null in TearDown()
    // does nothing. The same holds for owned.
    QPointer<CmainDlg> main;
    Contacts contacts;
    std::unique_ptr<MainPages> pages;
    QPointer<QWidget> owned;
    // The login dialog gets a pointer to this, so it is kept in the fixture, which outlives the
    // dialog.
    ProvisioningData provisioning;

protected:
    void TearDown() override
    {
        // Dependents go first: the dialog may have the main window as its parent, and the pages
        // were built on the main window. The base class cleans up last, when no window is left
        // that could use the settings.
        delete owned.data();
        pages.reset();
        delete main.data();
        ConfigFixture::TearDown();
    }
};

// The functions capture nothing and receive the fixture when the test runs, so no window is made
// while this table is built. The number passed to mainWindow() is the slot of the tab to show.
const LayoutCase kWindows[] = {
    {"MainWindowPhone", [](WindowLayout& t) { return static_cast<QWidget*>(t.mainWindow(0)); }},
    {"MainWindowLogs", [](WindowLayout& t) { return static_cast<QWidget*>(t.mainWindow(1)); }},
    {"MainWindowContacts", [](WindowLayout& t) { return static_cast<QWidget*>(t.mainWindow(2)); }},
    {"MainWindowSideShortcuts",
     [](WindowLayout& t) { return static_cast<QWidget*>(t.withShortcuts(8, false).mainWindow(0)); }},
    {"MainWindowBottomShortcuts",
     [](WindowLayout& t) { return static_cast<QWidget*>(t.withShortcuts(5, true).mainWindow(0)); }},
    {"MainWindowLogsWithShortcuts",
     [](WindowLayout& t) { return static_cast<QWidget*>(t.withShortcuts(8, false).mainWindow(1)); }},
    {"ConversationNoCall", [](WindowLayout& t) { return static_cast<QWidget*>(t.conversation(std::nullopt)); }},
    {"ConversationRinging", [](WindowLayout& t) { return static_cast<QWidget*>(t.conversation(CallState::Incoming)); }},
    {"ConversationCalling",
     [](WindowLayout& t) { return static_cast<QWidget*>(t.conversation(CallState::Connecting)); }},
    {"ConversationInCall", [](WindowLayout& t) { return static_cast<QWidget*>(t.conversation(CallState::Confirmed)); }},
    {"RingingWindow", [](WindowLayout& t) { return t.own(new RinginDlg(t.mainWindow())); }},
    {"TransferDialog",
     [](WindowLayout& t) {
         // Kept in a variable because each call of mainWindow() builds another window.
         CmainDlg* main = t.mainWindow();
         return t.own(new Transfer(main, main));
     }},
    {"SettingsDialog",
     [](WindowLayout& t) { return t.own(new SettingsDlg({}, nullptr, nullptr, SettingsDlg::Hooks())); }},
    {"AccountDialog", [](WindowLayout& t) { return t.own(new AccountDlg(nullptr, AccountDlg::Hooks())); }},
    {"ShortcutsDialog",
     [](WindowLayout& t) {
         return t.own(new ShortcutsDlg({true, false, 0}, nullptr, ShortcutsDlg::Hooks()));
     }},
    {"AutoAnswerOptions", [](WindowLayout& t) { return t.own(new AAOptionsDlg(nullptr)); }},
    {"FeatureCodes", [](WindowLayout& t) { return t.own(new FeatureCodesDlg(nullptr)); }},
    {"LoginDialog", [](WindowLayout& t) { return t.own(new VaxoLogin(&t.provisioning)); }},
};

TEST_P(WindowLayout, NothingIsCutOrCoveredAtTheDefaultAndTheMinimumSize)
{
    QWidget* window = GetParam().open(*this);
    ASSERT_NE(window, nullptr);
    window->show();
    // Lets the pending layout and resize events arrive before the size is read.
    QCoreApplication::processEvents();
    const QSize defaultSize = window->size();
    // A size counts as empty if either side is 0, so a minimum set in one direction only is
    // replaced by the size hint as well.
    const QSize minimum = window->minimumSize().isEmpty() ? window->minimumSizeHint() : window->minimumSize();
    for (const QSize& size : {defaultSize, minimum}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        window->resize(size);
        QCoreApplication::processEvents();
        // A window cannot become smaller than its minimum, so a refused size shows here instead of
        // being measured under the wrong label.
        EXPECT_EQ(window->size(), size);
        // Set VELMARODIN_LAYOUT_SHOTS to a folder to look at what the test saw.
        const QString shots = qEnvironmentVariable("VELMARODIN_LAYOUT_SHOTS");
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            // The file is named after the case and the size, so the two sizes do not overwrite
            // each other unless they are equal.
            window->grab().save(QDir(shots).filePath(QStringLiteral("%1-%2x%3.png")
                                                         .arg(QLatin1String(GetParam().name))
                                                         .arg(size.width())
                                                         .arg(size.height())));
        }
        const QStringList faults = layoutFaults(window);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Windows,
                         WindowLayout,
                         ::testing::ValuesIn(kWindows),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

} // namespace

namespace {

// The keypad keeps its template size at the start and stays centred as the window grows, by 40 %
// of the growth moved and 20 % grown; the lists take all of the growth.
TEST_F(WindowLayout, TheKeypadStaysCentredAndTheListsFillTheGrowingWindow)
{
    CmainDlg* window = mainWindow();
    window->show();
    QCoreApplication::processEvents();
    QWidget* keypad = window->pageAtSlot(0);
    // This page is not the selected one, but a hidden widget has a geometry too and must follow
    // the window all the same.
    QWidget* list = window->pageAtSlot(1);
    const QRect tabs = window->tabControl()->geometry();
    const QRect keypadStart = keypad->geometry();
    const QRect listStart = list->geometry();
    QWidget* menu = window->findChild<QWidget*>(QStringLiteral("1001"));
    const QRect menuStart = menu->geometry();
    // QRect::bottom() is the last row inside the rectangle, so the pages begin on the strip's last
    // row: row 23 for a strip 24 high at the top.
    EXPECT_EQ(keypadStart.top(), tabs.bottom());
    EXPECT_EQ(listStart, QRect(QPoint(0, tabs.bottom()), list->size()));
    // Halving whole pixels may be off by one.
    EXPECT_LE(std::abs(keypadStart.center().x() - window->width() / 2), 1);

    // With 300 more in width the keypad moves by 120 and grows by 60, so its centre moves by 120 +
    // 30 = 150, half the growth. With 200 more in height it moves by 80 and grows by 40.
    const int dx = 300;
    const int dy = 200;
    window->resize(window->width() + dx, window->height() + dy);
    QCoreApplication::processEvents();
    EXPECT_EQ(keypad->geometry(),
              QRect(keypadStart.x() + dx * 40 / 100,
                    keypadStart.y() + dy * 40 / 100,
                    keypadStart.width() + dx * 20 / 100,
                    keypadStart.height() + dy * 20 / 100));
    EXPECT_LE(std::abs(keypad->geometry().center().x() - window->width() / 2), 1);
    // Only the right and bottom edges move; the top left corner stays under the tabs.
    EXPECT_EQ(list->geometry(), listStart.adjusted(0, 0, dx, dy));
    // The menu button keeps to the right edge, the tab strip spans the window.
    EXPECT_EQ(menu->geometry(), menuStart.translated(dx, 0));
    EXPECT_EQ(window->tabControl()->geometry(), tabs.adjusted(0, 0, dx, 0));
}

} // namespace
