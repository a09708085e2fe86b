/*
 * Recovers the SIP messages a stack has received from the text of its log, and keeps the newest
 * ones for lookup. A log text enters through feed, which picks out the source address and hands
 * the remaining text to parse; parse in turn calls parseOne until the data ends or a message can't
 * be read. What feed obtains goes to the back of m_recent, and the oldest entries leave at the
 * front. The find methods walk that queue from the back, so the newest match wins. They return
 * pointers into the queue, good only until a later feed drops that message or clear runs.
 */
#include "engine/stack/SipTap.h"

#include <cstring>

namespace {

// Bounds the whole buffer given to parse, which may hold several messages, not each message by
// itself.
constexpr int MaxMessageBytes = 65536;
constexpr int MaxHeaders = 200;

// The full names of the compact header forms of RFC 3261 that matter here.
QString fullHeaderName(const QString& name)
{
    // Compact forms are one character long, so a longer name passes through unchanged.
    if (name.size() != 1) {
        return name;
    }
    switch (name.at(0).toLower().unicode()) {
    case 'i':
        return QStringLiteral("Call-ID");
    case 'f':
        return QStringLiteral("From");
    case 't':
        return QStringLiteral("To");
    case 'v':
        return QStringLiteral("Via");
    case 'm':
        return QStringLiteral("Contact");
    case 'c':
        return QStringLiteral("Content-Type");
    case 'l':
        return QStringLiteral("Content-Length");
    default:
        return name;
    }
}

// Reads the message at pos and leaves pos just behind it, ready for the next call. On false, pos
// may already have passed blank lines and msg may be half filled, so the caller must use neither.
bool parseOne(const QByteArray& data, int& pos, const QString& host, int port, TappedMessage& msg)
{
    // Skip keep-alive blank lines between messages.
    while (pos < data.size() && (data.at(pos) == '\r' || data.at(pos) == '\n')) {
        ++pos;
    }
    if (pos >= data.size()) {
        return false;
    }
    int headerEnd = data.indexOf("\r\n\r\n", pos);
    int sepLen = 4;
    const int lfEnd = data.indexOf("\n\n", pos);
    // The earlier blank line ends the headers, whichever line ending it uses: with "\n\n" at 40
    // and "\r\n\r\n" at 300, headerEnd is 40 and sepLen 2.
    if (headerEnd < 0 || (lfEnd >= 0 && lfEnd < headerEnd)) {
        headerEnd = lfEnd;
        sepLen = 2;
    }
    // Without a blank line, everything left counts as headers and no bytes remain for a body.
    if (headerEnd < 0) {
        headerEnd = int(data.size());
        sepLen = 0;
    }
    const QList<QByteArray> lines = data.mid(pos, headerEnd - pos).split('\n');
    if (lines.isEmpty()) {
        return false;
    }
    const QString first = QString::fromUtf8(lines.first()).trimmed();
    msg = TappedMessage();
    msg.sourceHost = host;
    msg.sourcePort = port;
    if (first.startsWith(QLatin1String("SIP/2.0 "))) {
        const QString rest = first.mid(8);
        // For "SIP/2.0 486 Busy Here", rest is "486 Busy Here" and space is 3, giving code 486 and
        // reason "Busy Here". A line without a reason phrase is accepted too.
        const int space = rest.indexOf(u' ');
        bool ok = false;
        msg.code = rest.left(space < 0 ? rest.size() : space).toInt(&ok);
        if (!ok || msg.code < 100 || msg.code > 699) {
            return false;
        }
        msg.reason = space < 0 ? QString() : rest.mid(space + 1).trimmed();
    } else {
        // Splitting at single spaces makes a doubled space yield an extra empty part, so such a
        // request line is refused.
        const QStringList parts = first.split(u' ');
        if (parts.size() != 3 || parts.at(2) != QLatin1String("SIP/2.0") || parts.at(0).isEmpty()) {
            return false;
        }
        msg.isRequest = true;
        msg.method = parts.at(0);
    }
    int contentLength = 0;
    for (int i = 1; i < lines.size() && msg.headers.size() < MaxHeaders; ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line.isEmpty()) {
            continue;
        }
        if ((line.startsWith(' ') || line.startsWith('\t')) && !msg.headers.isEmpty()) {
            // Folded continuation of the previous header.
            msg.headers.last().second += u' ' + QString::fromUtf8(line).trimmed();
            continue;
        }
        const int colon = line.indexOf(':');
        // A line with no colon, or with nothing before it, is skipped without giving up the
        // message.
        if (colon <= 0) {
            continue;
        }
        // Names are stored in their full form, so header("Call-ID") also finds a header received
        // as "i".
        const QString name = fullHeaderName(QString::fromUtf8(line.left(colon)).trimmed());
        const QString value = QString::fromUtf8(line.mid(colon + 1)).trimmed();
        msg.headers.append({name, value});
        // The first non-empty Call-ID and CSeq method are kept, while a repeated Content-Length
        // replaces the earlier one.
        if (name.compare(QLatin1String("Call-ID"), Qt::CaseInsensitive) == 0 && msg.callId.isEmpty()) {
            msg.callId = value;
        } else if (name.compare(QLatin1String("CSeq"), Qt::CaseInsensitive) == 0 && msg.cseqMethod.isEmpty()) {
            // "314159 INVITE" gives "INVITE"; skipping empty sections tolerates repeated spaces.
            msg.cseqMethod = value.section(u' ', 1, 1, QString::SectionSkipEmpty);
        } else if (name.compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) == 0) {
            contentLength = value.toInt();
        }
    }
    const int start = pos;
    pos = headerEnd + sepLen;
    // Never trust the length beyond what was received.
    if (contentLength > 0) {
        // The stored body is capped, but pos moves over all the available bytes so that the next
        // message starts in the right place. With a length of 6000 fully received, body holds 4096
        // bytes and pos advances by 6000; with only 3000 received, both are 3000.
        const int available = qMin(contentLength, int(data.size()) - pos);
        msg.body = data.mid(pos, qMin(available, int(TappedMessage::MaxBodyBytes)));
        pos += available;
    }
    // Counts the bytes consumed, including body bytes beyond the cap but not the blank lines
    // skipped before the message.
    msg.size = pos - start;
    return true;
}

} // namespace

// An absent header and an empty one both give an empty string; hasHeader tells them apart.
QString TappedMessage::header(const QString& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            return h.second;
        }
    }
    return QString();
}

bool TappedMessage::hasHeader(const QString& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Appends to out without clearing it. Messages read before an unreadable one are kept, and the
// result is still true.
bool SipTap::parse(const QByteArray& data, const QString& sourceHost, int sourcePort, QList<TappedMessage>& out)
{
    const QByteArray bounded = data.left(MaxMessageBytes);
    int pos = 0;
    bool any = false;
    while (pos < bounded.size()) {
        TappedMessage msg;
        const int before = pos;
        if (!parseOne(bounded, pos, sourceHost, sourcePort, msg)) {
            break;
        }
        out.append(msg);
        any = true;
        // Each round must move forward, or the same message would be appended without end.
        if (pos <= before) {
            break;
        }
    }
    return any;
}

bool SipTap::feed(const char* text, QList<TappedMessage>* received)
{
    // "channel [0x...]: received [N] new bytes from [UDP://127.0.0.2:5060]:\n<message>"
    static const char marker[] = "new bytes from [";
    if (text == nullptr) {
        return false;
    }
    const char* at = std::strstr(text, marker);
    if (at == nullptr) {
        return false;
    }
    const char* from = at + sizeof(marker) - 1;
    // The source ends the first line as "...]:"; an IPv6 source holds brackets of its own.
    const char* lineEnd = std::strpbrk(from, "\r\n");
    if (lineEnd == nullptr || lineEnd - from < 3 || lineEnd[-1] != ':' || lineEnd[-2] != ']') {
        return false;
    }
    const char* close = lineEnd - 2;
    QString source = QString::fromUtf8(from, int(close - from));
    const int scheme = source.indexOf(QLatin1String("://"));
    if (scheme >= 0) {
        source = source.mid(scheme + 3);
    }
    const int lastColon = source.lastIndexOf(u':');
    // Stays 0 when the source has no port or one that is not a number.
    int port = 0;
    QString host = source;
    if (lastColon > 0) {
        port = source.mid(lastColon + 1).toInt();
        host = source.left(lastColon);
    }
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
    }
    const char* body = lineEnd;
    while (*body == '\r' || *body == '\n') {
        ++body;
    }
    QList<TappedMessage> messages;
    if (!parse(QByteArray(body), host, port, messages)) {
        return false;
    }
    // Must come before the loop below, which moves the messages out of the list.
    if (received != nullptr) {
        received->append(messages);
    }
    for (auto& m : messages) {
        m_recent.push_back(std::move(m));
        while (m_recent.size() > size_t(Kept)) {
            m_recent.pop_front();
        }
    }
    return true;
}

const TappedMessage* SipTap::findRequest(const QString& callId, const QString& method) const
{
    for (auto it = m_recent.rbegin(); it != m_recent.rend(); ++it) {
        if (it->isRequest && it->callId == callId && it->method == method) {
            return &*it;
        }
    }
    return nullptr;
}

const TappedMessage* SipTap::findFinalResponse(const QString& callId, const QString& cseqMethod) const
{
    for (auto it = m_recent.rbegin(); it != m_recent.rend(); ++it) {
        // The CSeq method separates answers that share a Call-ID, such as those to INVITE and to
        // BYE in one call.
        if (!it->isRequest && it->code >= 200 && it->callId == callId && it->cseqMethod == cseqMethod) {
            return &*it;
        }
    }
    return nullptr;
}

const TappedMessage* SipTap::findProvisionalResponse(const QString& callId, const QString& cseqMethod) const
{
    for (auto it = m_recent.rbegin(); it != m_recent.rend(); ++it) {
        // 100 is excluded because Trying is sent hop by hop and tells nothing of the callee's
        // progress.
        if (!it->isRequest && it->code > 100 && it->code < 200 && it->callId == callId
            && it->cseqMethod == cseqMethod) {
            return &*it;
        }
    }
    return nullptr;
}

const TappedMessage* SipTap::findFinalResponseTo(const QString& address, const QString& cseqMethod) const
{
    // An empty address would otherwise be found at position 0 and match an answer without a To
    // header.
    if (address.isEmpty()) {
        return nullptr;
    }
    for (auto it = m_recent.rbegin(); it != m_recent.rend(); ++it) {
        if (!it->isRequest && it->code >= 200 && it->cseqMethod == cseqMethod) {
            const QString to = it->header(QStringLiteral("To"));
            const int at = int(to.indexOf(address, 0, Qt::CaseInsensitive));
            // A whole address: not the tail of a longer user name nor the head of a longer host.
            if (at >= 0) {
                const QChar before = at > 0 ? to.at(at - 1) : QChar(u':');
                const int end = at + int(address.size());
                const QChar after = end < to.size() ? to.at(end) : QChar(u'>');
                if ((before == u':' || before == u'<') && (after == u'>' || after == u';' || after == u':')) {
                    return &*it;
                }
            }
        }
    }
    return nullptr;
}

const TappedMessage* SipTap::findLast(const QString& callId) const
{
    for (auto it = m_recent.rbegin(); it != m_recent.rend(); ++it) {
        if (it->callId == callId) {
            return &*it;
        }
    }
    return nullptr;
}

const TappedMessage* SipTap::findLastSdp(const QString& callId) const
{
    for (auto it = m_recent.rbegin(); it != m_recent.rend(); ++it) {
        // Searches the stored body, which is capped, and does not look at Content-Type.
        if (it->callId == callId && it->body.contains("m=audio")) {
            return &*it;
        }
    }
    return nullptr;
}

// Pointers obtained earlier from the find methods dangle after this.
void SipTap::clear()
{
    m_recent.clear();
}
