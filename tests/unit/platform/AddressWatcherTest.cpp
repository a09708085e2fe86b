/*
 * Checks two things: how a single netlink receive is classified, and how the watcher's thread
 * starts and stops. The classification part builds raw messages in memory and passes them to
 * ClassifyNetlinkReceive with a receive result and an errno value, so it needs neither a socket
 * nor a real address change. The last test runs a real AddressWatcher with the application object
 * set up first.
 */
#include "platform/net/AddressWatcher.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <ostream>
#include <sys/socket.h>

#include "support/CoreApplication.h"
#include "support/NamedCase.h"

namespace {

// One netlink message of the type with an ifaddrmsg of the family, as the kernel sends it.
QByteArray addressMessage(int type, int family, int declaredLength = -1)
{
    // NLMSG_SPACE is the padded size, so a second message appended with + begins where the NLMSG
    // macros look for it. A 16-byte header and an 8-byte ifaddrmsg make 24 bytes.
    QByteArray out(int(NLMSG_SPACE(sizeof(ifaddrmsg))), '\0');
    nlmsghdr header = {};
    // A given length changes only what the header claims, not the buffer: 4000 claims far more
    // than the 24 bytes present, 3 less than the header itself.
    header.nlmsg_len = declaredLength >= 0 ? quint32(declaredLength) : quint32(NLMSG_LENGTH(sizeof(ifaddrmsg)));
    header.nlmsg_type = quint16(type);
    ifaddrmsg body = {};
    body.ifa_family = quint8(family);
    std::memcpy(out.data(), &header, sizeof header);
    std::memcpy(out.data() + NLMSG_HDRLEN, &body, sizeof body);
    return out;
}

struct ReceiveCase
{
    const char* name;
    QByteArray data;
    int n; // -2: the data's length
    int err;
    NetlinkOutcome outcome;
};

VELMARODIN_NAMED_CASE_PRINTER(ReceiveCase);

class NetlinkReceive : public ::testing::TestWithParam<ReceiveCase>
{
};

TEST_P(NetlinkReceive, IsClassified)
{
    const ReceiveCase& c = GetParam();
    // A receive call returns -1 or more, so -2 cannot hide a real result.
    EXPECT_EQ(int(ClassifyNetlinkReceive(c.data, c.n == -2 ? int(c.data.size()) : c.n, c.err)), int(c.outcome));
}

// With n at -1 the errno decides: ENOBUFS counts as a change, EINTR and EAGAIN as a retry, EBADF
// as the end. The mixed row proves that an ignored IPv6 message does not end the walk through the
// buffer. CutShort keeps 10 bytes, too few for a header.
INSTANTIATE_TEST_SUITE_P(
    Receives,
    NetlinkReceive,
    ::testing::Values(
        ReceiveCase{"NewIpv4Address", addressMessage(RTM_NEWADDR, AF_INET), -2, 0, NetlinkOutcome::Changed},
        ReceiveCase{"DeletedIpv4Address", addressMessage(RTM_DELADDR, AF_INET), -2, 0, NetlinkOutcome::Changed},
        ReceiveCase{"Ipv6PrivacyRotationIgnored",
                    addressMessage(RTM_NEWADDR, AF_INET6) + addressMessage(RTM_DELADDR, AF_INET6),
                    -2,
                    0,
                    NetlinkOutcome::Nothing},
        ReceiveCase{"Ipv4AfterIpv6InOneReceive",
                    addressMessage(RTM_NEWADDR, AF_INET6) + addressMessage(RTM_NEWADDR, AF_INET),
                    -2,
                    0,
                    NetlinkOutcome::Changed},
        ReceiveCase{"LinkMessageIgnored", addressMessage(RTM_NEWLINK, AF_INET), -2, 0, NetlinkOutcome::Nothing},
        ReceiveCase{"LengthBeyondData", addressMessage(RTM_NEWADDR, AF_INET, 4000), -2, 0, NetlinkOutcome::Nothing},
        ReceiveCase{"LengthBelowHeader", addressMessage(RTM_NEWADDR, AF_INET, 3), -2, 0, NetlinkOutcome::Nothing},
        ReceiveCase{"CutShort", addressMessage(RTM_NEWADDR, AF_INET).left(10), -2, 0, NetlinkOutcome::Nothing},
        ReceiveCase{"LostMessagesMeanAChange", QByteArray(), -1, ENOBUFS, NetlinkOutcome::Changed},
        ReceiveCase{"OverrunMeansAChange", addressMessage(NLMSG_OVERRUN, 0), -2, 0, NetlinkOutcome::Changed},
        ReceiveCase{"Interrupted", QByteArray(), -1, EINTR, NetlinkOutcome::Retry},
        ReceiveCase{"NothingWaiting", QByteArray(), -1, EAGAIN, NetlinkOutcome::Retry},
        ReceiveCase{"SocketFailed", QByteArray(), -1, EBADF, NetlinkOutcome::Stop},
        ReceiveCase{"SocketClosed", QByteArray(), 0, 0, NetlinkOutcome::Stop}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AddressWatcher, StopJoinsTheThreadAtOnce)
{
    ensureCoreApplication("unit_platform");
    // Declared before the watcher, so it is destroyed after it and outlives the thread.
    QObject context;
    AddressWatcher watcher;
    ASSERT_TRUE(watcher.start(&context, [] {}));
    EXPECT_TRUE(watcher.running());
    EXPECT_TRUE(watcher.stop(2000)) << "the stop pipe wakes the thread";
    EXPECT_FALSE(watcher.running());
    EXPECT_TRUE(watcher.stop()) << "a second stop has nothing to do";
    // Started again after a stop, and stopped by the destructor.
    ASSERT_TRUE(watcher.start(&context, [] {}));
}

} // namespace
