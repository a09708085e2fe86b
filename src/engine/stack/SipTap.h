#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <deque>

// One SIP message as the stack received it.
struct TappedMessage
{
    QString sourceHost;
    int sourcePort = 0;
    bool isRequest = false;
    QString method; // requests
    int code = 0; // responses
    QString reason; // responses
    QString callId;
    QString cseqMethod;
    QList<QPair<QString, QString>> headers; // in order, names as received
    int size = 0; // bytes of the whole message as received
    QByteArray body; // as received, at most MaxBodyBytes

    static constexpr int MaxBodyBytes = 4096;

    // The value of the first header of that name (any case; compact forms of the common ones too).
    QString header(const QString& name) const;
    bool hasHeader(const QString& name) const;
};

// Keeps the last SIP messages the stack received, read from the stack's transport log: the stack
// hands no raw request or source address to its callbacks for messages and failed requests.
class SipTap
{
public:
    // Feeds one log text; true when it reported received bytes that held at least one message.
    // The messages read are appended to received when given.
    bool feed(const char* text, QList<TappedMessage>* received = nullptr);
    // Parses raw bytes (one or more messages) as received from a source into out; false when no
    // message could be read. Outside input: bounded, never trusts Content-Length beyond the data.
    static bool parse(const QByteArray& data, const QString& sourceHost, int sourcePort, QList<TappedMessage>& out);

    // The newest request with that Call-ID and method, or the newest final answer (code >= 200) to
    // a request with that Call-ID and CSeq method; nullptr when none is kept.
    const TappedMessage* findRequest(const QString& callId, const QString& method) const;
    const TappedMessage* findFinalResponse(const QString& callId, const QString& cseqMethod) const;
    // The newest provisional answer (101 to 199) to a request with that Call-ID and CSeq method.
    const TappedMessage* findProvisionalResponse(const QString& callId, const QString& cseqMethod) const;
    // The newest final answer to a request of that method whose To holds the address (user@host).
    const TappedMessage* findFinalResponseTo(const QString& address, const QString& cseqMethod) const;
    // The newest message of a dialog (request or answer) with that Call-ID.
    const TappedMessage* findLast(const QString& callId) const;
    // The newest message of the dialog whose body is an SDP with an audio line.
    const TappedMessage* findLastSdp(const QString& callId) const;
    void clear();

    static constexpr int Kept = 64;

private:
    std::deque<TappedMessage> m_recent;
};
