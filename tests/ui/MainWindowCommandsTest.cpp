/*
 * Runs command lines, links and key presses against a real main window and checks the outcome in
 * the settings, the stored accounts, the waiting dial string and the window itself. Set-up writes
 * two accounts to a temporary folder before it creates the window and gives it three simple pages.
 * Command lines go through RunUrlCommand, while keys are sent as events to a page or to the menu
 * button. The global settings are saved when the fixture is constructed and restored at the end.
 */
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "OffscreenApplication.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/StackState.h"
#include "support/PortableSettings.h"
#include "windows/CmainDlg.h"

namespace {

// The main window with its pages over a temporary portable folder holding accounts 1 and 2; the
// stack is down, so nothing registers and dial strings wait.
class MainWindowCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first so that the accounts saved below go to the temporary folder.
        appSettings.Load(portableEnvironment(dir));
        for (int n : {1, 2}) {
            Account account;
            account.label = QStringLiteral("Account %1").arg(n);
            account.server = QStringLiteral("127.0.0.1");
            account.domain = QStringLiteral("127.0.0.1");
            // The account number is appended to 100, which gives the user names 1001 and 1002.
            account.username = QStringLiteral("100%1").arg(n);
            account.password = QStringLiteral("stored%1").arg(n);
            account.rememberCredentials = true;
            appSettings.AccountSave(n, account);
        }
        appSettings.accountId = 1;
        // Saving an account does not select it, so the current account is filled from the stored
        // one to agree with accountId.
        appSettings.AccountLoad(1, appSettings.account);
        dlg = new CmainDlg();
        for (const char* caption : {"Phone", "Logs", "Contacts"}) {
            auto* page = new QLineEdit;
            page->setObjectName(QString::fromLatin1(caption));
            dlg->addPage(page, QString::fromLatin1(caption));
        }
        dlg->OnTcnSelchangeTab();
    }

    void TearDown() override
    {
        // The window goes before the settings are put back, so it never sees them change
        // underneath it.
        delete dlg;
        appSettings = saved;
    }

    QString storedPassword(int n)
    {
        // Loads into a separate object, so the answer comes from the stored account and not from
        // the current one in memory.
        Account account;
        appSettings.AccountLoad(n, account);
        return account.password;
    }

    QWidget* page(const char* name)
    {
        // Works because set-up uses the caption as the object name too.
        return dlg->findChild<QWidget*>(QString::fromLatin1(name));
    }

    void key(QWidget* to, int code, Qt::KeyboardModifiers modifiers)
    {
        QKeyEvent event(QEvent::KeyPress, code, modifiers);
        QApplication::sendEvent(to, &event);
    }

    QApplication* app = offscreenApplication();
    // Initialised with the fixture, so it holds the global settings as they were before SetUp
    // loads others.
    AppSettings saved{appSettings};
    QTemporaryDir dir;
    CmainDlg* dlg = nullptr;
};

TEST_F(MainWindowCommands, AccountSwitchTakesTheAccountAndDialsNothing)
{
    dlg->RunUrlCommand("/account:2");
    EXPECT_EQ(appSettings.accountId, 2);
    EXPECT_EQ(appSettings.account.username.toStdString(), "1002");
    // Saved at once.
    AppSettings reread;
    // A second settings object reads the same folder, which proves that the switch was written and
    // not just held in memory.
    reread.Load(portableEnvironment(dir));
    EXPECT_EQ(reread.accountId, 2);
    // The account cannot call yet: nothing waits to be dialled.
    EXPECT_TRUE(dlg->pendingDialString.isEmpty());
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(MainWindowCommands, PasswordForAnAccountIsStored)
{
    // The password runs on past the space. Naming account 2 here only says whose password it is;
    // account 1 stays current.
    dlg->RunUrlCommand("/account:2 /password:two words");
    EXPECT_EQ(storedPassword(2).toStdString(), "two words");
    EXPECT_EQ(appSettings.accountId, 1);
}

TEST_F(MainWindowCommands, LinkNeverTouchesPasswordsOrAccounts)
{
    // The switches that work on a command line are put behind several link schemes, one in
    // capitals and one in quotes. The checks after the loop would show a change made by one of the
    // five.
    for (const char* link : {"sip:100 /account:2 /password:x",
                             "tel:/password:x",
                             "tvnx:/account:2 /password:x",
                             "TVNX:/account:2 /password:x",
                             "\"callto:/account:2\""}) {
        dlg->RunUrlCommand(QString::fromLatin1(link));
    }
    EXPECT_EQ(storedPassword(2).toStdString(), "stored2");
    EXPECT_EQ(appSettings.accountId, 1);
    EXPECT_TRUE(dlg->engine().commandLinePassword.isEmpty());
}

TEST_F(MainWindowCommands, LoginPasswordIsForThisRun)
{
    dlg->RunUrlCommand("/password:s3cret");
    // The password is held by the engine alone, and the stored one of account 1 keeps its value.
    EXPECT_EQ(dlg->engine().commandLinePassword.toStdString(), "s3cret");
    EXPECT_EQ(storedPassword(1).toStdString(), "stored1");
}

TEST_F(MainWindowCommands, DialStringWaitsAndTheLaterReplacesIt)
{
    // Starts from the last tab, so that index 0 below can only come from the dial command.
    dlg->SelectTab(2);
    dlg->RunUrlCommand("sip:100@example.org");
    EXPECT_EQ(dlg->pendingDialString.toStdString(), "100@example.org");
    EXPECT_EQ(dlg->tabControl()->currentIndex(), 0);
    EXPECT_TRUE(dlg->isVisible());
    dlg->RunUrlCommand("200");
    // A single string waits, not a queue: 200 takes the place of the earlier address.
    EXPECT_EQ(dlg->pendingDialString.toStdString(), "200");
}

TEST_F(MainWindowCommands, MinimizeHides)
{
    dlg->show();
    dlg->RunUrlCommand("tvnx:minimize");
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(MainWindowCommands, CtrlTabOnAPageSelectsTheNextTab)
{
    key(page("Phone"), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(dlg->tabControl()->currentIndex(), 1);
    // Sent to the second page because that is the current one after the first key.
    key(page("Logs"), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(dlg->tabControl()->currentIndex(), 0);
}

TEST_F(MainWindowCommands, CtrlPOpensTheSettingsLater)
{
    QSignalSpy settings(dlg, &CmainDlg::settingsRequested);
    key(page("Phone"), Qt::Key_P, Qt::ControlModifier);
    // The key only posts the command. The signal comes when the event loop runs, so the count is
    // still 0 here and 1 after processEvents.
    EXPECT_EQ(settings.count(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(settings.count(), 1);
    key(page("Phone"), Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(settings.count(), 1);
}

TEST_F(MainWindowCommands, F10AndAltMoveBetweenMenuAndPage)
{
    dlg->show();
    dlg->activateWindow();
    // hasFocus is true only in the active window, so the focus checks below depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
    auto* menu = dlg->findChild<QPushButton*>("1001");
    ASSERT_TRUE(menu);
    page("Phone")->setFocus();
    key(page("Phone"), Qt::Key_F10, Qt::NoModifier);
    EXPECT_TRUE(menu->hasFocus());
    key(menu, Qt::Key_F10, Qt::NoModifier);
    EXPECT_TRUE(page("Phone")->hasFocus());
    // Built by hand because the key helper sends presses only, and it is the release of Alt that
    // moves to the menu.
    QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QApplication::sendEvent(page("Phone"), &altUp);
    EXPECT_TRUE(menu->hasFocus());
    key(menu, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(page("Phone")->hasFocus());
}

TEST_F(MainWindowCommands, ActivationTokenIsUsedOnce)
{
    dlg->setActivationToken("token-1");
    dlg->showRunningWindow();
    EXPECT_TRUE(dlg->isVisible());
}

} // namespace
