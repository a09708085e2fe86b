/*
 * Checks how a local address is chosen and how a stored Account becomes an AccountConfig. The
 * address tables pass fixed lists, so their results don't depend on the machine, while the two
 * tests that ask the machine for its own addresses can rule out bad values but name no exact one.
 * The BuildAccountConfig tests work on the global appSettings and on an EngineStateGuard, which
 * supplies the context, the transport ids and the command-line password. They create the guard
 * before changing any of this, and some build the config again after a change to see its effect.
 */
#include "engine/AccountSetup.h"

#include <gtest/gtest.h>
#include <ostream>

#include "support/NamedCase.h"
#include "unit/engine/EngineStateGuard.h"

namespace {

struct AddressCase
{
    const char* name;
    const char* publicAddr;
    QStringList hosts;
    // Equals publicAddr in the rows where no entry of hosts may stand in for it.
    const char* expected;
};

VELMARODIN_NAMED_CASE_PRINTER(AddressCase);

class PickLocalAddressTable : public ::testing::TestWithParam<AddressCase>
{
};

TEST_P(PickLocalAddressTable, NearestOfTheSameKindOfNetwork)
{
    const AddressCase& c = GetParam();
    EXPECT_EQ(PickLocalAddress(QString::fromUtf8(c.publicAddr), c.hosts), QString::fromUtf8(c.expected));
}

// Two addresses in 192.168 and one in 10, so a row shows both the choice of network and the choice
// of the nearest address inside it.
const QStringList host = {"192.168.1.10", "192.168.7.3", "10.0.0.5"};

INSTANTIATE_TEST_SUITE_P(
    Cases,
    PickLocalAddressTable,
    ::testing::Values(AddressCase{"SameSubnetNearest", "192.168.1.50", host, "192.168.1.10"},
                      AddressCase{"PublicUnchanged", "203.0.113.9", host, "203.0.113.9"},
                      AddressCase{"HostNameUnchanged", "pbx.example.org", host, "pbx.example.org"},
                      AddressCase{"EmptyIsAutomatic", "", host, ""},
                      AddressCase{"TenNetwork", "10.9.9.9", host, "10.0.0.5"},
                      AddressCase{"ExactMatchWins", "192.168.7.3", host, "192.168.7.3"},
                      AddressCase{"TieFirstWins", "192.168.1.20", {"192.168.1.10", "192.168.1.30"}, "192.168.1.10"},
                      AddressCase{"Private172Range", "172.20.0.1", {"172.31.0.1", "172.15.0.1"}, "172.31.0.1"},
                      AddressCase{
                          "OtherNetworkNeedsFirstTwoOctets", "100.64.1.1", {"100.64.9.9", "100.65.1.1"}, "100.64.9.9"},
                      AddressCase{"NoHostAddresses", "192.168.1.50", {}, "192.168.1.50"}),
    [](const auto& info) { return std::string(info.param.name); });

struct HostCase
{
    const char* name;
    const char* bind;
    // The address found through the default route; empty stands for no route.
    const char* route;
    QStringList interfaces;
    const char* expected;
};

VELMARODIN_NAMED_CASE_PRINTER(HostCase);

class ChooseLocalHostTable : public ::testing::TestWithParam<HostCase>
{
};

TEST_P(ChooseLocalHostTable, BindThenRouteThenInterfaces)
{
    const HostCase& c = GetParam();
    EXPECT_EQ(chooseLocalHost(QString::fromUtf8(c.bind), QString::fromUtf8(c.route), c.interfaces),
              QString::fromUtf8(c.expected));
}

const QStringList bridgeFirst = {"172.17.0.1", "192.168.1.10"};

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ChooseLocalHostTable,
    ::testing::Values(HostCase{"BindAddressFirst", "10.1.1.1", "192.168.1.10", bridgeFirst, "10.1.1.1"},
                      HostCase{"RouteOverFirstInterface", "", "192.168.1.10", bridgeFirst, "192.168.1.10"},
                      HostCase{"HostNameLoopbackSkipped", "", "127.0.1.1", bridgeFirst, "172.17.0.1"},
                      HostCase{"LoopbackRouteSkipped", "", "127.0.0.1", bridgeFirst, "172.17.0.1"},
                      HostCase{"NoRouteFirstInterface", "", "", bridgeFirst, "172.17.0.1"},
                      HostCase{"AnyAddressSkipped", "", "0.0.0.0", bridgeFirst, "172.17.0.1"},
                      HostCase{"NothingAtAll", "", "", {}, "127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The result depends on the machine running the test, so just the two forbidden forms are checked.
// An empty string, as on a machine without a route, passes both checks.
TEST(DefaultRouteIpv4Address, NeverLoopbackOrAny)
{
    const QString address = defaultRouteIpv4Address();
    EXPECT_FALSE(address.startsWith(QLatin1String("127."))) << address.toStdString();
    EXPECT_NE(address, QLatin1String("0.0.0.0"));
}

TEST(LocalIpv4Addresses, NeverLoopback)
{
    // On a machine with no addresses the loop body doesn't run and the test passes.
    for (const QString& address : localIpv4Addresses()) {
        EXPECT_FALSE(address.startsWith(QLatin1String("127."))) << address.toStdString();
    }
}

struct SrtpCase
{
    const char* name;
    const char* srtp;
    SrtpUse use;
    QList<SrtpKeying> keying;
    // True in the rows whose keying contains DTLS, false in the others.
    bool mux;
};

VELMARODIN_NAMED_CASE_PRINTER(SrtpCase);

class SrtpTable : public ::testing::TestWithParam<SrtpCase>
{
};

TEST_P(SrtpTable, MediaEncryptionFromTheSetting)
{
    EngineStateGuard guard;
    const SrtpCase& c = GetParam();
    Account account;
    account.SRTP = QString::fromUtf8(c.srtp);
    const AccountConfig cfg = BuildAccountConfig(guard.context(), account, false);
    EXPECT_EQ(cfg.srtp, c.use);
    // The order of the list is compared too, so "dtls-sdes" must give DTLS before SDES.
    EXPECT_EQ(cfg.srtpKeying, c.keying);
    EXPECT_EQ(cfg.rtcpMux, c.mux);
}

// The setting is matched with regard to case: "mandatory" turns encryption on, while "Mandatory"
// is an unknown word and gives Disabled, the same as an empty setting. Both DTLS words make
// encryption mandatory, and "optional" and "mandatory" leave the keying list empty.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    SrtpTable,
    ::testing::Values(SrtpCase{"Optional", "optional", SrtpUse::Optional, {}, false},
                      SrtpCase{"Mandatory", "mandatory", SrtpUse::Mandatory, {}, false},
                      SrtpCase{
                          "DtlsThenSdes", "dtls-sdes", SrtpUse::Mandatory, {SrtpKeying::Dtls, SrtpKeying::Sdes}, true},
                      SrtpCase{"DtlsOnly", "dtls", SrtpUse::Mandatory, {SrtpKeying::Dtls}, true},
                      SrtpCase{"Empty", "", SrtpUse::Disabled, {}, false},
                      SrtpCase{"UnknownWord", "Mandatory", SrtpUse::Disabled, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct BindingCase
{
    const char* name;
    const char* transport;
    // Passed as the last argument of BuildAccountConfig, which tells the local account from the
    // active one.
    bool local;
    int expected;
};

VELMARODIN_NAMED_CASE_PRINTER(BindingCase);

class TransportBindingTable : public ::testing::TestWithParam<BindingCase>
{
};

TEST_P(TransportBindingTable, BindsOnlyWhereTheUriCannotSay)
{
    EngineStateGuard guard;
    // Three different ids, so the expected number also proves which transport was bound.
    guard.ids.transportUdp = 0;
    guard.ids.transportTcp = 1;
    guard.ids.transportTls = 2;
    const BindingCase& c = GetParam();
    Account account;
    account.transport = QString::fromUtf8(c.transport);
    EXPECT_EQ(BuildAccountConfig(guard.context(), account, c.local).transportId, c.expected);
}

// UDP is bound for both accounts, because a URI gets no transport parameter for it. TCP and TLS on
// the active account stay at -1, since their URIs can carry ";transport=tcp" or ";transport=tls".
// The local account is bound to its transport even then.
INSTANTIATE_TEST_SUITE_P(Cases,
                         TransportBindingTable,
                         ::testing::Values(BindingCase{"UdpActive", "udp", false, 0},
                                           BindingCase{"UdpLocal", "udp", true, 0},
                                           BindingCase{"TcpActiveUnbound", "tcp", false, -1},
                                           BindingCase{"TcpLocalBound", "tcp", true, 1},
                                           BindingCase{"TlsActiveUnbound", "tls", false, -1},
                                           BindingCase{"TlsLocalBound", "tls", true, 2},
                                           BindingCase{"BothUnbound", "", false, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BuildAccountConfig, ProxiesInOrderWithTransportAndAtMostEight)
{
    EngineStateGuard guard;
    // Without a TCP transport id the parameter would not be added to the proxies.
    guard.ids.transportTcp = 1;
    Account account;
    account.transport = QStringLiteral("tcp");
    // The double blank must not produce an empty proxy between a.example and b.example.
    account.proxy = QStringLiteral("a.example  b.example c.example");
    AccountConfig cfg = BuildAccountConfig(guard.context(), account, false);
    EXPECT_EQ(
        cfg.proxies,
        QStringList({"sip:a.example;transport=tcp", "sip:b.example;transport=tcp", "sip:c.example;transport=tcp"}));
    account.transport = QStringLiteral("udp");
    account.proxy = QStringLiteral("p1 p2 p3 p4 p5 p6 p7 p8 p9 p10");
    cfg = BuildAccountConfig(guard.context(), account, false);
    // Stops the test here on a wrong size, because last() must not be called on an empty list.
    ASSERT_EQ(cfg.proxies.size(), 8);
    // Of ten proxies the first eight are kept, and p9 and p10 are dropped. UDP adds no parameter.
    EXPECT_EQ(cfg.proxies.last(), QStringLiteral("sip:p8"));
}

// An account record never read from the file holds zeros; registering with them would unregister.
TEST(BuildAccountConfig, ZeroRefreshAndKeepAliveTakeTheStoredDefaults)
{
    EngineStateGuard guard;
    Account account;
    account.username = QStringLiteral("1003");
    const AccountConfig cfg = BuildAccountConfig(guard.context(), account, false);
    EXPECT_EQ(cfg.regTimeout, 300);
    EXPECT_EQ(cfg.kaInterval, 15);
    // Negative values are replaced by the same defaults as zero.
    account.registerRefresh = -5;
    account.keepAlive = -1;
    EXPECT_EQ(BuildAccountConfig(guard.context(), account, false).regTimeout, 300);
    EXPECT_EQ(BuildAccountConfig(guard.context(), account, false).kaInterval, 15);
}

TEST(BuildAccountConfig, CredentialsAndRegistration)
{
    EngineStateGuard guard;
    appSettings.account.password = QStringLiteral("stored");
    Account account = appSettings.account;
    account.username = QStringLiteral("1001");
    account.registerRefresh = 123;
    account.keepAlive = 15;
    account.publish = true;
    AccountConfig cfg = BuildAccountConfig(guard.context(), account, false);
    EXPECT_EQ(cfg.credUser, QStringLiteral("1001"));
    EXPECT_EQ(cfg.credPassword, QStringLiteral("stored"));
    EXPECT_EQ(cfg.realm, QStringLiteral("*"));
    EXPECT_EQ(cfg.scheme, QStringLiteral("Digest"));
    EXPECT_EQ(cfg.regTimeout, 123);
    EXPECT_EQ(cfg.kaInterval, 15);
    EXPECT_TRUE(cfg.publish);
    EXPECT_FALSE(cfg.mwi);
    EXPECT_EQ(cfg.contactRewriteMethod, 5);

    // The command-line password now outranks the stored one, and authID outranks the user name. A
    // voicemail number is what switches mwi on, as the first config without one had it off.
    guard.commandLinePassword = QStringLiteral("typed");
    account.authID = QStringLiteral("auth1001");
    account.voicemailNumber = QStringLiteral("*97");
    cfg = BuildAccountConfig(guard.context(), account, false);
    EXPECT_EQ(cfg.credUser, QStringLiteral("auth1001"));
    EXPECT_EQ(cfg.credPassword, QStringLiteral("typed"));
    EXPECT_TRUE(cfg.mwi);

    // The local account keeps its own password and never uses STUN.
    Account local;
    // The guard still holds the password "typed" here, so "localpw" proves that the local account
    // ignores it.
    local.username = QStringLiteral("me");
    local.password = QStringLiteral("localpw");
    cfg = BuildAccountConfig(guard.context(), local, true);
    EXPECT_EQ(cfg.credPassword, QStringLiteral("localpw"));
    EXPECT_FALSE(cfg.sipStun);
    EXPECT_FALSE(cfg.mediaStun);
}

TEST(BuildAccountConfig, PortsRewriteAndAnnouncedAddress)
{
    EngineStateGuard guard;
    appSettings.rtpPortMin = 10000;
    appSettings.rtpPortMax = 10100;
    Account account;
    account.allowRewrite = true;
    account.ICE = true;
    account.publicAddr = QStringLiteral("pbx.example.org");
    appSettings.enableSTUN = false;
    AccountConfig cfg = BuildAccountConfig(guard.context(), account, false);
    EXPECT_EQ(cfg.rtpPort, 10000);
    // The range is the distance between the two ports: 10100 - 10000 = 100.
    EXPECT_EQ(cfg.rtpPortRange, 100);
    EXPECT_TRUE(cfg.allowViaRewrite);
    EXPECT_TRUE(cfg.allowSdpNatRewrite);
    EXPECT_EQ(cfg.allowContactRewrite, 2);
    EXPECT_TRUE(cfg.customIce);
    EXPECT_TRUE(cfg.ice);
    EXPECT_EQ(cfg.publicAddr, QStringLiteral("pbx.example.org"));
    // With a STUN server set, the configured public address is no longer announced, though the
    // account itself hasn't changed.
    appSettings.enableSTUN = true;
    appSettings.STUN = QStringLiteral("stun.example.org");
    EXPECT_EQ(BuildAccountConfig(guard.context(), account, false).publicAddr, QString());
    // A maximum below the minimum would give 9000 - 10000 = -1000, so the range is held at 0.
    appSettings.rtpPortMax = 9000;
    EXPECT_EQ(BuildAccountConfig(guard.context(), account, false).rtpPortRange, 0);
}

TEST(AccountAddress, DisplayNameQuotedAndEscaped)
{
    EngineStateGuard guard;
    appSettings.accountId = 1;
    appSettings.account = Account();
    appSettings.account.domain = QStringLiteral("pbx.example");
    appSettings.account.username = QStringLiteral("100");
    appSettings.account.transport = QStringLiteral("tls");
    // The URI gets ";transport=tls" just when a TLS transport exists, so the id has to be set
    // first.
    guard.ids.transportTls = 2;
    EXPECT_EQ(accountAddress(guard.context(), appSettings.account),
              QStringLiteral("<sip:100@pbx.example;transport=tls>"));
    // Inside the quoted name each quote and each backslash gets a backslash in front. Without a
    // display name, as above, there are no quotes and no leading blank.
    appSettings.account.displayName = QStringLiteral("Ann \"A\" \\ B");
    EXPECT_EQ(accountAddress(guard.context(), appSettings.account),
              QStringLiteral("\"Ann \\\"A\\\" \\\\ B\" <sip:100@pbx.example;transport=tls>"));
}

TEST(SplitProxyList, EmptiesFirst)
{
    Account account;
    QStringList proxies = {"old"};
    // The account has no proxy, yet the old entry must go: the output list is replaced, not
    // appended to.
    SplitProxyList(account, proxies);
    EXPECT_TRUE(proxies.isEmpty());
}

} // namespace
