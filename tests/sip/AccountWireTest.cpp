#include <QFile>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/SipUri.h"
#include "sip/EngineFixture.h"
#include "support/LoopbackUdp.h"
#include "support/NamedCase.h"

namespace {

// An address where nobody should send anything: takes UDP and TCP port 5060 there and tells
// whether a datagram or a connection arrived.
class QuietHost
{
public:
    QuietHost()
        : address(SipPeers::freeLoopbackAddress())
    {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(5060);
        inet_pton(AF_INET, address.toLatin1().constData(), &at.sin_addr);
        m_udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        m_tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        m_ready = m_udp >= 0 && m_tcp >= 0 && ::bind(m_udp, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0
                  && ::bind(m_tcp, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 && ::listen(m_tcp, 4) == 0;
    }
    ~QuietHost()
    {
        for (const int fd : {m_udp, m_tcp, m_accepted}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    QuietHost(const QuietHost&) = delete;
    QuietHost& operator=(const QuietHost&) = delete;

    bool ready() const
    {
        return m_ready;
    }
    bool heardAnything()
    {
        char buffer[4096];
        if (::recv(m_udp, buffer, sizeof buffer, 0) > 0) {
            m_heard = true;
        }
        if (m_accepted < 0) {
            m_accepted = ::accept4(m_tcp, nullptr, nullptr, SOCK_CLOEXEC);
        }
        return m_heard || m_accepted >= 0;
    }

    const QString address;

private:
    int m_udp = -1;
    int m_tcp = -1;
    int m_accepted = -1;
    bool m_heard = false;
    bool m_ready = false;
};

// The first message of a sipp trace that begins with the start text; empty when there is none.
QString tracedMessage(const QString& trace, const QString& start)
{
    const qsizetype from = trace.indexOf(start);
    if (from < 0) {
        return QString();
    }
    // sipp separates the messages of its trace with a line of dashes.
    const qsizetype end = trace.indexOf(QLatin1String("\n-----"), from);
    return trace.mid(from, end < 0 ? -1 : end - from);
}

QString requestLine(const QString& message)
{
    return message.section(u'\n', 0, 0).trimmed();
}

// The values of every header of that name, in order, one per entry.
QStringList headerValues(const QString& message, const QString& name)
{
    QStringList values;
    const QRegularExpression header(QStringLiteral("\\n%1:\\s*([^\\r\\n]*)").arg(name),
                                    QRegularExpression::CaseInsensitiveOption);
    auto it = header.globalMatch(message);
    while (it.hasNext()) {
        values.append(it.next().captured(1).trimmed());
    }
    return values;
}

// ---- outbound proxies and the transport of the signalling

// The Route set of a request names the proxies in order, each with the transport parameter (other
// parameters such as ";lr" may follow); none at all without proxies.
bool routesAre(const QString& message, const QStringList& proxies, const QString& param)
{
    QStringList routes;
    for (const QString& value : headerValues(message, QStringLiteral("Route"))) {
        for (const QString& one : value.split(u',', Qt::SkipEmptyParts)) {
            routes.append(one.trimmed());
        }
    }
    if (routes.size() != proxies.size()) {
        return false;
    }
    for (qsizetype i = 0; i < routes.size(); ++i) {
        const QRegularExpression route(
            QStringLiteral("^<sip:%1(:5060)?(;[^>]*)?>$").arg(QRegularExpression::escape(proxies.at(i))));
        const QRegularExpressionMatch m = route.match(routes.at(i));
        if (!m.hasMatch() || (!param.isEmpty() && !m.captured(2).contains(param))) {
            return false;
        }
    }
    return true;
}

struct RouteCase
{
    const char* name;
    int proxies; // 0: straight to the server
    const char* transport;
};

VELMARODIN_NAMED_CASE_PRINTER(RouteCase);

class AccountRoute : public ::testing::TestWithParam<RouteCase>
{
protected:
    void SetUp() override
    {
        SipPeers::ensureApplication();
        fixture = std::make_unique<EngineFixture>(QString());
    }
    void TearDown() override
    {
        fixture.reset();
    }

    // A sipp UAS for the scenario at the address, over the case's transport; waits until it
    // listens.
    bool startUas(SipPeers::Sipp& sipp, const QString& scenario, const QString& service = QString())
    {
        const bool tcp = QLatin1String(GetParam().transport) == QLatin1String("tcp");
        QStringList args{QStringLiteral("-t"), tcp ? QStringLiteral("t1") : QStringLiteral("u1")};
        if (!service.isEmpty()) {
            args << QStringLiteral("-s") << service;
        }
        return sipp.start(scenario, QString(), args, true);
    }

    std::unique_ptr<EngineFixture> fixture;
};

// Registrations and calls go to the first proxy and carry the proxies as Route headers; the
// REGISTER also routes on to the server. Nothing reaches the server directly.
TEST_P(AccountRoute, RegisterAndCallsGoThroughTheFirstHop)
{
    const RouteCase& c = GetParam();
    const bool tcp = QLatin1String(c.transport) == QLatin1String("tcp");
    const QString param = tcp ? QStringLiteral(";transport=tcp") : QString();
    // Nothing may reach a second proxy, nor a server behind the proxies.
    QuietHost second;
    QuietHost server;
    ASSERT_TRUE(second.ready() && server.ready());
    // The first hop answers the registration in the server's place: a proxy would forward it.
    SipPeers::Sipp registrar;
    const QString firstHop = registrar.address();
    const QString serverAddress = c.proxies > 0 ? server.address : firstHop;

    appSettings.account.server = serverAddress;
    appSettings.account.domain = serverAddress;
    appSettings.account.transport = QString::fromLatin1(c.transport);
    // Proxies are separated by one blank or more.
    appSettings.account.proxy = c.proxies == 0   ? QString()
                                : c.proxies == 1 ? firstHop
                                                 : firstHop + QStringLiteral("  ") + second.address;
    ASSERT_TRUE(startUas(registrar, QStringLiteral("uas_register.xml")));

    fixture->start();
    ASSERT_TRUE(sipReady);
    ASSERT_TRUE(fixture->waitRegState(200)) << registrar.log().toStdString();
    EXPECT_TRUE(registrar.finish(5000)) << registrar.log().toStdString();
    const QString reg = tracedMessage(registrar.trace(), QStringLiteral("REGISTER sip:"));
    ASSERT_FALSE(reg.isEmpty()) << registrar.trace().toStdString();
    EXPECT_EQ(requestLine(reg), QStringLiteral("REGISTER sip:%1%2 SIP/2.0").arg(serverAddress, param))
        << reg.toStdString();
    const QStringList regVia = headerValues(reg, QStringLiteral("Via"));
    ASSERT_EQ(regVia.size(), 1) << reg.toStdString();
    EXPECT_TRUE(regVia.first().startsWith(tcp ? QStringLiteral("SIP/2.0/TCP ") : QStringLiteral("SIP/2.0/UDP ")))
        << reg.toStdString();
    QStringList proxies;
    if (c.proxies >= 1) {
        proxies << firstHop;
    }
    if (c.proxies >= 2) {
        proxies << second.address;
    }
    EXPECT_TRUE(routesAre(reg, c.proxies > 0 ? proxies + QStringList{serverAddress} : QStringList(), param))
        << reg.toStdString();
    if (tcp) {
        // The registrar's end closed the connection, and the stack registers again at once. Let
        // that attempt fail before the call's peer takes the same address, or the peer gets it.
        ASSERT_TRUE(SipPeers::waitUntil([&] {
            const auto* last = fixture->sink.last<RegStateMessage>();
            return last != nullptr && last->code != 200;
        }));
    }

    // A call to a user of the server takes the same way.
    SipPeers::Sipp uas(firstHop);
    ASSERT_TRUE(startUas(uas, QStringLiteral("uas_answer.xml"), QStringLiteral("1003")));
    int accountId = -1;
    QString stackUri;
    ASSERT_TRUE(PickAccountForUri(
        fixture->engine->addressing(), QStringLiteral("<sip:1003@%1>").arg(serverAddress), accountId, &stackUri));
    EXPECT_EQ(accountId, fixture->engine->ids().sipAccountId);
    int callId = -1;
    ASSERT_EQ(fixture->engine->stack()->makeCall(accountId, stackUri, callId), Status::Success);
    EXPECT_TRUE(SipPeers::waitUntil([&] { return uas.trace().contains(QLatin1String("m=audio")); }))
        << uas.log().toStdString();
    fixture->engine->stack()->hangupAll();
    uas.finish(5000);
    const QString invite = tracedMessage(uas.trace(), QStringLiteral("INVITE sip:"));
    ASSERT_FALSE(invite.isEmpty()) << uas.trace().toStdString();
    EXPECT_EQ(requestLine(invite), QStringLiteral("INVITE sip:1003@%1%2 SIP/2.0").arg(serverAddress, param))
        << invite.toStdString();
    const QStringList inviteVia = headerValues(invite, QStringLiteral("Via"));
    ASSERT_EQ(inviteVia.size(), 1) << invite.toStdString();
    EXPECT_TRUE(inviteVia.first().startsWith(tcp ? QStringLiteral("SIP/2.0/TCP ") : QStringLiteral("SIP/2.0/UDP ")))
        << invite.toStdString();
    EXPECT_TRUE(routesAre(invite, proxies, param)) << invite.toStdString();

    EXPECT_FALSE(second.heardAnything());
    EXPECT_FALSE(c.proxies > 0 && server.heardAnything());
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         AccountRoute,
                         ::testing::Values(RouteCase{"OneProxy", 1, "udp"},
                                           RouteCase{"TwoProxies", 2, "udp"},
                                           RouteCase{"OneProxyOverTcp", 1, "tcp"},
                                           RouteCase{"ServerOverTcp", 0, "tcp"},
                                           RouteCase{"ServerOverUdpOrTcp", 0, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The stack names the account's domain in a REGISTER. With a domain apart from the server, a
// proxy that forwards by the Request-URI alone would take the REGISTER there: its Route takes it
// to the server.
TEST(AccountRegistrar, RegisterPassesTheProxyToTheServerApartFromTheDomain)
{
    SipPeers::ensureApplication();
    const auto fixture = std::make_unique<EngineFixture>(QString());
    QuietHost domain;
    ASSERT_TRUE(domain.ready());
    SipPeers::Kamailio server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    SipPeers::Kamailio proxy(QStringLiteral("proxy.cfg"));
    ASSERT_TRUE(proxy.start()) << proxy.log().toStdString();
    appSettings.account = SipPeers::Kamailio::account(server.address());
    appSettings.account.domain = domain.address;
    appSettings.account.proxy = proxy.address();
    fixture->start();
    ASSERT_TRUE(sipReady);
    EXPECT_TRUE(fixture->waitRegState(200)) << server.log().toStdString();
    EXPECT_TRUE(server.registered(QStringLiteral("1001")));
    EXPECT_FALSE(domain.heardAnything());
}

} // namespace

namespace {

// ---- media encryption offered in our INVITE

struct SrtpCase
{
    const char* name;
    const char* srtp; // the account's SRTP setting
    const char* profile; // of the m=audio line
    bool crypto; // an a=crypto line (SDES keys)
    bool fingerprint; // an a=fingerprint line (DTLS)
};

VELMARODIN_NAMED_CASE_PRINTER(SrtpCase);

class AccountSrtp : public DirectCalls<::testing::TestWithParam<SrtpCase>>
{
};

TEST_P(AccountSrtp, InviteOffersTheConfiguredEncryption)
{
    const SrtpCase& c = GetParam();
    appSettings.account.SRTP = QString::fromLatin1(c.srtp);
    fixture->start();
    ASSERT_TRUE(sipReady);
    const QString invite = this->invite();
    ASSERT_FALSE(invite.isEmpty());
    static const QRegularExpression audio(QStringLiteral("\\nm=audio \\d+ (\\S+) "));
    const QRegularExpressionMatch m = audio.match(invite);
    ASSERT_TRUE(m.hasMatch()) << invite.toStdString();
    EXPECT_EQ(m.captured(1), QString::fromLatin1(c.profile)) << invite.toStdString();
    EXPECT_EQ(invite.contains(QLatin1String("\na=crypto:")), c.crypto) << invite.toStdString();
    EXPECT_EQ(invite.contains(QLatin1String("\na=fingerprint:")), c.fingerprint) << invite.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         AccountSrtp,
                         ::testing::Values(SrtpCase{"Off", "", "RTP/AVP", false, false},
                                           SrtpCase{"UnknownValueIsOff", "sometimes", "RTP/AVP", false, false},
                                           // The stack offers its keys on the secure profile.
                                           SrtpCase{"Optional", "optional", "RTP/SAVP", true, false},
                                           SrtpCase{"Mandatory", "mandatory", "RTP/SAVP", true, false},
                                           SrtpCase{"Dtls", "dtls", "UDP/TLS/RTP/SAVP", false, true},
                                           SrtpCase{"DtlsThenSdes", "dtls-sdes", "UDP/TLS/RTP/SAVP", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the SIP transports opened for the source port and the local account

// Another program holding a UDP port with SO_REUSEADDR, as the stack itself binds: a child process,
// since sockets of our own process count as the stack's.
class SharedPortHolder
{
public:
    SharedPortHolder(const QString& address, int port)
    {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        m_child = ::fork();
        if (m_child == 0) {
            const int fd = BindUdp(address, port, true);
            const char state = fd >= 0 ? 1 : 0;
            [[maybe_unused]] const ssize_t written = ::write(ready[1], &state, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char state = 0;
        m_held = m_child > 0 && ::read(ready[0], &state, 1) == 1 && state == 1;
        ::close(ready[0]);
    }
    ~SharedPortHolder()
    {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
        }
    }
    bool held() const
    {
        return m_held;
    }

private:
    pid_t m_child = -1;
    bool m_held = false;
};

constexpr int AnyPort = -1; // a port the system chose: neither 5060 nor the source port
constexpr int NoListener = 0; // outgoing connections only

struct TransportCase
{
    const char* name;
    int sourcePort;
    bool enableLocalAccount;
    int accountId; // 0: the local account is the active one
    bool sourcePortBusy;
    int udpPort; // AnyPort: chosen by the system
    bool udpLocalSameAsUdp; // else transportUdpLocal is -1
    int tcpPort; // NoListener: outgoing connections only
    bool blockerShares = false; // the other program sets SO_REUSEADDR, as the stack does
    const char* accountTransport = "udp";
};

VELMARODIN_NAMED_CASE_PRINTER(TransportCase);

class TransportTable : public DirectCalls<::testing::TestWithParam<TransportCase>>
{
protected:
    void expectPort(int actual, int expected, const char* what) const
    {
        if (expected == AnyPort) {
            EXPECT_GT(actual, 0) << what;
            EXPECT_NE(actual, 5060) << what;
            EXPECT_NE(actual, 5061) << what;
            EXPECT_NE(actual, GetParam().sourcePort) << what;
        } else {
            EXPECT_EQ(actual, expected) << what;
        }
    }
};

TEST_P(TransportTable, OpensTheTransportsOnTheirPorts)
{
    const TransportCase& c = GetParam();
    const int blocker = c.sourcePortBusy && !c.blockerShares ? BindUdp(fixture->address, c.sourcePort) : -1;
    ASSERT_TRUE(!c.sourcePortBusy || c.blockerShares || blocker >= 0);
    std::unique_ptr<SharedPortHolder> holder;
    if (c.blockerShares) {
        holder = std::make_unique<SharedPortHolder>(fixture->address, c.sourcePort);
        ASSERT_TRUE(holder->held());
    }
    appSettings.sourcePort = c.sourcePort;
    appSettings.enableLocalAccount = c.enableLocalAccount;
    appSettings.accountId = c.accountId;
    appSettings.account.transport = QString::fromLatin1(c.accountTransport);
    fixture->start();
    ASSERT_TRUE(sipReady);
    SipStack& stack = *fixture->engine->stack();

    ASSERT_NE(fixture->engine->ids().transportUdp, -1);
    const int udpPort = stack.transportPort(fixture->engine->ids().transportUdp);
    expectPort(udpPort, c.udpPort, "udp");
    EXPECT_EQ(fixture->engine->ids().transportUdpLocal, c.udpLocalSameAsUdp ? fixture->engine->ids().transportUdp : -1);
    // The recorded ports are the ones really held.
    EXPECT_TRUE(SipPeers::portTaken(fixture->address, udpPort, false)) << udpPort;

    ASSERT_NE(fixture->engine->ids().transportTcp, -1);
    const int tcpPort = stack.transportPort(fixture->engine->ids().transportTcp);
    expectPort(tcpPort, c.tcpPort, "tcp");
    EXPECT_EQ(SipPeers::portTaken(fixture->address, tcpPort, true), c.tcpPort != NoListener) << tcpPort;
    EXPECT_EQ(SipPeers::portTaken(fixture->address, 5060, true), c.tcpPort == 5060);

    // TLS listens only for the Contact of an account over TLS: no certificate to answer with.
    ASSERT_NE(fixture->engine->ids().transportTls, -1);
    const int tlsPort = stack.transportPort(fixture->engine->ids().transportTls);
    if (std::string_view(c.accountTransport) == "tls") {
        expectPort(tlsPort, AnyPort, "tls");
        EXPECT_TRUE(SipPeers::portTaken(fixture->address, tlsPort, true)) << tlsPort;
    } else {
        EXPECT_EQ(tlsPort, NoListener);
    }
    EXPECT_FALSE(SipPeers::portTaken(fixture->address, 5061, true));

    const bool localNeeded = c.enableLocalAccount || c.accountId == 0;
    EXPECT_EQ(fixture->engine->ids().sipLocalAccountId != -1, localNeeded);
    if (blocker >= 0) {
        ::close(blocker);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    TransportTable,
    ::testing::Values(
        // The standard port serves the account and calls by address alike.
        TransportCase{"StandardSourcePortWithLocalAccount", 5060, true, 1, false, 5060, true, 5060},
        // The stack holds one UDP transport: the source port serves calls by address too.
        TransportCase{"OtherSourcePortWithLocalAccount", 5070, true, 1, false, 5070, true, 5060},
        TransportCase{"LocalAccountActive", 5070, false, 0, false, 5070, true, 5060},
        TransportCase{"SourcePortWithoutLocalAccount", 5070, false, 1, false, 5070, false, NoListener},
        TransportCase{"BusySourcePortFallsBackToAnyPort", 5070, false, 1, true, AnyPort, false, NoListener},
        // The stack would share it silently and miss what the kernel hands to the other program.
        TransportCase{"SharedSourcePortFallsBackToAnyPort", 5070, false, 1, true, AnyPort, false, NoListener, true},
        // The stack names a listening port in the Contact of an account over TCP or TLS.
        TransportCase{"TcpAccountListensForItsContact", 5070, false, 1, false, 5070, false, AnyPort, false, "tcp"},
        TransportCase{"TlsAccountListensForItsContact", 5070, false, 1, false, 5070, false, NoListener, false, "tls"},
        TransportCase{"AnyPortWithoutLocalAccount", 0, false, 1, false, AnyPort, true, NoListener}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
