#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <memory>

#include "engine/MainMessage.h"

class QObject;

// One HTTP request, run on a thread of its own and handed back to its receiver when done.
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
    int connectTimeoutMs = 10000;
    int silenceTimeoutMs = 10000; // a server that sends nothing for this long gives no answer (whole seconds)
    int timeoutMs = 120000; // the whole exchange, so that no thread waits for ever
    QString caFile; // certificates (PEM) trusted instead of the system's; empty = the system's
};

// The record that a result message carries: a MainMessage whose `message` is the request's message
// id and whose `data` holds the finished HttpRequest. The receiver owns it from then on.
std::shared_ptr<HttpRequest> HttpRequestOf(const MainMessage& message);

// Copies every text and runs the request on a new thread. The result arrives as a MainMessage sent
// to window on window's thread, and only while window still exists.
void StartHttpRequest(QObject* window,
                      int message,
                      const QString& url,
                      bool post,
                      const QString& data,
                      const QString& headers,
                      const QString& user,
                      const QString& password,
                      int tag);
// The same for a prepared record (window, message and time-outs taken from it).
void StartHttpRequest(std::unique_ptr<HttpRequest> request);

// Performs the request on the calling thread; fills status, headers and response.
void HttpRequestThread(HttpRequest& request);
// Cuts short every request running now and waits up to waitMs for their threads; true when all ended.
// Runs by itself when the application object is destroyed.
bool AbortHttpRequests(int waitMs);

// Keeps ASCII letters, digits and ! ' ( ) * ~; every other byte becomes "%" and two lower-case hex digits.
QByteArray UrlEncode(const QByteArray& text);
// The same over the UTF-8 form of a text.
QString UrlEncode(const QString& text);
