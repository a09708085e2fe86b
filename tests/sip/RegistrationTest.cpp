/*
 * Checks how the engine registers, what it shows for each outcome and which transports it opens. A
 * test adjusts the global settings, starts the engine, waits for a registration code in the sink,
 * and compares the host's status with the server's own record of the contact. Settings are read at
 * start, so they have to be changed before it, or between a stop and a new start. The remaining
 * tests cover the log file and the listening ports, one of them with a raw UDP socket.
 */
#include <QFile>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/StatusLine.h"
#include "sip/EngineFixture.h"
#include "support/LoopbackUdp.h"

namespace {

// One test server for the whole file; each test brings its own engine.
class Registration : public ServerSuite
{
protected:
    // The server holds this user's contact on this engine's address: an earlier test's engine
    // may not have unregistered in time on a busy machine.
    bool registeredHere(const QString& user) const
    {
        return server->registeredAt(user, fixture->address);
    }
};

TEST_F(Registration, DigestAuthSucceedsWithTheConfiguredExpiry)
{
    // An unusual value, so that finding it at the server shows it came from this setting and not
    // from a default.
    appSettings.account.registerRefresh = 123;
    fixture->start();
    ASSERT_TRUE(fixture->waitRegState(200));
    EXPECT_GE(fixture->sink.count(UM_REG_STARTED), 1);
    EXPECT_EQ(fixture->host.status.text, QStringLiteral("Online"));
    EXPECT_EQ(fixture->host.status.icon, IconOnline);
    EXPECT_EQ(fixture->host.status.trayIcon, TrayNormal);
    EXPECT_EQ(fixture->host.subscribeAll, 1);
    EXPECT_TRUE(fixture->engine->presenceSubscribed);
    const QString entry = server->lookup(QStringLiteral("1001"));
    EXPECT_TRUE(entry.contains(QStringLiteral("sip:1001@") + fixture->address)) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral("User-Agent: Velmarodin/3.22.4"))) << entry.toStdString();
    const int expires = server->expiresOf(QStringLiteral("1001"));
    // The server gives the time that is left, which counts down from 123. The lower bound leaves
    // some seconds for a slow run: 116 to 123 pass.
    EXPECT_GT(expires, 115);
    EXPECT_LE(expires, 123);
}

TEST_F(Registration, WrongPasswordSaysIncorrectPasswordAndAsksForTheAccount)
{
    appSettings.account.password = QStringLiteral("wrong");
    fixture->start();
    // The server's 401 after a wrong answer to its challenge is the end of the attempt and is
    // shown as a password problem.
    ASSERT_TRUE(fixture->waitRegState(401));
    EXPECT_EQ(fixture->host.status.text, QStringLiteral("Incorrect Password"));
    EXPECT_EQ(fixture->host.status.icon, IconFailed);
    EXPECT_EQ(fixture->host.status.trayIcon, TrayOffline);
    EXPECT_TRUE(fixture->host.accountDialogPosted);
    EXPECT_FALSE(fixture->engine->presenceSubscribed);
    EXPECT_FALSE(registeredHere(QStringLiteral("1001")));
}

TEST_F(Registration, WrongPasswordWhileHiddenGivesABalloonInstead)
{
    appSettings.account.password = QStringLiteral("wrong");
    // With the window out of sight a dialog would go unnoticed, so the same failure must take the
    // other path: a balloon and no dialog.
    fixture->host.windowOnScreen = false;
    fixture->start();
    ASSERT_TRUE(fixture->waitRegState(401));
    EXPECT_TRUE(fixture->host.status.passwordBalloon);
    EXPECT_FALSE(fixture->host.accountDialogPosted);
}

TEST_F(Registration, RegistrarErrorTextIsShown)
{
    // The server refuses this user with 403 and a text of its own. That text wins over the general
    // wording for a 403, and the account dialog stays closed, since a new password would not help.
    appSettings.account.username = QStringLiteral("1005");
    appSettings.account.password = QStringLiteral("pass1005");
    fixture->start();
    ASSERT_TRUE(fixture->waitRegState(403));
    const auto* state = fixture->sink.last<RegStateMessage>();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->registrarError, QStringLiteral("Account suspended"));
    EXPECT_EQ(fixture->host.status.text, QStringLiteral("Account suspended"));
    EXPECT_FALSE(fixture->host.accountDialogPosted);
}

TEST_F(Registration, ForbiddenWithoutRegistrarTextIsAPasswordProblem)
{
    appSettings.account.username = QStringLiteral("1006");
    appSettings.account.password = QStringLiteral("pass1006");
    fixture->start();
    ASSERT_TRUE(fixture->waitRegState(403));
    // Same code as for 1005 but without a text, and here the missing text makes the engine fall
    // back to the password message.
    EXPECT_FALSE(fixture->sink.last<RegStateMessage>()->registrarError.has_value());
    EXPECT_EQ(fixture->host.status.text, QStringLiteral("Incorrect Password"));
}

TEST_F(Registration, SettingsChangeRegistersTheNewAccountAndDropsTheOld)
{
    fixture->start();
    ASSERT_TRUE(fixture->waitRegState(200));
    ASSERT_TRUE(server->registered(QStringLiteral("1001")));

    // Applying the settings: stop, change, start, register.
    fixture->engine->StopSip();
    // Checked directly after StopSip, so the flag and the transport ids must be reset before it
    // returns.
    EXPECT_FALSE(sipReady);
    EXPECT_EQ(fixture->engine->ids().transportUdp, -1);
    // The stack waits only so long for its unregistration to be answered.
    EXPECT_TRUE(SipPeers::waitUntil([&] { return !registeredHere(QStringLiteral("1001")); }, 3000));
    appSettings.account.username = QStringLiteral("1002");
    appSettings.account.password = QStringLiteral("pass1002");
    appSettings.account.registerRefresh = 60;
    // The first account's 200 is still in the sink and must not pass for the answer to the second.
    fixture->sink.received.clear();
    fixture->start();
    ASSERT_TRUE(fixture->waitRegState(200));
    EXPECT_TRUE(server->registered(QStringLiteral("1002")));
    EXPECT_FALSE(registeredHere(QStringLiteral("1001")));
    // The new refresh time has to be in force too; the 60 is an upper bound because the server
    // counts down.
    EXPECT_LE(server->expiresOf(QStringLiteral("1002")), 60);
}

TEST_F(Registration, CommandLinePasswordReplacesTheStoredOne)
{
    appSettings.account.password = QStringLiteral("wrong");
    // The stored password is wrong, so a 200 can only come from this one. It is set before the
    // start, when the account is put together.
    fixture->engine->commandLinePassword = QStringLiteral("pass1001");
    fixture->start();
    EXPECT_TRUE(fixture->waitRegState(200));
}

TEST_F(Registration, AccountWithoutServerIsIdleAndSubscribesAtOnce)
{
    // With no server there is nothing to register with and no 200 to wait for. Subscribing
    // therefore must not depend on a registration, and is checked straight after the start.
    appSettings.account.server.clear();
    fixture->start();
    ASSERT_NE(fixture->engine->ids().sipAccountId, -1);
    EXPECT_TRUE(fixture->engine->presenceSubscribed);
    EXPECT_EQ(fixture->host.subscribeAll, 1);
    // An empty text asks for the resting state, which for an account without a server is "Idle".
    fixture->host.ShowStatus(QString(), IconNeutral, false);
    EXPECT_EQ(fixture->host.status.text, QStringLiteral("Idle"));
    EXPECT_EQ(fixture->host.status.trayIcon, TrayNormal);
    EXPECT_FALSE(SipPeers::waitUntil([&] { return fixture->sink.count(UM_REG_STATE) > 0; }, 300));
}

TEST_F(Registration, StopTwiceOnlyResetsAndLogBeginsAnew)
{
    QTemporaryDir logDir;
    appSettings.enableLog = true;
    appSettings.logFile = logDir.filePath(QStringLiteral("velmarodin_log.txt"));
    fixture->start();
    ASSERT_TRUE(fixture->waitRegState(200));
    fixture->engine->StopSip();
    // The second stop finds no running stack and must leave the same reset state behind.
    fixture->engine->StopSip();
    EXPECT_FALSE(sipReady);
    EXPECT_EQ(fixture->engine->ids().transportTcp, -1);
    QFile first(appSettings.logFile);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    const QByteArray firstLog = first.readAll();
    first.close();
    EXPECT_TRUE(firstLog.contains("Create transport"));
    EXPECT_TRUE(firstLog.endsWith("\r\n"));
    // The first log holds a complete run up to the stop, so it is longer than one that has just
    // begun. Appending could never give a smaller file, which is what the last check relies on.
    const qint64 firstSize = firstLog.size();
    fixture->engine->StartSip();
    ASSERT_TRUE(sipReady);
    QFile second(appSettings.logFile);
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_LT(second.size(), firstSize); // begun anew, not appended
}

TEST_F(Registration, ProgramLinesCarryTheirLevel)
{
    QTemporaryDir logDir;
    appSettings.enableLog = true;
    appSettings.logFile = logDir.filePath(QStringLiteral("velmarodin_log.txt"));
    fixture->engine->StartSip();
    ASSERT_TRUE(sipReady);
    // The level is given here and left out in the next call; the expected lines show 1 and the
    // default 3 between the sender's name and the text.
    fixture->engine->stack()->log(QStringLiteral("mainDlg"), QStringLiteral("first line"), 1);
    fixture->engine->stack()->log(QStringLiteral("mainDlg"), QStringLiteral("plain line"));
    QFile log(appSettings.logFile);
    // Read while the stack is still running, so the lines have to reach the file as they are
    // logged and not when it closes.
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("mainDlg 1 first line\r\n"));
    EXPECT_TRUE(text.contains("mainDlg 3 plain line\r\n"));
}

TEST_F(Registration, LocalAccountOnTheStandardPort)
{
    appSettings.enableLocalAccount = true;
    // No port is configured, and together with the local account this makes the engine take 5060.
    appSettings.sourcePort = 0;
    fixture->start();
    ASSERT_TRUE(fixture->waitRegState(200));
    EXPECT_NE(fixture->engine->ids().sipLocalAccountId, -1);
    EXPECT_NE(fixture->engine->ids().sipLocalAccountId, fixture->engine->ids().sipAccountId);
    // The local account has an id of its own but shares the UDP transport of the main one, so no
    // second socket is needed for it.
    EXPECT_EQ(fixture->engine->ids().transportUdpLocal, fixture->engine->ids().transportUdp);
    EXPECT_EQ(fixture->engine->stack()->transportPort(fixture->engine->ids().transportUdp), 5060);
    EXPECT_EQ(fixture->engine->stack()->transportPort(fixture->engine->ids().transportTcp), 5060);
}

TEST_F(Registration, BusyStandardPortRecordsTheRandomPortReallyListening)
{
    // Takes UDP 5060 on the engine's address before the engine starts, which forces it onto
    // another port.
    const int blocker = BindUdp(fixture->address, 5060);
    ASSERT_GE(blocker, 0);
    appSettings.enableLocalAccount = true;
    appSettings.sourcePort = 0;
    fixture->start();
    ASSERT_TRUE(fixture->waitRegState(200));
    // Asks the stack for the port of the open transport. The OPTIONS request below then proves
    // that something listens there.
    const int port = fixture->engine->stack()->transportPort(fixture->engine->ids().transportUdp);
    EXPECT_GT(port, 0);
    EXPECT_NE(port, 5060);
    EXPECT_FALSE(fixture->engine->stack()->signalingSockets().isEmpty());

    // An OPTIONS to the recorded port is answered.
    const int probe = BindUdp(fixture->address, 0);
    // Bound to port 0, so the system picks a free port; getsockname then tells which, as the
    // request has to name it.
    ASSERT_GE(probe, 0);
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&from), &fromLength), 0);
    // Each arg() fills the lowest place number left, so the order must stay address, engine port,
    // probe port. The probe's port goes into Via, where the answer is sent back to. The branch has
    // to begin with z9hG4bK, the mark of a SIP transaction id.
    const QByteArray request = QStringLiteral("OPTIONS sip:%1:%2 SIP/2.0\r\n"
                                              "Via: SIP/2.0/UDP %1:%3;rport;branch=z9hG4bK-probe1\r\n"
                                              "Max-Forwards: 70\r\n"
                                              "From: <sip:probe@%1>;tag=p1\r\n"
                                              "To: <sip:%1:%2>\r\n"
                                              "Call-ID: probe-b4@%1\r\n"
                                              "CSeq: 1 OPTIONS\r\n"
                                              "Content-Length: 0\r\n\r\n")
                                   .arg(fixture->address)
                                   .arg(port)
                                   .arg(ntohs(from.sin_port))
                                   .toLatin1();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // Port numbers in socket addresses are in network byte order, hence htons here and ntohs when
    // the probe's port is read.
    to.sin_port = htons(quint16(port));
    inet_pton(AF_INET, fixture->address.toLatin1().constData(), &to.sin_addr);
    ASSERT_EQ(
        ::sendto(
            probe, request.constData(), size_t(request.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
        request.size());
    QByteArray answer;
    EXPECT_TRUE(SipPeers::waitUntil(
        [&] {
            char buffer[4096];
            const ssize_t n = ::recv(probe, buffer, sizeof buffer, 0);
            // Nothing received, or an error, leaves the answer empty and the polling goes on until
            // 3 s have passed.
            if (n > 0) {
                answer = QByteArray(buffer, int(n));
            }
            return !answer.isEmpty();
        },
        3000));
    // Any status will do: a reply of whatever kind shows that the recorded port is the engine's.
    EXPECT_TRUE(answer.startsWith("SIP/2.0 ")) << answer.toStdString();
    ::close(probe);
    ::close(blocker);
}

} // namespace
