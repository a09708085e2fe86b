#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <memory>

#include "engine/MainMessage.h"
#include "platform/net/HttpClient.h"

class QObject;

// One HTTP request, run on a worker thread and handed back to its receiver when done.
struct HttpRequest
{
    QPointer<QObject> window; // receives the result; not owned
    int message = 0; // result message id; 0 = no reply wanted
    QString url; // http or https; may carry a user name and password
    QString user; // used with password when the URL carries no user name and both are given
    QString password;
    bool post = false;
    QString data; // POST body, sent as UTF-8
    int status = 0; // out: HTTP status; 0 = no answer
    QString headers; // in: extra request header lines; out: the raw response headers, CR LF lines
    QByteArray response; // out: the body as received
    int tag = 0; // the caller's value, returned untouched
    int connectTimeoutMs = HttpClient::kDefaultConnectTimeoutMs;
    // A server that sends nothing for this long gives no answer (whole seconds).
    int silenceTimeoutMs = HttpClient::kDefaultSilenceTimeoutMs;
    int timeoutMs = HttpClient::kDefaultTimeoutMs; // the whole exchange, so that no worker waits for ever
    qsizetype maxAnswerBytes = HttpClient::kDefaultMaxAnswerBytes; // a larger answer gives no answer
    QString caFile; // certificates (PEM) trusted instead of the system's; empty = the system's
};

// The record that a result message carries: a MainMessage whose `message` is the request's message
// id and whose `data` holds the finished HttpRequest. The receiver owns it from then on.
std::shared_ptr<HttpRequest> httpRequestOf(const MainMessage& message);

// Copies every text and runs the request on a worker thread. The result arrives as a MainMessage
// sent to window on window's thread, and only while window still exists.
void StartHttpRequest(QObject* window,
                      int message,
                      const QString& url,
                      bool post,
                      const QString& data,
                      const QString& headers,
                      const QString& user,
                      const QString& password,
                      int tag);
// The same for a prepared record (window, message, time-outs and cap taken from it).
void StartHttpRequest(std::unique_ptr<HttpRequest> request);

// Performs the request on the calling thread; fills status, headers and response.
void HttpRequestThread(HttpRequest& request);
// Cuts short every request running now and waits up to waitMs for their workers; true when all ended.
// Runs by itself when the application object is destroyed.
bool abortHttpRequests(int waitMs);
