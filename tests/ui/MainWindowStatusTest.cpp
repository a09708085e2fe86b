/*
 * Drives one main window and checks what reaches its status panes, tray icon, balloons, signals
 * and timers. A test adjusts the global appSettings, builds the window with create(), then either
 * posts a message through the event queue or calls the window's methods directly, and reads the
 * result from pane labels, the tray icon object or a signal spy. The settings, sipReady, the
 * command line and the queued message box answers outlive a single test, so the fixture loads the
 * first afresh before each test and resets the others afterwards.
 */
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>

#include "OffscreenApplication.h"
#include "engine/MainMessage.h"
#include "engine/StatusLine.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/StackState.h"
#include "support/NamedCase.h"
#include "support/PortableSettings.h"
#include "windows/CmainDlg.h"
#include "windows/MessageBox.h"
#include "windows/NotificationIcon.h"
#include "windows/StatusBar.h"
#include "windows/WindowTimers.h"

namespace {

// The main window with the stack down, over settings of a temporary portable folder.
class MainWindowStatus : public ::testing::Test
{
protected:
    // The application has to exist before create() builds a widget. Settings are loaded here and
    // not in create(), so a test can still change appSettings in between and have the new window
    // start from the changed values.
    void SetUp() override
    {
        offscreenApplication();
        appSettings.Load(environment());
    }
    // Runs before the fixture's members are destroyed, so the window goes while its settings
    // folder still exists. Deleting a null dlg is harmless for a test that never called create().
    // The resets keep a started stack, a leftover switch or an unused answer from leaking into the
    // next test.
    void TearDown() override
    {
        delete dlg;
        sipReady = false;
        appCommandLine.clear();
        MessageBox::setNextAnswers(QList<MessageBox::Answer>());
    }

    SettingsEnvironment environment() const
    {
        return portableEnvironment(dir);
    }

    // The status bar is looked up by object name, which is its numeric ID written as text. It is a
    // descendant of the window and dies with it, so TearDown deletes only dlg. bar stays null when
    // the lookup fails.
    CmainDlg* create()
    {
        dlg = new CmainDlg();
        bar = dlg->findChild<StatusBar*>(QString::number(StatusBar::ID));
        return dlg;
    }

    // Needs a bar found by create(). A missing label gives a marker text instead of a null
    // dereference, so the comparison in the test fails with a readable message.
    QString paneText(int pane) const
    {
        const auto* label = bar->findChild<QLabel*>(QString::number(pane));
        return label != nullptr ? label->text() : QStringLiteral("<no pane>");
    }

    // Delivers a message as the engine posts it, and everything it leads to.
    void post(std::unique_ptr<MainMessage> message)
    {
        // The event queue takes ownership of a posted event and deletes it after delivery, hence
        // release(). processEvents() then delivers it before post() returns, so the caller can
        // check the result on the next line.
        QCoreApplication::postEvent(dlg, message.release());
        QCoreApplication::processEvents();
    }
    // Wraps a bare payload and hands it to the overload above. That call passes a unique_ptr, for
    // which the non-template overload is preferred, so this one does not call itself.
    template <MainMessagePayload Payload> void post(Payload payload)
    {
        post(std::make_unique<MainMessage>(std::move(payload)));
    }

    QTemporaryDir dir;
    CmainDlg* dlg = nullptr;
    StatusBar* bar = nullptr;
};

TEST_F(MainWindowStatus, StatusBarHasItsTwoPanesByTheirIds)
{
    create();
    ASSERT_NE(bar, nullptr);
    EXPECT_NE(bar->findChild<QLabel*>("0"), nullptr);
    EXPECT_NE(bar->findChild<QLabel*>("0.icon"), nullptr);
    // The right pane exists from the start but is hidden, so it must be found as an object and not
    // judged by what is visible.
    auto* right = bar->findChild<QLabel*>("1");
    ASSERT_NE(right, nullptr);
    EXPECT_TRUE(right->isHidden()); // empty: takes no room
    // Showing the window makes the layout run; before that the geometry compared below would not
    // be settled.
    dlg->show();
    // At the bottom of the window, across its width.
    EXPECT_EQ(bar->geometry().bottom(), dlg->height() - 1);
    EXPECT_EQ(bar->width(), dlg->width());
}

// What the status line shows while the stack is down, after each message that asks for it.
struct DownCase
{
    const char* name;
    int accountId;
    bool enableLocalAccount;
    // Empty for the cases that check the status straight after creation.
    std::optional<MainPayload> message; // posted after creation
    QString expectedText;
    int expectedIcon;
};

VELMARODIN_NAMED_CASE_PRINTER(DownCase);

class StackDown : public MainWindowStatus, public ::testing::WithParamInterface<DownCase>
{
};

TEST_P(StackDown, ShowsTheProgramOrOfflineAndTheOfflineTrayIcon)
{
    const DownCase& c = GetParam();
    // Set before create(), so the first status the window shows is already decided from these
    // values.
    appSettings.accountId = c.accountId;
    appSettings.enableLocalAccount = c.enableLocalAccount;
    create();
    if (c.message) {
        // The visitor is instantiated for each alternative of the variant, including ones that
        // post() would not accept. The compile-time test drops the call for those, and a case
        // holding such an alternative would post nothing.
        std::visit(
            [this](const auto& payload) {
                if constexpr (MainMessagePayload<std::decay_t<decltype(payload)>>) {
                    post(payload);
                }
            },
            *c.message);
    }
    EXPECT_EQ(paneText(0), c.expectedText);
    // The icon is checked twice, once as the bar shows it and once as the window remembers it,
    // because the two must not drift apart. The tray icon is the offline one in all these cases,
    // even where the pane is neutral.
    EXPECT_EQ(bar->PaneIcon(0), c.expectedIcon);
    EXPECT_EQ(dlg->currentStatusIcon, c.expectedIcon);
    EXPECT_EQ(dlg->trayIcon()->iconId(), TrayOffline);
}

// Account 0, or account 1 with the local account enabled, gives the program name and the neutral
// icon. Account 1 alone gives "Offline" and the failed icon. Neither a registration start nor a
// 403 with its own text changes that while the stack is down: "Account suspended" must not appear
// in the pane.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    StackDown,
    ::testing::Values(DownCase{"NoAccount", 0, false, std::nullopt, "Velmarodin", IconNeutral},
                      DownCase{"LocalAccountEnabled", 1, true, std::nullopt, "Velmarodin", IconNeutral},
                      DownCase{"AccountOffline", 1, false, std::nullopt, "Offline", IconFailed},
                      DownCase{"RegistrationStarted", 1, false, RegStartedMessage{}, "Offline", IconFailed},
                      DownCase{"RegistrarTextIgnoredWhileDown",
                               1,
                               false,
                               RegStateMessage{403, QStringLiteral("Account suspended")},
                               "Offline",
                               IconFailed}),
    [](const auto& info) { return std::string(info.param.name); });

// How the window applies a decided status.
struct ApplyCase
{
    const char* name;
    // Puts the window into a known state, so that a field left alone by the second status can be
    // told from one that was set.
    StatusOutcome before; // applied first
    StatusOutcome out;
    QString expectedText;
    int expectedIcon;
    int expectedTray;
    // Being null, not merely empty, is what makes the test skip the checks of balloon title and
    // kind.
    QString expectedBalloon; // null: none shown
    bool accountDialog;
};

VELMARODIN_NAMED_CASE_PRINTER(ApplyCase);

// Sets only the three visible parts; the flags keep their defaults and are added by the helpers
// below or by the test itself.
StatusOutcome outcome(const QString& text, int icon, int tray)
{
    StatusOutcome out;
    out.text = text;
    out.icon = icon;
    out.trayIcon = tray;
    return out;
}

// Text and icons are left at their defaults on purpose: if the window ignored the flag, it would
// apply those and lose the earlier status.
StatusOutcome unchanged()
{
    StatusOutcome out;
    out.unchanged = true;
    return out;
}

// Takes the status by value and returns the changed copy, so it can wrap outcome() inside the case
// table.
StatusOutcome withBalloon(StatusOutcome out)
{
    out.passwordBalloon = true;
    return out;
}

StatusOutcome withAccountDialog(StatusOutcome out)
{
    out.openAccountDialog = true;
    return out;
}

class ApplyStatus : public MainWindowStatus, public ::testing::WithParamInterface<ApplyCase>
{
};

TEST_P(ApplyStatus, PaneIconAndNotificationIconFollowTheDecision)
{
    const ApplyCase& c = GetParam();
    create();
    // Created before the first status, so a request made by either of the two is counted.
    QSignalSpy accountDialog(dlg, &CmainDlg::accountDialogRequested);
    dlg->applyStatus(c.before);
    dlg->applyStatus(c.out);
    // Lets anything the two calls have queued run before the results are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(paneText(0), c.expectedText);
    EXPECT_EQ(bar->PaneIcon(0), c.expectedIcon);
    EXPECT_EQ(dlg->trayIcon()->iconId(), c.expectedTray);
    EXPECT_EQ(dlg->trayIcon()->balloonText(), c.expectedBalloon);
    if (!c.expectedBalloon.isNull()) {
        EXPECT_TRUE(dlg->trayIcon()->balloonTitle().isEmpty());
        EXPECT_EQ(dlg->trayIcon()->balloonKind(), NotificationIcon::BalloonWarning);
    }
    // Fatal on a mismatch, since reading the first signal below from an empty spy would be out of
    // range.
    ASSERT_EQ(accountDialog.size(), c.accountDialog ? 1 : 0);
    if (c.accountDialog) {
        EXPECT_TRUE(accountDialog.at(0).at(0).toBool()); // on the password field
    }
}

// Each case moves from one status to another. With IconNone the text becomes "Connected 0:05"
// while the online picture stays. A missed call changes only the tray icon, with pane text and
// picture the same before and after. A wrong password gives a balloon that repeats the status
// text, or a request for the account dialog, and in both cases the tray icon remains the offline
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ApplyStatus,
    ::testing::Values(ApplyCase{"Online",
                                outcome("Velmarodin", IconNeutral, TrayOffline),
                                outcome("Online", IconOnline, TrayNormal),
                                "Online",
                                IconOnline,
                                TrayNormal,
                                QString(),
                                false},
                      ApplyCase{"NoIconKeepsThePicture",
                                outcome("Online", IconOnline, TrayNormal),
                                outcome("Connected 0:05", IconNone, TrayNormal),
                                "Connected 0:05",
                                IconOnline,
                                TrayNormal,
                                QString(),
                                false},
                      ApplyCase{"UnchangedDoesNothing",
                                outcome("Connected 0:07", IconConnected, TrayNormal),
                                unchanged(),
                                "Connected 0:07",
                                IconConnected,
                                TrayNormal,
                                QString(),
                                false},
                      ApplyCase{"MissedCall",
                                outcome("Online", IconOnline, TrayNormal),
                                outcome("Online", IconOnline, TrayMissedCall),
                                "Online",
                                IconOnline,
                                TrayMissedCall,
                                QString(),
                                false},
                      ApplyCase{"PasswordBalloonLeavesTheOfflineIcon",
                                outcome("Connecting...", IconNeutral, TrayOffline),
                                withBalloon(outcome("Incorrect Password", IconFailed, TrayOffline)),
                                "Incorrect Password",
                                IconFailed,
                                TrayOffline,
                                "Incorrect Password",
                                false},
                      ApplyCase{"AccountDialogAsked",
                                outcome("Connecting...", IconNeutral, TrayOffline),
                                withAccountDialog(outcome("Incorrect Password", IconFailed, TrayOffline)),
                                "Incorrect Password",
                                IconFailed,
                                TrayOffline,
                                QString(),
                                true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowStatus, PendingDialStringIsTakenOnceRegistered)
{
    create();
    dlg->pendingDialString = QStringLiteral("100");
    StatusOutcome registered = outcome("Online", IconOnline, TrayNormal);
    registered.dialPending = true;
    // A status without dialPending must leave the number in place, so "100" survives the
    // connecting phase and is cleared only by the registered status that follows.
    dlg->applyStatus(outcome("Connecting...", IconNeutral, TrayOffline));
    EXPECT_EQ(dlg->pendingDialString, QStringLiteral("100"));
    dlg->applyStatus(registered);
    EXPECT_TRUE(dlg->pendingDialString.isEmpty());
}

TEST_F(MainWindowStatus, RightPaneShowsTheUserNameOnlyWhenThereIsOne)
{
    create();
    // Text and visibility go together: setting "1001" reveals the pane, and resetting the account
    // empties and hides it again.
    dlg->SetStatusPaneText(QStringLiteral("1001"));
    auto* right = bar->findChild<QLabel*>("1");
    EXPECT_EQ(right->text(), QStringLiteral("1001"));
    EXPECT_FALSE(right->isHidden());
    dlg->ResetAccountUi();
    EXPECT_TRUE(right->text().isEmpty());
    EXPECT_TRUE(right->isHidden());
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Velmarodin"));
}

struct TipCase
{
    const char* name;
    int accountId;
    // An empty label makes the tip fall back to the user name; an empty display name leaves out
    // the last line.
    QString label;
    QString username;
    QString displayName;
    QString expected;
};

VELMARODIN_NAMED_CASE_PRINTER(TipCase);

class TrayTipCase : public MainWindowStatus, public ::testing::WithParamInterface<TipCase>
{
};

TEST_P(TrayTipCase, TipNamesTheActiveAccount)
{
    const TipCase& c = GetParam();
    create();
    // Changed after create() this time, so the tip must come from the settings as they are when
    // TrayIconUpdateTip() is called.
    appSettings.accountId = c.accountId;
    appSettings.account.label = c.label;
    appSettings.account.username = c.username;
    appSettings.account.displayName = c.displayName;
    dlg->TrayIconUpdateTip();
    EXPECT_EQ(dlg->trayIcon()->tip(), c.expected);
}

// Account 0 shows the program name alone, although label and names are filled in. Otherwise the
// label follows on a line of its own, then the display name. In the last case "Velmarodin" and the
// line break take 12 characters, so 115 of the 200 x's fit into the 127.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    TrayTipCase,
    ::testing::Values(
        TipCase{"LocalAccount", 0, "Office", "1001", "Ann", "Velmarodin"},
        TipCase{"LabelAndDisplayName", 1, "Office", "1001", "Ann", "Velmarodin\r\nOffice\r\nAnn"},
        TipCase{"UserNameWithoutLabel", 1, "", "1001", "", "Velmarodin\r\n1001"},
        TipCase{
            "CutTo127", 1, QString(200, u'x'), "1001", "", QString("Velmarodin\r\n" + QString(200, u'x')).left(127)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowStatus, BalloonIsCutToItsRoom)
{
    create();
    // Both texts are longer than allowed: 100 characters are cut to 63 for the title and 300 to
    // 255 for the body. The tray icon is the normal one afterwards, unlike the password balloon,
    // which keeps the offline icon.
    dlg->ShowBalloon(QString(100, u't'), QString(300, u'b'), NotificationIcon::BalloonInfo);
    EXPECT_EQ(dlg->trayIcon()->balloonTitle().size(), 63);
    EXPECT_EQ(dlg->trayIcon()->balloonText().size(), 255);
    EXPECT_EQ(dlg->trayIcon()->balloonKind(), NotificationIcon::BalloonInfo);
    EXPECT_EQ(dlg->trayIcon()->iconId(), TrayNormal);
}

TEST_F(MainWindowStatus, MessageWaitingReachesTheVoicemailIndicator)
{
    create();
    QSignalSpy indicator(dlg, &CmainDlg::voicemailIndicatorChanged);
    post(MwiInfoMessage{true});
    EXPECT_TRUE(dlg->voicemailWaiting);
    post(MwiInfoMessage{false});
    EXPECT_FALSE(dlg->voicemailWaiting);
    // One signal for each message, in order, each carrying the new state.
    ASSERT_EQ(indicator.size(), 2);
    EXPECT_TRUE(indicator.at(0).at(0).toBool());
    EXPECT_FALSE(indicator.at(1).at(0).toBool());
}

TEST_F(MainWindowStatus, AccountDialogMessageAsksForTheDialog)
{
    create();
    QSignalSpy accountDialog(dlg, &CmainDlg::accountDialogRequested);
    // The flag must arrive in the signal as it was sent; the two values are posted in turn so that
    // a constant could not pass.
    post(AccountDialogMessage{true});
    post(AccountDialogMessage{false});
    ASSERT_EQ(accountDialog.size(), 2);
    EXPECT_TRUE(accountDialog.at(0).at(0).toBool());
    EXPECT_FALSE(accountDialog.at(1).at(0).toBool());
}

TEST_F(MainWindowStatus, ConfirmedCallStartsTheCallTimerWhichStopsWithoutCalls)
{
    create();
    CallStateMessage call;
    call.info.id = 0;
    call.info.state = CallState::Confirmed;
    MainMessage message(call);
    // Sent directly and not through post(), which would also process the queue: the first tick
    // would then stop the timer before the two checks below. sendEvent() does not take ownership,
    // so the message can live on the stack.
    QCoreApplication::sendEvent(dlg, &message);
    EXPECT_TRUE(dlg->timers()->IsActive(CmainDlg::TIMER_CALL));
    EXPECT_EQ(dlg->timers()->Interval(CmainDlg::TIMER_CALL), 1000);
    // Its first tick comes at once and finds no confirmed call in the stack.
    QCoreApplication::processEvents();
    EXPECT_FALSE(dlg->timers()->IsActive(CmainDlg::TIMER_CALL));
}

TEST_F(MainWindowStatus, StackTimersStartAndStopTogether)
{
    create();
    dlg->startIdleTimer();
    // The call timer is started by hand because no call exists here; what matters is that
    // stopSipTimers() ends both.
    dlg->timers()->SetTimer(CmainDlg::TIMER_CALL, 1000);
    EXPECT_EQ(dlg->timers()->Interval(CmainDlg::TIMER_IDLE), 5000);
    dlg->stopSipTimers();
    EXPECT_FALSE(dlg->timers()->IsActive(CmainDlg::TIMER_IDLE));
    EXPECT_FALSE(dlg->timers()->IsActive(CmainDlg::TIMER_CALL));
}

TEST_F(MainWindowStatus, IdleTimerDoesNothingWhileTheStackIsDown)
{
    create();
    int asked = 0;
    // Stands in for the system's last input time and counts how often it is asked. A count of zero
    // shows that the idle handler returns before it looks at user input when the stack is down.
    dlg->lastInputSource = [&](quint64& tick) {
        ++asked;
        tick = 1;
        return true;
    };
    dlg->OnTimer(CmainDlg::TIMER_IDLE);
    EXPECT_EQ(asked, 0);
}

TEST_F(MainWindowStatus, TabChangeSavesFiveSecondsLater)
{
    create();
    for (const char* caption : {"Phone", "Logs"}) {
        dlg->addPage(new QLabel(caption), caption);
    }
    // The first page added is current, so choosing index 1 is a real change and starts the save
    // timer.
    ASSERT_TRUE(dlg->SelectTab(1));
    EXPECT_EQ(dlg->timers()->Interval(CmainDlg::TIMER_SAVE_SETTINGS), 5000);
    // Calls the handler directly instead of waiting five seconds. The timer must be stopped
    // afterwards, so one tab change leads to one save.
    dlg->OnTimer(CmainDlg::TIMER_SAVE_SETTINGS);
    EXPECT_FALSE(dlg->timers()->IsActive(CmainDlg::TIMER_SAVE_SETTINGS));
    // A second settings object reads the same folder, so the value comes from the saved file and
    // not from the global that the window changed in memory.
    AppSettings reread;
    reread.Load(environment());
    EXPECT_EQ(reread.activeTab, 1);
}

struct TrayClick
{
    const char* name;
    bool visibleBefore;
    // Decides what a left click does to a visible window: with 127 it hides, with 0 the window
    // stays.
    qintptr wParam;
    qintptr lParam;
    bool visibleAfter;
};

VELMARODIN_NAMED_CASE_PRINTER(TrayClick);

class TrayNotify : public MainWindowStatus, public ::testing::WithParamInterface<TrayClick>
{
};

TEST_P(TrayNotify, ClickShowsOrHidesTheWindow)
{
    const TrayClick& c = GetParam();
    create();
    dlg->setVisible(c.visibleBefore);
    // A right click opens the menu: closed again as soon as it shows.
    bool menuShown = false;
    // The hook runs before the menu is on screen, so closing it right there would be too early;
    // the zero timer puts the close off until events are processed. With the menu as its context,
    // the timer is dropped if the menu is destroyed first.
    dlg->menuAboutToShow = [&menuShown](QMenu& menu) {
        menuShown = true;
        QTimer::singleShot(0, &menu, &QMenu::close);
    };
    post(TrayNotifyMessage{c.wParam, c.lParam});
    // Without a tray (offscreen) a hidden window could not come back: it is minimised instead.
    const bool shown = dlg->isVisible() && (dlg->trayIcon()->shown() || !dlg->isMinimized());
    // For a click that hides the window offscreen, the window is still visible but minimised and
    // the tray icon is not shown, so shown comes out false as the case expects.
    EXPECT_EQ(shown, c.visibleAfter);
    EXPECT_EQ(menuShown, c.lParam == CmainDlg::WM_RBUTTONUP);
}

// A left click toggles, a balloon click only ever shows, and a right click opens the menu without
// touching the window's visibility.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    TrayNotify,
    ::testing::Values(TrayClick{"ClickShowsHidden", false, 127, CmainDlg::WM_LBUTTONUP, true},
                      TrayClick{"ClickHidesShown", true, 127, CmainDlg::WM_LBUTTONUP, false},
                      TrayClick{"RequestFromInsideKeepsShown", true, 0, CmainDlg::WM_LBUTTONUP, true},
                      TrayClick{"BalloonClickShows", false, 127, CmainDlg::NIN_BALLOONUSERCLICK, true},
                      TrayClick{"BalloonClickKeepsShown", true, 127, CmainDlg::NIN_BALLOONUSERCLICK, true},
                      TrayClick{"RightClickLeavesItHidden", false, 127, CmainDlg::WM_RBUTTONUP, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowStatus, RetryBoxAnswers)
{
    create();
    // The answers are used up in order, one for each box: "retry" makes the first call true,
    // "cancel" the second false. The assertion stops the test before a box is asked for with no
    // answer queued.
    ASSERT_TRUE(MessageBox::setNextAnswers(QStringLiteral("retry, cancel")));
    EXPECT_TRUE(dlg->askRetryStart());
    EXPECT_FALSE(dlg->askRetryStart());
}

TEST_F(MainWindowStatus, DestroyingRemovesTheNotificationIcon)
{
    create();
    ASSERT_TRUE(dlg->trayIcon()->added());
    // Takes the window down but leaves the object alive, so its tray icon can still be examined
    // here and TearDown can delete it.
    dlg->destroyWindow();
    EXPECT_FALSE(dlg->trayIcon()->added());
    // Nothing is shown any more: a balloon has nowhere to go.
    dlg->ShowBalloon(QString(), QStringLiteral("late"), NotificationIcon::BalloonInfo);
    EXPECT_TRUE(dlg->trayIcon()->balloonText().isEmpty());
}

} // namespace
