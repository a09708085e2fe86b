/*
 * Turns the facts of calls and messages into what the conversation and ringing windows show: tab
 * keys, chat HTML, call-end texts, icons, buttons, menus and positions. The functions keep no
 * state between calls; they work on their arguments and return a result for the caller to apply,
 * though SystemLineDue and TrimChatLog also update the caller's variables. Small helpers keep
 * related results in step: linkedText escapes message text for ChatLineHtml, and sdesSecure gives
 * the media text and the encryption verdict the same rule. ReverseLookupHost differs in that it
 * asks the system's resolver and may wait for it.
 */
#include "windows/ConversationRules.h"

#include <QRegularExpression>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "engine/CallUserData.h"
#include "foundation/LanguagePack.h"
#include "foundation/StringFunctions.h"

QString ConversationTabKey(const TabKeyInput& in)
{
    QString domain = in.party.domain;
    if (in.accountId != 0) {
        // A numeric host is replaced only for a call through the own server; a peer at some other
        // numeric host keeps a tab of its own.
        if (in.incoming && in.viaOwnServer && !in.party.user.isEmpty() && IsIpAddress(StripPort(domain))) {
            domain = in.accountDomain;
        }
        // Compared without ports but written as configured: with the account domain "pbx:5070",
        // alice@pbx becomes alice@pbx:5070, so both spellings lead to one tab.
        if (StripPort(domain) == StripPort(in.accountDomain)) {
            domain = in.accountDomain;
        }
    }
    return in.party.user.isEmpty() ? domain : in.party.user + u'@' + domain;
}

bool AutoAnswerByDisplayName(const QString& displayName, bool viaOwnServer)
{
    // The position must be above 0: "Bob (AUTO)" gives 4 and answers, "(AUTO) Bob" gives 0 and
    // does not, and a missing mark gives -1.
    return viaOwnServer && displayName.indexOf(QLatin1String("(AUTO)")) > 0;
}

bool SystemLineDue(QString& lastLine, qint64& lastTime, const QString& text, qint64 time)
{
    // The time moves on even for a dropped line, so a steady repeat stays hidden: the same text at
    // 100, 101 and 102 shows once. At 100 and then 102 it shows twice.
    if (text == lastLine && lastTime > time - 2) {
        lastTime = time;
        return false;
    }
    lastLine = text;
    lastTime = time;
    return true;
}

namespace {

// Escaped text with its http, https and mailto links as anchors; nothing else becomes markup.
QString linkedText(const QString& text)
{
    // Runs over the raw text, before escaping; a match ends at white space, a quote or an angle
    // bracket.
    static const QRegularExpression link(QStringLiteral(R"((?:https?://|mailto:)[^\s<>"']+)"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString html;
    qsizetype from = 0;
    auto it = link.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Text between links is escaped piece by piece, with "from" marking the end of the last
        // match; the rest after the final link follows the loop.
        html += text.mid(from, m.capturedStart() - from).toHtmlEscaped();
        const QString target = m.captured();
        // A match that strict parsing refuses stays in the line as plain escaped text.
        const QUrl url(target, QUrl::StrictMode);
        if (url.isValid() && LogLinkAllowed(url)) {
            // Both values go into one arg call: an encoded address may hold "%20" or "%2", which a
            // second arg call would take for a placeholder.
            html += QStringLiteral("<a href=\"%1\">%2</a>")
                        .arg(QString::fromUtf8(url.toEncoded()).toHtmlEscaped(), target.toHtmlEscaped());
        } else {
            html += target.toHtmlEscaped();
        }
        from = m.capturedEnd();
    }
    html += text.mid(from).toHtmlEscaped();
    // Done last, since escaping would turn an earlier "<br>" into visible text.
    html.replace(u'\n', QLatin1String("<br>"));
    return html;
}

} // namespace

QString ChatLineHtml(const QString& stamp, const QString& name, const QString& text, MessageKind kind)
{
    const QString colour = kind == MessageRemote ? QStringLiteral("#1565ce") : QStringLiteral("#000000");
    QString html =
        QStringLiteral("<span style=\"color:#838383;font-size:8pt\">[%1]&nbsp; </span>").arg(stamp.toHtmlEscaped());
    if (!name.isEmpty()) {
        html += QStringLiteral("<b style=\"color:%1;font-size:10pt\">%2: </b>").arg(colour, name.toHtmlEscaped());
    }
    if (kind == MessageSystem) {
        html += QStringLiteral("<span style=\"color:#838383;font-size:8pt\">%1</span>").arg(linkedText(text));
    } else {
        html += QStringLiteral("<span style=\"color:%1;font-size:10pt\">%2</span>").arg(colour, linkedText(text));
    }
    return html;
}

bool TrimChatLog(QString& log, qsizetype maxChars)
{
    if (log.size() <= maxChars) {
        return false;
    }
    // Every line is a paragraph of its own, and escaped text never holds one's opening tag.
    static const QString lineStart = QStringLiteral("<p ");
    // The search starts so that at most three quarters of the limit remain: with 524288 allowed,
    // at most 393216 characters. The slack spares a trim on each new line.
    qsizetype cut = log.indexOf(lineStart, log.size() - maxChars / 4 * 3);
    // No line starts in that part, so the newest line alone is longer than it; the cut moves back
    // to that line's start and keeps it whole.
    if (cut < 0) {
        cut = log.lastIndexOf(lineStart);
    }
    // At 0 the log is a single line, and below 0 no line start was found; neither leaves anything
    // to drop.
    if (cut <= 0) {
        return false;
    }
    log.remove(0, cut);
    return true;
}

bool LogLinkAllowed(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto";
}

QString RemoteLineName(const QString& tabName)
{
    qsizetype cut = tabName.indexOf(QLatin1String(" ("));
    if (cut < 0) {
        cut = tabName.indexOf(u'@');
    }
    return cut < 0 ? tabName : tabName.left(cut);
}

// Picks an English text from the status, lets an unanswered incoming call override it, and
// translates at the end. The comparisons on the text depend on that order.
CallEndOutcome DecideCallEnd(const CallEndInput& in)
{
    CallEndOutcome out;
    QString text;
    bool elsewhere = false;
    // A call hung up here but not yet gone counts as a normal end, whatever its status says.
    if (!in.disconnected || in.status == 200) {
        text = in.hangupCause.isEmpty() ? QStringLiteral("Call Ended") : in.hangupCause;
        out.hangupSound = true;
    } else if (in.status == 404) {
        text = QStringLiteral("Incorrect dialing or non-existent number");
    } else if (in.status == 487) {
        text = in.cancelReason.isEmpty() ? QStringLiteral("Canceled") : in.cancelReason;
        elsewhere = text == u"Call completed elsewhere";
    } else if (in.noResponse) {
        // The stack's own words for these ("Request timeout", "IO error") tell a user nothing.
        text = in.status == 408 ? QStringLiteral("Server not responding") : QStringLiteral("Connection Failed");
    } else {
        // Name lookup and socket failures are recognised by a mark inside the status text; without
        // one, the text is used as it came.
        if (in.statusText.contains(QLatin1String("(PJ_ERESOLVE)"))) {
            text = QStringLiteral("Cannot get IP address of the called host");
        } else if (in.statusText.contains(QLatin1String("(WSAECONNREFUSED)"))) {
            text = QStringLiteral("Connection refused");
        } else if (in.statusText.contains(QLatin1String("(WSAETIMEDOUT)"))) {
            text = QStringLiteral("Connection timed out");
        } else {
            text = in.statusText;
        }
        // For an account other than 0, a 503 with "Service Unavailable" reads "Server Failure: 503
        // Service Unavailable". The inner words are translated here, because the final lookup sees
        // only the finished sentence.
        if (in.stackAccountId != 0 && in.status >= 500 && in.status <= 599) {
            text = LookupTranslation(QStringLiteral("Server Failure: %d %s"))
                       .replace(QLatin1String("%d"), QString::number(in.status))
                       .replace(QLatin1String("%s"), LookupTranslation(text));
        }
    }
    // An incoming call that never connected gets a history row unless policy refused it. Declining
    // by hand changes the text to "Declined", but the row type stays 2 or 3.
    if (in.incoming && in.connectDurationMs == 0 && !in.handled) {
        out.historyType = elsewhere ? 3 : 2;
        if (in.localHangup) {
            text = QStringLiteral("Declined");
        } else if (elsewhere) {
            text = QStringLiteral("Answered Elsewhere");
        } else if (text.isEmpty()) {
            text = QStringLiteral("Missed Call");
        }
    }
    out.duration = roundedSeconds(in.connectDurationMs);
    out.text = LookupTranslation(text);
    const bool busy = in.disconnected && (in.status == 486 || in.status == 600 || in.status == 603);
    out.busyCommand = busy;
    // An incoming call that ended as busy raises no balloon, while an outgoing one does; normal
    // ends and cancelled calls stay quiet in both directions.
    out.balloon = in.disconnected && in.status != 200 && in.status != 487 && !(in.incoming && busy);
    return out;
}

// The tests run in order of priority: an unread message hides the call's state, and a hold hides
// its encryption.
int TabIconIndex(const TabIconInput& in)
{
    if (in.unread) {
        return 7;
    }
    if (!in.hasInfo) {
        return -1;
    }
    switch (in.state) {
    case CallState::Null:
    case CallState::Disconnected:
        // An incoming call that ended without being connected keeps its own image; other ended
        // calls show none.
        return in.incoming && in.connectDurationMs == 0 ? 2 : -1;
    case CallState::Confirmed:
        if (in.media == MediaStatus::None || in.media == MediaStatus::LocalHold) {
            return 8;
        }
        // Without a record, conference and encryption are not looked at, so only remote hold and
        // active are told apart.
        if (!in.hasRecord) {
            return in.media == MediaStatus::RemoteHold ? 9 : 3;
        }
        if (in.media == MediaStatus::RemoteHold) {
            return in.inConference ? 10 : 9;
        }
        if (in.encrypted) {
            return in.inConference ? 6 : 4;
        }
        return in.inConference ? 5 : 3;
    default:
        return in.incoming ? 1 : 0;
    }
}

CallControls CallControlsFor(bool hasCall, const CallInfo* info, bool disableVideo)
{
    CallControls c;
    if (!hasCall) {
        c.callVisible = true;
        c.videoVisible = !disableVideo;
        return c;
    }
    c.endVisible = true;
    // A call whose details are missing can still be ended, but offers nothing else.
    if (info == nullptr) {
        return c;
    }
    // Early counts as ringing only for an incoming call; an outgoing call in that state shows no
    // answer button but can already be transferred.
    const bool ringing = !info->outgoing && (info->state == CallState::Incoming || info->state == CallState::Early);
    c.callVisible = ringing;
    c.answer = ringing;
    c.transferVisible =
        info->state == CallState::Early || info->state == CallState::Connecting || info->state == CallState::Confirmed;
    c.holdVisible = info->state == CallState::Confirmed;
    // No media counts as held, as it does for the tab image.
    c.held = c.holdVisible && (info->mediaStatus == MediaStatus::None || info->mediaStatus == MediaStatus::LocalHold);
    return c;
}

namespace {

QString addressText(const ParsedSipAddress& a)
{
    return a.user.isEmpty() ? a.domain : a.user + u'@' + a.domain;
}

} // namespace

QString RingingInfoText(const RingingInfoInput& in)
{
    QString text;
    const QString address = addressText(in.caller);
    // The display name is added only when it differs from callerName; otherwise the address stands
    // alone.
    if (!in.caller.displayName.isEmpty() && in.caller.displayName != in.callerName) {
        text = in.caller.displayName + QStringLiteral(" <") + address + u'>';
    } else {
        text = address;
    }
    text += QStringLiteral("\r\n");
    if (!in.remoteUserAgent.isEmpty()) {
        text += in.remoteUserAgent + QStringLiteral("\r\n");
    }
    // Leaves an empty line between the caller's part and the called address, with or without a
    // user agent line.
    text += QStringLiteral("\r\n");
    text += QStringLiteral("%1: %2\r\n").arg(LookupTranslation(QStringLiteral("To")), addressText(in.called));
    if (!in.diversion.isEmpty()) {
        text += QStringLiteral("%1: %2\r\n").arg(LookupTranslation(QStringLiteral("Diversion")), in.diversion);
    }
    return text == in.callerName ? QString() : text;
}

QPoint RingingPosition(const RingingPlaceInput& in)
{
    if (in.hasLast) {
        return in.last + QPoint(22, 22);
    }
    const QRect& a = in.area;
    // A stored place of 0, 0 stands for "none stored" and leads to centring; one coordinate other
    // than 0 is enough to use it.
    if (in.storedX != 0 || in.storedY != 0) {
        // Computed from the width because QRect::right() is one pixel less than this edge.
        const int right = a.x() + a.width();
        const int bottom = a.y() + a.height();
        // In an area from 0 to 1920 with a window 300 wide, a stored 1800 becomes 1620 and a
        // stored -50 becomes 0.
        const int x = in.storedX > right - in.window.width() ? right - in.window.width() : qMax(in.storedX, a.x());
        const int y = in.storedY > bottom - in.window.height() ? bottom - in.window.height() : qMax(in.storedY, a.y());
        return {x, y};
    }
    return {a.x() + (a.width() - in.window.width()) / 2, a.y() + (a.height() - in.window.height()) / 2};
}

namespace {

// SDES sends the media keys within the signalling, so they are only as private as its transport;
// both the transport and the account must say TLS.
bool sdesSecure(bool tlsTransport, const QString& accountId)
{
    return tlsTransport && accountId.contains(QLatin1String(";transport=tls"));
}

} // namespace

QString CallMediaDetailsText(const CallMediaDetails& media, bool tlsTransport, const QString& accountId)
{
    QString text;
    for (const CallStreamDetails& s : media.streams) {
        // A codec of variable rate (Opus, Speex, the video codecs) has no figure to show.
        const QString rate = s.bitrateKbps > 0 ? QStringLiteral(" %1kbit/s").arg(s.bitrateKbps) : QString();
        if (s.video) {
            text += QStringLiteral("%1%2, ").arg(s.codec, rate);
        } else {
            // Whole kHz by integer division: 8000 gives 8 and 44100 gives 44.
            text += QStringLiteral("%1@%2kHz%3%4, ")
                        .arg(s.codec)
                        .arg(s.clockRate / 1000)
                        .arg(rate, s.channels == 2 ? QStringLiteral(" Stereo") : QString());
        }
        // The first match names the stream, so one flagged both dtls and srtp reads DTLS-SRTP.
        if (s.dtls) {
            text += QStringLiteral("DTLS-SRTP, ");
        } else if (s.zrtp) {
            text += QStringLiteral("ZRTP, ");
        } else if (s.srtp) {
            text +=
                sdesSecure(tlsTransport, accountId) ? QStringLiteral("SRTP, ") : QStringLiteral("SRTP without TLS, ");
        } else {
            text += QStringLiteral("unencrypted, ");
        }
        if (s.ice) {
            text += QStringLiteral("ICE, ");
        }
    }
    return text;
}

bool CallMediaSecure(const CallMediaDetails& media, bool tlsTransport, const QString& accountId)
{
    // Without this test a call with no streams would pass the loop below and count as encrypted.
    if (media.streams.isEmpty()) {
        return false;
    }
    for (const CallStreamDetails& s : media.streams) {
        // One stream that fails is enough to make the whole call count as not encrypted.
        if (!(s.dtls || s.zrtp || (s.srtp && sdesSecure(tlsTransport, accountId)))) {
            return false;
        }
    }
    return true;
}

QString ReverseLookupHost(const QString& address)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    // Names, IPv6 addresses and the all-zero address come back unchanged without a lookup.
    if (inet_pton(AF_INET, address.toLatin1().constData(), &in.sin_addr) != 1 || in.sin_addr.s_addr == 0) {
        return address;
    }
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes an address without a name an error instead of returning its digits, so it
    // takes the same way out as other failures.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&in), sizeof in, host, sizeof host, nullptr, 0, NI_NAMEREQD)
        != 0) {
        return address;
    }
    return QString::fromLatin1(host);
}

CallMenuModel BuildCallMenu(const MenuCall& current, const QList<MenuCall>& others, bool transferMenu)
{
    CallMenuModel menu;
    const bool inConf = current.inConference;
    menu.transferEnabled = !inConf;
    int conference = -1;
    bool anyMember = false;
    for (const MenuCall& other : others) {
        // Noted before the filter below, so a conference member that is not confirmed still blocks
        // addEnabled.
        anyMember = anyMember || other.inConference;
        // An outgoing call must be answered to be listed; an incoming one may still be ringing and
        // serve as a transfer target.
        if (!other.incoming && other.state != CallState::Confirmed) {
            continue;
        }
        if (transferMenu && !inConf && !other.inConference) {
            menu.transferTo.append({other.label, other.callId});
        }
        if (current.state != CallState::Confirmed || other.state != CallState::Confirmed) {
            continue;
        }
        // From inside a conference only outside calls are offered. From outside, the conference
        // appears once, under the id of its first confirmed member, next to the single calls.
        if (inConf ? !other.inConference : (!other.inConference || conference == -1)) {
            if (other.inConference) {
                conference = other.callId;
                menu.merge.append({LookupTranslation(QStringLiteral("Conference")), other.callId});
            } else {
                menu.merge.append({other.label, other.callId});
            }
        }
    }
    // A conference takes precedence over single calls: with members 1 and 2 and a single call 3,
    // the list "Conference", 3 shrinks to "Conference" with id 1.
    if (!inConf && conference != -1 && menu.merge.size() > 1) {
        menu.merge = {{LookupTranslation(QStringLiteral("Conference")), conference}};
    }
    // A single call can be added only while no other call is in a conference; a conference member
    // can add in either case.
    menu.addEnabled = current.state == CallState::Confirmed && (inConf || !anyMember);
    menu.separateEnabled = inConf;
    return menu;
}
