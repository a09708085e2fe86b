#pragma once

#include <QList>
#include <QString>
#include <optional>

class AppSettings;

// One call the stack lists while a new INVITE is judged, as far as the policy needs it.
struct ListedCall
{
    int callId = -1;
    bool readable = true; // its information could be read; unreadable calls are skipped
    QString user; // remote party, after the asserted identity of its record is applied
    QString host;
    bool disconnected = false;
    bool localHangup = false; // from its record, read under that record's lock
};

// What the stack and the INVITE tell about the new call.
struct IncomingCall
{
    int callId = -1;
    QString sipCallId;
    QString callerUser; // remote party, the asserted identity applied
    QString callerHost;
    QString localUri; // the called address
    std::optional<QString> xAutoAnswer; // X-AUTOANSWER value, when the header is present
    std::optional<QString> callInfo; // Call-Info value, when the header is present
    QList<ListedCall> calls; // the stack's calls, this one included; empty when the enumeration failed
};

// The main window's side of the decision.
struct IncomingCallWindowState
{
    bool mainWindowAlive = true;
    QString lastHandledCallId; // SIP Call-ID of the last incoming call answered, declined or ignored
    bool autoAnswerPending = false; // another call waits for TIMER_AUTO_ANSWER
    bool forwardPending = false; // another call waits for TIMER_FORWARD
};

enum class IncomingCallVerdict
{
    Accept,
    Refuse, // answer with code (486 or 487) and reason
};

// What to do with an incoming call. A refusal marks the record handled before the answer is sent,
// so the state changes the answer causes are already dropped when they arrive.
struct IncomingCallDecision
{
    IncomingCallVerdict verdict = IncomingCallVerdict::Accept;
    int code = 0; // 486 or 487 when refused
    QString reason; // reason text of a 486; empty for the standard phrase
    bool handled = false; // set in the record (refusals only)

    bool runIncomingCommand = false; // cmdIncomingCall with the caller's user, started before anything else
    bool automatic = false; // answered automatically (after the number filter)
    int autoAnswerDelay = 0; // seconds
    bool forwarded = false;
    bool forwardNow = false; // record flag
    bool autoAnswerNow = false; // record flag
    int forwardTimerMs = 0; // > 0: arm TIMER_FORWARD for this call
    int autoAnswerTimerMs = 0; // > 0: arm TIMER_AUTO_ANSWER for this call
    bool post = false; // post UM_INCOMING_CALL
};

// Reason texts of the 486 refusals.
inline constexpr const char16_t* kReasonDuplicate = u"Call already exists";
inline constexpr const char16_t* kReasonLimit = u"Active calls limit";
inline constexpr const char16_t* kReasonDnd = u"Do Not Disturb";
inline constexpr const char16_t* kReasonDenied = u"Denied";

// Longest delay that still fits a timer in milliseconds; longer ones are cut to it.
inline constexpr int kMaxTimerDelaySeconds = 2147483;

// Decides refusal, automatic answer and forwarding of an incoming call from the settings, the
// calls in progress and the INVITE.
IncomingCallDecision
DecideIncomingCall(const AppSettings& settings, const IncomingCall& call, const IncomingCallWindowState& window);

// The user-agent shown for the caller: cut before the first "~", "+" or "-" unless that is the
// first character.
QString ShortenUserAgent(const QString& userAgent);
// The Diversion header's user part, or its host part when it has no user.
QString DiversionFromHeader(const QString& value);

// What the INVITE's headers ask for under autoAnswer "header".
struct AutoAnswerRequest
{
    bool automatic = false;
    std::optional<int> delay; // seconds from answer-after=, when given
};
AutoAnswerRequest readAutoAnswerHeaders(const std::optional<QString>& xAutoAnswer,
                                        const std::optional<QString>& callInfo);
// True when one of the ";" or "|" separated patterns of autoAnswerNumber matches the caller.
bool autoAnswerNumberMatches(const QString& autoAnswerNumber, const QString& callerUser);
// Seconds to milliseconds for a timer, cut to the longest a timer takes.
int timerDelayMs(int seconds);
