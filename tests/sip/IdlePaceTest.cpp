/*
 * Runs the SIP engine against a small server in the same process and measures, in milliseconds,
 * when its messages arrive while no call is up. Socket notifiers feed whatever reaches the server
 * into a time-stamped log, which the tests wait on and then turn into gaps between arrivals or
 * round-trip times. The server needs a running Qt application and has to be listening before the
 * engine fixture is built on its address. Settings and granted lifetimes are set before the step
 * that makes the engine or the server read them.
 */
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <algorithm>
#include <arpa/inet.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "engine/stack/SipTap.h"
#include "sip/EngineFixture.h"
#include "support/NamedCase.h"

namespace {

// Lateness a busy test machine may add to a timer of the stack.
constexpr qint64 SlackMs = 250;

// A SIP server of the test's own on a loopback address of its own (UDP and TCP, port 5060): it
// answers every request with 200 (a REGISTER or SUBSCRIBE for grantedSeconds, a SUBSCRIBE
// followed by its NOTIFY), leaves the first MESSAGEs unanswered when asked to, and notes when each
// request, answer and keep-alive arrived.
class ScriptedServer
{
public:
    // One entry of the log. For a keep-alive the message is left as default-built, so keepAlive
    // tells the two kinds apart.
    struct Arrival
    {
        qint64 atMs;
        bool keepAlive;
        TappedMessage message;
    };

    // A constructor cannot fail a test, so the outcome goes to m_ready and SetUp asserts on it.
    ScriptedServer()
        : address(SipPeers::freeLoopbackAddress())
    {
        m_clock.start();
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(5060);
        inet_pton(AF_INET, address.toLatin1().constData(), &at.sin_addr);
        m_udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        m_tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Lets a later test bind the TCP port again while closed connections of an earlier one
        // still linger in the kernel.
        const int on = 1;
        ::setsockopt(m_tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The chain stops at the first failure. Descriptors opened by then stay in their members,
        // and the destructor closes those that are not -1.
        m_ready = m_udp >= 0 && m_tcp >= 0 && ::bind(m_udp, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0
                  && ::bind(m_tcp, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 && ::listen(m_tcp, 4) == 0;
        if (m_ready) {
            m_udpNotifier = std::make_unique<QSocketNotifier>(m_udp, QSocketNotifier::Read);
            QObject::connect(m_udpNotifier.get(), &QSocketNotifier::activated, [this] { readUdp(); });
            m_tcpNotifier = std::make_unique<QSocketNotifier>(m_tcp, QSocketNotifier::Read);
            QObject::connect(m_tcpNotifier.get(), &QSocketNotifier::activated, [this] { accept(); });
        }
    }
    // Each notifier goes before its descriptor is closed, so the event loop is not left watching a
    // number that is closed or already reused.
    ~ScriptedServer()
    {
        m_udpNotifier.reset();
        m_tcpNotifier.reset();
        for (Connection& c : m_connections) {
            c.notifier.reset();
            ::close(c.fd);
        }
        for (const int fd : {m_udp, m_tcp}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // The notifier lambdas hold this and the object owns raw descriptors, so a copy would close
    // them twice. Deleting the copies also rules out moves.
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    bool ready() const
    {
        return m_ready;
    }
    qint64 now() const
    {
        return m_clock.elapsed();
    }
    // When the requests of that method (or, empty, the keep-alives) arrived.
    QList<qint64> arrivals(const QString& method) const
    {
        QList<qint64> times;
        for (const Arrival& a : received) {
            // The conditional binds weaker than the &&, so a named method needs both isRequest and
            // a match. A repeated request counts as a further arrival, which the resend test
            // relies on.
            if (method.isEmpty() ? a.keepAlive : a.message.isRequest && a.message.method == method) {
                times.append(a.atMs);
            }
        }
        return times;
    }
    // Sends an OPTIONS to the engine (over the TCP connection it opened, or by UDP to its
    // address) and gives the milliseconds until its answer came; -1 when none came.
    qint64 optionsRoundTrip(const QString& engineAddress, bool tcp)
    {
        // A fresh number makes the branch, tag and Call-ID unique, so a late answer to an earlier
        // OPTIONS is not taken for this one.
        const int number = ++m_sent;
        const QByteArray request = QStringLiteral("OPTIONS sip:1001@%1:5060 SIP/2.0\r\n"
                                                  "Via: SIP/2.0/%2 %3:5060;rport;branch=z9hG4bK-idle%4\r\n"
                                                  "Max-Forwards: 70\r\n"
                                                  "From: <sip:server@%3>;tag=idle%4\r\n"
                                                  "To: <sip:1001@%1>\r\n"
                                                  "Call-ID: idle%4@%3\r\n"
                                                  "CSeq: 1 OPTIONS\r\n"
                                                  "Content-Length: 0\r\n\r\n")
                                       .arg(engineAddress, tcp ? QStringLiteral("TCP") : QStringLiteral("UDP"), address)
                                       .arg(number)
                                       .toLatin1();
        // Has to match the Call-ID line of the request text above, since the answer is recognised
        // by it alone.
        const QString callId = QStringLiteral("idle%1@%2").arg(number).arg(address);
        const qint64 sentAt = now();
        if (tcp) {
            // Over TCP the server does not connect by itself: it needs a connection the engine has
            // already opened, and uses the first one accepted.
            if (m_connections.empty()) {
                return -1;
            }
            ::send(m_connections.front().fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        } else {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(5060);
            inet_pton(AF_INET, engineAddress.toLatin1().constData(), &to.sin_addr);
            ::sendto(m_udp,
                     request.constData(),
                     size_t(request.size()),
                     0,
                     reinterpret_cast<const sockaddr*>(&to),
                     sizeof to);
        }
        // The time comes from the log entry, not from the moment the wait notices it, so the
        // wait's own polling adds nothing to the result.
        qint64 answeredAt = -1;
        SipPeers::waitUntil(
            [&] {
                for (const Arrival& a : received) {
                    if (!a.message.isRequest && a.message.callId == callId) {
                        answeredAt = a.atMs;
                    }
                }
                return answeredAt >= 0;
            },
            3000);
        return answeredAt >= 0 ? answeredAt - sentAt : -1;
    }

    const QString address;
    // Read anew for each answer, so a test can give the registration one lifetime and a later
    // subscription another.
    int grantedSeconds = 300;
    // Counts down with each MESSAGE that arrives, resends included: with 2, the first two arrivals
    // get silence and the third a 200.
    int messagesUnanswered = 0;
    QList<Arrival> received;

private:
    // Has no destructor of its own; the server closes fd. The buffer keeps bytes of a message that
    // has not fully arrived.
    struct Connection
    {
        int fd = -1;
        QByteArray buffer;
        std::unique_ptr<QSocketNotifier> notifier;
    };
    using Reply = std::function<void(const QByteArray&)>;

    void readUdp()
    {
        // Large enough for any UDP datagram, so none is cut short.
        char data[65536];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(m_udp, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0) {
            return;
        }
        // Holds the sender's address by value, so answers and the NOTIFY go back to where the
        // request came from.
        const Reply reply = [this, from](const QByteArray& bytes) {
            ::sendto(m_udp,
                     bytes.constData(),
                     size_t(bytes.size()),
                     0,
                     reinterpret_cast<const sockaddr*>(&from),
                     sizeof from);
        };
        take(QByteArray(data, int(n)), reply);
    }
    void accept()
    {
        const int fd = ::accept4(m_tcp, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        Connection c;
        c.fd = fd;
        c.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        // Captures the descriptor rather than a pointer to the Connection, because the vector may
        // move its elements when it grows.
        QObject::connect(c.notifier.get(), &QSocketNotifier::activated, [this, fd] { readTcp(fd); });
        m_connections.push_back(std::move(c));
    }
    void readTcp(int fd)
    {
        auto it =
            std::find_if(m_connections.begin(), m_connections.end(), [fd](const Connection& c) { return c.fd == fd; });
        if (it == m_connections.end()) {
            return;
        }
        char data[65536];
        const ssize_t n = ::recv(fd, data, sizeof data, 0);
        if (n <= 0) {
            // An ended stream stays readable, so an enabled notifier would fire without pause. The
            // descriptor stays open until the destructor, which keeps its number unique for the
            // search above.
            it->notifier->setEnabled(false);
            return;
        }
        it->buffer.append(data, int(n));
        const Reply reply = [fd](const QByteArray& bytes) {
            ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        };
        // One message at a time: its head, then as many bytes as its Content-Length says.
        for (;;) {
            QByteArray& buffer = it->buffer;
            int start = 0;
            // Line breaks ahead of a message are a keep-alive; a run such as CR LF CR LF counts
            // once. They have to go before the search for the head's end, which would otherwise
            // find an empty head at position 0.
            while (start < buffer.size() && (buffer[start] == '\r' || buffer[start] == '\n')) {
                ++start;
            }
            if (start > 0) {
                received.append({now(), true, TappedMessage()});
                buffer.remove(0, start);
            }
            const int headEnd = int(buffer.indexOf("\r\n\r\n"));
            if (headEnd < 0) {
                break;
            }
            QList<TappedMessage> parsed;
            // This parse serves only to learn the body length; take() parses the whole message
            // again. With headEnd 300 and a Content-Length of 20, 324 bytes must be there before
            // the message is cut out.
            SipTap::parse(buffer.left(headEnd + 4), address, 5060, parsed);
            const int bodyLength =
                parsed.isEmpty() ? 0 : parsed.first().header(QStringLiteral("Content-Length")).toInt();
            if (buffer.size() < headEnd + 4 + bodyLength) {
                break;
            }
            const QByteArray message = buffer.left(headEnd + 4 + bodyLength);
            buffer.remove(0, message.size());
            take(message, reply);
        }
    }
    // Common path for both transports. Bytes that do not parse are dropped without a log entry,
    // and answers are logged but not replied to.
    void take(const QByteArray& bytes, const Reply& reply)
    {
        if (bytes.trimmed().isEmpty()) {
            received.append({now(), true, TappedMessage()});
            return;
        }
        QList<TappedMessage> parsed;
        if (!SipTap::parse(bytes, address, 5060, parsed)) {
            return;
        }
        for (const TappedMessage& m : parsed) {
            received.append({now(), false, m});
            if (m.isRequest) {
                answer(m, reply);
            }
        }
    }
    void answer(const TappedMessage& request, const Reply& reply)
    {
        // SIP gives an ACK no response.
        if (request.method == QLatin1String("ACK")) {
            return;
        }
        if (request.method == QLatin1String("MESSAGE") && messagesUnanswered > 0) {
            --messagesUnanswered;
            return;
        }
        // A request outside a dialog has no To tag, so the server adds one, such as srv1. A
        // refresh inside a dialog already carries it and must keep it.
        QString to = request.header(QStringLiteral("To"));
        if (!to.contains(QLatin1String(";tag="))) {
            to += QStringLiteral(";tag=srv%1").arg(++m_tags);
        }
        QString extra;
        const bool registering = request.method == QLatin1String("REGISTER");
        const bool subscribing = request.method == QLatin1String("SUBSCRIBE");
        if (registering) {
            // The lifetime asked for is removed so that the granted one stands alone: a contact
            // ending in ;expires=300 goes back with ;expires=4 when 4 s are granted.
            QString contact = request.header(QStringLiteral("Contact"));
            contact.remove(QRegularExpression(QStringLiteral(";expires=\\d+")));
            extra = QStringLiteral("Contact: %1;expires=%2\r\nExpires: %2\r\n").arg(contact).arg(grantedSeconds);
        } else if (subscribing) {
            extra = QStringLiteral("Contact: <sip:server@%1>\r\nExpires: %2\r\n").arg(address).arg(grantedSeconds);
        }
        // Via, From, Call-ID and CSeq are echoed so the engine can match the answer to its
        // request. All six values go in with one arg() call, so a percent sign inside a header is
        // not taken for a placeholder.
        reply(QStringLiteral("SIP/2.0 200 OK\r\n"
                             "Via: %1\r\n"
                             "From: %2\r\n"
                             "To: %3\r\n"
                             "Call-ID: %4\r\n"
                             "CSeq: %5\r\n"
                             "%6"
                             "Content-Length: 0\r\n\r\n")
                  .arg(request.header(QStringLiteral("Via")),
                       request.header(QStringLiteral("From")),
                       to,
                       request.callId,
                       request.header(QStringLiteral("CSeq")),
                       extra)
                  .toLatin1());
        if (subscribing) {
            // A subscription is confirmed by its first NOTIFY, inside the dialog the answer made.
            QString target = request.header(QStringLiteral("Contact"));
            // Takes the URI between the angle brackets. Without a bracket indexOf gives -1, so
            // mid(0) keeps the value from its start.
            target = target.mid(target.indexOf(u'<') + 1).section(u'>', 0, 0);
            // The number also serves as the CSeq, which has to rise from one NOTIFY to the next
            // within a dialog.
            const int number = ++m_sent;
            // From and To change places, as the server is now the sender: its tagged To becomes
            // the From.
            reply(QStringLiteral("NOTIFY %1 SIP/2.0\r\n"
                                 "Via: SIP/2.0/UDP %2:5060;rport;branch=z9hG4bK-notify%3\r\n"
                                 "Max-Forwards: 70\r\n"
                                 "From: %4\r\n"
                                 "To: %5\r\n"
                                 "Call-ID: %6\r\n"
                                 "CSeq: %3 NOTIFY\r\n"
                                 "Contact: <sip:server@%2>\r\n"
                                 "Event: presence\r\n"
                                 "Subscription-State: active;expires=%7\r\n"
                                 "Content-Length: 0\r\n\r\n")
                      .arg(target, address)
                      .arg(number)
                      .arg(to, request.header(QStringLiteral("From")), request.callId)
                      .arg(grantedSeconds)
                      .toLatin1());
        }
    }

    QElapsedTimer m_clock;
    int m_udp = -1;
    int m_tcp = -1;
    bool m_ready = false;
    std::unique_ptr<QSocketNotifier> m_udpNotifier;
    std::unique_ptr<QSocketNotifier> m_tcpNotifier;
    std::vector<Connection> m_connections;
    int m_tags = 0;
    int m_sent = 0;
};

// The stack's own timers while no call runs: the engine drives it seldom then, and each timer
// still goes off when it is due.
class IdlePace : public ::testing::Test
{
protected:
    // The application comes first because socket notifiers need its event loop. If the server is
    // not ready, the assertion leaves before the fixture is built, and TearDown then resets a null
    // pointer, which does nothing.
    void SetUp() override
    {
        SipPeers::ensureApplication();
        server = std::make_unique<ScriptedServer>();
        ASSERT_TRUE(server->ready());
        fixture = std::make_unique<EngineFixture>(server->address);
    }
    // The engine goes before the server it talks to.
    void TearDown() override
    {
        fixture.reset();
        server.reset();
    }
    // Waits until count requests of the method (keep-alives for an empty method) have arrived.
    bool waitArrivals(const QString& method, int count, int timeoutMs)
    {
        return SipPeers::waitUntil([&] { return server->arrivals(method).size() >= count; }, timeoutMs);
    }
    // Both bounds are inclusive. Fewer than two times give no gap and count as success, so callers
    // first make sure enough arrivals are there.
    static ::testing::AssertionResult gapsWithin(const QList<qint64>& times, qint64 low, qint64 high)
    {
        for (int i = 1; i < times.size(); ++i) {
            const qint64 gap = times[i] - times[i - 1];
            if (gap < low || gap > high) {
                return ::testing::AssertionFailure()
                       << "gap " << i << " of " << gap << " ms, not within " << low << " to " << high;
            }
        }
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<EngineFixture> fixture;
};

// The registrar grants 4 s: each refresh comes before the registration lapses.
TEST_F(IdlePace, RegistrationIsRefreshedBeforeItLapses)
{
    server->grantedSeconds = 4;
    ASSERT_TRUE(fixture->startRegistered());
    ASSERT_TRUE(waitArrivals(QStringLiteral("REGISTER"), 3, 12000));
    // The upper bound asks for a refresh at least 100 ms before the 4 s run out; the lower one
    // catches an engine that refreshes far too often.
    EXPECT_TRUE(gapsWithin(server->arrivals(QStringLiteral("REGISTER")), 2000, 4000 - 100));
    EXPECT_EQ(fixture->sink.last<RegStateMessage>()->code, 200);
}

// Keep-alives every 2 s, the first 2 s after the registration began.
TEST_F(IdlePace, KeepAlivesKeepTheirPeriod)
{
    appSettings.account.keepAlive = 2;
    ASSERT_TRUE(fixture->startRegistered());
    ASSERT_TRUE(waitArrivals(QString(), 3, 10000));
    QList<qint64> times = server->arrivals(QString());
    // With the REGISTER in front, three keep-alives give three gaps, and the first one checks the
    // delay from registration to the first keep-alive.
    times.prepend(server->arrivals(QStringLiteral("REGISTER")).first());
    EXPECT_TRUE(gapsWithin(times, 2000 - 50, 2000 + SlackMs));
}

// A MESSAGE nobody answers goes again after 500 ms, then after 1 s more.
TEST_F(IdlePace, UnansweredMessageIsSentAgainOnItsTimers)
{
    ASSERT_TRUE(fixture->startRegistered());
    server->messagesUnanswered = 2;
    ASSERT_EQ(fixture->engine->sendMessage(QStringLiteral("1002"), QStringLiteral("still there?")), Status::Success);
    ASSERT_TRUE(waitArrivals(QStringLiteral("MESSAGE"), 3, 5000));
    const QList<qint64> times = server->arrivals(QStringLiteral("MESSAGE"));
    // Ideal arrivals are at 0, 500 and 1500 ms: the first pair gives the 500 ms gap, the second
    // pair the 1000 ms one.
    EXPECT_TRUE(gapsWithin(times.mid(0, 2), 500 - 50, 500 + SlackMs));
    EXPECT_TRUE(gapsWithin(times.mid(1, 2), 1000 - 50, 1000 + SlackMs));
    // The third sending is answered, and no UM_PAGER_STATUS may have come by then or within 300 ms
    // more. A passing run waits the full time.
    EXPECT_FALSE(SipPeers::waitUntil([&] { return fixture->sink.count(UM_PAGER_STATUS) > 0; }, 300));
}

// The server grants a presence subscription 4 s: each refresh comes before it lapses.
TEST_F(IdlePace, PresenceSubscriptionIsRefreshedBeforeItLapses)
{
    // The long grant keeps registration refreshes out of the way; the short one is set once the
    // REGISTER has been answered, so it applies to the SUBSCRIBE.
    server->grantedSeconds = 300;
    ASSERT_TRUE(fixture->startRegistered());
    server->grantedSeconds = 4;
    int buddy = -1;
    ASSERT_EQ(fixture->engine->stack()->addBuddy(
                  QStringLiteral("sip:1002@%1").arg(server->address), QStringLiteral("1002"), true, buddy),
              Status::Success);
    ASSERT_TRUE(waitArrivals(QStringLiteral("SUBSCRIBE"), 3, 12000));
    EXPECT_TRUE(gapsWithin(server->arrivals(QStringLiteral("SUBSCRIBE")), 2000, 4000 - 100));
}

struct WakeCase
{
    // Becomes part of the test's name, so it must be unique among the cases and made of letters,
    // digits or underscores.
    const char* name;
    const char* transport;
};

VELMARODIN_NAMED_CASE_PRINTER(WakeCase);

// IdlePace already brings in testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class IdleWake : public IdlePace, public ::testing::WithParamInterface<WakeCase>
{
};

// A request arriving while the engine idles is answered at once, on UDP and on the TCP
// connection the engine opened: every answer well within the idle pace.
TEST_P(IdleWake, RequestsAreAnsweredAtOnce)
{
    appSettings.account.transport = QString::fromLatin1(GetParam().transport);
    ASSERT_TRUE(fixture->startRegistered());
    const bool tcp = appSettings.account.transport == QLatin1String("tcp");
    for (int i = 0; i < 5; ++i) {
        // Past the short while of quick turns that follows any work.
        SipPeers::waitUntil([] { return false; }, 700);
        const qint64 roundTrip = server->optionsRoundTrip(fixture->address, tcp);
        // Checked first because -1, meaning no answer within 3 s, would pass the upper limit
        // below.
        ASSERT_GE(roundTrip, 0) << "request " << i;
        EXPECT_LT(roundTrip, 300) << "request " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         IdleWake,
                         ::testing::Values(WakeCase{"Udp", "udp"}, WakeCase{"Tcp", "tcp"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
