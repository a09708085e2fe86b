#include "engine/HttpRequest.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <curl/curl.h>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

Q_LOGGING_CATEGORY(lcHttp, "velmarodin.engine.http")

// Requests still running when the application object goes away are cut short and waited for,
// so no worker runs on into the program's exit.
std::mutex workersMutex;
std::condition_variable workersDone;
int workersRunning = 0;
// Requests that began before the last abort stop; later ones run normally.
std::atomic<long> abortGeneration{0};

void abortRunningRequests()
{
    AbortHttpRequests(2000);
}

int abortProgress(void* startGeneration, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return abortGeneration.load() > *static_cast<const long*>(startGeneration) ? 1 : 0;
}

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        if (QCoreApplication::instance()) {
            qAddPostRoutine(abortRunningRequests);
        }
    });
}

QEvent::Type relayEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Carries a finished record from the worker to the relay.
class RelayEvent : public QEvent
{
public:
    explicit RelayEvent(std::unique_ptr<HttpRequest> request)
        : QEvent(relayEventType())
        , request(std::move(request))
    {
    }

    std::unique_ptr<HttpRequest> request;
};

// Lives on the receiver's thread. The worker posts the finished record here; the receiver is
// checked on its own thread, so a receiver destroyed meanwhile is never called.
class HttpRequestRelay : public QObject
{
public:
    explicit HttpRequestRelay(QObject* receiver)
        : m_receiver(receiver)
    {
    }

    bool event(QEvent* e) override
    {
        if (e->type() != relayEventType()) {
            return QObject::event(e);
        }
        auto* relayed = static_cast<RelayEvent*>(e);
        if (m_receiver) {
            MainMessage message(relayed->request->message);
            message.data = std::shared_ptr<HttpRequest>(std::move(relayed->request));
            QCoreApplication::sendEvent(m_receiver, &message);
        }
        deleteLater();
        return true;
    }

private:
    QPointer<QObject> m_receiver;
};

size_t writeBody(char* data, size_t size, size_t count, void* user)
{
    const size_t bytes = size * count;
    static_cast<QByteArray*>(user)->append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

size_t writeHeader(char* data, size_t size, size_t count, void* user)
{
    const size_t bytes = size * count;
    auto* headers = static_cast<QByteArray*>(user);
    const QByteArray line(data, static_cast<qsizetype>(bytes));
    // Keep only the final response's headers (after redirects and interim 1xx answers).
    if (line.startsWith("HTTP/")) {
        headers->clear();
    }
    headers->append(line);
    return bytes;
}

struct CurlUrl
{
    CURLU* handle = curl_url();
    ~CurlUrl()
    {
        curl_url_cleanup(handle);
    }
    QByteArray part(CURLUPart which) const
    {
        char* text = nullptr;
        if (curl_url_get(handle, which, &text, 0) != CURLUE_OK || !text) {
            return {};
        }
        QByteArray result(text);
        curl_free(text);
        return result;
    }
};

void deliver(std::unique_ptr<HttpRequest> request, HttpRequestRelay* relay)
{
    if (relay) {
        QCoreApplication::postEvent(relay, new RelayEvent(std::move(request)));
    }
}

} // namespace

bool AbortHttpRequests(int waitMs)
{
    ++abortGeneration;
    std::unique_lock lock(workersMutex);
    return workersDone.wait_for(lock, std::chrono::milliseconds(waitMs), [] { return workersRunning == 0; });
}

std::shared_ptr<HttpRequest> HttpRequestOf(const MainMessage& message)
{
    return std::static_pointer_cast<HttpRequest>(message.data);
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
    initCurlOnce();
    request->status = 0;
    HttpRequestRelay* relay = nullptr;
    if (request->message != 0 && request->window) {
        relay = new HttpRequestRelay(request->window);
        relay->moveToThread(request->window->thread());
    }
    // The worker owns the record until it posts it.
    auto* raw = request.release();
    try {
        {
            std::lock_guard lock(workersMutex);
            ++workersRunning;
        }
        std::thread([raw, relay] {
            std::unique_ptr<HttpRequest> owned(raw);
            HttpRequestThread(*owned);
            deliver(std::move(owned), relay);
            std::lock_guard lock(workersMutex);
            --workersRunning;
            workersDone.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        qCWarning(lcHttp) << "http: no thread for the request:" << e.what();
        {
            std::lock_guard lock(workersMutex);
            --workersRunning;
        }
        workersDone.notify_all();
        std::unique_ptr<HttpRequest> owned(raw);
        owned->url.clear();
        HttpRequestThread(*owned);
        deliver(std::move(owned), relay);
    }
}

void HttpRequestThread(HttpRequest& request)
{
    initCurlOnce();
    request.response.clear();
    request.status = 0;
    if (request.url.isEmpty()) {
        return;
    }

    CurlUrl url;
    if (!url.handle
        || curl_url_set(url.handle, CURLUPART_URL, request.url.toUtf8().constData(), CURLU_NON_SUPPORT_SCHEME)
               != CURLUE_OK) {
        qCWarning(lcHttp) << "http: bad URL";
        return;
    }
    const QByteArray scheme = url.part(CURLUPART_SCHEME).toLower();
    if (scheme != "http" && scheme != "https") {
        qCWarning(lcHttp) << "http: scheme not allowed:" << scheme;
        return;
    }

    const QStringList extraHeaders = request.headers.split(QChar(u'\n'), Qt::SkipEmptyParts);
    request.headers.clear();

    QByteArray body = request.data.toUtf8();
    bool formBody = false;
    if (request.post && request.data.isEmpty()) {
        const QByteArray query = url.part(CURLUPART_QUERY);
        if (!query.isEmpty()) {
            body = query;
            curl_url_set(url.handle, CURLUPART_QUERY, nullptr, 0);
            formBody = extraHeaders.isEmpty();
        }
    }

    const long generation = abortGeneration.load();
    CURL* curl = curl_easy_init();
    if (!curl) {
        return;
    }
    curl_slist* headerList = nullptr;
    for (const QString& line : extraHeaders) {
        const QByteArray trimmed = line.trimmed().toUtf8();
        if (!trimmed.isEmpty()) {
            headerList = curl_slist_append(headerList, trimmed.constData());
        }
    }
    if (formBody) {
        headerList = curl_slist_append(headerList, "Content-Type: application/x-www-form-urlencoded");
    }

    QByteArray rawHeaders;
    const QByteArray user = request.user.toUtf8();
    const QByteArray password = request.password.toUtf8();
    curl_easy_setopt(curl, CURLOPT_CURLU, url.handle);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A secure request never continues in the clear.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &generation);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutMs));
    // Less than a byte a second for that long: a server that accepted and went silent. A download
    // that keeps moving may take up to the whole time-out.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(
        curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (static_cast<long>(request.silenceTimeoutMs) + 999) / 1000));
    const QByteArray caFile = QFile::encodeName(request.caFile);
    if (!caFile.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &request.response);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, writeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &rawHeaders);
    if (headerList) {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
    }
    if (request.post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.constData());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    // The URL's own credentials win over the record's, which count only as a pair.
    if (url.part(CURLUPART_USER).isEmpty() && !user.isEmpty() && !password.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    }

    const CURLcode result = curl_easy_perform(curl);
    if (result == CURLE_OK) {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        request.status = static_cast<int>(code);
        request.headers = QString::fromLatin1(rawHeaders);
    } else {
        qCWarning(lcHttp) << "http: request failed:" << curl_easy_strerror(result);
    }
    curl_slist_free_all(headerList);
    curl_easy_cleanup(curl);
}

QByteArray UrlEncode(const QByteArray& text)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!'
                          || c == '\'' || c == '(' || c == ')' || c == '*' || c == '~';
        if (keep) {
            out.append(ch);
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0x0F]);
        }
    }
    return out;
}

QString UrlEncode(const QString& text)
{
    return QString::fromLatin1(UrlEncode(text.toUtf8()));
}
