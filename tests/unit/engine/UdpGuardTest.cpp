/*
 * Checks the guard that looks at datagrams on the SIP stack's UDP socket before the stack reads
 * them, and the log that keeps refusals from flooding the log file. The fixture binds two real
 * loopback sockets, one in the stack's place and one as sender. A test sends datagrams, calls
 * screen(), then looks at what is left on the stack's socket, what came back to the sender, the
 * refusal count and the logged lines.
 */
#include "engine/stack/UdpGuard.h"

#include <QStringList>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "support/LoopbackUdp.h"

namespace {

using namespace std::chrono_literals;

TEST(RefusalLog, SaysTheFirstAtOnceThenCountsForAMinute)
{
    RefusalLog log;
    // Times are passed in, so the test covers minutes without waiting. An hour past the epoch
    // keeps them apart from a default time point.
    const auto start = RefusalLog::Clock::time_point() + 1h;
    EXPECT_EQ(log.note(QStringLiteral("folded header line from a"), start),
              QStringLiteral("SIP message refused: folded header line from a"));
    EXPECT_TRUE(log.note(QStringLiteral("b"), start + 1s).isEmpty());
    EXPECT_TRUE(log.note(QStringLiteral("c"), start + 59s).isEmpty());
    EXPECT_TRUE(log.flush(start + 59s).isEmpty());
    // The minute ends at exactly 60 s. Only b and c are counted, since the first refusal was
    // already told in full.
    EXPECT_EQ(log.flush(start + 60s), QStringLiteral("2 SIP messages refused in the last minute, the last: c"));
    EXPECT_TRUE(log.flush(start + 200s).isEmpty());
    // A quiet spell: the next refusal is said at once again.
    EXPECT_EQ(log.note(QStringLiteral("d"), start + 300s), QStringLiteral("SIP message refused: d"));
    // The total includes the refusals that were only counted: folded header, b, c and d.
    EXPECT_EQ(log.total(), 4);
}

// A socket standing for the stack's, and a sender.
class UdpGuardOnLoopback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Zero asks the system for a free port; the value is used below as the bound port.
        quint16 port = 0;
        stackSocket = BindLoopbackUdp(port, 1000);
        senderSocket = BindLoopbackUdp(senderPort, 1000);
        ASSERT_GE(stackSocket, 0);
        ASSERT_GE(senderSocket, 0);
        to.sin_family = AF_INET;
        // Port and address go into sockaddr_in in network byte order.
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        guard.setSockets({stackSocket}, port);
        guard.setLog([this](const QString& line) { logged.append(line); });
    }
    void TearDown() override
    {
        ::close(stackSocket);
        ::close(senderSocket);
    }
    void send(const std::string& datagram)
    {
        ::sendto(senderSocket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram queued on the stack's socket, as the stack would read it.
    std::string stackReads()
    {
        // Large enough for the biggest UDP datagram; recv would cut a longer one without an error.
        char buffer[65536];
        // MSG_DONTWAIT keeps a test from hanging on an empty queue. The result is then an empty
        // string.
        const ssize_t n = ::recv(stackSocket, buffer, sizeof buffer, MSG_DONTWAIT);
        return n < 0 ? std::string() : std::string(buffer, size_t(n));
    }
    std::string senderReads()
    {
        char buffer[65536];
        const ssize_t n = ::recv(senderSocket, buffer, sizeof buffer, MSG_DONTWAIT);
        return n < 0 ? std::string() : std::string(buffer, size_t(n));
    }
    // The extra text goes in as whole header lines, so it must end with CRLF or it would run into
    // Content-Length.
    std::string request(const std::string& extra)
    {
        return "OPTIONS sip:1001@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(senderPort)
               + ";branch=z9hG4bK-1;rport\r\nFrom: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:1001@127.0.0.1>\r\n"
                 "Call-ID: c1\r\nCSeq: 1 OPTIONS\r\n"
               + extra + "Content-Length: 0\r\n\r\n";
    }

    UdpGuard guard;
    int stackSocket = -1;
    int senderSocket = -1;
    quint16 senderPort = 0;
    sockaddr_in to{};
    QStringList logged;
};

TEST_F(UdpGuardOnLoopback, RefusedDatagramsBeforeAGoodOneAreTakenOffAndAnswered)
{
    const std::string good = request(std::string());
    // The second line starts with a blank, which in SIP continues the header above it: a folded
    // header.
    send(request("Subject: a\r\n b\r\n"));
    send(std::string(3000, 'A'));
    send(good);
    // True means the stack may read now: the head of the queue is good, or the queue is empty.
    EXPECT_TRUE(guard.screen());
    // The good one is left at the head for the stack; the folded request was answered, the junk
    // dropped.
    EXPECT_EQ(stackReads(), good);
    // The stack's read need not check it again, once.
    EXPECT_TRUE(UdpGuard::passedAlready(good));
    // The first question used up the note that this datagram had passed.
    EXPECT_FALSE(UdpGuard::passedAlready(good));
    const std::string answer = senderReads();
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(answer.rfind("SIP/2.0 400 Bad Request\r\nVia: SIP/2.0/UDP 127.0.0.1:", 0), 0u) << answer;
    // The request's Via asked for rport, so the answer states the source address even where it
    // equals the sent one.
    EXPECT_NE(answer.find(";received=127.0.0.1\r\n"), std::string::npos) << answer;
    EXPECT_EQ(senderReads(), std::string());
    EXPECT_EQ(guard.refused(), 2);
    // The second refusal falls into the same minute and is only counted, so one line is logged for
    // two refusals.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().startsWith(QStringLiteral("SIP message refused: folded header line from 127.0.0.1:")))
        << logged.first().toStdString();
}

TEST_F(UdpGuardOnLoopback, ASocketRestartedElsewhereIsFoundAgainAndTheOldNumberLeftAlone)
{
    // The stack's socket goes; its number now belongs to a socket on another port.
    quint16 otherPort = 0;
    const int replacement = BindLoopbackUdp(otherPort, 1000);
    ASSERT_GE(replacement, 0);
    // The guard gets a socket number whose real port differs from the one named, and a callback
    // listing sockets to search. It must notice the mismatch and move to stackSocket.
    guard.setSockets({replacement}, ntohs(to.sin_port), [this] { return std::vector<int>{stackSocket}; });
    sockaddr_in other = to;
    other.sin_port = htons(otherPort);
    const std::string junk = "junk";
    ::sendto(senderSocket, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&other), sizeof other);
    send("junk");
    EXPECT_TRUE(guard.screen());
    char buffer[16];
    // All four bytes of "junk" are still queued: the guard took nothing off a socket that is not
    // the stack's.
    EXPECT_EQ(::recv(replacement, buffer, sizeof buffer, MSG_DONTWAIT), 4);
    EXPECT_EQ(stackReads(), std::string());
    EXPECT_EQ(guard.refused(), 1);
    ::close(replacement);
}

TEST_F(UdpGuardOnLoopback, NothingQueuedIsClear)
{
    EXPECT_TRUE(guard.screen());
    EXPECT_EQ(guard.refused(), 0);
}

TEST_F(UdpGuardOnLoopback, AFloodIsTakenOffInBoundedTurns)
{
    // Room for them all in the queue.
    const int bytes = 4 << 20;
    ::setsockopt(stackSocket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    for (int i = 0; i < UdpGuard::MaxPerTurn + 10; ++i) {
        send("junk");
    }
    // The first turn stops after MaxPerTurn datagrams and returns false because more may wait. The
    // second takes the last ten and reports the queue clear.
    EXPECT_FALSE(guard.screen());
    EXPECT_TRUE(guard.screen());
    EXPECT_EQ(guard.refused(), UdpGuard::MaxPerTurn + 10);
    EXPECT_EQ(stackReads(), std::string());
}

} // namespace
