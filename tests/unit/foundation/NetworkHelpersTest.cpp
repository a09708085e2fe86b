/*
 * Runs KnockPorts on a second thread against real UDP sockets on the loopback address and checks
 * which ports were hit, with what payload and how far apart. Each test first opens its sockets
 * with listen(), then starts the knocking, then hands the future to collect(), which reads until
 * the knocking has ended and the sockets have gone quiet. The sockets must be bound before the
 * knocking starts, since a datagram sent to an unbound port is lost.
 */
#include "foundation/NetworkHelpers.h"

#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "foundation/AppSettings.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Datagram
{
    // The listener's own port, not the sender's.
    int port;
    QByteArray payload;
    Clock::time_point at;
};

// UDP listeners on 127.0.0.1 that record what arrives and when.
class KnockListener : public ::testing::Test
{
protected:
    // Port 0 takes any free port; the port in use is returned.
    int listen(int port)
    {
        // A return value of 0 means failure here, which cannot clash with a real result because a
        // bound socket has a nonzero port.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return 0;
        }
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
            ::close(fd);
            return 0;
        }
        // After getsockname the address holds the port the system picked, which matters when 0 was
        // asked for.
        sockets.push_back({fd, ntohs(addr.sin_port)});
        return sockets.back().second;
    }

    void TearDown() override
    {
        for (const auto& [fd, port] : sockets) {
            ::close(fd);
        }
    }

    // Collects datagrams while the knocking runs, and for a short while after it ended.
    std::vector<Datagram> collect(std::future<void>& knocking)
    {
        std::vector<Datagram> got;
        bool done = false;
        int quietRounds = 0;
        // Time-outs count only once the knocking has ended, so a long pause between two knocks
        // cannot stop the collection early. Three rounds of 50 ms without data then end it.
        while (quietRounds < 3) {
            std::vector<pollfd> fds;
            for (const auto& [fd, port] : sockets) {
                fds.push_back({fd, POLLIN, 0});
            }
            const int ready = ::poll(fds.data(), fds.size(), 50);
            if (ready > 0) {
                for (size_t i = 0; i < fds.size(); ++i) {
                    if (fds[i].revents & POLLIN) {
                        char buf[64];
                        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                        // The poll list is rebuilt from sockets in the same order, so index i
                        // names the same socket in both.
                        got.push_back({sockets[i].second, QByteArray(buf, static_cast<int>(n)), Clock::now()});
                    }
                }
            }
            if (!done) {
                // A zero wait only asks for the state; blocking here would delay reading and spoil
                // the arrival times.
                done = knocking.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            } else if (ready <= 0) {
                ++quietRounds;
            }
        }
        return got;
    }

    // Descriptor and bound port of each listener; TearDown closes the descriptors.
    std::vector<std::pair<int, int>> sockets;
};

TEST_F(KnockListener, SendsOneDatagramPerValidPortWithPauses)
{
    if (listen(7000) == 0 || listen(8000) == 0) {
        GTEST_SKIP() << "UDP port 7000 or 8000 is taken on this machine";
    }
    // The empty entry and 70000, which is above 65535, must be skipped without ending the list.
    auto knocking = std::async(std::launch::async, [] { KnockPorts("127.0.0.1", "7000,8000,,70000"); });
    const std::vector<Datagram> got = collect(knocking);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].port, 7000);
    EXPECT_EQ(got[1].port, 8000);
    for (const Datagram& d : got) {
        // The length is given because the payload's sixth byte is a zero, which a plain C string
        // would drop.
        EXPECT_EQ(d.payload, QByteArray("knock\0", 6));
    }
    EXPECT_GE(got[1].at - got[0].at, std::chrono::milliseconds(190));
}

TEST_F(KnockListener, DefaultsToTheAccountServerWithoutItsPort)
{
    const int port = listen(0);
    ASSERT_NE(port, 0);
    // With no knock host set, the target must come from the account server with ":5060" cut off.
    // The blanks around the port number must be tolerated as well.
    appSettings.portKnockerHost.clear();
    appSettings.portKnockerPorts = QStringLiteral(" %1 ").arg(port);
    appSettings.account.server = "127.0.0.1:5060";
    auto knocking = std::async(std::launch::async, [] { KnockPorts(appSettings); });
    const std::vector<Datagram> got = collect(knocking);
    // The settings object is shared, so it is reset before ASSERT_EQ, which leaves the test at
    // once when it fails.
    appSettings.portKnockerPorts.clear();
    appSettings.account.server.clear();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, QByteArray("knock\0", 6));
}

TEST_F(KnockListener, UnresolvableHostSendsNothing)
{
    const QString port = QString::number(listen(0));
    // The name ends in the reserved domain "invalid", which never resolves. Capturing port by
    // reference works because collect() returns only after the task has ended.
    auto knocking = std::async(std::launch::async, [&] { KnockPorts("host.invalid", port); });
    EXPECT_TRUE(collect(knocking).empty());
}

TEST_F(KnockListener, NoPortsSendsNothing)
{
    ASSERT_NE(listen(0), 0);
    auto knocking = std::async(std::launch::async, [] { KnockPorts("127.0.0.1", ""); });
    EXPECT_TRUE(collect(knocking).empty());
}

} // namespace
