/*
 * Runs the main window against a private D-Bus daemon on which the test itself plays the desktop:
 * the notification server, the screen saver and logind. A sipp call makes the window ring and post
 * a notification; the test replies with the ActionInvoked signal such a server would send, and
 * then follows the call in the stack while the fakes record what was inhibited and released. Two
 * named connections share the bus, desktop for the fakes and program for the window, and the fakes
 * are registered before the window is made, so its requests find an owner.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QTemporaryDir>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusUnixFileDescriptor>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <unistd.h>

#include "engine/CallServices.h"
#include "engine/Tones.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/StackState.h"
#include "sip/SipPeers.h"
#include "sip/WindowSettings.h"
#include "support/FakeNotifications.h"
#include "support/PrivateSessionBus.h"
#include "windows/CmainDlg.h"
#include "windows/KeepAwake.h"
#include "windows/MessagesDlg.h"
#include "windows/RinginDlg.h"
#include "windows/RingingNotification.h"

// The desktop's services as a test bus offers them: the screen saver and logind's inhibitors, each
// keeping what it was asked (notifications: FakeNotifications).
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    // Cookies in the order they were handed out; once released equals inhibited, each has been
    // given back once and in that order.
    QList<uint> inhibited;
    QList<uint> released;

public Q_SLOTS:
    uint Inhibit(const QString& app, const QString& reason)
    {
        Q_UNUSED(app);
        Q_UNUSED(reason);
        // The size is taken before the append, so the cookies run 41, 42 and so on: distinct, and
        // not 0.
        inhibited.append(uint(inhibited.size() + 41));
        return inhibited.last();
    }
    void UnInhibit(uint cookie)
    {
        released.append(cookie);
    }
};

class FakeLogin : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeLogin() override
    {
        if (readEnd != -1) {
            ::close(readEnd);
        }
    }
    QString what;
    int readEnd = -1; // the inhibitor is released when this pipe's other end is closed everywhere

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& kinds, const QString& who, const QString& why, const QString& mode)
    {
        Q_UNUSED(who);
        Q_UNUSED(why);
        Q_UNUSED(mode);
        what = kinds;
        int fds[2];
        // Close-on-exec keeps the pipe out of processes the test starts, such as sipp; a copy
        // there would hold the inhibitor open after the window let go.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return {};
        }
        readEnd = fds[0];
        QDBusUnixFileDescriptor handed(fds[1]); // a copy goes to the caller
        ::close(fds[1]);
        // With the write end closed on this side, only the handed descriptor and its copies keep
        // the pipe open.
        return handed;
    }

public:
    bool released() const
    {
        // Without a writer poll() returns 1 at once and read() gives 0, the end of file. With a
        // writer still there poll() returns 0 and the read, which would block, is skipped.
        pollfd p{readEnd, POLLIN, 0};
        char c;
        return readEnd != -1 && ::poll(&p, 1, 0) == 1 && ::read(readEnd, &c, 1) == 0;
    }
};

namespace {

// A private bus: dbus-daemon started and stopped by the test, with the connections made to it.
class TestBus
{
public:
    bool start()
    {
        return m_bus.start();
    }
    ~TestBus()
    {
        // Qt keeps named connections in a table of its own, so they are closed by name here,
        // before the daemon in m_bus is stopped.
        for (const QString& name : m_names) {
            QDBusConnection::disconnectFromBus(name);
        }
    }
    QDBusConnection connect(const QString& name)
    {
        m_names.append(name);
        return QDBusConnection::connectToBus(m_bus.address(), name);
    }

private:
    PrivateSessionBus m_bus;
    QStringList m_names;
};

class CallWindowsDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr);
        ASSERT_TRUE(bus.start()) << "no dbus-daemon";
        QDBusConnection server = bus.connect(QStringLiteral("desktop"));
        ASSERT_TRUE(server.isConnected());
        ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
        ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.login1")));
        // ExportAllSlots publishes the slots under the interface name in the class info;
        // released() of the login fake is no slot and stays off the bus.
        ASSERT_TRUE(server.registerObject(
            QStringLiteral("/org/freedesktop/Notifications"), &notifications, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server.registerObject(
            QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(
            server.registerObject(QStringLiteral("/org/freedesktop/login1"), &login, QDBusConnection::ExportAllSlots));

        loadLocalAccount(dir, 1);
        appSettings.account.domain = QStringLiteral("example.invalid");
        appSettings.localDTMF = false;
        appSettings.exeDir = media.path();
        appSettings.resourceDir = media.path();
        WriteProgramSounds(media.path());
        address = SipPeers::freeLoopbackAddress();

        dlg = new CmainDlg();
        QDBusConnection client = bus.connect(QStringLiteral("program"));
        dlg->ringingNotification()->setConnection(client);
        // Screen saver and logind normally sit on the session and the system bus; the one test bus
        // serves as both.
        dlg->keepAwake()->setConnections(client, client);
        dlg->notifyRinging = true;
        placeWindowStack(*dlg, address, stackDir);
        dlg->PostCreate();
        ASSERT_TRUE(sipReady);
    }
    void TearDown() override
    {
        delete dlg;
        appSettings = saved;
        appCommandLine.clear();
    }

    // A call from sipp with this display name, ringing here.
    bool ring(SipPeers::Sipp& caller, const char* fromName)
    {
        return caller.start(QStringLiteral("uac_named_call.xml"),
                            address + QStringLiteral(":5060"),
                            {"-s",
                             "1001",
                             "-key",
                             "from",
                             "sip:tester@test.invalid",
                             "-key",
                             "fromname",
                             fromName,
                             "-key",
                             "hdr1",
                             "X-Dummy: 1",
                             "-key",
                             "hdr2",
                             "X-Dummy2: 1",
                             "-d",
                             "60000"})
               && SipPeers::waitUntil([&] {
                      // Both must be there: one ringing window and a notification with an answer
                      // action. Id 0 is taken as none found, since notification servers hand out
                      // ids above zero.
                      return dlg->ringinDlgs.size() == 1 && notifications.withAction(QStringLiteral("answer")).id != 0;
                  });
    }

    void invoke(uint id, const char* action)
    {
        // Sent on the desktop connection, which owns the notification service's name, so the
        // signal has the sender a desktop's own server would give it.
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << QString::fromLatin1(action);
        QDBusConnection(QStringLiteral("desktop")).send(signal);
    }

    CallState stateOf(int callId) const
    {
        // Null stands for no stack and for an id the stack no longer knows, so a wait for Null is
        // a wait for the call to be gone.
        CallInfo info;
        SipStack* stack = dlg->engine().stack();
        return stack != nullptr && stack->callInfo(callId, info) == Status::Success ? info.state : CallState::Null;
    }

    AppSettings saved{appSettings};
    // Declared before the fakes and so destroyed after them; a QObject that is deleted drops out
    // of its connection by itself.
    TestBus bus;
    FakeNotifications notifications;
    FakeScreenSaver screenSaver;
    FakeLogin login;
    QTemporaryDir dir;
    QTemporaryDir stackDir;
    QTemporaryDir media;
    QString address;
    CmainDlg* dlg = nullptr;
};

TEST_F(CallWindowsDesktop, NotificationAnswersOnceAndShowsTheNameAsText)
{
    SipPeers::Sipp caller;
    ASSERT_TRUE(ring(caller, "\"<b>Eve</b>\" ")) << caller.log().toStdString();
    const FakeNotifications::Shown shown = notifications.withAction(QStringLiteral("answer"));
    // Whatever the name splitter keeps of it, no markup reaches the server.
    EXPECT_FALSE(shown.body.contains(u'<')) << shown.body.toStdString();
    // The name sent is markup around Eve; the closing tag arrives with its angle brackets escaped,
    // so the server shows it as letters.
    EXPECT_TRUE(shown.body.contains(QStringLiteral("Eve&lt;/b&gt;"))) << shown.body.toStdString();
    // Actions come in pairs of key and label: two actions make four entries, with the keys at 0
    // and 2.
    EXPECT_EQ(shown.actions.size(), 4);
    EXPECT_EQ(shown.actions.value(0), QStringLiteral("answer"));
    EXPECT_EQ(shown.actions.value(2), QStringLiteral("decline"));
    const int callId = dlg->ringinDlgs.first()->callId();

    invoke(shown.id, "answer");
    ASSERT_TRUE(SipPeers::waitUntil([&] { return !dlg->engine().lastHandledCallId.isEmpty(); }));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return stateOf(callId) == CallState::Confirmed; }));
    // The ringing window goes with the call's next state message, which may come a moment later.
    EXPECT_TRUE(SipPeers::waitUntil([&] { return dlg->ringinDlgs.isEmpty(); }));
    // The close may not have been seen yet, but if any was, this notification must be among those
    // closed.
    EXPECT_TRUE(notifications.closed.isEmpty() || notifications.closed.contains(shown.id));
    // A second action and the window's path find no ringing call: nothing is answered twice.
    invoke(shown.id, "answer");
    dlg->OnCallAnswer(callId, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(stateOf(callId), CallState::Confirmed);

    // During the call the screen stays on and the machine awake; both are released at its end.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return !screenSaver.inhibited.isEmpty() && login.readEnd != -1; }));
    EXPECT_EQ(login.what, QStringLiteral("sleep:idle"));
    EXPECT_TRUE(dlg->keepAwake()->active());
    dlg->engine().calls().HangupAllCalls(false);
    ASSERT_TRUE(SipPeers::waitUntil([&] { return stateOf(callId) == CallState::Null; }));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return screenSaver.released == screenSaver.inhibited; }));
    EXPECT_TRUE(login.released());
    caller.stop();
}

TEST_F(CallWindowsDesktop, NotificationDeclines)
{
    SipPeers::Sipp caller;
    ASSERT_TRUE(ring(caller, "")) << caller.log().toStdString();
    const int callId = dlg->ringinDlgs.first()->callId();
    // The same notification carries both actions, so it is found by one and used with the other.
    invoke(notifications.withAction(QStringLiteral("answer")).id, "decline");
    ASSERT_TRUE(SipPeers::waitUntil([&] { return dlg->ringinDlgs.isEmpty(); }));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return stateOf(callId) == CallState::Null; }));
    // Declining counts as handling the call, as answering does.
    EXPECT_FALSE(dlg->engine().lastHandledCallId.isEmpty());
    // A call that was never answered must not have kept the screen on.
    EXPECT_TRUE(screenSaver.inhibited.isEmpty());
    caller.stop();
}

} // namespace

#include "CallWindowsDesktopTest.moc"
