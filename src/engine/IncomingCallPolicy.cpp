/*
 * Judges a new INVITE from the settings, the listed calls and the window state, and returns a
 * record of what to do instead of doing it. Refusals are tried first, in the order duplicate, call
 * limit, repeated Call-ID, deny rule, and the first that applies ends the judging. Automatic
 * answer is worked out next, then forwarding, since a short answer delay can make the forwarding
 * timer needless. Each of the two ends as a flag for now, a timer in milliseconds, or neither.
 */
#include "engine/IncomingCallPolicy.h"

#include <algorithm>

#include "foundation/AppSettings.h"
#include "foundation/ParsedSipAddress.h"
#include "foundation/StringFunctions.h"

namespace {

// Works on a copy of the decision, so what was set before the refusal, such as runIncomingCommand,
// is kept in the result.
IncomingCallDecision refuse(IncomingCallDecision decision, int code, const QString& reason)
{
    decision.verdict = IncomingCallVerdict::Refuse;
    decision.code = code;
    decision.reason = reason;
    decision.handled = true;
    return decision;
}

// The reason text when the deny rule refuses the call, else nothing.
std::optional<QString> denyReason(const AppSettings& settings, const IncomingCall& call)
{
    ParsedSipAddress called;
    SplitSipAddress(call.localUri, called);
    const QString& rule = settings.denyIncoming;
    const QString& username = settings.account.username;
    const QString& domain = settings.account.domain;
    bool deny = false;
    if (rule == u"all") {
        deny = true;
    } else if (rule == u"button") {
        // With DND off, deny stays false and the call passes.
        if (settings.DND) {
            return QString::fromUtf16(kReasonDnd);
        }
    } else if (rule == u"user") {
        deny = called.user != username;
    } else if (rule == u"domain") {
        // With accountId 0 neither this rule nor "remotedomain" refuses a call.
        deny = settings.accountId != 0 && called.domain != domain;
    } else if (rule == u"remotedomain") {
        deny = settings.accountId != 0 && call.callerHost != domain;
    } else if (rule == u"userdomain") {
        // An empty account domain leaves only the user part to be compared.
        deny = called.user != username || (!domain.isEmpty() && called.domain != domain);
    }
    if (deny) {
        return QString::fromUtf16(kReasonDenied);
    }
    return std::nullopt;
}

// The first run of digits after "answer-after=", as a number of seconds.
std::optional<int> answerAfter(const QString& value)
{
    static const QString key = QStringLiteral("answer-after=");
    // A key without digits does not end the search: "answer-after=;answer-after=5" gives 5.
    for (qsizetype at = value.indexOf(key); at >= 0; at = value.indexOf(key, at + 1)) {
        qsizetype i = at + key.size();
        qint64 seconds = 0;
        bool any = false;
        while (i < value.size() && value[i] >= u'0' && value[i] <= u'9') {
            // Cutting at each digit keeps the product small, so a digit run of any length cannot
            // overflow.
            seconds = std::min<qint64>(seconds * 10 + (value[i].unicode() - u'0'), kMaxTimerDelaySeconds);
            any = true;
            ++i;
        }
        if (any) {
            return static_cast<int>(seconds);
        }
    }
    return std::nullopt;
}

} // namespace

int timerDelayMs(int seconds)
{
    if (seconds <= 0) {
        return 0;
    }
    // The cut comes before the multiplication: 2147483 * 1000 = 2147483000 still fits an int,
    // while one second more would overflow.
    return std::min(seconds, kMaxTimerDelaySeconds) * 1000;
}

QString ShortenUserAgent(const QString& userAgent)
{
    for (qsizetype i = 0; i < userAgent.size(); ++i) {
        const QChar c = userAgent[i];
        if (c == u'~' || c == u'+' || c == u'-') {
            return i > 0 ? userAgent.left(i) : userAgent;
        }
    }
    return userAgent;
}

QString DiversionFromHeader(const QString& value)
{
    // The splitter leaves out the header parameters after the closing ">" (;reason=...).
    ParsedSipAddress parsed;
    SplitSipAddress(value, parsed);
    return parsed.user.isEmpty() ? parsed.domain : parsed.user;
}

AutoAnswerRequest readAutoAnswerHeaders(const std::optional<QString>& xAutoAnswer,
                                        const std::optional<QString>& callInfo)
{
    AutoAnswerRequest request;
    if (xAutoAnswer) {
        const QString value = xAutoAnswer->toLower();
        // Returns without a delay, so the delay from the settings stays in force. Any other value
        // falls through to Call-Info.
        if (value == u"true" || value == u"1") {
            request.automatic = true;
            return request;
        }
    }
    if (callInfo) {
        const QString value = callInfo->toLower();
        // This text wins over answer-after=, whose seconds are then not read.
        if (value.contains(u"auto answer")) {
            request.automatic = true;
        } else if (const std::optional<int> delay = answerAfter(value)) {
            request.automatic = true;
            request.delay = delay;
        }
    }
    return request;
}

bool autoAnswerNumberMatches(const QString& autoAnswerNumber, const QString& callerUser)
{
    QString pieces = autoAnswerNumber;
    // With one separator left, a single split serves both forms. Empty pieces, as from a trailing
    // ";", are skipped below and match nothing.
    pieces.replace(u'|', u';');
    for (const QString& piece : pieces.split(u';')) {
        const QString pattern = piece.trimmed();
        if (!pattern.isEmpty() && WildcardMatch(pattern, callerUser)) {
            return true;
        }
    }
    return false;
}

IncomingCallDecision
DecideIncomingCall(const AppSettings& settings, const IncomingCall& call, const IncomingCallWindowState& window)
{
    IncomingCallDecision decision;
    decision.runIncomingCommand = !settings.cmdIncomingCall.isEmpty();

    // Duplicates and the number of calls that still count.
    const QString caller = call.callerUser + u'@' + call.callerHost;
    int count = 0;
    for (const ListedCall& listed : call.calls) {
        if (!listed.readable) {
            continue;
        }
        // The list holds the new call too, so its own callId must be excluded or each call would
        // be its own duplicate.
        if (listed.callId != call.callId && listed.user + u'@' + listed.host == caller) {
            return refuse(decision, 486, QString::fromUtf16(kReasonDuplicate));
        }
        if (!listed.disconnected && !listed.localHangup) {
            ++count;
        }
    }
    // The count includes the new call when it is listed. Without call waiting, one call in
    // progress makes it 2 and the new one is refused; a maximum of 3 refuses the fourth, and 0
    // sets no limit.
    if ((!settings.callWaiting && count > 1)
        || (settings.maxConcurrentCalls > 0 && count > settings.maxConcurrentCalls)) {
        return refuse(decision, 486, QString::fromUtf16(kReasonLimit));
    }

    // A repeated INVITE of the call just handled.
    if (!window.lastHandledCallId.isEmpty() && window.lastHandledCallId == call.sipCallId) {
        return refuse(decision, 487, QString());
    }

    if (const std::optional<QString> reason = denyReason(settings, call)) {
        return refuse(decision, 486, *reason);
    }

    bool automatic = false;
    int delay = std::min(settings.autoAnswerDelay, kMaxTimerDelaySeconds);
    if (settings.autoAnswer == u"all") {
        automatic = true;
    } else if (settings.autoAnswer == u"button") {
        automatic = settings.AA;
    } else if (settings.autoAnswer == u"header") {
        const AutoAnswerRequest request = readAutoAnswerHeaders(call.xAutoAnswer, call.callInfo);
        automatic = request.automatic;
        if (request.delay) {
            delay = *request.delay;
        }
    }
    // The number filter can only withdraw an automatic answer, never grant one.
    if (automatic && !settings.autoAnswerNumber.isEmpty()) {
        automatic = autoAnswerNumberMatches(settings.autoAnswerNumber, call.callerUser);
    }
    decision.automatic = automatic;
    decision.autoAnswerDelay = delay;

    decision.forwarded = !settings.forwardingNumber.isEmpty()
                         && (settings.forwarding == u"all" || (settings.forwarding == u"button" && settings.FWD));

    // Without a window the decision still tells automatic and forwarded, but sets no flag or timer
    // and posts nothing.
    if (!window.mainWindowAlive) {
        return decision;
    }
    // With an answer delay of 5 and a forwarding delay of 10, only the answer timer is armed. If
    // another call already holds that timer, this call gets no answer timer below, so forwarding
    // is armed instead. Equal delays arm both.
    if (decision.forwarded) {
        if (settings.forwardingDelay <= 0) {
            decision.forwardNow = true;
        } else if (automatic && delay > 0 && !window.autoAnswerPending && delay < settings.forwardingDelay) {
            // The earlier automatic answer wins: no forwarding timer.
        } else if (!window.forwardPending) {
            decision.forwardTimerMs = timerDelayMs(settings.forwardingDelay);
        }
    }
    if (automatic) {
        if (delay <= 0) {
            decision.autoAnswerNow = true;
        } else if (!window.autoAnswerPending) {
            // A timer that another call waits for is left alone, so this call is then not answered
            // by timer.
            decision.autoAnswerTimerMs = timerDelayMs(delay);
        }
    }
    decision.post = true;
    return decision;
}
