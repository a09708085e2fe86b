/*
 * Runs HttpClient against servers on the loopback address and checks its limits on size, time,
 * schemes and redirects, then tests URL encoding. Each exchange case carries a function that sets
 * up the servers and returns the request, since ports are known only once the servers run. The
 * test performs the exchange, compares status, failure and body size, and then asks the servers
 * who was contacted. Limits and encoding are plain value tables that need no server.
 */
#include "platform/net/HttpClient.h"

#include <QByteArray>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "support/LocalHttpServer.h"
#include "support/LocalHttpsServer.h"
#include "support/NamedCase.h"

namespace {

using Failure = HttpClient::Failure;

// A port whose accept queue is full: a connection attempt to it gets no answer at all.
class FullBacklogPort
{
public:
    FullBacklogPort()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0 in the zeroed address, so the kernel picks a free one at bind.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Reads back the port the kernel chose. The filler connections below reuse this address,
        // so the call has to come before them.
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_listen, 0);
        // Never accepted: they fill the queue, and later handshakes are dropped.
        for (int i = 0; i < 3; ++i) {
            // Non-blocking, so connect returns at once; a blocking connect to the full queue would
            // hold up the constructor.
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            // Kept open until the destructor, so that the queue stays full during the exchange.
            m_fillers.push_back(filler);
        }
    }

    ~FullBacklogPort()
    {
        for (int filler : m_fillers) {
            ::close(filler);
        }
        ::close(m_listen);
    }

    QByteArray url() const
    {
        return "http://127.0.0.1:" + QByteArray::number(m_port) + '/';
    }

private:
    int m_listen = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

// The servers a case may use: the one asked first, a plain target a redirect may lead to, and an
// HTTPS server started only when a case needs it.
struct Servers
{
    LocalHttpServer plain;
    LocalHttpServer target;
    std::unique_ptr<LocalHttpsServer> secureServer;
    // Null unless the case makes one.
    std::unique_ptr<FullBacklogPort> backlog;

    // Starts the HTTPS server on first use and returns the same one afterwards, so a case may call
    // it for the pages, the address and the CA file in turn.
    LocalHttpsServer& secure()
    {
        if (!secureServer) {
            secureServer = std::make_unique<LocalHttpsServer>();
        }
        return *secureServer;
    }
};

// Leaves the limits and the redirect setting at the client's defaults; a case then changes the
// field it is about.
HttpClient::Request get(const QByteArray& url)
{
    HttpClient::Request request;
    request.url = url;
    return request;
}

// A complete raw answer with an empty body. It is handed to the plain and the HTTPS server alike
// as the whole answer, so it carries its own status line and closing blank line.
QByteArray redirectTo(const QByteArray& location)
{
    return "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

// The trailing fields have defaults, so a case that leaves them out still asserts that the
// redirect target got no request.
struct ClientCase
{
    const char* name;
    std::function<HttpClient::Request(Servers&)> arrange; // sets the servers up, gives the request
    // 0 when the exchange failed, even if a server had already answered: a refused redirect gives
    // 0, not 302.
    int status;
    Failure failure;
    qsizetype bodySize = -1; // -1: not checked
    int targetRequests = 0; // requests that may reach the redirect target
    bool plainContacted = true; // false: not even a connection to the first server
};

VELMARODIN_NAMED_CASE_PRINTER(ClientCase);

class HttpClientExchange : public ::testing::TestWithParam<ClientCase>
{
};

TEST_P(HttpClientExchange, KeepsTheRules)
{
    const ClientCase& c = GetParam();
    Servers servers;
    const HttpClient::Request request = c.arrange(servers);
    // Tests the pointer directly, since calling secure() here would start a server for cases that
    // need none.
    if (servers.secureServer) {
        ASSERT_NE(servers.secureServer->port(), 0) << "openssl s_server did not start";
    }
    const HttpClient::Answer answer = HttpClient::exchange(request);
    EXPECT_EQ(answer.status, c.status) << answer.error.toStdString();
    EXPECT_EQ(answer.failure, c.failure) << answer.error.toStdString();
    // An error text is present exactly when the exchange failed.
    EXPECT_EQ(answer.error.isEmpty(), c.failure == Failure::None);
    // Checked for failures as well: an answer that was cut off must not hand over more than the
    // cap.
    EXPECT_LE(answer.body.size(), HttpClient::limitsOf(request).maxAnswerBytes);
    if (c.bodySize >= 0) {
        EXPECT_EQ(answer.body.size(), c.bodySize);
    }
    EXPECT_EQ(static_cast<int>(servers.target.received().size()), c.targetRequests)
        << "a request reached a server it must not reach";
    // Counts connections rather than requests, since a client could connect and send nothing.
    if (!c.plainContacted) {
        EXPECT_EQ(servers.plain.connections(), 0);
    }
}

// 1048576 bytes, which the limits table below also expects as the default cap.
constexpr qsizetype kMiB = 1024 * 1024;

// The ftp and gopher addresses use the plain server's real port, so a client that tried them would
// be noticed as a connection there.
const ClientCase kCases[] = {
    // The answer's size.
    {"BodyOfExactlyTheCapArrives",
     [](Servers& s) {
         // Exactly the cap is still allowed; the next case sends one byte more and is refused.
         s.plain.respond(200, QByteArray(kMiB, 'a'));
         return get(s.plain.url());
     },
     200,
     Failure::None,
     kMiB},
    {"AnnouncedBodyAboveTheCapIsRefused",
     [](Servers& s) {
         s.plain.respond(200, QByteArray(kMiB + 1, 'a'));
         return get(s.plain.url());
     },
     0,
     Failure::TooLarge},
    {"UnannouncedBodyAboveTheCapIsCutOff",
     [](Servers& s) {
         // No Content-Length is sent, so closing the connection marks the end. The client cannot
         // refuse up front and has to count while it reads.
         s.plain.respondRaw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(3 * kMiB, 'a'));
         return get(s.plain.url());
     },
     0,
     Failure::TooLarge},
    {"CallerMayAskForMore",
     [](Servers& s) {
         s.plain.respondRaw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(3 * kMiB, 'a'));
         auto request = get(s.plain.url());
         // Above the 3 MiB sent, so the answer that was refused in the case before now arrives
         // whole.
         request.maxAnswerBytes = 4 * kMiB;
         return request;
     },
     200,
     Failure::None,
     3 * kMiB},
    {"CallerMayAskForLess",
     [](Servers& s) {
         // 11 bytes against a cap of 10.
         s.plain.respond(200, "eleven byte");
         auto request = get(s.plain.url());
         request.maxAnswerBytes = 10;
         return request;
     },
     0,
     Failure::TooLarge},
    {"EndlessHeadersAreRefused",
     [](Servers& s) {
         // 400 lines of a little over 1000 bytes make just over 400000 bytes, well below the 1 MiB
         // cap, and the body is one byte. The refusal must therefore come from a bound on the
         // headers themselves.
         QList<QByteArray> lines;
         for (int i = 0; i < 400; ++i) {
             lines << "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(1000, 'h');
         }
         s.plain.respond(200, "x", lines);
         return get(s.plain.url());
     },
     0,
     Failure::TooLarge},
    // Schemes: nothing but http and https, not even a connection.
    {"FileRefused", [](Servers&) { return get("file:///etc/passwd"); }, 0, Failure::SchemeRefused, 0, 0, false},
    {"FtpRefused",
     [](Servers& s) { return get("ftp://127.0.0.1:" + QByteArray::number(s.plain.port()) + "/x"); },
     0,
     Failure::SchemeRefused,
     0,
     0,
     false},
    {"GopherRefused",
     [](Servers& s) { return get("gopher://127.0.0.1:" + QByteArray::number(s.plain.port()) + "/x"); },
     0,
     Failure::SchemeRefused,
     0,
     0,
     false},
    {"NoUrl", [](Servers&) { return get("not a url"); }, 0, Failure::BadUrl, 0, 0, false},
    // Redirects.
    {"HttpToHttpFollowed",
     [](Servers& s) {
         s.plain.respondRaw(redirectTo(s.target.url("/final")));
         // 10 bytes, the expected body size; the redirect's own body is empty, so the size shows
         // which answer was returned.
         s.target.respond(200, "final body");
         return get(s.plain.url());
     },
     200,
     Failure::None,
     10,
     1},
    {"NotFollowedWhenTheCallerSaysSo",
     [](Servers& s) {
         s.plain.respondRaw(redirectTo(s.target.url("/final")));
         auto request = get(s.plain.url());
         // The 302 is then the final answer and counts as success, and the target gets no request.
         request.followRedirects = false;
         return request;
     },
     302,
     Failure::None},
    {"RedirectToFileRefused",
     [](Servers& s) {
         s.plain.respondRaw(redirectTo("file:///etc/passwd"));
         return get(s.plain.url());
     },
     0,
     Failure::SchemeRefused},
    {"RedirectToFtpRefused",
     [](Servers& s) {
         // The port is open, so a refused connection cannot be the reason for the failure.
         s.plain.respondRaw(redirectTo("ftp://127.0.0.1:" + QByteArray::number(s.target.port()) + "/x"));
         return get(s.plain.url());
     },
     0,
     Failure::SchemeRefused},
    {"HttpsToHttpsFollowed",
     [](Servers& s) {
         s.secure().serve("final", "HTTP/1.0 200 OK\r\n\r\nfinal body");
         // Both pages come from the same HTTPS server, so the count of requests at the plain
         // target stays 0.
         s.secure().serve("moved", redirectTo(s.secure().url("final")));
         auto request = get(s.secure().url("moved"));
         // Lets the client check the local server's certificate, which has to succeed before a
         // redirect can be read.
         request.caFile = s.secure().caFile();
         return request;
     },
     200,
     Failure::None,
     10},
    {"HttpsToHttpRefused",
     [](Servers& s) {
         // The target would answer properly, so the exchange has to fail because of the rule and
         // not because nothing is there.
         s.target.respond(200, "final body");
         s.secure().serve("moved", redirectTo(s.target.url("/final")));
         auto request = get(s.secure().url("moved"));
         request.caFile = s.secure().caFile();
         return request;
     },
     0,
     Failure::InsecureRedirect},
    {"HttpsToHttpRefusedAlsoAfterStartingInTheClear",
     [](Servers& s) {
         s.target.respond(200, "final body");
         s.secure().serve("moved", redirectTo(s.target.url("/final")));
         // The path is http, then https, then http. The rule looks at the hop being left and not
         // at the scheme of the first address, so the last step is refused although the request
         // began in the clear.
         s.plain.respondRaw(redirectTo(s.secure().url("moved")));
         auto request = get(s.plain.url());
         request.caFile = s.secure().caFile();
         return request;
     },
     0,
     Failure::InsecureRedirect},
    // Time-outs: each case would wait a minute without the one it names.
    {"ConnectTimeOut",
     [](Servers& s) {
         s.backlog = std::make_unique<FullBacklogPort>();
         auto request = get(s.backlog->url());
         // Far below the other two limits, so that the connect limit is the one that runs out.
         request.connectTimeoutMs = 300;
         request.silenceTimeoutMs = 60000;
         request.timeoutMs = 60000;
         return request;
     },
     0,
     Failure::ConnectTimeout},
    {"ServerSilentAfterAccepting",
     [](Servers& s) {
         s.plain.neverAnswer();
         auto request = get(s.plain.url());
         // The connection succeeds but no answer follows, so silence ends the exchange after about
         // a second while the total limit is still a minute off.
         request.silenceTimeoutMs = 1000;
         request.timeoutMs = 60000;
         return request;
     },
     0,
     Failure::Silence},
    {"TricklingServerMeetsTheTotalTimeOut",
     [](Servers& s) {
         s.plain.trickle();
         auto request = get(s.plain.url());
         request.silenceTimeoutMs = 60000;
         // Bytes keep coming and the silence limit is far off, so the total limit has to end the
         // exchange after 1.5 seconds.
         request.timeoutMs = 1500;
         return request;
     },
     0,
     Failure::Timeout},
    {"AbortEndsTheExchange",
     [](Servers& s) {
         s.plain.neverAnswer();
         auto request = get(s.plain.url());
         // Asks to stop at the first call, with the time-outs left at their defaults.
         request.abort = [] { return true; };
         return request;
     },
     0,
     Failure::Aborted},
};

INSTANTIATE_TEST_SUITE_P(Cases, HttpClientExchange, ::testing::ValuesIn(kCases), [](const auto& info) {
    return std::string(info.param.name);
});

struct LimitsCase
{
    const char* name;
    int connectMs;
    int silenceMs;
    int totalMs;
    qsizetype cap;
    // Given in the order connect, silence, total, cap. Silence changes its unit on the way, from
    // milliseconds in the request to whole seconds here.
    HttpClient::Limits expected;
};

VELMARODIN_NAMED_CASE_PRINTER(LimitsCase);

class HttpClientLimits : public ::testing::TestWithParam<LimitsCase>
{
};

TEST_P(HttpClientLimits, NeverLeaveAnExchangeUnbounded)
{
    const LimitsCase& c = GetParam();
    HttpClient::Request request;
    request.connectTimeoutMs = c.connectMs;
    request.silenceTimeoutMs = c.silenceMs;
    request.timeoutMs = c.totalMs;
    request.maxAnswerBytes = c.cap;
    const HttpClient::Limits limits = HttpClient::limitsOf(request);
    EXPECT_EQ(limits.connectTimeoutMs, c.expected.connectTimeoutMs);
    EXPECT_EQ(limits.silenceSeconds, c.expected.silenceSeconds);
    EXPECT_EQ(limits.timeoutMs, c.expected.timeoutMs);
    EXPECT_EQ(limits.maxAnswerBytes, c.expected.maxAnswerBytes);
}

// Zero and negative values give the defaults, so neither switches a limit off. Silence is rounded
// up: 1001 ms gives 2 s and 1 ms gives 1 s, where dropping the fraction would give 0. Small
// positive values are kept, such as a cap of 7 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    HttpClientLimits,
    ::testing::Values(LimitsCase{"Defaults", 10000, 10000, 120000, kMiB, {10000, 10, 120000, kMiB}},
                      LimitsCase{"ZeroMeansTheDefault", 0, 0, 0, 0, {10000, 10, 120000, kMiB}},
                      LimitsCase{"NegativeMeansTheDefault", -1, -5, -1, -1, {10000, 10, 120000, kMiB}},
                      LimitsCase{"SilenceRoundsUpToWholeSeconds", 500, 1001, 900, 7, {500, 2, 900, 7}},
                      LimitsCase{"ShortSilenceIsOneSecond", 1, 1, 1, 1, {1, 1, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

struct EncodeCase
{
    const char* name;
    // Raw bytes, not characters, so 0xe9 alone becomes %e9 without any conversion to UTF-8.
    QByteArray in;
    QByteArray out;
};

VELMARODIN_NAMED_CASE_PRINTER(EncodeCase);

class UrlEncodeTest : public ::testing::TestWithParam<EncodeCase>
{
};

TEST_P(UrlEncodeTest, Encodes)
{
    EXPECT_EQ(UrlEncode(GetParam().in), GetParam().out);
}

// Hex digits are lower case and a blank is %20, not a plus sign. Letters, digits and the marks ! '
// ( ) * ~ pass unchanged, but a slash is escaped.
INSTANTIATE_TEST_SUITE_P(Cases,
                         UrlEncodeTest,
                         ::testing::Values(EncodeCase{"BlankAndSlash", "a b/", "a%20b%2f"},
                                           EncodeCase{"HighByte", "\xe9", "%e9"},
                                           EncodeCase{"KeptMarks", "Az09!'()*~", "Az09!'()*~"},
                                           EncodeCase{"Reserved", "&=%?#+@:;", "%26%3d%25%3f%23%2b%40%3a%3b"},
                                           EncodeCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UrlEncodeText, UsesUtf8)
{
    // The text form encodes as UTF-8 first: U+00E9 is the bytes c3 a9, hence two escapes.
    EXPECT_EQ(UrlEncode(QStringLiteral("x\u00e9 y")), QStringLiteral("x%c3%a9%20y"));
}

} // namespace
