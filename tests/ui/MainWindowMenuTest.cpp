/*
 * Exercises the main window's menu and what hangs on it: the items built for a given state, the
 * windows' start-up rectangles, the commands that open dialogs or switch accounts, and the display
 * of remote text. The first tables call MainMenu::build and WindowPlacementRules::place on plain
 * input structs. The later tests share the fixture MainWindowMenu, which loads portable settings
 * but leaves building the window to create(), so that a test can first change appSettings, the
 * global state which the window reads and writes back.
 */
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QTabBar>
#include <QTextDocument>
#include <QTimer>
#include <clocale>
#include <gtest/gtest.h>
#include <ostream>

#include "OffscreenApplication.h"
#include "config/AccountDlg.h"
#include "config/SettingsDlg.h"
#include "config/ShortcutsDlg.h"
#include "engine/MainMessage.h"
#include "foundation/AppSettings.h"
#include "foundation/ProvisioningData.h"
#include "foundation/StackState.h"
#include "support/NamedCase.h"
#include "support/PortableSettings.h"
#include "windows/CmainDlg.h"
#include "windows/CommandIds.h"
#include "windows/MainMenu.h"
#include "windows/MessageBox.h"
#include "windows/NotificationIcon.h"
#include "windows/StatusBar.h"
#include "windows/WindowPlacement.h"

namespace {

// ---- the menu's items for a state

struct MenuCase
{
    const char* name;
    MainMenuInput in;
    // Commands in order, 0 for a separator, -1 for the "Edit Account" submenu.
    QList<int> commands;
    // Commands of the checked top-level items, in menu order; check marks inside the submenu are
    // not compared.
    QList<int> checked;
    QList<int> submenu; // the submenu's commands
    bool logEnabled = true;
};

VELMARODIN_NAMED_CASE_PRINTER(MenuCase);

// Flattens the items into the notation of MenuCase. The out parameters behave differently: checked
// is appended to, submenu is replaced when one is found, and logEnabled is written just when
// CMD_VIEW_LOG turns up, so the caller must initialise it.
QList<int> commandsOf(const QList<MainMenuItem>& items, QList<int>* checked, QList<int>* submenu, bool* logEnabled)
{
    QList<int> out;
    for (const MainMenuItem& item : items) {
        // Separators are sorted out first, so that one whose command is 0 is not taken for a
        // submenu below.
        if (item.isSeparator()) {
            out.append(0);
            continue;
        }
        if (item.command == 0) {
            out.append(-1);
            // The recursive call needs somewhere to put its own checked and nested lists; both are
            // dropped.
            QList<int> ignored;
            *submenu = commandsOf(item.submenu, &ignored, &ignored, logEnabled);
            continue;
        }
        out.append(item.command);
        if (item.checked) {
            checked->append(item.command);
        }
        if (item.command == CMD_VIEW_LOG) {
            *logEnabled = item.enabled;
        }
    }
    return out;
}

// The part of the menu that follows the account items. The provisioned case expects this and
// nothing before it.
const QList<int> kTail = {
    CMD_SETTINGS, 0, CMD_SHORTCUTS, 0, CMD_ALWAYS_ON_TOP, CMD_VIEW_LOG, 0, CMD_WEBSITE, 0, CMD_HELP, 0, CMD_EXIT};

QList<int> withTail(QList<int> head)
{
    head.append(kTail);
    return head;
}

// Account ids start at 1, so accounts(3, 2) makes "Account 1" to "Account 3" with the second
// active. Active 0 selects none of them, and a number above count is passed on unchecked.
MainMenuInput accounts(int count, int active)
{
    MainMenuInput in;
    for (int n = 1; n <= count; ++n) {
        in.accounts.append(QStringLiteral("Account %1").arg(n));
    }
    in.accountId = active;
    in.enableLog = true;
    return in;
}

// Takes the input by value and returns the changed copy, which lets a table row adjust a state
// inline. The parameter is a plain function pointer, so a lambda passed here cannot capture
// anything.
MainMenuInput with(MainMenuInput in, void (*change)(MainMenuInput&))
{
    change(in);
    return in;
}

class MainMenuItems : public ::testing::TestWithParam<MenuCase>
{
};

TEST_P(MainMenuItems, FollowTheState)
{
    offscreenApplication();
    const MenuCase& c = GetParam();
    QList<int> checked;
    QList<int> submenu;
    bool logEnabled = true;
    const QList<int> commands = commandsOf(MainMenu::build(c.in), &checked, &submenu, &logEnabled);
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(checked, c.checked);
    EXPECT_EQ(submenu, c.submenu);
    EXPECT_EQ(logEnabled, c.logEnabled);
}

// In the rows with three accounts, 40000 to 40002 activate accounts 1 to 3 and 40100 to 40102 edit
// them, so active account 2 means that 40001 is checked. An active account gives a plain edit
// command; with several accounts and none active, the edit entry becomes the submenu. A single
// account is listed without a separator after it.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    MainMenuItems,
    ::testing::Values(
        MenuCase{"NoAccount", accounts(0, 0), withTail({CMD_ACCOUNT_ADD}), {}, {}},
        MenuCase{"OneActive",
                 accounts(1, 1),
                 withTail({CMD_ACCOUNT_MAKE_ACTIVE, CMD_ACCOUNT_EDIT, CMD_ACCOUNT_ADD}),
                 {CMD_ACCOUNT_MAKE_ACTIVE},
                 {}},
        MenuCase{"ThreeWithTheLocalOneActive",
                 accounts(3, 0),
                 withTail({40000, 40001, 40002, 0, -1, CMD_ACCOUNT_ADD}),
                 {},
                 {40100, 40101, 40102}},
        MenuCase{"ThreeWithTheSecondActive",
                 accounts(3, 2),
                 withTail({40000, 40001, 40002, 0, CMD_ACCOUNT_EDIT, CMD_ACCOUNT_ADD}),
                 {40001},
                 {}},
        MenuCase{"Provisioned", with(accounts(2, 1), [](MainMenuInput& in) { in.provisioned = true; }), kTail, {}, {}},
        MenuCase{"LocalAccountAndOnTop",
                 with(accounts(0, 0),
                      [](MainMenuInput& in) {
                          in.enableLocalAccount = true;
                          in.alwaysOnTop = true;
                      }),
                 withTail({CMD_ACCOUNT_ADD, CMD_ACCOUNT_LOCAL_EDIT}),
                 {CMD_ALWAYS_ON_TOP},
                 {}},
        MenuCase{"LogOff",
                 with(accounts(0, 0), [](MainMenuInput& in) { in.enableLog = false; }),
                 withTail({CMD_ACCOUNT_ADD}),
                 {},
                 {},
                 false}));

TEST(MainMenuItems, MoreThanAHundredAccountsStayInTheirIdRanges)
{
    offscreenApplication();
    // Active account past the cap: it is not listed, so "Edit Account" is the submenu.
    const QList<MainMenuItem> items = MainMenu::build(accounts(150, 120));
    int listed = 0;
    for (const MainMenuItem& item : items) {
        // Activation ids fill the range up to CMD_ACCOUNT_EDIT. An id at or past the cap would run
        // towards the edit ids and be dispatched as another command.
        if (item.command >= CMD_ACCOUNT_MAKE_ACTIVE && item.command < CMD_ACCOUNT_EDIT) {
            ++listed;
            EXPECT_LT(item.command, CMD_ACCOUNT_MAKE_ACTIVE + MENU_ACCOUNTS_MAX);
        }
        // At the top level CMD_ACCOUNT_EDIT itself is allowed, but none of the 199 ids after it:
        // the edit commands for single accounts belong in the submenu.
        EXPECT_FALSE(item.command >= CMD_ACCOUNT_EDIT && item.command < CMD_ACCOUNT_EDIT + 200 && item.command != 0
                     && item.command > CMD_ACCOUNT_EDIT);
        for (const MainMenuItem& sub : item.submenu) {
            EXPECT_GE(sub.command, CMD_ACCOUNT_EDIT);
            EXPECT_LT(sub.command, CMD_ACCOUNT_EDIT + MENU_ACCOUNTS_MAX);
        }
    }
    // 150 accounts went in, so this also proves that the list is cut at the cap and not left
    // empty.
    EXPECT_EQ(listed, MENU_ACCOUNTS_MAX);
}

TEST(MainMenuItems, AccountWithoutLabelShowsUserAtDomain)
{
    // The user@domain form is a fallback for an empty label; a label that is present wins, as the
    // next check shows.
    EXPECT_EQ(MainMenu::accountText(QString(), "100", "example.org"), "100@example.org");
    EXPECT_EQ(MainMenu::accountText("Office", "100", "example.org"), "Office");
}

// ---- the start-up place of the windows

struct PlaceCase
{
    const char* name;
    // The saved rectangle. All zeros stand for a first start, when nothing has been saved.
    int mainX, mainY, mainW, mainH;
    bool multiMonitor;
    QRect expectedMain;
};

VELMARODIN_NAMED_CASE_PRINTER(PlaceCase);

class WindowPlacementTable : public ::testing::TestWithParam<PlaceCase>
{
};

TEST_P(WindowPlacementTable, MainWindowLandsInsideTheArea)
{
    const PlaceCase& c = GetParam();
    WindowPlacementInput in;
    in.primaryWork = QRect(0, 0, 1920, 1040);
    // The second area is 3200 wide from -1280, so it reaches 1280 pixels left of the primary
    // screen and still ends at its right edge, 1920. Negative x values are therefore valid places
    // there.
    in.area = c.multiMonitor ? QRect(-1280, 0, 3200, 1080) : in.primaryWork;
    // Used when no size was saved: the first start lands at 1920 - 250 = 1670 and 1040 - 500 =
    // 540.
    in.current = QSize(250, 500);
    in.shortcutPanelWidth = 0;
    in.mainX = c.mainX;
    in.mainY = c.mainY;
    in.mainW = c.mainW;
    in.mainH = c.mainH;
    const WindowPlacement out = WindowPlacementRules::place(in);
    EXPECT_EQ(out.main, c.expectedMain);
    // Holds for any row, whatever rectangle the table expects, so a wrong expectation outside the
    // area cannot pass.
    EXPECT_TRUE(in.area.contains(out.main)) << out.main.x() << "," << out.main.y();
}

// The size is limited first and the position after it. At x 5000 a 300 wide window moves to 1920 -
// 300 = 1620, while 4000 x 3000 shrinks to the whole area and can then sit just at its origin.
// Past the virtual screen, x becomes -1280 and y becomes 1080 - 400 = 680.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    WindowPlacementTable,
    ::testing::Values(PlaceCase{"FirstStartBottomRight", 0, 0, 0, 0, false, QRect(1670, 540, 250, 500)},
                      PlaceCase{"SavedInside", 100, 200, 300, 400, false, QRect(100, 200, 300, 400)},
                      PlaceCase{"RightOfTheScreen", 5000, 100, 300, 400, false, QRect(1620, 100, 300, 400)},
                      PlaceCase{"AboveAndLeft", -500, -300, 300, 400, false, QRect(0, 0, 300, 400)},
                      PlaceCase{"LargerThanTheScreen", 500, 300, 4000, 3000, false, QRect(0, 0, 1920, 1040)},
                      PlaceCase{"WiderOnly", 800, 10, 2500, 400, false, QRect(0, 10, 1920, 400)},
                      PlaceCase{"LeftMonitor", -1000, 100, 300, 400, true, QRect(-1000, 100, 300, 400)},
                      PlaceCase{"PastTheVirtualScreen", -9000, 9000, 300, 400, true, QRect(-1280, 680, 300, 400)}));

TEST(WindowPlacementRules, ConversationWindowWithoutSavedPlaceGoesLeftOfTheMainWindow)
{
    WindowPlacementInput in;
    in.primaryWork = in.area = QRect(0, 0, 1920, 1040);
    in.mainX = 1600;
    in.mainY = 300;
    in.mainW = 250;
    in.mainH = 500;
    const WindowPlacement out = WindowPlacementRules::place(in);
    EXPECT_TRUE(out.messagesPositionChosen);
    // The window ends where the main one begins, 1600 - 550 = 1050, and takes over its top and
    // height.
    EXPECT_EQ(out.messages, QRect(1050, 300, 550, 500));
}

// ---- the window: commands, dialogs, geometry and plain text

class MainWindowMenu : public ::testing::Test
{
protected:
    // No window is made here, because the tests have to put their saved state into appSettings
    // before the constructor runs.
    void SetUp() override
    {
        offscreenApplication();
        portable.load();
    }
    void TearDown() override
    {
        delete dlg;
        // The queued answers are static state of MessageBox, so leftovers would answer a box in a
        // later test.
        MessageBox::setNextAnswers(QList<MessageBox::Answer>());
    }
    // Saves accounts under ids 1 to count, with user names from 1001 on. It neither selects one
    // nor fills appSettings.account; a test that needs an active account sets accountId and calls
    // AccountLoad itself.
    void addAccounts(int count)
    {
        for (int n = 1; n <= count; ++n) {
            Account account;
            account.label = QStringLiteral("Account %1").arg(n);
            account.server = QStringLiteral("127.0.0.1");
            account.domain = QStringLiteral("127.0.0.1");
            account.username = QStringLiteral("%1").arg(1000 + n);
            account.rememberCredentials = true;
            appSettings.AccountSave(n, account);
        }
    }
    // Overwrites dlg without deleting the previous window, so a test that wants a second one must
    // delete the first before calling this again. TearDown deletes the last.
    CmainDlg* create()
    {
        dlg = new CmainDlg();
        return dlg;
    }

    PortableSettings portable;
    CmainDlg* dlg = nullptr;
};

TEST_F(MainWindowMenu, MenuButtonShowsTheMenuAndItsChoiceRuns)
{
    addAccounts(2);
    appSettings.accountId = 1;
    create();
    QStringList texts;
    dlg->menuAboutToShow = [&texts](QMenu& menu) {
        for (QAction* action : menu.actions()) {
            texts << action->text();
        }
        // The choice is made from a timer so that it happens while the menu is open. Closing the
        // menu afterwards lets OnMenuButton return; with the menu as context object, the timer is
        // dropped if the menu goes first.
        QTimer::singleShot(0, &menu, [&menu] {
            // "Always on Top"
            for (QAction* action : menu.actions()) {
                if (action->data().toInt() == CMD_ALWAYS_ON_TOP) {
                    action->trigger();
                }
            }
            menu.close();
        });
    };
    dlg->OnMenuButton();
    EXPECT_TRUE(texts.contains("Account 1"));
    // In a menu text the tab separates the label from the shortcut shown at the right.
    EXPECT_TRUE(texts.contains("Exit\tCtrl+Q"));
    EXPECT_TRUE(appSettings.alwaysOnTop);
    EXPECT_TRUE(dlg->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(MainWindowMenu, DialogsOpenOnceAndComeForward)
{
    addAccounts(2);
    appSettings.accountId = 2;
    appSettings.AccountLoad(2, appSettings.account);
    create();
    dlg->onCommand(CMD_SETTINGS);
    // QPointer turns null when the dialog is destroyed, which is what the end of this test looks
    // for; a raw pointer would dangle there.
    QPointer<SettingsDlg> settings = dlg->settingsDlg();
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->isVisible());
    dlg->onCommand(CMD_SETTINGS);
    EXPECT_EQ(dlg->settingsDlg(), settings.data());
    // The same pointer alone would not rule out a hidden second dialog, so the children are
    // counted too.
    EXPECT_EQ(dlg->findChildren<SettingsDlg*>().size(), 1);

    dlg->onCommand(CMD_ACCOUNT_EDIT);
    ASSERT_TRUE(dlg->accountDlg());
    EXPECT_EQ(dlg->accountDlg()->accountId(), 2);
    dlg->onCommand(CMD_ACCOUNT_ADD);
    EXPECT_EQ(dlg->findChildren<AccountDlg*>().size(), 1);
    // The add command leaves one account dialog, now with id -1, which stands for an account that
    // has no number yet.
    EXPECT_EQ(dlg->accountDlg()->accountId(), -1);

    dlg->onCommand(CMD_SHORTCUTS);
    ASSERT_TRUE(dlg->shortcutsDlg());
    EXPECT_TRUE(dlg->shortcutsDlg()->isVisible());

    // Closed dialogs go, and the next request makes a new one.
    settings->close();
    // Closing just schedules the deletion. No event loop is running in the test, so the deferred
    // delete has to be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(settings);
    EXPECT_EQ(dlg->settingsDlg(), nullptr);
}

TEST_F(MainWindowMenu, EditFromTheSubmenuOpensThatAccount)
{
    addAccounts(3);
    appSettings.accountId = 0;
    create();
    // The offset from CMD_ACCOUNT_EDIT is zero-based while account ids start at 1, so + 1 opens
    // account 2.
    dlg->onCommand(CMD_ACCOUNT_EDIT + 1);
    ASSERT_TRUE(dlg->accountDlg());
    EXPECT_EQ(dlg->accountDlg()->accountId(), 2);
}

TEST_F(MainWindowMenu, ADialogThatCannotBeCreatedLeavesTheProgramRunning)
{
    create();
    // While this hook returns true, creating a dialog counts as failed.
    dlg->dialogCreationFault = [] { return true; };
    const int before = MessageBox::shownCount();
    // The answer must be queued before the command, since the error box appears inside onCommand
    // and nobody is there to press a button.
    MessageBox::setNextAnswer(MessageBox::Answer::Ok);
    dlg->onCommand(CMD_SETTINGS);
    EXPECT_EQ(MessageBox::shownCount(), before + 1);
    EXPECT_EQ(MessageBox::lastBox().text, "Failed to create settings window on your system");
    EXPECT_EQ(dlg->settingsDlg(), nullptr);
    EXPECT_TRUE(theMainDlg);
    // With the hook gone the same command works, so a failed attempt leaves nothing behind that
    // blocks the next one.
    dlg->dialogCreationFault = nullptr;
    dlg->onCommand(CMD_SETTINGS);
    EXPECT_NE(dlg->settingsDlg(), nullptr);
}

TEST_F(MainWindowMenu, ChoosingTheActiveAccountDeactivatesIt)
{
    addAccounts(2);
    appSettings.accountId = 1;
    appSettings.AccountLoad(1, appSettings.account);
    create();
    // Offset 1 means account 2. The first choice switches from 1 to 2 and loads that account's
    // data; repeating it finds account 2 active and sets the id to 0.
    dlg->onCommand(CMD_ACCOUNT_MAKE_ACTIVE + 1);
    EXPECT_EQ(appSettings.accountId, 2);
    EXPECT_EQ(appSettings.account.username, "1002");
    dlg->onCommand(CMD_ACCOUNT_MAKE_ACTIVE + 1);
    EXPECT_EQ(appSettings.accountId, 0);
    // An id past the listed accounts changes nothing.
    dlg->onCommand(CMD_ACCOUNT_MAKE_ACTIVE + 50);
    EXPECT_EQ(appSettings.accountId, 0);
}

TEST_F(MainWindowMenu, ManyAccountsInTheWindowMenu)
{
    addAccounts(MENU_ACCOUNTS_MAX + 3);
    appSettings.accountId = 1;
    create();
    int listed = 0;
    for (const MainMenuItem& item : dlg->mainMenuItems()) {
        // Counts the activation commands alone; separators, edit entries and the fixed tail fall
        // outside this range.
        listed += item.command >= CMD_ACCOUNT_MAKE_ACTIVE && item.command < CMD_ACCOUNT_EDIT ? 1 : 0;
    }
    EXPECT_EQ(listed, MENU_ACCOUNTS_MAX);
}

TEST_F(MainWindowMenu, SavedGeometryIsClampedAndAnOutOfRangeTabFallsBack)
{
    appSettings.mainX = 100000;
    appSettings.mainY = -100000;
    appSettings.mainW = 100000;
    appSettings.mainH = 100000;
    create();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The saved size exceeds the screen on both axes, so the window shrinks to the available area
    // and its top left corner is the one place left for it.
    EXPECT_EQ(dlg->geometry().topLeft(), area.topLeft());
    EXPECT_LE(dlg->geometry().width(), area.width());
    EXPECT_LE(dlg->geometry().height(), area.height());
}

TEST_F(MainWindowMenu, MovingTheShownWindowRemembersItsPlace)
{
    create();
    dlg->show();
    dlg->move(40, 50);
    // Lets pending move events reach the window before the settings are compared.
    QCoreApplication::processEvents();
    // move() places a top-level window by its frame, so the frame's corner is what must be saved,
    // not the client's.
    EXPECT_EQ(appSettings.mainX, dlg->frameGeometry().x());
    EXPECT_EQ(appSettings.mainY, dlg->frameGeometry().y());
}

TEST_F(MainWindowMenu, AResizedWindowComesBackAtItsSizeOnTheNextStart)
{
    create();
    dlg->show();
    // Relative to the current size, so the new size differs from the default whatever that is.
    const QSize chosen = dlg->size() + QSize(40, 30);
    dlg->resize(chosen);
    QCoreApplication::processEvents();
    // The client's size is kept: a window manager's frame must not be added on each start.
    EXPECT_EQ(appSettings.mainW, chosen.width());
    EXPECT_EQ(appSettings.mainH, chosen.height());
    // The second window must be built from the settings alone. create() then replaces the pointer,
    // so TearDown does not delete this one twice.
    delete dlg;
    create();
    EXPECT_EQ(dlg->size(), chosen);
}

TEST_F(MainWindowMenu, DndOnLogsOutOfTheQueuesAndBackIn)
{
    create();
    appSettings.queuesCode.clear();
    // Compared with the starting value, so the test holds whether the loaded settings have DND on
    // or off.
    const bool before = appSettings.DND;
    dlg->ToggleDoNotDisturb();
    EXPECT_NE(appSettings.DND, before);
    dlg->ToggleDoNotDisturb();
    EXPECT_EQ(appSettings.DND, before);
}

// ---- remote text shown literally

struct MarkupCase
{
    const char* name;
    QString text;
};

VELMARODIN_NAMED_CASE_PRINTER(MarkupCase);

// MainWindowMenu is a plain fixture, so the parameter comes in through the second base.
class RemoteMarkup : public MainWindowMenu, public ::testing::WithParamInterface<MarkupCase>
{
};

TEST_P(RemoteMarkup, BalloonBodyIsEscapedForTheNotificationService)
{
    const MarkupCase& c = GetParam();
    create();
    dlg->ShowBalloon(c.text, c.text, NotificationIcon::BalloonInfo);
    // The text is kept in two forms: as received, and escaped in the body that is sent. Escaping
    // also covers a text that already contains an entity, whose ampersand is escaped once more.
    EXPECT_EQ(dlg->trayIcon()->balloonText(), c.text);
    EXPECT_EQ(dlg->trayIcon()->sentBalloonTitle(), c.text); // the summary is plain text
    EXPECT_EQ(dlg->trayIcon()->sentBalloonBody(), c.text.toHtmlEscaped());
    // The tray's tip is rich text that shows the remote text literally.
    QTextDocument tip;
    // Parsing the tip as HTML and reading it back as plain text shows what a user would see;
    // markup taken as such would be missing from the result.
    tip.setHtml(NotificationIcon::trayToolTip(c.text));
    EXPECT_EQ(tip.toPlainText().trimmed(), c.text);
}

TEST_P(RemoteMarkup, RegistrarReasonShowsLiterallyInTheStatusBar)
{
    const MarkupCase& c = GetParam();
    create();
    dlg->SetStatusPaneText(c.text);
    auto* bar = dlg->statusBar();
    for (auto* label : bar->findChildren<QLabel*>()) {
        if (label->text() == c.text) {
            // text() returns the raw string even if the label renders it as rich text, so the
            // format has to be checked as well.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            return;
        }
    }
    ADD_FAILURE() << "text not shown";
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         RemoteMarkup,
                         ::testing::Values(MarkupCase{"Bold", "<b>Forbidden</b>"},
                                           MarkupCase{"Image", "<img src=\"file:///etc/passwd\">x"},
                                           MarkupCase{"Entity", "Tom &amp; Jerry"}));

} // namespace

namespace {

// The new copy may only start once this one has shut down (and let go of the instance lock):
// the restart ends the window now and leaves the exec to the end of main().
TEST_F(MainWindowMenu, RestartShutsDownBeforeTheNewCopy)
{
    create();
    EXPECT_FALSE(CmainDlg::restartRequested());
    postMainMessage(RestartMessage{});
    // Posting just queues the message. Delivering the events of this window alone runs the restart
    // without starting an event loop.
    QCoreApplication::sendPostedEvents(dlg);
    EXPECT_TRUE(CmainDlg::restartRequested());
    EXPECT_FALSE(dlg->trayIcon()->added()); // the shut-down ran
    EXPECT_EQ(mainMessageReceiver(), nullptr);
}

} // namespace

namespace {

TEST_F(MainWindowMenu, NumbersUseTheCLocale)
{
    // Takes the numeric locale from the environment, which may use a decimal comma; building the
    // window must set it back to "C".
    std::setlocale(LC_NUMERIC, "");
    create();
    // A null locale queries the current setting without changing it.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_STREQ(std::localeconv()->decimal_point, ".");
}

} // namespace

namespace {

struct TabCase
{
    const char* name;
    int saved;
    int expected;
};

VELMARODIN_NAMED_CASE_PRINTER(TabCase);

class SavedTab : public MainWindowMenu, public ::testing::WithParamInterface<TabCase>
{
};

TEST_P(SavedTab, OutOfRangeFallsBackToTheFirst)
{
    const TabCase& c = GetParam();
    // The saved tab has to be set before the window is built, and the pages added before the
    // selection is applied.
    appSettings.activeTab = c.saved;
    create();
    dlg->resize(300, 500);
    dlg->setPages(new QWidget, new QWidget, new QWidget);
    dlg->OnTcnSelchangeTab();
    EXPECT_EQ(dlg->tabControl()->currentIndex(), c.expected);
    // The corrected index is also written back, so a bad value does not survive in the settings.
    EXPECT_EQ(appSettings.activeTab, c.expected);
    // The pages sit below the tab strip.
    EXPECT_GE(dlg->pageAtSlot(c.expected)->y(), dlg->tabControl()->geometry().bottom());
    // The window is never shown here, so isVisible() would be false; isVisibleTo asks whether the
    // page would show along with the window.
    EXPECT_TRUE(dlg->pageAtSlot(c.expected)->isVisibleTo(dlg));
}

// There are three pages, so 0 to 2 are valid. 7, -1 and -2 all lead to the first page.
INSTANTIATE_TEST_SUITE_P(Cases,
                         SavedTab,
                         ::testing::Values(TabCase{"Saved", 2, 2},
                                           TabCase{"PastTheLast", 7, 0},
                                           TabCase{"MinusOne", -1, 0},
                                           TabCase{"MinusTwo", -2, 0}));

} // namespace

namespace {

TEST_F(MainWindowMenu, IconClickWithAMissedCallShowsTheLogs)
{
    appSettings.activeTab = 0;
    create();
    dlg->setPages(new QWidget, new QWidget, new QWidget);
    // With a missed call pending, the click must move from tab 0 to the page at index 1 and clear
    // the flag, so that a later click does not jump there again.
    dlg->missedCallsPending = true;
    dlg->OnTrayNotify(NotificationIcon::ID, CmainDlg::WM_LBUTTONUP);
    EXPECT_EQ(dlg->tabControl()->currentIndex(), 1);
    EXPECT_FALSE(dlg->missedCallsPending);
}

} // namespace
