/*
 * Checks the frame of the main window: its fixed controls, translation, tab selection, start
 * switches, data handed over from outside, and saving on destruction. Tests prepare files or
 * globals first and then call create(), because the window reads the language pack and the command
 * line while it is being built. One further test needs no window and exercises the queued message
 * box answers alone.
 */
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <gtest/gtest.h>

#include "OffscreenApplication.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/LanguagePack.h"
#include "foundation/StackState.h"
#include "foundation/UserMessage.h"
#include "support/PortableSettings.h"
#include "windows/CmainDlg.h"
#include "windows/MessageBox.h"
#include "windows/NotificationIcon.h"

namespace {

// The main window over settings loaded from a temporary portable folder.
class MainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        offscreenApplication();
        portable.load();
    }
    // The globals are reset before the window is deleted, so its destructor runs with the stack
    // marked as stopped. The settings folder is still there, since members are destroyed after
    // TearDown.
    void TearDown() override
    {
        sipReady = false;
        appCommandLine.clear();
        delete dlg;
    }

    CmainDlg* create()
    {
        dlg = new CmainDlg();
        return dlg;
    }

    PortableSettings portable;
    CmainDlg* dlg = nullptr;
};

TEST_F(MainWindow, HasTheTabControlAndTheMenuButton)
{
    create();
    // Both controls are found by object name, which is a number written as text.
    EXPECT_TRUE(dlg->findChild<QTabBar*>("1000"));
    auto* menu = dlg->findChild<QPushButton*>("1001");
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->text(), "Menu");
    EXPECT_EQ(dlg->windowTitle(), "Velmarodin");
    // Creating the window also registers it in the global pointer.
    EXPECT_EQ(theMainDlg.data(), dlg);
}

TEST_F(MainWindow, TranslatesWithThePackNextToTheProgram)
{
    QFile pack(portable.filePath("langpack_de.txt"));
    ASSERT_TRUE(pack.open(QIODevice::WriteOnly));
    // The two escaped bytes are the UTF-8 form of the letter ü. Each key in brackets is followed
    // by its translation on the next line.
    pack.write("Language Pack\n[Menu]\nMen\xc3\xbc\n[Phone]\nTelefon\n");
    // Closing flushes the file, so the window created next reads the complete pack.
    pack.close();
    create();
    EXPECT_EQ(dlg->findChild<QPushButton*>("1001")->text(), QStringLiteral("Menü"));
    // The caption is given in English and translated as the page is added.
    dlg->addPage(new QLabel, "Phone");
    EXPECT_EQ(dlg->tabControl()->tabText(0), "Telefon");
}

TEST_F(MainWindow, SelectTabWrapsBothWays)
{
    create();
    for (const char* caption : {"Phone", "Logs", "Contacts"}) {
        dlg->addPage(new QLabel(caption), caption);
    }
    ASSERT_EQ(dlg->tabControl()->currentIndex(), 0);
    // Choosing the tab that is already current reports false.
    EXPECT_FALSE(dlg->SelectTab(0));
    // Negative values are commands, not offsets: -2 goes back and -1 goes forward. From tab 0 of
    // three, -2 wraps to 2, where an offset of -2 would have landed on 1. From 2, -1 wraps to 0.
    EXPECT_TRUE(dlg->SelectTab(-2));
    EXPECT_EQ(dlg->tabControl()->currentIndex(), 2);
    EXPECT_EQ(appSettings.activeTab, 2);
    EXPECT_TRUE(dlg->SelectTab(-1));
    EXPECT_EQ(dlg->tabControl()->currentIndex(), 0);
    // After the last step currentTab holds 2, the tab just left, while the control is at 0.
    EXPECT_EQ(dlg->currentTab, 2);
}

TEST_F(MainWindow, MinimizedSwitchHidesOnlyAfterTheFirstRun)
{
    // Must be set before create(), which consumes the switch and leaves the command line empty.
    appCommandLine = "/minimized";
    firstRun = false;
    create();
    EXPECT_TRUE(dlg->startHidden);
    EXPECT_TRUE(appCommandLine.isEmpty());
    dlg->PostCreate();
    // Without a tray to bring it back it waits minimised instead of hidden.
    EXPECT_TRUE(!dlg->isVisible() || (!dlg->trayIcon()->shown() && dlg->isMinimized()));
}

TEST_F(MainWindow, CopyDataIsIgnoredWhileTheStackIsStopped)
{
    create();
    sipReady = false;
    EXPECT_TRUE(dlg->OnCopyData(1, "100"));
    // The same call with 1 gives true while the stack is stopped and false once it runs; with the
    // stack running, 3 still gives true.
    sipReady = true;
    EXPECT_FALSE(dlg->OnCopyData(1, "100"));
    EXPECT_FALSE(dlg->OnCopyData(2, "100"));
    EXPECT_TRUE(dlg->OnCopyData(3, "100"));
}

TEST_F(MainWindow, DestroyingSavesTheSettingsOnce)
{
    create();
    appSettings.activeTab = 2;
    dlg->destroyWindow();
    // A second call must be tolerated and must leave the saved value intact.
    dlg->destroyWindow();
    AppSettings reread;
    reread.Load(portable.environment());
    EXPECT_EQ(reread.activeTab, 2);
}

TEST(MessageBoxSeam, QueuedAnswersAreTakenInOrder)
{
    offscreenApplication();
    // No window is created here, so the test installs the box handler itself.
    MessageBox::install();
    ASSERT_TRUE(MessageBox::setNextAnswers(QStringLiteral("yes, no")));
    UserMessage::Box box;
    box.buttons = UserMessage::Buttons::YesNo;
    EXPECT_EQ(UserMessage::show(box), UserMessage::Answer::Yes);
    EXPECT_EQ(UserMessage::show(box), UserMessage::Answer::No);
    // A word that names no answer is refused.
    EXPECT_FALSE(MessageBox::setNextAnswers(QStringLiteral("maybe")));
    // Removes the handler again, so later tests in the same process do not inherit it.
    UserMessage::setHandler({});
}

} // namespace
