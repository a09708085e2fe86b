#include "engine/HttpRequest.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// Requests that began before the last abort stop; later ones run normally.
std::atomic<long> abortGeneration{0};

// Requests may wait on a slow server for minutes: they get workers of their own, so that they never
// hold back other work of the shared pool.
QThreadPool& requestWorkers()
{
    static QThreadPool* const pool = [] {
        auto* workers = new QThreadPool;
        workers->setMaxThreadCount(std::max(16, QThread::idealThreadCount()));
        return workers;
    }();
    return *pool;
}

// Requests still running when the application object goes away are cut short and waited for, so no
// worker runs on into the program's exit.
void abortRunningRequests()
{
    abortHttpRequests(2000);
}

void abortAtExitOnce()
{
    static std::once_flag once;
    if (QCoreApplication::instance()) {
        std::call_once(once, [] { qAddPostRoutine(abortRunningRequests); });
    }
}

// For a POST without a body the query becomes the body; false when the URL has none.
bool takeQuery(QByteArray& url, QByteArray& query)
{
    const qsizetype mark = url.indexOf('?');
    const qsizetype fragment = url.indexOf('#');
    if (mark < 0 || (fragment >= 0 && fragment < mark)) {
        return false;
    }
    const qsizetype end = fragment >= 0 ? fragment : url.size();
    query = url.mid(mark + 1, end - mark - 1);
    if (query.isEmpty()) {
        return false;
    }
    url.remove(mark, end - mark);
    return true;
}

// Runs on the application's thread, queued by the worker. The windows live there, so their guard is
// asked on the thread that would destroy them.
void deliver(const std::shared_ptr<HttpRequest>& request, const QPointer<QObject>& receiver)
{
    if (!receiver) {
        return;
    }
    if (receiver->thread() == QThread::currentThread()) {
        MainMessage message(request->message);
        message.data = request;
        QCoreApplication::sendEvent(receiver.data(), &message);
        return;
    }
    // A receiver on a thread of its own gets it queued there; Qt drops it if the receiver goes first.
    auto message = std::make_unique<MainMessage>(request->message);
    message->data = request;
    QCoreApplication::postEvent(receiver.data(), message.release());
}

void perform(HttpRequest& request, long generation)
{
    request.response.clear();
    request.status = 0;
    if (request.url.isEmpty()) {
        return;
    }

    HttpClient::Request exchange;
    exchange.url = request.url.toUtf8();
    exchange.post = request.post;
    for (const QString& line : request.headers.split(QChar(u'\n'), Qt::SkipEmptyParts)) {
        exchange.headers.append(line.trimmed().toUtf8());
    }
    request.headers.clear();
    exchange.body = request.data.toUtf8();
    if (request.post && request.data.isEmpty()) {
        QByteArray query;
        if (takeQuery(exchange.url, query)) {
            exchange.body = query;
            if (exchange.headers.isEmpty()) {
                exchange.headers.append("Content-Type: application/x-www-form-urlencoded");
            }
        }
    }
    exchange.user = request.user.toUtf8();
    exchange.password = request.password.toUtf8();
    exchange.connectTimeoutMs = request.connectTimeoutMs;
    exchange.silenceTimeoutMs = request.silenceTimeoutMs;
    exchange.timeoutMs = request.timeoutMs;
    exchange.maxAnswerBytes = request.maxAnswerBytes;
    exchange.caFile = request.caFile;
    exchange.abort = [generation] { return abortGeneration.load() > generation; };

    HttpClient::Answer answer = HttpClient::exchange(exchange);
    request.status = answer.status;
    request.response = std::move(answer.body);
    if (answer.status != 0) {
        request.headers = QString::fromLatin1(answer.headers);
    }
}

} // namespace

bool abortHttpRequests(int waitMs)
{
    ++abortGeneration;
    return requestWorkers().waitForDone(waitMs);
}

std::shared_ptr<HttpRequest> httpRequestOf(const MainMessage& message)
{
    return message.data;
}

void StartHttpRequest(QObject* window,
                      int message,
                      const QString& url,
                      bool post,
                      const QString& data,
                      const QString& headers,
                      const QString& user,
                      const QString& password,
                      int tag)
{
    auto request = std::make_unique<HttpRequest>();
    request->window = window;
    request->message = message;
    request->url = url;
    request->post = post;
    request->data = data;
    request->headers = headers;
    request->user = user;
    request->password = password;
    request->tag = tag;
    StartHttpRequest(std::move(request));
}

void StartHttpRequest(std::unique_ptr<HttpRequest> request)
{
    abortAtExitOnce();
    request->status = 0;
    const QPointer<QObject> guard = request->window;
    // An abort from now on concerns this request, whether its worker runs yet or not.
    const long generation = abortGeneration.load();
    std::shared_ptr<HttpRequest> shared(std::move(request));
    requestWorkers().start([shared, guard, generation] {
        perform(*shared, generation);
        QCoreApplication* app = QCoreApplication::instance();
        if (shared->message == 0 || !app) {
            return;
        }
        QMetaObject::invokeMethod(
            app, [shared, guard] { deliver(shared, guard); }, Qt::QueuedConnection);
    });
}

void HttpRequestThread(HttpRequest& request)
{
    perform(request, abortGeneration.load());
}
