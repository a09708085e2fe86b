/*
 * Tests the media player interface on D-Bus from both ends. The player owns its name on one
 * connection while a second connection plays the desktop, calling methods and asking the bus who
 * owns a name. Calls arrive in the player's handler, which appends them to commands, and replies
 * are kept in lastReply. A test has to call makePlayer() and then setEnabled() before anything can
 * be called.
 */
#include "windows/MprisPlayer.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <gtest/gtest.h>
#include <memory>

#include "OffscreenApplication.h"
#include "PrivateBusTest.h"
#include "support/WaitFor.h"
#include "windows/KeyboardShortcuts.h"

namespace {

// A session bus of the test's own, so that nothing of the user's desktop is touched.
class PrivateBus : public PrivateBusTest
{
protected:
    // Qt keeps connections by name and returns the existing one when a name is reused, so the
    // round number gives each test connections of its own.
    void prepare() override
    {
        playerBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("player%1").arg(round)));
        desktopBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("desktop%1").arg(round)));
        ASSERT_TRUE(playerBus->isConnected());
        ASSERT_TRUE(desktopBus->isConnected());
    }

    // The player goes first, while its connection is still open. The connections must then be
    // closed by name, since destroying a QDBusConnection object only drops a handle. The null
    // checks cover a test that ended before prepare() had run.
    void TearDown() override
    {
        player.reset();
        if (playerBus) {
            QDBusConnection::disconnectFromBus(playerBus->name());
        }
        if (desktopBus) {
            QDBusConnection::disconnectFromBus(desktopBus->name());
        }
    }

    // Asks through the desktop's connection, so the answer is the bus's view and not what the
    // player believes about itself.
    bool owned(const QString& name) const
    {
        return desktopBus->interface()->isServiceRegistered(name).value();
    }

    // A call as the desktop's media-key service makes it; true when the player answered it.
    bool call(const QString& interface, const QString& method, const QVariantList& arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.mpris.MediaPlayer2.velmarodin"), MprisPlayer::ObjectPath, interface, method);
        message.setArguments(arguments);
        // Asynchronous because the player answers from this same thread: a blocking call would
        // stop the event loop that has to run the player's method. A missing service or no answer
        // within 5000 ms ends as an error, so the function returns false.
        QDBusPendingCallWatcher watcher(desktopBus->asyncCall(message, 5000));
        waitFor([&] { return watcher.isFinished(); });
        lastReply = watcher.reply();
        return !watcher.isError();
    }

    void makePlayer()
    {
        // Creates the player without a bus; it takes no name until setEnabled(true, ...) is
        // called.
        player = std::make_unique<MprisPlayer>([this](int command) { commands.push_back(command); });
    }

    std::unique_ptr<QDBusConnection> playerBus;
    std::unique_ptr<QDBusConnection> desktopBus;
    std::unique_ptr<MprisPlayer> player;
    std::vector<int> commands;
    QDBusMessage lastReply;
};

const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kName = QStringLiteral("org.mpris.MediaPlayer2.velmarodin");

TEST_F(PrivateBus, KeysArriveAsMediaCommands)
{
    makePlayer();
    ASSERT_TRUE(player->setEnabled(true, *playerBus));
    EXPECT_EQ(player->serviceName(), kName);
    EXPECT_TRUE(owned(kName));
    // All six methods must be answered, but only four lead to a command: Next and Previous succeed
    // and leave no trace in the list.
    for (const char* method : {"PlayPause", "Play", "Pause", "Stop", "Next", "Previous"}) {
        EXPECT_TRUE(call(kPlayer, QString::fromLatin1(method))) << method;
    }
    EXPECT_EQ(commands,
              std::vector<int>({KeyboardShortcuts::MediaPlayPause,
                                KeyboardShortcuts::MediaPlay,
                                KeyboardShortcuts::MediaPause,
                                KeyboardShortcuts::MediaStop}));
}

TEST_F(PrivateBus, TellsWhoItIs)
{
    makePlayer();
    ASSERT_TRUE(player->setEnabled(true, *playerBus));
    ASSERT_TRUE(call(QStringLiteral("org.freedesktop.DBus.Properties"),
                     QStringLiteral("Get"),
                     {QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Identity")}));
    // Get returns its value wrapped in a D-Bus variant, hence the two steps of unwrapping.
    // value(0) gives an invalid value for an empty reply, so a bad reply fails the comparison
    // instead of crashing.
    EXPECT_EQ(lastReply.arguments().value(0).value<QDBusVariant>().variant().toString(), "Velmarodin");
    ASSERT_TRUE(call(QStringLiteral("org.freedesktop.DBus.Properties"),
                     QStringLiteral("Get"),
                     {kPlayer, QStringLiteral("CanControl")}));
    EXPECT_TRUE(lastReply.arguments().value(0).value<QDBusVariant>().variant().toBool());
}

TEST_F(PrivateBus, NameIsHeldOnlyWhileEnabled)
{
    makePlayer();
    EXPECT_FALSE(owned(kName));
    ASSERT_TRUE(player->setEnabled(true, *playerBus));
    EXPECT_TRUE(owned(kName));
    ASSERT_TRUE(player->setEnabled(false));
    EXPECT_FALSE(player->isEnabled());
    // Polled, because the bus may report the release a little later than setEnabled() returns.
    EXPECT_TRUE(waitFor([&] { return !owned(kName); }));
    // With the name gone the call fails, and the handler must not have seen it.
    EXPECT_FALSE(call(kPlayer, QStringLiteral("PlayPause")));
    EXPECT_TRUE(commands.empty());
    // And back again.
    ASSERT_TRUE(player->setEnabled(true, *playerBus));
    EXPECT_TRUE(call(kPlayer, QStringLiteral("Stop")));
    EXPECT_EQ(commands, std::vector<int>({KeyboardShortcuts::MediaStop}));
}

TEST_F(PrivateBus, SecondCopyTakesANameOfItsOwn)
{
    makePlayer();
    ASSERT_TRUE(player->setEnabled(true, *playerBus));
    // Needs a third connection: a name belongs to a connection, so a request over playerBus would
    // not clash with the first player.
    const QDBusConnection otherBus = QDBusConnection::connectToBus(address, QStringLiteral("second%1").arg(round));
    MprisPlayer second([](int) {});
    ASSERT_TRUE(second.setEnabled(true, otherBus));
    EXPECT_TRUE(second.serviceName().startsWith(kName + ".instance"));
    // Disabled before its connection is closed, because second itself lives until the end of the
    // test.
    second.setEnabled(false);
    QDBusConnection::disconnectFromBus(otherBus.name());
}

TEST_F(PrivateBus, RaiseAsksForTheWindow)
{
    makePlayer();
    int raised = 0;
    QObject::connect(player.get(), &MprisPlayer::raiseRequested, [&] { ++raised; });
    ASSERT_TRUE(player->setEnabled(true, *playerBus));
    EXPECT_TRUE(call(QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Raise")));
    // call() returns only once the reply has come, so the count can be read without further
    // waiting.
    EXPECT_EQ(raised, 1);
}

TEST(NoSessionBus, IsANormalCase)
{
    offscreenApplication();
    MprisPlayer player([](int) {});
    // A connection object made from an unknown name is simply not connected. Enabling must then
    // report failure and leave the player disabled, and disabling it still counts as success.
    EXPECT_FALSE(player.setEnabled(true, QDBusConnection(QStringLiteral("no-such-connection"))));
    EXPECT_FALSE(player.isEnabled());
    EXPECT_TRUE(player.setEnabled(false));
}

} // namespace
