/*
 * Checks that media-key calls over D-Bus control a real call from end to end: dbus-send stands in
 * for the desktop, a baresip peer is the caller, and the result is read from the program's output
 * and the peer's events. The fixture prepares the private bus and the settings, and the test body
 * then starts the peer before the program. Each key press waits until both sides have reported the
 * state it acts on, so the order of the waits matters.
 */
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "process/ProgramAtServer.h"
#include "sip/SipPeers.h"
#include "support/PrivateSessionBus.h"

namespace {

const QString kPlayerName = QStringLiteral("org.mpris.MediaPlayer2.velmarodin");

// The real program with its media keys on, on a session bus of the test's own (nothing of the
// user's desktop is touched), registered as 1001; a baresip peer registered as 1002 calls it.
class ProgramMediaKeys : public ProgramAtServer
{
protected:
    void SetUp() override
    {
        ProgramAtServer::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so it has to be
        // checked here before going on.
        if (HasFatalFailure()) {
            return;
        }
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        dbusSend = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
        if (daemon.isEmpty() || dbusSend.isEmpty()) {
            GTEST_SKIP() << "dbus-daemon or dbus-send is not installed: no private session bus";
        }
        ASSERT_TRUE(bus.start());
        busAddress = bus.address();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        writeSettings([](AppSettings& settings) { settings.enableMediaButtons = true; });
    }

    // A key as the desktop's media-key service delivers it: a call of the player's method; true
    // when the player answered it.
    bool press(const QString& method)
    {
        QProcess send;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        send.setProcessEnvironment(env);
        // With --print-reply, dbus-send waits for the method's answer and exits non-zero on an
        // error reply. Without it, the exit code would only tell that the message was sent.
        send.start(dbusSend,
                   {"--session",
                    "--print-reply",
                    "--dest=" + kPlayerName,
                    "/org/mpris/MediaPlayer2",
                    "org.mpris.MediaPlayer2.Player." + method});
        return send.waitForFinished(5000) && send.exitStatus() == QProcess::NormalExit && send.exitCode() == 0;
    }

    QString dbusSend;
    QString busAddress;
    PrivateSessionBus bus;
    SipPeers::Baresip peer;
};

TEST_F(ProgramMediaKeys, PlayAnswersTheRingingCallAndStopEndsIt)
{
    SipPeers::Baresip::Options options;
    options.user = QStringLiteral("1002");
    options.password = QStringLiteral("pass1002");
    options.server = server.address();
    ASSERT_TRUE(peer.start(options)) << peer.log().toStdString();
    ASSERT_TRUE(startFirst()) << firstOutput().toStdString();
    // A key pressed before the program owns its name on the bus would have no player to reach.
    ASSERT_TRUE(first->waitForOutput(QStringLiteral("media keys on the session bus as ") + kPlayerName))
        << firstOutput().toStdString();
    ASSERT_TRUE(peer.command(QStringLiteral("dial"), QStringLiteral("sip:1001@") + server.address()));
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_RINGING"), QString(), 10000))
        << firstOutput().toStdString() << peer.log().toStdString();
    // The peer's ringing event comes from SIP signalling alone, so the program's own window is
    // awaited as well before the key is pressed.
    ASSERT_TRUE(first->waitForOutput(QStringLiteral("ringing window opened")))
        << firstOutput().toStdString() << peer.log().toStdString();
    EXPECT_TRUE(press(QStringLiteral("PlayPause")));
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"), QString(), 10000))
        << firstOutput().toStdString() << peer.log().toStdString();
    // The peer can see the call established before the program shows it as connected, so Stop
    // waits for the program's own status.
    ASSERT_TRUE(first->waitForOutput(QStringLiteral("status: Connected"))) << firstOutput().toStdString();
    EXPECT_TRUE(press(QStringLiteral("Stop")));
    EXPECT_TRUE(peer.waitEvent(QStringLiteral("CALL_CLOSED"), QString(), 10000))
        << firstOutput().toStdString() << peer.log().toStdString();
}

} // namespace
