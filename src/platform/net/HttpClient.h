#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

// The one HTTP client of the program (libcurl), with the rules every caller shares: http and https
// only, a secure exchange never goes on in the clear after a redirect, time-outs always set, and a
// cap on the answer's size.
class HttpClient
{
public:
    static constexpr qsizetype kDefaultMaxAnswerBytes = 1024 * 1024;
    static constexpr int kDefaultConnectTimeoutMs = 10000;
    static constexpr int kDefaultSilenceTimeoutMs = 10000;
    static constexpr int kDefaultTimeoutMs = 120000;
    static constexpr int kMaxRedirects = 10;

    struct Request
    {
        QByteArray url; // http or https; may carry a user name and password
        bool post = false;
        QByteArray body; // POST body, sent as it is
        QList<QByteArray> headers; // extra request header lines, without line ends
        // Sent as a pair, and only when the URL carries no user name of its own.
        QByteArray user;
        QByteArray password;
        bool followRedirects = true;
        // A value of 0 or below means the default: no exchange waits without a bound.
        int connectTimeoutMs = kDefaultConnectTimeoutMs;
        // Less than a byte a second for this long after connecting ends the exchange (whole seconds).
        int silenceTimeoutMs = kDefaultSilenceTimeoutMs;
        int timeoutMs = kDefaultTimeoutMs; // the whole exchange
        qsizetype maxAnswerBytes = kDefaultMaxAnswerBytes; // 0 or below means the default
        QString caFile; // certificates (PEM) trusted instead of the system's; empty = the system's
        std::function<bool()> abort; // asked now and then during the exchange; true cuts it short
    };

    enum class Failure
    {
        None,
        BadUrl,
        SchemeRefused, // not http or https
        InsecureRedirect, // a redirect from https to http
        ConnectTimeout,
        Silence, // connected, then (almost) nothing arrived for the silence time-out
        Timeout, // the whole exchange took too long
        TooLarge, // the answer's body passed the cap, or its headers 256 KiB
        Aborted,
        Other, // refused connection, TLS failure, broken answer, ...
    };

    struct Answer
    {
        int status = 0; // the final answer's HTTP status; 0 = no answer
        QByteArray headers; // the final answer's raw header lines, CR LF separated
        QByteArray body; // at most the cap; on a failure what arrived before it
        Failure failure = Failure::None;
        QString error; // the library's text for a failure
    };

    // The time-outs and the cap that an exchange of request runs with.
    struct Limits
    {
        int connectTimeoutMs;
        int silenceSeconds;
        int timeoutMs;
        qsizetype maxAnswerBytes;
    };
    static Limits limitsOf(const Request& request);

    // Runs the exchange on the calling thread.
    static Answer exchange(const Request& request);
};

// Keeps ASCII letters, digits and ! ' ( ) * ~; every other byte becomes "%" and two lower-case hex digits.
QByteArray UrlEncode(const QByteArray& text);
// The same over the UTF-8 form of a text.
QString UrlEncode(const QString& text);
