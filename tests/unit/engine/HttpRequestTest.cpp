/*
 * Sends requests through HttpRequest to local HTTP and HTTPS servers and checks both what reaches
 * the server and what comes back. A test fills a request record, names a receiver object and a
 * message number in it and hands it to StartHttpRequest; the outcome returns as an event that the
 * receiver stores. The run() helper does this round trip and waits, so a test using it sets the
 * server's behaviour first and then inspects the returned record. Requests that end without an
 * HTTP answer are expected to arrive too, with status 0.
 */
#include "engine/HttpRequest.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

#include "support/CoreApplication.h"
#include "support/LocalHttpServer.h"
#include "support/LocalHttpsServer.h"
#include "support/NamedCase.h"
#include "support/WaitFor.h"

namespace {

// Results arrive as Qt events, so the application object must exist before a test creates a
// receiver or starts a request.
void ensureApplication()
{
    ensureCoreApplication("unit_engine");
}

// Keeps the record it receives and the thread it was received on, and counts its deliveries.
class Receiver : public QObject
{
public:
    // Stays null until a delivery, which is what the waiting code polls for. Shared ownership lets
    // run() return the record after its receiver is gone.
    std::shared_ptr<HttpRequest> result;
    int message = 0;
    QThread* thread = nullptr;
    int* deliveries = nullptr; // not owned; outlives the receiver

protected:
    // Qt calls this on the thread the receiver lives in. Result messages are consumed here; other
    // events go on to QObject, which needs them for its own work.
    bool event(QEvent* e) override
    {
        if (e->type() == MainMessage::eventType()) {
            if (deliveries) {
                ++*deliveries;
            }
            auto* done = static_cast<MainMessage*>(e);
            message = done->message;
            // Qt deletes a posted event once its handler has returned, so the record must be taken
            // out here as a shared pointer.
            result = httpRequestOf(*done);
            thread = QThread::currentThread();
            return true;
        }
        return QObject::event(e);
    }
};

// Gives a test its own server, so requests recorded by one test cannot show up in another's
// counts.
class HttpRequestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureApplication();
    }

    // Sends the record to a receiver on this stack and handles events until the result arrives.
    // Returns null if nothing comes within 10 s, so callers check the pointer before reading it,
    // and a request under test has to end well inside that time.
    std::shared_ptr<HttpRequest> run(std::unique_ptr<HttpRequest> request)
    {
        Receiver receiver;
        request->window = &receiver;
        request->message = 42;
        StartHttpRequest(std::move(request));
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does
        // not compile in a function that returns one.
        EXPECT_TRUE(waitFor([&] { return receiver.result != nullptr; }, 10000));
        EXPECT_EQ(receiver.message, 42);
        EXPECT_EQ(receiver.thread, QThread::currentThread());
        return receiver.result;
    }

    LocalHttpServer server;
};

// One request as the caller describes it, followed by the method, target and body the server must
// see for it.
struct ExchangeCase
{
    const char* name;
    bool post;
    QByteArray pathAndQuery;
    QString data;
    QString headers;
    QByteArray method;
    QByteArray target;
    // Compared as raw bytes: text goes out as UTF-8, so the single character U+00E9 in data
    // appears here as the two bytes C3 A9.
    QByteArray body;
    QByteArray headerSent; // a request header line that must be there
};

VELMARODIN_NAMED_CASE_PRINTER(ExchangeCase);

class HttpRequestExchange : public HttpRequestTest, public ::testing::WithParamInterface<ExchangeCase>
{
};

TEST_P(HttpRequestExchange, SendsAndReceives)
{
    const ExchangeCase& c = GetParam();
    server.respond(200, "answer body", {"X-Test: yes", "Cache-Control: max-age=30"});
    auto request = std::make_unique<HttpRequest>();
    request->url = QString::fromUtf8(server.url(c.pathAndQuery));
    request->post = c.post;
    request->data = c.data;
    request->headers = c.headers;
    request->tag = 7;

    const auto done = run(std::move(request));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200);
    EXPECT_EQ(done->response, "answer body");
    EXPECT_EQ(done->tag, 7);
    EXPECT_TRUE(done->headers.startsWith("HTTP/1.1 200"));
    // The line breaks on both sides of the pattern make sure that a whole header line matches and
    // not a part of one.
    EXPECT_TRUE(done->headers.contains("\r\nX-Test: yes\r\n"));
    EXPECT_TRUE(done->headers.contains("\r\nCache-Control: max-age=30\r\n"));

    const auto received = server.received();
    // Exactly one request also rules out a silent retry. The check is fatal because the lines
    // below index the first entry.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, c.method);
    EXPECT_EQ(received[0].target, c.target);
    EXPECT_EQ(received[0].body, c.body);
    if (!c.headerSent.isEmpty()) {
        EXPECT_TRUE(received[0].headers.contains(c.headerSent)) << received[0].headers.constData();
    }
}

// A POST without data sends its query as the body: /post?x=1&y=2 becomes target /post with body
// x=1&y=2 and a form content type. With data present the query stays in the target, and a
// Content-Type given by the caller is sent in the query case too.
INSTANTIATE_TEST_SUITE_P(Cases,
                         HttpRequestExchange,
                         ::testing::Values(ExchangeCase{"Get", false, "/dir?x=1", "", "", "GET", "/dir?x=1", "", ""},
                                           ExchangeCase{"PostMovesQueryIntoBody",
                                                        true,
                                                        "/post?x=1&y=2",
                                                        "",
                                                        "",
                                                        "POST",
                                                        "/post",
                                                        "x=1&y=2",
                                                        "Content-Type: application/x-www-form-urlencoded"},
                                           ExchangeCase{"PostWithBodyAndHeader",
                                                        true,
                                                        "/post?keep=1",
                                                        QStringLiteral("{\"a\":\"\u00e9\"}"),
                                                        "Content-Type: application/json\r\nX-Extra: 1\r\n",
                                                        "POST",
                                                        "/post?keep=1",
                                                        "{\"a\":\"\xc3\xa9\"}",
                                                        "X-Extra: 1"},
                                           ExchangeCase{"PostQueryWithOwnHeaderKeepsIt",
                                                        true,
                                                        "/post?x=1",
                                                        "",
                                                        "Content-Type: text/plain",
                                                        "POST",
                                                        "/post",
                                                        "x=1",
                                                        "Content-Type: text/plain"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The total time-out of 300 ms ends the request long before run() gives up at 10 s, and the
// failure arrives as a normal delivery with no body.
TEST_F(HttpRequestTest, ServerThatNeverAnswersTimesOutWithStatusZero)
{
    server.neverAnswer();
    auto request = std::make_unique<HttpRequest>();
    request->url = QString::fromUtf8(server.url("/slow"));
    request->timeoutMs = 300;
    const auto done = run(std::move(request));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 0);
    EXPECT_TRUE(done->response.isEmpty());
}

// The two limits are far apart to show which one acts: 1000 ms of silence ends the request inside
// run()'s wait, while the 60000 ms total alone would make that wait fail.
TEST_F(HttpRequestTest, ServerSilentAfterAcceptingEndsBeforeTheTotalTimeOut)
{
    server.neverAnswer();
    auto request = std::make_unique<HttpRequest>();
    request->url = QString::fromUtf8(server.url("/silent"));
    request->silenceTimeoutMs = 1000;
    request->timeoutMs = 60000;
    const auto done = run(std::move(request)); // gives up waiting after 10 s
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 0);
    // The request did reach the server, so the silence came after the connection was made, and it
    // was not sent a second time.
    EXPECT_EQ(server.received().size(), 1u);
}

// The first request is started without run(), since the abort has to fall between the start and
// the wait for the result.
TEST_F(HttpRequestTest, AbortCutsShortRunningRequestsButNotLaterOnes)
{
    server.neverAnswer();
    Receiver receiver;
    auto request = std::make_unique<HttpRequest>();
    request->url = QString::fromUtf8(server.url("/slow"));
    request->timeoutMs = 60000;
    request->window = &receiver;
    request->message = 42;
    StartHttpRequest(std::move(request));
    QThread::msleep(200); // let the worker connect
    // Started just before the abort with the same 5000 ms limit. More than 3000 ms left means that
    // the abort took under 2 s, against a request time-out of 60 s.
    QDeadlineTimer deadline(5000);
    EXPECT_TRUE(abortHttpRequests(5000));
    EXPECT_GT(deadline.remainingTime(), 3000) << "the abort must not wait for the total time-out";
    // An aborted request still delivers; its result reaches the receiver once waitFor lets this
    // thread handle events.
    ASSERT_TRUE(waitFor([&] { return receiver.result != nullptr; }, 10000));
    EXPECT_EQ(receiver.result->status, 0);

    // A new request must work right after an abort. A cancel state left set would end this one
    // with status 0.
    server.respond(200, "later");
    auto later = std::make_unique<HttpRequest>();
    later->url = QString::fromUtf8(server.url("/later"));
    const auto done = run(std::move(later));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200);
}

// Covers a refused connection, a scheme other than HTTP, text that is no URL and a null string.
// Each must still produce a delivery, because a caller waiting for its message would otherwise
// wait forever.
TEST_F(HttpRequestTest, RefusedConnectionAndBadUrlsGiveStatusZero)
{
    for (const QString& url : {QStringLiteral("http://127.0.0.1:1/"),
                               QStringLiteral("file:///etc/passwd"),
                               QStringLiteral("not a url"),
                               QString()}) {
        auto request = std::make_unique<HttpRequest>();
        request->url = url;
        const auto done = run(std::move(request));
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, 0) << url.toStdString();
        EXPECT_TRUE(done->response.isEmpty());
    }
}

// A server error is still an answer: the 500 and its body arrive unchanged, unlike the status 0
// used when there was none.
TEST_F(HttpRequestTest, ErrorStatusIsDeliveredAsItIs)
{
    server.respond(500, "oops");
    auto request = std::make_unique<HttpRequest>();
    request->url = QString::fromUtf8(server.url("/x"));
    const auto done = run(std::move(request));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 500);
    EXPECT_EQ(done->response, "oops");
}

// The server answers 401, so the final status would say nothing about success. The proof is the
// Authorization header in the requests the server recorded.
TEST_F(HttpRequestTest, RecordCredentialsAnswerTheChallenge)
{
    server.respond(401, "", {"WWW-Authenticate: Basic realm=\"dir\""});
    auto request = std::make_unique<HttpRequest>();
    request->url = QString::fromUtf8(server.url("/auth"));
    request->user = "user";
    request->password = "pass";
    const auto done = run(std::move(request));
    ASSERT_TRUE(done);
    bool sent = false;
    // The header may come just in a repeat after the challenge, so one match among the recorded
    // requests is enough.
    for (const auto& r : server.received()) {
        sent = sent || r.headers.contains("Authorization: Basic dXNlcjpwYXNz"); // user:pass
    }
    EXPECT_TRUE(sent);
}

// Credentials of which one half is empty; such a pair must count as none.
struct HalfCredentialsCase
{
    const char* name;
    const char* user;
    const char* password;
};

VELMARODIN_NAMED_CASE_PRINTER(HalfCredentialsCase);

class HttpRequestHalfCredentials : public HttpRequestTest, public ::testing::WithParamInterface<HalfCredentialsCase>
{
};

TEST_P(HttpRequestHalfCredentials, AreNotSent)
{
    server.respond(401, "", {"WWW-Authenticate: Basic realm=\"dir\""});
    auto request = std::make_unique<HttpRequest>();
    request->url = QString::fromUtf8(server.url("/auth"));
    request->user = QString::fromUtf8(GetParam().user);
    request->password = QString::fromUtf8(GetParam().password);
    const auto done = run(std::move(request));
    ASSERT_TRUE(done);
    // With nothing to answer the challenge, the 401 itself is handed to the caller instead of
    // status 0.
    EXPECT_EQ(done->status, 401);
    const auto received = server.received();
    ASSERT_FALSE(received.empty());
    for (const auto& r : received) {
        EXPECT_FALSE(r.headers.toLower().contains("authorization:")) << r.headers.constData();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         HttpRequestHalfCredentials,
                         ::testing::Values(HalfCredentialsCase{"UserOnly", "user", ""},
                                           HalfCredentialsCase{"PasswordOnly", "", "pass"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both sources hold a full pair, so the test shows precedence and not a fallback for missing
// values.
TEST_F(HttpRequestTest, UrlCredentialsWinOverTheRecords)
{
    server.respond(401, "", {"WWW-Authenticate: Basic realm=\"dir\""});
    auto request = std::make_unique<HttpRequest>();
    request->url = "http://a:b@127.0.0.1:" + QString::number(server.port()) + "/auth";
    request->user = "user";
    request->password = "pass";
    const auto done = run(std::move(request));
    ASSERT_TRUE(done);
    bool urlCredentials = false;
    for (const auto& r : server.received()) {
        // The record's pair must not be tried even once, neither before nor after the pair from
        // the URL.
        EXPECT_FALSE(r.headers.contains("dXNlcjpwYXNz"));
        urlCredentials = urlCredentials || r.headers.contains("Authorization: Basic YTpi"); // a:b
    }
    EXPECT_TRUE(urlCredentials);
}

// The two requests differ in their receiver alone. The surviving receiver is the control: its
// delivery shows that results were sent, so the zero count of the other does not come from waiting
// too briefly.
TEST_F(HttpRequestTest, ReceiverDestroyedBeforeTheAnswerIsNotCalled)
{
    server.neverAnswer();
    // Counted outside the receivers, since one of them no longer exists when its count is read.
    int goneDeliveries = 0;
    int aliveDeliveries = 0;
    auto gone = std::make_unique<Receiver>();
    gone->deliveries = &goneDeliveries;
    Receiver alive;
    alive.deliveries = &aliveDeliveries;
    for (Receiver* receiver : {gone.get(), &alive}) {
        auto request = std::make_unique<HttpRequest>();
        request->url = QString::fromUtf8(server.url("/slow"));
        request->window = receiver;
        request->message = 1;
        StartHttpRequest(std::move(request));
    }
    // The server stays silent, so both requests are still waiting when this receiver is destroyed.
    gone.reset();
    // Both workers end now and queue their results before the abort returns; the living receiver's
    // arrival shows that the queue was worked through.
    ASSERT_TRUE(abortHttpRequests(5000));
    ASSERT_TRUE(waitFor([&] { return aliveDeliveries > 0; }, 10000));
    // Flushes what is still queued for this thread, so that a second delivery would be counted
    // below.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(aliveDeliveries, 1);
    EXPECT_EQ(goneDeliveries, 0);
}

TEST_F(HttpRequestTest, ResultReachesAReceiverOnAnotherThread)
{
    server.respond(200, "x");
    QThread thread;
    thread.start();
    Receiver receiver;
    // From here on the receiver's events are handled by the other thread's loop, so this has to
    // come before the request starts.
    receiver.moveToThread(&thread);
    StartHttpRequest(&receiver, 5, QString::fromUtf8(server.url("/")), false, {}, {}, {}, {}, 0);
    EXPECT_TRUE(waitFor([&] { return receiver.thread != nullptr; }, 10000));
    EXPECT_EQ(receiver.thread, &thread);
    // The loop must have ended before the receiver and the QThread leave scope: a running QThread
    // must not be destroyed, and no event may reach the receiver while it is torn down.
    thread.quit();
    thread.wait();
    receiver.moveToThread(QThread::currentThread());
}

enum class Scheme
{
    Http,
    Https
};

// A redirect from one scheme to another; followed is false just where the step would drop
// encryption.
struct RedirectCase
{
    const char* name;
    Scheme from;
    Scheme to;
    bool followed;
};

VELMARODIN_NAMED_CASE_PRINTER(RedirectCase);

class HttpRequestRedirect : public HttpRequestTest, public ::testing::WithParamInterface<RedirectCase>
{
};

TEST_P(HttpRequestRedirect, NeverLeavesHttpsForHttp)
{
    const RedirectCase& c = GetParam();
    // Started in the plain cases too, because its CA file is set on the request whatever the
    // schemes are.
    LocalHttpsServer secure;
    ASSERT_NE(secure.port(), 0) << "openssl s_server did not start";
    // Kept apart from the fixture's server, which gives the redirect in the HTTP cases, so its
    // list of received requests shows just those that followed the redirect.
    LocalHttpServer plainTarget;
    plainTarget.respond(200, "final body");
    secure.serve(QStringLiteral("final"), "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nfinal body");

    const QByteArray target = c.to == Scheme::Https ? secure.url("final") : plainTarget.url("/final");
    QByteArray start;
    if (c.from == Scheme::Https) {
        secure.serve(QStringLiteral("moved"), "HTTP/1.0 302 Found\r\nLocation: " + target + "\r\n\r\n");
        start = secure.url("moved");
    } else {
        server.respond(302, "", {"Location: " + target});
        start = server.url("/moved");
    }

    auto request = std::make_unique<HttpRequest>();
    request->url = QString::fromUtf8(start);
    // The request has to trust the test server's certificate. Otherwise the HTTPS cases would fail
    // in the handshake, and the refused case would pass for the wrong reason.
    request->caFile = secure.caFile();
    const auto done = run(std::move(request));
    ASSERT_TRUE(done);
    if (c.followed) {
        EXPECT_EQ(done->status, 200);
        EXPECT_EQ(done->response, "final body");
    } else {
        // A refused redirect shows as status 0 and not as the 302 the first server sent. The
        // status alone would not tell whether the target had been contacted, so the plain server's
        // list is checked as well.
        EXPECT_EQ(done->status, 0);
        EXPECT_TRUE(plainTarget.received().empty()) << "the request went on in the clear";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         HttpRequestRedirect,
                         ::testing::Values(RedirectCase{"HttpToHttp", Scheme::Http, Scheme::Http, true},
                                           RedirectCase{"HttpToHttps", Scheme::Http, Scheme::Https, true},
                                           RedirectCase{"HttpsToHttps", Scheme::Https, Scheme::Https, true},
                                           RedirectCase{"HttpsToHttpRefused", Scheme::Https, Scheme::Http, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
