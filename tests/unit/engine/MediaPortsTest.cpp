/*
 * Checks the choice of a media port pair and the probing and locking of real UDP ports. The pair
 * search gets its view of busy ports from a predicate, so its table needs no sockets. The other
 * tests bind loopback sockets through a fixture that keeps them open until TearDown(), since a
 * port counts as held only while its descriptor lives. sharedBind() then tells from outside
 * whether a port still accepts a second, sharing socket.
 */
#include "engine/stack/MediaPorts.h"

#include <QSet>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "support/LoopbackUdp.h"
#include "support/NamedCase.h"

namespace {

struct PairCase
{
    const char* name;
    int first;
    int last;
    QSet<int> busy;
    // First port of a pair to pass over even when it is free, as another medium has it; -1 skips
    // nothing.
    int skip;
    // First port of the chosen pair, or -1 when none fits.
    int expected;
};

VELMARODIN_NAMED_CASE_PRINTER(PairCase);

class FirstFreePair : public ::testing::TestWithParam<PairCase>
{
};

TEST_P(FirstFreePair, TakesTheFirstPairWithBothPortsFree)
{
    const PairCase& c = GetParam();
    EXPECT_EQ(MediaPorts::firstFreePair(
                  c.first, c.last, [&c](int port) { return !c.busy.contains(port); }, c.skip),
              c.expected);
}

// A pair is n and n + 1, and both must lie within the range. With 7078 busy in 7078 to 7080, the
// next candidate 7080 would need 7081, so the result is -1. Likewise 65534 still fits with 65535,
// while 65535 would need 65536.
INSTANTIATE_TEST_SUITE_P(Cases,
                         FirstFreePair,
                         ::testing::Values(PairCase{"FirstPairFree", 7078, 7278, {}, -1, 7078},
                                           PairCase{"RtpPortBusy", 7078, 7278, {7078}, -1, 7080},
                                           PairCase{"RtcpPortBusy", 7078, 7278, {7079}, -1, 7080},
                                           PairCase{"StepsByTwoFromAnOddFirst", 7079, 7278, {7079}, -1, 7081},
                                           PairCase{"LastPairOfTheRange", 7078, 7081, {7078}, -1, 7080},
                                           PairCase{"RangeEndingInsideAPairHasNoRoomForIt", 7078, 7080, {7078}, -1, -1},
                                           PairCase{"EveryPairBusy", 7078, 7081, {7078, 7081}, -1, -1},
                                           PairCase{"OtherMediaSkipped", 7078, 7081, {}, 7078, 7080},
                                           PairCase{"NoFirstPort", 0, 7081, {}, -1, -1},
                                           PairCase{"LastPairOfThePortSpace", 65534, 65734, {}, -1, 65534},
                                           PairCase{"PastThePortSpace", 65535, 65735, {}, -1, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sockets of another program stand for themselves: the kernel treats a socket of this process alike.
class UdpPortFree : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (const int fd : held) {
            ::close(fd);
        }
    }
    int hold(const QString& address, int port, bool shared)
    {
        const int fd = BindUdp(address, port, shared);
        // An ASSERT would not compile here, because it returns without a value and this function
        // returns an int.
        EXPECT_GE(fd, 0) << address.toStdString() << ':' << port;
        held.append(fd);
        return fd;
    }
    static bool sharedBind(const QString& address, int port)
    {
        const int fd = BindUdp(address, port, true);
        // Closed at once, so that the probe does not itself occupy the port for the checks that
        // follow.
        if (fd >= 0) {
            ::close(fd);
        }
        return fd >= 0;
    }

    const QString address = QStringLiteral("127.0.83.1");
    const int port = 19078; // below the ports the system hands out by itself
    QList<int> held;
};

TEST_F(UdpPortFree, PortNobodyHoldsIsFree)
{
    EXPECT_TRUE(MediaPorts::udpPortFree(address, port));
}

TEST_F(UdpPortFree, PortHeldAloneIsBusy)
{
    hold(address, port, false);
    EXPECT_FALSE(MediaPorts::udpPortFree(address, port));
}

// The stack itself would share such a port: the reason for the check.
TEST_F(UdpPortFree, PortHeldForSharingIsBusy)
{
    hold(address, port, true);
    EXPECT_FALSE(MediaPorts::udpPortFree(address, port));
}

TEST_F(UdpPortFree, PortHeldOnEveryAddressIsBusy)
{
    // A wildcard bind covers the local addresses too, so the specific address is taken although
    // nobody named it.
    hold(QStringLiteral("0.0.0.0"), port, false);
    EXPECT_FALSE(MediaPorts::udpPortFree(address, port));
}

TEST_F(UdpPortFree, PortHeldOnAnotherAddressIsFree)
{
    hold(QStringLiteral("127.0.83.2"), port, false);
    EXPECT_TRUE(MediaPorts::udpPortFree(address, port));
    // Binding every address would collide with it.
    EXPECT_FALSE(MediaPorts::udpPortFree(QString(), port));
}

TEST_F(UdpPortFree, OutsideThePortSpaceIsNeverFree)
{
    EXPECT_FALSE(MediaPorts::udpPortFree(address, 0));
    EXPECT_FALSE(MediaPorts::udpPortFree(address, 65536));
}

// A port the stack bound for sharing is ours alone afterwards; other ports keep their sharing.
TEST_F(UdpPortFree, HeldExclusivelyRefusesEvenASharingBind)
{
    hold(address, port, true);
    hold(address, port + 2, true);
    // Proves that sharing works beforehand, so the refusals below come from holdExclusively().
    ASSERT_TRUE(sharedBind(address, port));
    // No socket is bound to port + 1 here: the list may name a port that nobody holds.
    MediaPorts::holdExclusively(address, {port, port + 1});
    EXPECT_FALSE(sharedBind(address, port));
    EXPECT_FALSE(sharedBind(QStringLiteral("0.0.0.0"), port));
    // This port was bound for sharing as well but is not in the list, so it must be unaffected.
    EXPECT_TRUE(sharedBind(address, port + 2));
}

TEST_F(UdpPortFree, HeldExclusivelyLeavesOtherAddressesAlone)
{
    hold(QStringLiteral("127.0.83.2"), port, true);
    MediaPorts::holdExclusively(address, {port});
    EXPECT_TRUE(sharedBind(QStringLiteral("127.0.83.2"), port));
}

} // namespace
