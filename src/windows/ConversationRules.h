#pragma once

#include <QList>
#include <QPair>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUrl>

#include "engine/stack/CallInfo.h"
#include "engine/stack/SipStack.h"
#include "foundation/ParsedSipAddress.h"

// The rules of the conversation and ringing windows, kept apart from their widgets.

// One peer's tab in the conversation window.
struct ConversationTab
{
    QString name; // display name of the peer: tab label and window title
    QString number; // the tab key: user@domain, or the domain alone
    QString dialString; // the number as it was dialled
    QString postDial; // post-dial digits from the first comma, comma included
    QString uriParameters; // parameters of the peer address, from ";" or "?" on
    QString log; // the chat log (HTML of the log control)
    QString inputDraft; // unsent text of the input line
    bool unread = false;
    QString lastSystemLine;
    qint64 lastSystemTime = 0;
    int callId = -1;
    QString sipCallId;
    int lastMediaStatus = 4; // 0 none, 1 active, 2 local hold, 3 remote hold; 4 not reported
};

// What decides the key of a peer's tab.
struct TabKeyInput
{
    ParsedSipAddress party; // the remote party, asserted identity applied
    bool incoming = false;
    // The INVITE came from the account's own server or proxy: only then is a numeric host (the
    // server's own address) taken for the account's domain.
    bool viaOwnServer = false;
    int accountId = 0; // 0 the local account
    QString accountDomain; // as configured, port included when given
};

// user@domain, or the domain alone; a numeric or port-less form of the account's own domain
// becomes the domain as configured.
QString ConversationTabKey(const TabKeyInput& in);

// The "(AUTO)" intercom rule: a caller's display name holding "(AUTO)" after its first character
// answers at once, but only for a call that came through the account's own server or proxy.
bool AutoAnswerByDisplayName(const QString& displayName, bool viaOwnServer);

// A system line is dropped when it repeats the last one less than 2 seconds later; the stored
// line and time follow.
bool SystemLineDue(QString& lastLine, qint64& lastTime, const QString& text, qint64 time);

enum MessageKind
{
    MessageOwn = 0,
    MessageRemote = 1,
    MessageSystem = 2,
};

// One log line as HTML: the stamp, the name and the text, all escaped (remote text never becomes
// markup); only http, https and mailto links found in the text become anchors.
QString ChatLineHtml(const QString& stamp, const QString& name, const QString& text, MessageKind kind);
// A tab's log keeps its newest lines only: a peer sending message after message cannot grow it,
// nor the time to show it, without end.
inline constexpr qsizetype kChatLogMaxChars = 512 * 1024;
// Over maxChars, whole lines go from the front until three quarters of it are left (the newest
// line always stays); true when lines went.
bool TrimChatLog(QString& log, qsizetype maxChars = kChatLogMaxChars);
// A link of the log may be opened: http, https and mailto only.
bool LogLinkAllowed(const QUrl& url);
// The name a remote line shows: the tab's name cut before " (", else before "@".
QString RemoteLineName(const QString& tabName);

// What the end of a call leaves: the text in the tab and the history row.
struct CallEndInput
{
    bool disconnected = true; // false when this side hung up and the call is not gone yet
    int status = 0;
    QString statusText;
    bool noResponse = false; // nothing came back: the status is the stack's own
    QString hangupCause;
    QString cancelReason;
    bool incoming = false;
    qint64 connectDurationMs = 0;
    bool handled = false; // refused by the incoming-call policy
    bool localHangup = false;
    int stackAccountId = 0;
};

struct CallEndOutcome
{
    QString text; // translated
    int historyType = -1; // an entry to add first: 2 missed, 3 answered elsewhere; -1 none
    int duration = 0; // rounded seconds
    bool hangupSound = false; // a normal end: the hang-up sound when sounds are on
    bool busyCommand = false; // 486, 600 or 603: cmdCallBusy instead of cmdCallEnd
    bool balloon = false; // a failure worth a balloon in single call mode
};

CallEndOutcome DecideCallEnd(const CallEndInput& in);

// The image of a tab: -1 none, else an index of the tab images (0 outgoing, 1 incoming, 2 never
// answered, 3 active, 4 encrypted, 5 conference, 6 encrypted conference, 7 unread, 8 local hold,
// 9 remote hold, 10 conference on remote hold).
struct TabIconInput
{
    bool unread = false;
    bool hasInfo = false;
    CallState state = CallState::Null;
    bool incoming = false;
    qint64 connectDurationMs = 0;
    MediaStatus media = MediaStatus::None;
    bool hasRecord = false;
    bool inConference = false;
    bool encrypted = false;
};
int TabIconIndex(const TabIconInput& in);

// The call controls of the current tab.
struct CallControls
{
    bool callVisible = false; // 1023
    bool answer = false; // 1023 reads "Answer" instead of "Call"
    bool videoVisible = false; // 1141
    bool endVisible = false; // 1055
    bool transferVisible = false; // 1135 and 1159
    bool holdVisible = false; // 1057
    bool held = false;
};
CallControls CallControlsFor(bool hasCall, const CallInfo* info, bool disableVideo);

// The details text of a ringing window.
struct RingingInfoInput
{
    QString callerName;
    ParsedSipAddress caller; // asserted identity applied
    QString remoteUserAgent;
    ParsedSipAddress called; // the call's local address
    QString diversion;
};
QString RingingInfoText(const RingingInfoInput& in);

// Where a ringing window opens (random placement aside): cascaded from the last one, at the
// stored place pulled into the area, or centred.
struct RingingPlaceInput
{
    QRect area; // the work area
    QSize window;
    bool hasLast = false;
    QPoint last; // top-left of the newest ringing window
    int storedX = 0;
    int storedY = 0;
};
QPoint RingingPosition(const RingingPlaceInput& in);

// The media part of the Connected status: "PCMA@8kHz 64kbit/s, SRTP, ICE, " and so on, one group
// per stream, each ending in ", ". SDES keys count as secure only with a TLS transport and an
// account whose address asks for TLS.
QString CallMediaDetailsText(const CallMediaDetails& media, bool tlsTransport, const QString& accountId);
// Whether the details count the call as encrypted (the same rules).
bool CallMediaSecure(const CallMediaDetails& media, bool tlsTransport, const QString& accountId);

// The host name of a dotted IPv4 address (blocking: run it on a worker); the address itself when
// it has none or is not one.
QString ReverseLookupHost(const QString& address);

// The transfer and conference menus of the current call.
struct MenuCall
{
    int callId = -1;
    bool incoming = false;
    CallState state = CallState::Null;
    bool inConference = false;
    QString label; // display name, else user, else domain
};

struct CallMenuModel
{
    bool transferEnabled = true; // blind and attended transfer
    QList<QPair<QString, int>> transferTo; // "Transfer Call To": label, call id
    QList<QPair<QString, int>> merge; // "Merge": label, call id
    bool addEnabled = false;
    bool separateEnabled = false; // also "Separate All" and "Disconnect"
};

CallMenuModel BuildCallMenu(const MenuCall& current, const QList<MenuCall>& others, bool transferMenu);
