#include <QTabBar>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

#include "OffscreenApplication.h"
#include "PrivateBusTest.h"
#include "foundation/AppSettings.h"
#include "support/FakeNotifications.h"
#include "support/NamedCase.h"
#include "support/PortableSettings.h"
#include "support/WaitFor.h"
#include "windows/CmainDlg.h"
#include "windows/MessagesDlg.h"
#include "windows/NotificationIcon.h"

namespace {

// A session bus of the test's own (dbus-daemon, started and stopped here) with a notification
// service on it, and the main window sending its balloons there.
class BalloonOverBus : public PrivateBusTest
{
protected:
    void prepare() override
    {
        desktopName = QStringLiteral("balloon-desktop%1").arg(round);
        programName = QStringLiteral("balloon-program%1").arg(round);
        QDBusConnection desktop = QDBusConnection::connectToBus(address, desktopName);
        ASSERT_TRUE(desktop.isConnected());
        ASSERT_TRUE(desktop.registerService(QStringLiteral("org.freedesktop.Notifications")));
        ASSERT_TRUE(desktop.registerObject(
            QStringLiteral("/org/freedesktop/Notifications"), &server, QDBusConnection::ExportAllSlots));

        portable.load();
        dlg = new CmainDlg();
        dlg->setPages(new QWidget, new QWidget, new QWidget);
        dlg->trayIcon()->setNotificationBus(QDBusConnection::connectToBus(address, programName));
    }

    void TearDown() override
    {
        delete dlg;
        dlg = nullptr;
        QDBusConnection::disconnectFromBus(desktopName);
        QDBusConnection::disconnectFromBus(programName);
        for (const QString& name : std::as_const(otherNames)) {
            QDBusConnection::disconnectFromBus(name);
        }
    }

    // A balloon shown and received by the service; its id there.
    uint balloon(const QString& title, const QString& text)
    {
        const qsizetype before = server.shown.size();
        dlg->ShowBalloon(title, text, NotificationIcon::BalloonInfo);
        if (!waitFor([&] { return server.shown.size() > before; })) {
            return 0;
        }
        return server.shown.last().id;
    }

    // ActionInvoked as the service emits it; another connection may pretend to be it.
    void invoke(uint id, const QString& key, const QString& from = QString())
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << key;
        QDBusConnection(from.isEmpty() ? desktopName : from).send(signal);
    }

    // The signal from this connection has made its way through the bus: the program saw it or
    // never will. A call to the sender goes out after the signal and its answer comes after it.
    void settle(const QString& from = QString())
    {
        const QString sender = QDBusConnection(from.isEmpty() ? desktopName : from).baseService();
        const QDBusMessage reply =
            QDBusConnection(programName)
                .call(QDBusMessage::createMethodCall(
                    sender, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        QCoreApplication::processEvents();
    }

    PortableSettings portable;
    FakeNotifications server;
    QString desktopName;
    QString programName;
    QStringList otherNames;
    CmainDlg* dlg = nullptr;
};

TEST_F(BalloonOverBus, ClickShowsTheWindowAsTheIconDoes)
{
    dlg->hide();
    dlg->missedCallsPending = true;
    dlg->unreadMessagePending = true;
    ASSERT_EQ(dlg->tabControl()->currentIndex(), 0);
    const uint id = balloon(QStringLiteral("Missed Call"), QStringLiteral("1001"));
    ASSERT_NE(id, 0U);
    ASSERT_EQ(server.shown.last().actions, QStringList({QStringLiteral("default"), QString()}));

    invoke(id, QStringLiteral("default"));
    ASSERT_TRUE(waitFor([&] { return dlg->isVisible(); }));
    // The missed call is shown on the "Logs" page; the waiting message in the conversation window.
    EXPECT_EQ(dlg->tabControl()->currentIndex(), 1);
    EXPECT_FALSE(dlg->missedCallsPending);
    EXPECT_FALSE(dlg->unreadMessagePending);
    EXPECT_TRUE(dlg->messagesDlg()->isVisible());
}

TEST_F(BalloonOverBus, ClickOnAVisibleWindowKeepsItShown)
{
    dlg->show();
    const uint id = balloon(QString(), QStringLiteral("Registered"));
    ASSERT_NE(id, 0U);
    invoke(id, QStringLiteral("default"));
    settle();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->isMinimized());
}

struct StrayAction
{
    const char* name;
    int idOffset; // from the balloon's id
    const char* key;
    bool fromImpostor; // sent by a connection that does not own the service's name
};

VELMARODIN_NAMED_CASE_PRINTER(StrayAction);

class StraySignal : public BalloonOverBus, public ::testing::WithParamInterface<StrayAction>
{
};

// Only the service's own signal for this program's balloon, with the default action, is a click.
TEST_P(StraySignal, LeavesTheWindowHidden)
{
    const StrayAction& c = GetParam();
    dlg->hide();
    dlg->missedCallsPending = true;
    const uint id = balloon(QString(), QStringLiteral("1001"));
    ASSERT_NE(id, 0U);
    QString from;
    if (c.fromImpostor) {
        from = QStringLiteral("balloon-impostor%1").arg(round);
        otherNames.append(from);
        ASSERT_TRUE(QDBusConnection::connectToBus(address, from).isConnected());
    }
    invoke(id + c.idOffset, QString::fromLatin1(c.key), from);
    settle(from);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(dlg->missedCallsPending);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         StraySignal,
                         ::testing::Values(StrayAction{"OtherAction", 0, "answer", false},
                                           StrayAction{"OtherNotification", 1, "default", false},
                                           StrayAction{"NoNotification", -41, "default", false},
                                           StrayAction{"FromAnotherConnection", 0, "default", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MarkupText
{
    const char* name;
    const char* text;
    const char* body; // as the service receives it
};

VELMARODIN_NAMED_CASE_PRINTER(MarkupText);

class BalloonMarkup : public BalloonOverBus, public ::testing::WithParamInterface<MarkupText>
{
};

// Notification services read markup in the body: remote text arrives there escaped, and as it
// stands in the summary, which they show as plain text.
TEST_P(BalloonMarkup, ServiceReceivesTheTextEscaped)
{
    const MarkupText& c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    ASSERT_NE(balloon(text, text), 0U);
    EXPECT_EQ(server.shown.last().summary, text);
    EXPECT_EQ(server.shown.last().body, QString::fromUtf8(c.body));
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         BalloonMarkup,
                         ::testing::Values(MarkupText{"Bold", "<b>Eve</b>", "&lt;b&gt;Eve&lt;/b&gt;"},
                                           MarkupText{"Image",
                                                      "<img src=\"file:///etc/passwd\">",
                                                      "&lt;img src=&quot;file:///etc/passwd&quot;&gt;"},
                                           MarkupText{"Link",
                                                      "<a href=\"http://x.invalid/\">pay</a>",
                                                      "&lt;a href=&quot;http://x.invalid/&quot;&gt;pay&lt;/a&gt;"},
                                           MarkupText{"Entity", "Tom &amp; Jerry", "Tom &amp;amp; Jerry"},
                                           MarkupText{"Plain", "Bob 1001", "Bob 1001"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
