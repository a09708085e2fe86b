/*
 * Runs one HTTP exchange per call with libcurl and turns its result into the program's own kinds
 * of failure. exchange() checks the URL's scheme, sets up a new handle and blocks in
 * curl_easy_perform; meanwhile the callbacks gather body and headers in a Transfer on the stack
 * and note in its flags why they cut the exchange short. Afterwards failureOf() weighs those
 * flags, libcurl's code and a separate clock. No handle outlives its call. The URL encoders at the
 * end are independent of all this.
 */
#include "platform/net/HttpClient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <algorithm>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace {

Q_LOGGING_CATEGORY(lcHttp, "velmarodin.platform.http")

// The header lines of one answer; more is no answer a client of ours needs.
constexpr qsizetype kMaxHeaderBytes = 256 * 1024;

// Has to come before the first handle is made. Threads that arrive together wait here until the
// one initialisation is done.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isHttps(const char* url)
{
    return url && qstrnicmp(url, "https:", 6) == 0;
}

// What the callbacks of one exchange share.
struct Transfer
{
    CURL* curl = nullptr;
    const HttpClient::Request* request = nullptr;
    qsizetype maxAnswerBytes = 0;
    QByteArray body;
    QByteArray headers;
    // The flags keep the cause, which libcurl's code alone does not tell: a callback that refuses
    // data shows up there as a plain write error.
    bool tooLarge = false;
    bool insecureRedirect = false;
    bool aborted = false;
    bool secureSeen = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Compares with the room left instead of adding up, so the sum cannot overflow. With a cap of
    // 100 and 90 bytes held, 10 more fit; 11 end the transfer and none of the 11 is stored.
    if (static_cast<qsizetype>(bytes) > transfer->maxAnswerBytes - transfer->body.size()) {
        transfer->tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    transfer->body.append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

size_t writeHeader(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const QByteArray line(data, static_cast<qsizetype>(bytes));
    // Keep only the final answer's headers (after redirects and interim 1xx answers).
    if (line.startsWith("HTTP/")) {
        transfer->headers.clear();
    }
    // Counts the current answer's lines only, as each status line starts afresh; a chain of
    // redirects does not add up to the limit.
    if (transfer->headers.size() + line.size() > kMaxHeaderBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->headers.append(line);
    return bytes;
}

// Runs once the connection of each request (the first and each redirect's) stands, before anything
// is sent on it: once the exchange was secure, nothing goes out in the clear.
int beforeRequest(void* user, char*, char*, int, int)
{
    auto* transfer = static_cast<Transfer*>(user);
    char* url = nullptr;
    curl_easy_getinfo(transfer->curl, CURLINFO_EFFECTIVE_URL, &url);
    // Matters for an exchange that starts with http. In the chain http, https, http the first
    // request passes, the second sets secureSeen and the third is aborted. A chain that stays on
    // http passes throughout.
    if (isHttps(url)) {
        transfer->secureSeen = true;
    } else if (transfer->secureSeen) {
        transfer->insecureRedirect = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    // Asked on the thread that called exchange(), from inside the transfer, so a slow abort
    // function holds up the exchange. An empty one means that the caller cannot cut it short.
    if (transfer->request->abort && transfer->request->abort()) {
        transfer->aborted = true;
        return 1;
    }
    return 0;
}

// Owns the parsed URL. The transfer handle works with this same object, so exchange() declares it
// first and it is destroyed last.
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
        // A part that the URL lacks and a failed read both give an empty result. The text belongs
        // to libcurl and has to go back through curl_free.
        if (curl_url_get(handle, which, &text, 0) != CURLUE_OK || !text) {
            return {};
        }
        QByteArray result(text);
        curl_free(text);
        return result;
    }
};

// For failures found before a transfer starts; the status stays 0.
HttpClient::Answer failed(HttpClient::Failure failure, const QString& error)
{
    HttpClient::Answer answer;
    answer.failure = failure;
    answer.error = error;
    qCWarning(lcHttp) << "http:" << error;
    return answer;
}

// Whether the Location of the last answer's headers leads to plain http.
bool redirectsToHttp(const QByteArray& headers)
{
    for (const QByteArray& line : headers.split('\n')) {
        if (line.size() > 9 && qstrnicmp(line.constData(), "location:", 9) == 0) {
            // Trimming also removes the CR left by the split at LF. An https target does not
            // match, as its fifth character is "s" and not ":"; nor does a relative one, which
            // keeps the scheme.
            return line.mid(9).trimmed().toLower().startsWith("http:");
        }
    }
    return false;
}

// The flags come before the code because a callback that stops the transfer leaves only a general
// code behind. The clock is consulted last, for time-outs alone.
HttpClient::Failure
failureOf(CURLcode code, const Transfer& transfer, const HttpClient::Limits& limits, qint64 elapsedMs)
{
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        return HttpClient::Failure::TooLarge;
    }
    if (transfer.insecureRedirect) {
        return HttpClient::Failure::InsecureRedirect;
    }
    if (transfer.aborted) {
        return HttpClient::Failure::Aborted;
    }
    if (code == CURLE_UNSUPPORTED_PROTOCOL) {
        // A secure exchange may redirect only to https: a step down to http is refused as such.
        return transfer.secureSeen && redirectsToHttp(transfer.headers) ? HttpClient::Failure::InsecureRedirect
                                                                        : HttpClient::Failure::SchemeRefused;
    }
    if (code != CURLE_OPERATION_TIMEDOUT) {
        return HttpClient::Failure::Other;
    }
    // One code for three time-outs: tell them apart by how far the exchange got, and by a clock
    // started before the library's, so that the whole time-out always reads as such.
    curl_off_t ready = 0;
    // Stays 0 until the connection, with its TLS handshake, is ready to carry the request.
    curl_easy_getinfo(transfer.curl, CURLINFO_PRETRANSFER_TIME_T, &ready);
    if (ready == 0) {
        return HttpClient::Failure::ConnectTimeout;
    }
    // The library rounds its milliseconds up: allow one for that.
    const qint64 elapsed = elapsedMs + 1;
    // With 10 s of silence allowed and 120 s in all, a time-out at 45000 ms is Silence and one at
    // 119999 ms, plus the 1, is Timeout. With only 5 s in all, the silence window cannot have
    // passed, so that is Timeout too.
    const bool silenceWindowPassed = elapsed >= static_cast<qint64>(limits.silenceSeconds) * 1000;
    return elapsed >= limits.timeoutMs || !silenceWindowPassed ? HttpClient::Failure::Timeout
                                                               : HttpClient::Failure::Silence;
}

} // namespace

HttpClient::Limits HttpClient::limitsOf(const Request& request)
{
    Limits limits;
    limits.connectTimeoutMs = request.connectTimeoutMs > 0 ? request.connectTimeoutMs : kDefaultConnectTimeoutMs;
    const int silenceMs = request.silenceTimeoutMs > 0 ? request.silenceTimeoutMs : kDefaultSilenceTimeoutMs;
    // libcurl takes whole seconds here and 0 would switch the check off, so parts of a second
    // round up: 1500 ms gives 2 and 1 ms gives 1.
    limits.silenceSeconds = std::max(1, silenceMs / 1000 + (silenceMs % 1000 != 0 ? 1 : 0));
    limits.timeoutMs = request.timeoutMs > 0 ? request.timeoutMs : kDefaultTimeoutMs;
    limits.maxAnswerBytes = request.maxAnswerBytes > 0 ? request.maxAnswerBytes : kDefaultMaxAnswerBytes;
    return limits;
}

HttpClient::Answer HttpClient::exchange(const Request& request)
{
    initCurlOnce();
    CurlUrl url;
    // The flag lets a scheme unknown to libcurl through the parser, so that it is reported as
    // SchemeRefused below and not as BadUrl. A URL without a scheme still fails here.
    if (!url.handle
        || curl_url_set(url.handle, CURLUPART_URL, request.url.constData(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return failed(Failure::BadUrl, QStringLiteral("bad URL"));
    }
    const QByteArray scheme = url.part(CURLUPART_SCHEME).toLower();
    if (scheme != "http" && scheme != "https") {
        return failed(Failure::SchemeRefused, QStringLiteral("scheme not allowed: ") + QString::fromLatin1(scheme));
    }

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        return failed(Failure::Other, QStringLiteral("no transfer handle"));
    }
    curl_slist* headerList = nullptr;
    for (const QByteArray& line : request.headers) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty()) {
            // The list takes a copy of the text, so the local line may go after each round.
            headerList = curl_slist_append(headerList, trimmed.constData());
        }
    }
    // The handle keeps only a pointer to the list, which therefore has to last until the transfer
    // is over.
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(headerList, &curl_slist_free_all);

    const Limits limits = limitsOf(request);
    Transfer transfer;
    transfer.curl = curl.get();
    transfer.request = &request;
    transfer.maxAnswerBytes = limits.maxAnswerBytes;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_CURLU, url.handle);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // After an https start libcurl itself refuses the step down. After an http start both schemes
    // stay open and beforeRequest() keeps the rule.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, beforeRequest);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &transfer);
    // Keeps libcurl from using signals for its time-outs, which do not go well with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // Progress calls are off by default; without this line the abort function would never be
    // asked.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeoutMs));
    // Less than a byte a second for that long: a server that accepted and went silent. A download
    // that keeps moving may take up to the whole time-out.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.silenceSeconds));
    // An announced length above the cap ends the exchange before the body comes.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxAnswerBytes));
    const QByteArray caFile = QFile::encodeName(request.caFile);
    if (!caFile.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, writeHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    if (headerList) {
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList);
    }
    if (request.post) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // The size has to be set before the copy is made, or libcurl would measure the body as a C
        // string and cut it at the first zero byte.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, request.body.constData());
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    // The URL's own credentials win over the request's, which count only as a pair.
    if (url.part(CURLUPART_USER).isEmpty() && !request.user.isEmpty() && !request.password.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, request.user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, request.password.constData());
        // Lets libcurl choose among the methods that the server offers, which can take an extra
        // round trip.
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    }

    QElapsedTimer clock;
    clock.start();
    const CURLcode code = curl_easy_perform(c);
    Answer answer;
    // Moved before the result is known, so a failure keeps its partial body. The headers have to
    // stay until failureOf() has looked for a redirect in them.
    answer.body = std::move(transfer.body);
    // An HTTP error status such as 404 also comes this way with Failure::None; callers have to
    // check status as well.
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        answer.status = static_cast<int>(status);
        answer.headers = std::move(transfer.headers);
        return answer;
    }
    answer.failure = failureOf(code, transfer, limits, clock.elapsed());
    answer.error = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code));
    // These two stops come from our own rules, so the text names the rule instead of libcurl's
    // general error.
    if (answer.failure == Failure::TooLarge) {
        answer.error = QStringLiteral("answer larger than %1 bytes").arg(limits.maxAnswerBytes);
    } else if (answer.failure == Failure::InsecureRedirect) {
        answer.error = QStringLiteral("redirect from https to http refused");
    }
    qCWarning(lcHttp) << "http: request failed:" << answer.error;
    return answer;
}

QByteArray UrlEncode(const QByteArray& text)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        // A plain char may be negative for bytes from 0x80 up, and its shifted value would then
        // index before the table.
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!'
                          || c == '\'' || c == '(' || c == ')' || c == '*' || c == '~';
        if (keep) {
            out.append(ch);
        } else {
            // A space (0x20) becomes "%20", not "+", and "-" (0x2D) becomes "%2d".
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0x0F]);
        }
    }
    return out;
}

QString UrlEncode(const QString& text)
{
    // The encoded form is pure ASCII, so Latin-1 loses nothing.
    return QString::fromLatin1(UrlEncode(text.toUtf8()));
}
