/*
 * Builds the real main window and its pages over a temporary portable folder and checks the wiring
 * between them: the tabs, the shared call history, the keypad hooks, the headset's mute and the
 * users directory. The window reaches the keypad through hooks that the pages fill in. The
 * directory cases load over HTTP from a server on the local machine. Those answers arrive through
 * the event loop, so the tests wait for a visible effect with a time limit and then assert it.
 */
#include "pages/MainPages.h"

#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "engine/HidHeadset.h"
#include "engine/MainMessage.h"
#include "foundation/AppSettings.h"
#include "pages/CallsPage.h"
#include "pages/ContactsPage.h"
#include "pages/Dialer.h"
#include "phonebook/Calls.h"
#include "phonebook/CallsModel.h"
#include "phonebook/Contacts.h"
#include "phonebook/UsersDirectory.h"
#include "support/LocalHttpServer.h"
#include "support/PortableSettings.h"
#include "support/ScriptedHidBackend.h"
#include "support/WaitFor.h"
#include "ui/OffscreenApplication.h"
#include "unit/phonebook/QtPrinters.h"
#include "windows/CmainDlg.h"
#include "windows/NotificationIcon.h"
#include "windows/SystemWatch.h"

namespace {

// Counts the directory answers that reach the pages' host.
class AnswerCounter : public QObject
{
public:
    // Counts answers as they are delivered, including those that the pages go on to discard.
    int answers = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The type is checked before the cast, because only events of this type are MainMessage
        // objects. The base class result lets the event through, so counting does not keep the
        // answer from the pages.
        if (event->type() == MainMessage::eventType()
            && static_cast<MainMessage*>(event)->message == UM_USERS_DIRECTORY) {
            ++answers;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The main window with its pages over settings in a temporary portable folder.
class MainPagesTest : public ::testing::Test
{
protected:
    // The order matters: the application must exist before any widget, and the settings are loaded
    // before the pages take their INI file.
    void SetUp() override
    {
        offscreenApplication();
        portable.load();
        contacts.setContactFile(portable.filePath("Contacts.xml"));
        dlg = new CmainDlg();
        pages = std::make_unique<MainPages>(*dlg, contacts, appSettings.ini());
    }
    void TearDown() override
    {
        // The pages were built on the window, so they go first.
        pages.reset();
        delete dlg;
    }

    // Empty when no balloon has been set, which the directory cases use as proof of silence.
    QString balloon()
    {
        return dlg->trayIcon()->balloonText();
    }

    PortableSettings portable;
    Contacts contacts;
    CmainDlg* dlg = nullptr;
    std::unique_ptr<MainPages> pages;
};

TEST_F(MainPagesTest, ThePagesSitInTheirTabs)
{
    QTabBar* tabs = dlg->tabControl();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "Phone");
    EXPECT_EQ(tabs->tabText(1), "Logs");
    EXPECT_EQ(tabs->tabText(2), "Contacts");
    // The window's own pointers must lead to the very objects that the pages created.
    EXPECT_EQ(dlg->dialer.data(), pages->dialer());
    EXPECT_EQ(dlg->contactsPage.data(), pages->contactsPage());
    EXPECT_EQ(dlg->callsPage.data(), static_cast<QWidget*>(pages->callsPage()));
}

TEST_F(MainPagesTest, CallsTheWindowsAddShowOnTheHistoryPageAtOnce)
{
    // The addresses are compared because there must be one history only. A call added through the
    // window then appears in the page's model without a reload.
    EXPECT_EQ(&dlg->callHistory(), &pages->calls());
    dlg->callHistory().Add(QStringLiteral("100"), QStringLiteral("Ann"), 1, QStringLiteral("call-1"));
    EXPECT_EQ(pages->callsPage()->model()->rowCount(), 1);
}

TEST_F(MainPagesTest, WhatTheMainWindowAsksReachesTheKeypad)
{
    appSettings.denyIncoming = QStringLiteral("button");
    appSettings.queuesCode = QStringLiteral("*55");
    // The pages already exist when the settings change, so the bottom row has to be built again
    // before its buttons can be found.
    pages->dialer()->RebuildBottomButtons(false);
    CmainDlg::PageHooks hooks;
    pages->addKeypadHooks(hooks);
    auto* dnd = pages->dialer()->findChild<QPushButton*>(QString::number(Dialer::IDC_DND));
    auto* queue = pages->dialer()->findChild<QPushButton*>(QString::number(Dialer::IDC_CALLCENTER));
    ASSERT_NE(dnd, nullptr);
    ASSERT_NE(queue, nullptr);
    hooks.setDndCheck(true);
    hooks.enableQueueButton(false);
    hooks.queueLoggedIn(true);
    EXPECT_TRUE(dnd->isChecked());
    EXPECT_FALSE(queue->isEnabled());
    EXPECT_FALSE(queue->icon().isNull());
    EXPECT_FALSE(hooks.microphoneMuted());
    pages->dialer()->SetMicrophoneMute(true);
    // The hook reads the state at the moment it is called, so it follows a mute that was set after
    // the hooks were filled in.
    EXPECT_TRUE(hooks.microphoneMuted());
}

TEST_F(MainPagesTest, FailedConnectionsRetryAfter10And80And270Seconds)
{
    // A port that nobody listens on: every request fails without an answer.
    quint16 port = 0;
    {
        // The server is created only to obtain a port that was free. Leaving the block destroys
        // it, and the number is kept.
        LocalHttpServer closed;
        port = QUrl(QString::fromUtf8(closed.url())).port();
    }
    appSettings.usersDirectory = QStringLiteral("http://127.0.0.1:%1/book").arg(port);
    // The waits grow with the cube of the failure count: 10 s times 1, 8 and 27, given in
    // milliseconds.
    const int expected[] = {10000, 80000, 270000};
    for (int i = 0; i < 3; ++i) {
        // False asks for a full load and true for a refresh, so only the first round is a full
        // load.
        pages->UsersDirectoryGet(i != 0);
        waitFor([&] { return pages->usersDirectory().usersDirectoryFailures == i + 1; }, 10000);
        ASSERT_EQ(pages->usersDirectory().usersDirectoryFailures, i + 1);
        EXPECT_EQ(pages->usersDirectoryTimerInterval(), expected[i]);
        if (i == 0) {
            EXPECT_EQ(balloon(), "Connection Failed"); // only the first request after a full load says so
            // Clears the first message, so that an empty balloon in the later rounds shows that no
            // new one appeared.
            dlg->trayIcon()->ShowBalloon(QString(), QString(), NotificationIcon::BalloonNone);
        } else {
            EXPECT_TRUE(balloon().isEmpty());
        }
    }
}

TEST_F(MainPagesTest, TheAnswersRefreshValueSchedulesTheNextDownload)
{
    LocalHttpServer server;
    server.respond(
        200, R"({"refresh": 300, "items": [{"name": "Desk", "number": "200"}]})", {"Content-Type: application/json"});
    appSettings.usersDirectory = QString::fromUtf8(server.url("/book"));
    pages->UsersDirectoryGet(false);
    waitFor([&] { return contacts.contactCount() != 0; }, 10000);
    ASSERT_EQ(contacts.contactCount(), 1);
    // The answer gives the refresh in seconds and the timer runs in milliseconds, so 300 becomes
    // 300000.
    EXPECT_EQ(pages->usersDirectoryTimerInterval(), 300000);
    EXPECT_TRUE(balloon().isEmpty());
}

TEST_F(MainPagesTest, AnAnswerToAnEarlierFullLoadIsDropped)
{
    LocalHttpServer first;
    first.respond(200, R"([{"name": "Old account", "number": "100"}])", {"Content-Type: application/json"});
    LocalHttpServer second;
    second.respond(
        200, R"({"refresh": 120, "items": [{"name": "New", "number": "200"}]})", {"Content-Type: application/json"});
    AnswerCounter counter;
    // Installed before the first request, so that no answer can slip past the counter.
    pages->installEventFilter(&counter);
    appSettings.usersDirectory = QString::fromUtf8(first.url("/book"));
    pages->UsersDirectoryGet(false);
    // The next account's full load starts before the first answer is in.
    appSettings.usersDirectory = QString::fromUtf8(second.url("/book"));
    pages->UsersDirectoryGet(false);
    // Waits for both answers. Stopping at the first contact could end the test before the outdated
    // answer had come in, and then nothing would be proved.
    waitFor([&] { return counter.answers >= 2; }, 10000);
    ASSERT_EQ(counter.answers, 2);
    ASSERT_EQ(contacts.contactCount(), 1);
    EXPECT_EQ(contacts.contactAt(0).name, "New");
    // The interval comes from the second answer's 120 seconds; the dropped answer must not touch
    // the schedule either.
    EXPECT_EQ(pages->usersDirectoryTimerInterval(), 120000);
}

// The keypad's microphone box and a scripted headset plugged into the window: a click lights the
// mute lamp, the headset's mute press sets the box.
TEST_F(MainPagesTest, MicrophoneBoxAndHeadsetMuteFollowEachOther)
{
    appSettings.headsetSupport = true;
    CmainDlg::PageHooks hooks;
    pages->addKeypadHooks(hooks);
    dlg->setPageHooks(std::move(hooks));
    auto device = std::make_unique<ScriptedBackend>();
    // Ownership moves to the headset below, so this plain pointer is kept for reading the script's
    // state and is valid only as long as the headset keeps the backend.
    ScriptedBackend* backend = device.get();
    backend->devices = {hidDevice("/dev/hidraw3", HidHeadset::UsageHeadset, HidDescriptors::HeadsetWithIds)};
    HidHeadset& headset = dlg->systemWatch()->headset();
    headset.setBackend(std::move(device));
    // Opening comes after the scripted backend is in place, so the search finds its one device.
    dlg->HidOpenDevice();
    ASSERT_TRUE(headset.isOpen());
    auto* box = pages->dialer()->findChild<QPushButton*>(QString::number(Dialer::IDC_MUTE_INPUT));
    ASSERT_NE(box, nullptr);

    box->click();
    EXPECT_TRUE(pages->dialer()->microphoneMuted);
    // Lists every report written since the device was opened; the last one is the click lighting
    // the lamp.
    EXPECT_EQ(backend->written, (QStringList{"02 00", "02 04"}));
    EXPECT_TRUE(headset.hidMute);

    // The headset's mute press (a toggle) unmutes through the box.
    backend->reads.push_back(HidDescriptors::bytes("01 02"));
    // The queued report is read while the event loop runs, so the test spins until the queue is
    // empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend->reads.empty(); }, 5000));
    EXPECT_FALSE(pages->dialer()->microphoneMuted);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(backend->written.last(), "02 00");
    EXPECT_FALSE(headset.hidMute);

    // Without headset support the lamp is left alone.
    appSettings.headsetSupport = false;
    // The box still mutes the keypad, but the count of written reports stays at three.
    box->click();
    EXPECT_TRUE(pages->dialer()->microphoneMuted);
    EXPECT_EQ(backend->written.size(), 3);
}

} // namespace
