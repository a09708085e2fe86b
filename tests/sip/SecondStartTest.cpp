#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "platform/ini/ProfileIni.h"
#include "process/ProgramAtServer.h"
#include "sip/SipPeers.h"
#include "support/NamedCase.h"

namespace {

// The real program registered at the test server as 1001; a baresip peer registered as 1002.
class SecondStart : public ProgramAtServer
{
protected:
    bool startPeer(const QString& answerMode = QStringLiteral("auto"))
    {
        SipPeers::Baresip::Options options;
        options.user = QStringLiteral("1002");
        options.password = QStringLiteral("pass1002");
        options.server = server.address();
        options.answerMode = answerMode;
        return peer.start(options);
    }

    QString peerUri() const
    {
        return QStringLiteral("sip:1002@") + server.address();
    }

    // The call of the program (1001) reached the peer: an answering peer reports it once
    // established, a ringing one as incoming.
    bool peerCalled(const QString& event = QStringLiteral("CALL_ESTABLISHED"))
    {
        return peer.waitEvent(event, QStringLiteral("\"peeruri\":\"sip:1001@"), 15000);
    }

    // A text of a table with %1 standing for the server's address.
    QString withServer(const char* text) const
    {
        return QString::fromUtf8(text).replace(QStringLiteral("%1"), server.address());
    }

    QString dialledFirst() const
    {
        return ProfileIni(iniFile()).readString("Dialed", "0", {});
    }

    SipPeers::Baresip peer;
};

// A portable copy keeps everything beside it: the stack's folder lies there, holds no database,
// and goes with a reset; nothing is written to the user's own folders.
TEST_F(SecondStart, PortableCopyWritesNothingElsewhereAndKeepsNoStackDatabase)
{
    ASSERT_TRUE(startFirst()) << firstOutput().toStdString();
    const QString folder = QFileInfo(exe).absolutePath();
    runSecond({QStringLiteral("/exit")});
    ASSERT_TRUE(first->waitForExit()) << firstOutput().toStdString();
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/stack")).isDir());
    QStringList databases;
    QDirIterator files(user.path(QString()), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList elsewhere;
    while (files.hasNext()) {
        const QString file = files.next();
        if (file.endsWith(QLatin1String(".db"))) {
            databases << file;
        }
        if (file.contains(QLatin1String("Velmarodin")) && !file.startsWith(folder + u'/')) {
            elsewhere << file;
        }
    }
    EXPECT_TRUE(databases.isEmpty()) << databases.join(u' ').toStdString();
    EXPECT_TRUE(elsewhere.isEmpty()) << elsewhere.join(u' ').toStdString();
    runSecond({QStringLiteral("/resetnoask")});
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/stack")));
    EXPECT_TRUE(QFileInfo::exists(exe));
}

// The running copy takes the link and dials once it can: the call is placed and the number enters
// the keypad's dial history.
TEST_F(SecondStart, LinkOfASecondStartIsDialledByTheRunningCopy)
{
    ASSERT_TRUE(startFirst()) << firstOutput().toStdString();
    const QString link = QStringLiteral("sip:1002@") + server.address();
    const QString second = runSecond({link});
    EXPECT_TRUE(second.contains("handed over, answer 0")) << second.toStdString();
    EXPECT_TRUE(SipPeers::waitUntil([&] { return dialledFirst() == "1002@" + server.address(); }, 15000))
        << firstOutput().toStdString();
    EXPECT_FALSE(firstOutput().contains("dialled once registered"));
}

// A call from a peer rings in the running copy: "/hangupall" spares it, "/hangupincoming" ends it,
// and the peer gets a final answer.
TEST_F(SecondStart, HangupSwitchesOfASecondStartActOnARealCall)
{
    ASSERT_TRUE(startFirst()) << firstOutput().toStdString();
    SipPeers::Sipp caller;
    ASSERT_TRUE(caller.start(QStringLiteral("uac_hungup.xml"),
                             server.address() + QStringLiteral(":5060"),
                             {"-s", "1001", "-key", "from", "sip:tester@test.invalid"},
                             true));
    // Until the INVITE has come, the running copy has no ringing call to spare.
    ASSERT_TRUE(SipPeers::waitUntil(
        [&] {
            runSecond({"/hangupall"});
            return firstOutput().contains("all calls hung up but ringing ones: 1");
        },
        8000))
        << firstOutput().toStdString();
    runSecond({"/hangupincoming"});
    EXPECT_TRUE(first->waitForOutput("ringing incoming calls hung up: 1"));
    EXPECT_TRUE(caller.finish(10000)) << caller.log().toStdString() << caller.trace().toStdString();
}

// The forms a link of a browser or the desktop's scheme handler comes in; %1 is the server.
struct LinkCase
{
    const char* name;
    const char* link;
    const char* dialled; // the dial history's newest entry
};

VELMARODIN_NAMED_CASE_PRINTER(LinkCase);

class SecondStartLink : public SecondStart, public ::testing::WithParamInterface<LinkCase>
{
};

TEST_P(SecondStartLink, RingsThePeerThroughTheRunningCopy)
{
    const LinkCase& c = GetParam();
    ASSERT_TRUE(startPeer()) << peer.log().toStdString();
    ASSERT_TRUE(startFirst()) << firstOutput().toStdString();
    const QString second = runSecond({withServer(c.link)});
    EXPECT_TRUE(second.contains("handed over, answer 0")) << second.toStdString();
    EXPECT_TRUE(peerCalled()) << firstOutput().toStdString() << peer.log().toStdString();
    EXPECT_EQ(dialledFirst(), withServer(c.dialled));
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         SecondStartLink,
                         ::testing::Values(LinkCase{"Sip", "sip:1002@%1", "1002@%1"},
                                           LinkCase{"Tel", "tel:1002", "1002"},
                                           LinkCase{"SipWithSlashes", "sip://1002@%1/", "1002@%1"},
                                           LinkCase{"QuotedCalltoInCapitals", "\"CALLTO:1002\"", "1002"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A number followed by words is a message to the number, not a call.
TEST_F(SecondStart, NumberAndWordsOfASecondStartAreAMessageToThePeer)
{
    SipPeers::Sipp receiver;
    ASSERT_TRUE(receiver.run(QStringLiteral("register.xml"),
                             server.address() + QStringLiteral(":5060"),
                             {"-s", "1004", "-au", "1004", "-ap", "pass1004", "-key", "expires", "60"}));
    ASSERT_TRUE(receiver.start(QStringLiteral("recv_request.xml"), QString(), {}, true));
    ASSERT_TRUE(startFirst()) << firstOutput().toStdString();
    runSecond({QStringLiteral("1004"), QStringLiteral("see"), QStringLiteral("you <b>soon</b>")});
    ASSERT_TRUE(receiver.finish(10000)) << firstOutput().toStdString() << receiver.log().toStdString();
    const QString trace = receiver.trace();
    EXPECT_TRUE(trace.contains(QLatin1String("MESSAGE sip:1004@"))) << trace.toStdString();
    EXPECT_TRUE(trace.contains(QLatin1String("\nsee you <b>soon</b>"))) << trace.toStdString();
}

// With no copy running, the start with a link comes up, registers and then dials.
TEST_F(SecondStart, LinkOfAFirstStartIsDialledOnceRegistered)
{
    ASSERT_TRUE(startPeer()) << peer.log().toStdString();
    ASSERT_TRUE(startFirst({peerUri()})) << firstOutput().toStdString();
    EXPECT_TRUE(peerCalled()) << firstOutput().toStdString() << peer.log().toStdString();
    EXPECT_TRUE(firstOutput().contains("dialled once registered")) << firstOutput().toStdString();
    EXPECT_EQ(peer.eventCount(QStringLiteral("CALL_ESTABLISHED")), 1);
}

// The call a command of a second start finds in the running copy.
enum class CallBefore
{
    RingingIn, // the peer calls and the copy rings
    Confirmed, // the copy called the peer, which answered
    RingingOut, // the copy calls the peer, which rings
};

struct CallCommandCase
{
    const char* name;
    CallBefore call;
    const char* command;
    const char* peerSees; // the peer's event once the command acted
    const char* containing = ""; // text of that event
};

VELMARODIN_NAMED_CASE_PRINTER(CallCommandCase);

class CallCommand : public SecondStart, public ::testing::WithParamInterface<CallCommandCase>
{
};

TEST_P(CallCommand, ActsOnTheRealCall)
{
    const CallCommandCase& c = GetParam();
    // Keys go as SIP INFO, which needs no running audio: the copy has no sound device here.
    writeSettings([](AppSettings& settings) { settings.DTMFMethod = 3; });
    ASSERT_TRUE(startPeer(c.call == CallBefore::RingingOut ? QStringLiteral("manual") : QStringLiteral("auto")))
        << peer.log().toStdString();
    ASSERT_TRUE(startFirst()) << firstOutput().toStdString();
    if (c.call == CallBefore::RingingIn) {
        ASSERT_TRUE(peer.command(QStringLiteral("dial"), QStringLiteral("sip:1001@") + server.address()));
        ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_RINGING"), QString(), 10000))
            << firstOutput().toStdString() << peer.log().toStdString();
    } else {
        runSecond({peerUri()});
        ASSERT_TRUE(peerCalled(c.call == CallBefore::Confirmed ? QStringLiteral("CALL_ESTABLISHED")
                                                               : QStringLiteral("CALL_INCOMING")))
            << firstOutput().toStdString() << peer.log().toStdString();
        // The copy counts the call as its current one once it has it confirmed too.
        if (c.call == CallBefore::Confirmed) {
            ASSERT_TRUE(first->waitForOutput(QStringLiteral("status: Connected"))) << firstOutput().toStdString();
        }
    }
    peer.clearEvents();
    runSecond({QString::fromUtf8(c.command)});
    EXPECT_TRUE(peer.waitEvent(QString::fromUtf8(c.peerSees), QString::fromUtf8(c.containing), 10000))
        << firstOutput().toStdString() << peer.log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    CallCommand,
    ::testing::Values(CallCommandCase{"Answer", CallBefore::RingingIn, "/answer", "CALL_ESTABLISHED"},
                      CallCommandCase{"AnswerLink", CallBefore::RingingIn, "tvnx:answer", "CALL_ESTABLISHED"},
                      CallCommandCase{"QuotedAnswerLink", CallBefore::RingingIn, "\"tvnx:answer\"", "CALL_ESTABLISHED"},
                      CallCommandCase{"HangupAll", CallBefore::Confirmed, "/hangupall", "CALL_CLOSED"},
                      CallCommandCase{"HangupAllLink", CallBefore::Confirmed, "tvnx:hangupall", "CALL_CLOSED"},
                      CallCommandCase{"HangupIncoming", CallBefore::RingingIn, "/hangupincoming", "CALL_CLOSED"},
                      CallCommandCase{"HangupCalling", CallBefore::RingingOut, "/hangupcalling", "CALL_CLOSED"},
                      CallCommandCase{"Dtmf", CallBefore::Confirmed, "/dtmf:4", "CALL_DTMF_START", "\"param\":\"4\""},
                      // Holding sends the peer a new offer.
                      CallCommandCase{
                          "HoldLink", CallBefore::Confirmed, "tvnx:hold", "CALL_REMOTE_SDP", "\"param\":\"offer\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A blind transfer given to a second start: the peer of the running copy's call takes it to the
// target (1003), and its call with the copy ends.
class TransferCommand : public SecondStart, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(TransferCommand, MovesTheCallToTheTarget)
{
    SipPeers::Baresip target;
    SipPeers::Baresip::Options options;
    options.user = QStringLiteral("1003");
    options.password = QStringLiteral("pass1003");
    options.server = server.address();
    ASSERT_TRUE(target.start(options)) << target.log().toStdString();
    ASSERT_TRUE(startPeer()) << peer.log().toStdString();
    ASSERT_TRUE(startFirst()) << firstOutput().toStdString();
    runSecond({peerUri()});
    ASSERT_TRUE(peerCalled()) << firstOutput().toStdString() << peer.log().toStdString();
    ASSERT_TRUE(first->waitForOutput(QStringLiteral("status: Connected"))) << firstOutput().toStdString();
    runSecond({QString::fromUtf8(GetParam())});
    EXPECT_TRUE(target.waitEvent(QStringLiteral("CALL_ESTABLISHED"), QStringLiteral("\"peeruri\":\"sip:1002@"), 10000))
        << firstOutput().toStdString() << peer.log().toStdString() << target.log().toStdString();
    EXPECT_TRUE(peer.waitEvent(QStringLiteral("CALL_CLOSED"), QStringLiteral("\"peeruri\":\"sip:1001@"), 10000));
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         TransferCommand,
                         ::testing::Values("/transfer:1003", "tvnx:transfer_1003"),
                         [](const auto& info) { return std::string(info.index == 0 ? "Switch" : "Link"); });

} // namespace
