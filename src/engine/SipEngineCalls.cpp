/*
 * Turns the stack's call events into updates of each call's CallUserData record and into messages
 * for the main window. A handler typically reads the call's info, finds the record attached to the
 * call, changes it and posts both together. An incoming call first goes through
 * DecideIncomingCall; a refused one is marked as handled, and its later state and media events
 * stop here. When a call disconnects, releaseEndedCall frees what it held, the record is detached
 * from the stack, and the final message still carries it.
 */
#include <limits>

#include "engine/CallServices.h"
#include "engine/CallTransfer.h"
#include "engine/CallUserData.h"
#include "engine/DtmfInfo.h"
#include "engine/InDialogHeaders.h"
#include "engine/IncomingCallPolicy.h"
#include "engine/MainMessage.h"
#include "engine/RemoteIdentity.h"
#include "engine/SipEngine.h"
#include "engine/SipUri.h"
#include "engine/StackDtmf.h"
#include "engine/StackToneDevice.h"
#include "foundation/AppSettings.h"
#include "foundation/ExternalCommands.h"
#include "foundation/ParsedSipAddress.h"

// ---- calls

std::shared_ptr<CallUserData> SipEngine::callRecord(int callId)
{
    // Returns null when the stack is down or does not know the call, so callers must check the
    // result.
    if (!m_stack || !m_stack->callValid(callId)) {
        return nullptr;
    }
    auto record = std::static_pointer_cast<CallUserData>(m_stack->callUserData(callId));
    // Call ids are used again for later calls, so a record that names another id is replaced and
    // not reused. A record with id -1 is not tied to a call yet and is accepted.
    if (!record || (record->callId != -1 && record->callId != callId)) {
        record = std::make_shared<CallUserData>(callId);
        m_stack->setCallUserData(callId, record);
    }
    return record;
}

// Erasing the map entry destroys the timer, so this must not reach a timer that is just firing;
// onCallDurationTimer sets the field to -1 beforehand for that reason.
void SipEngine::cancelDurationTimer(CallUserData& record)
{
    if (record.durationTimer != -1) {
        m_durationTimers.erase(record.durationTimer);
        record.durationTimer = -1;
    }
}

void SipEngine::onCallState(int callId, CallState state)
{
    if (mainMessageReceiver() == nullptr) {
        return;
    }
    CallInfo info;
    if (m_stack->callInfo(callId, info) != Status::Success) {
        return;
    }
    // A call that ends with 481 ends like any other: its record, timers and recording go too.
    if (state == CallState::Null) {
        return;
    }
    // Placed before the check for refused calls, so their end starts the timer as well. Starting a
    // running timer begins its wait anew.
    if (state == CallState::Disconnected) {
        m_trimTimer.start();
    }
    auto record = std::static_pointer_cast<CallUserData>(m_stack->callUserData(callId));
    if (record && (record->callId == -1 || record->callId == callId)) {
        if (record->handled) {
            // Refused by the incoming-call policy: nothing reaches the window.
            if (state == CallState::Disconnected) {
                m_stack->setCallUserData(callId, nullptr);
            }
            return;
        }
    } else {
        record = std::make_shared<CallUserData>(callId);
        m_stack->setCallUserData(callId, record);
    }
    switch (state) {
    case CallState::Calling:
    case CallState::Connecting:
        if (holdOtherCalls) {
            holdOtherCalls(callId);
        }
        break;
    case CallState::Confirmed:
        // Both are needed: the setting, and a startRecording function, which may be unset.
        if (m_settings.autoRecording && startRecording) {
            startRecording(callId);
        }
        // The check for -1 keeps a repeated Confirmed event from arming a second timer and so
        // extending the limit. Values below 1 mean no limit.
        if (m_settings.autoHangUpTime >= 1 && record->durationTimer == -1) {
            record->durationTimer = callId;
            auto timer = std::make_unique<QTimer>();
            timer->setSingleShot(true);
            connect(timer.get(), &QTimer::timeout, this, [this, callId] { onCallDurationTimer(callId); });
            // In milliseconds a large limit would overflow and end calls at once: cap it at
            // the longest a timer can wait (about 24 days).
            constexpr int LongestSeconds = std::numeric_limits<int>::max() / 1000;
            // A limit of 120 seconds gives 120000 ms. The cap is 2147483 seconds, and 2147483000
            // ms still fits into an int.
            timer->start(qMin(m_settings.autoHangUpTime, LongestSeconds) * 1000);
            // The map owns the timer under the call's id, the same value that durationTimer holds
            // for cancelDurationTimer.
            m_durationTimers[callId] = std::move(timer);
        }
        break;
    case CallState::Disconnected: {
        // The order matters: the resources are released while the record is still attached, then
        // the stack lets go of it. The local pointer keeps the record alive for the hang-up cause
        // and the message below.
        releaseEndedCall(callId, record);
        m_stack->setCallUserData(callId, nullptr);
        TappedMessage last;
        // The cause is read only from a last message of 41 to 999 in size that carries the header;
        // otherwise hangupCause stays as it was.
        if (m_stack->lastCallMessage(callId, last) && last.size > 40 && last.size < 1000
            && last.hasHeader(QStringLiteral("X-Asterisk-HangupCause"))) {
            record->hangupCause = last.header(QStringLiteral("X-Asterisk-HangupCause"));
        }
        break;
    }
    default:
        break;
    }
    postMainMessage(CallStateMessage{{info, record}});
}

void SipEngine::onCallDurationTimer(int callId)
{
    // Not destroyed here: this runs inside the timer's own signal.
    if (auto it = m_durationTimers.find(callId); it != m_durationTimers.end()) {
        // The map gives up ownership first, so the erase below removes an empty entry, and the
        // timer is deleted once control is back in the event loop.
        it->second.release()->deleteLater();
        m_durationTimers.erase(it);
    }
    const std::shared_ptr<CallUserData> record =
        m_stack ? std::static_pointer_cast<CallUserData>(m_stack->callUserData(callId)) : nullptr;
    // A value of -1 means that the limit was cancelled or has already run out, so the call is left
    // alone.
    if (!record || record->durationTimer == -1) {
        log(QStringLiteral("Invalid call ID in timer callback"), 1);
        return;
    }
    log(QStringLiteral("Duration (%1 seconds) has been exceeded for call %2, disconnecting the call")
            .arg(m_settings.autoHangUpTime)
            .arg(callId));
    // Cleared before the hang-up, because the disconnect it causes runs releaseEndedCall, where
    // cancelDurationTimer then finds nothing left to destroy.
    record->durationTimer = -1;
    // The stack puts no Warning into a BYE: the text goes into its Reason header.
    (void)m_stack->hangupCall(callId, 200, QStringLiteral("Call duration exceeded"));
}

// Expects a record that is not null. It also runs for calls that never had a recording, a
// conference or a timer.
void SipEngine::releaseEndedCall(int callId, const std::shared_ptr<CallUserData>& record)
{
    m_calls->LeaveConference(callId, record, false);
    m_calls->StopRecording(record, false);
    m_dtmf->ReleaseToneGenerator(callId);
    cancelDurationTimer(*record);
    // The window's two timers each serve one call at a time, so they are stopped only when they
    // wait for this one; another ringing call keeps its own.
    if (autoAnswerCallId == callId) {
        killAutoAnswerTimer();
    }
    if (forwardCallId == callId) {
        killForwardTimer();
    }
    tonePlayer.dropPendingAnswer(callId);
}

QString SipEngine::trustedIdentity(const TappedMessage& request) const
{
    // Only the account's own servers may assert who the caller is.
    if (!trustedIdentitySource(request.sourceHost)) {
        return QString();
    }
    return ReadAssertedIdentity(request.header(QStringLiteral("P-Asserted-Identity")),
                                request.header(QStringLiteral("Remote-Party-Id")));
}

// Gathers what the stack and the INVITE say about the call, adds a list of the calls present, and
// lets DecideIncomingCall judge. The outcome is a refusal, no action at all, or a message to the
// window with any timers armed.
void SipEngine::onIncomingCall(int callId)
{
    CallInfo info;
    if (m_stack->callInfo(callId, info) != Status::Success) {
        return;
    }
    const std::shared_ptr<CallUserData> record = callRecord(callId);
    if (!record) {
        return;
    }
    if (m_settings.forceCodec) {
        (void)m_stack->preferLocalCodecOrder(callId);
    }
    TappedMessage invite;
    // The call goes on without its INVITE; the fields read from headers then keep their initial
    // values.
    const bool haveInvite = m_stack->callRequest(callId, QStringLiteral("INVITE"), invite);
    IncomingCall call;
    call.callId = callId;
    call.sipCallId = info.callId;
    call.localUri = info.localInfo;
    if (haveInvite) {
        if (invite.hasHeader(QStringLiteral("Diversion"))) {
            record->diversion = DiversionFromHeader(invite.header(QStringLiteral("Diversion")));
        }
        // Set before ResolveRemotePartyPj gets the record below, so the identity is in place when
        // the caller is worked out.
        record->assertedIdentity = trustedIdentity(invite);
        if (invite.hasHeader(QStringLiteral("User-Agent"))) {
            record->remoteUserAgent = ShortenUserAgent(invite.header(QStringLiteral("User-Agent")));
        }
        if (invite.hasHeader(QStringLiteral("X-AUTOANSWER"))) {
            call.xAutoAnswer = invite.header(QStringLiteral("X-AUTOANSWER"));
        }
        if (invite.hasHeader(QStringLiteral("Call-Info"))) {
            call.callInfo = invite.header(QStringLiteral("Call-Info"));
        }
    }
    ParsedSipAddress caller;
    ResolveRemotePartyPj(info, record.get(), caller);
    call.callerUser = caller.user;
    call.callerHost = caller.domain;
    // Comes before the policy's decision, so the command also runs for a call that is then
    // refused.
    if (!m_settings.cmdIncomingCall.isEmpty()) {
        // Started, never waited for: the stack goes on at once.
        RunCommandLine(m_settings.cmdIncomingCall, caller.user, true);
    }
    // The new call itself is in the list too, with the record just filled; other ids without a
    // readable call are passed over.
    for (int other = 0; other < SipStack::MaxCalls; ++other) {
        CallInfo listedInfo;
        // An ended call waits a moment for the stack to release it: it is gone already, or a
        // caller who calls straight back would be refused as a duplicate of their own last call.
        if (m_stack->callInfo(other, listedInfo) != Status::Success
            || (other != callId && listedInfo.state == CallState::Disconnected)) {
            continue;
        }
        ListedCall listed;
        listed.callId = other;
        const auto listedRecord =
            other == callId ? record : std::static_pointer_cast<CallUserData>(m_stack->callUserData(other));
        ParsedSipAddress party;
        ResolveRemotePartyPj(listedInfo, listedRecord.get(), party);
        listed.user = party.user;
        listed.host = party.domain;
        listed.disconnected = listedInfo.state == CallState::Disconnected;
        // A call without a record is still listed, with localHangup at its initial value.
        if (listedRecord) {
            listed.localHangup = listedRecord->localHangup;
        }
        call.calls.append(listed);
    }
    IncomingCallWindowState window;
    window.mainWindowAlive = mainMessageReceiver() != nullptr;
    window.lastHandledCallId = lastHandledCallId;
    // The id -1 means that no call waits for the timer, so the policy learns whether each timer is
    // already taken.
    window.autoAnswerPending = autoAnswerCallId != -1;
    window.forwardPending = forwardCallId != -1;
    const IncomingCallDecision decision = DecideIncomingCall(m_settings, call, window);
    if (decision.verdict == IncomingCallVerdict::Refuse) {
        // Marked first: the refusal reports the call's end from inside the answer.
        record->handled = true;
        // A 487 is answered directly; a refusal with another code goes through RejectBusy with the
        // policy's reason.
        if (decision.code == 487) {
            (void)m_stack->answerCall(callId, 487);
        } else {
            (void)m_calls->RejectBusy(callId, decision.reason);
        }
        return;
    }
    if (!decision.post) {
        return; // no main window: nothing is armed, the call is left unanswered
    }
    // The record carries the two flags to the window's handling of the message, which runs later.
    record->forwardNow = decision.forwardNow;
    record->autoAnswerNow = decision.autoAnswerNow;
    // A delay of 0 or less arms nothing. The call id is stored with the timer so that
    // releaseEndedCall can tell whose timer it is.
    if (decision.forwardTimerMs > 0) {
        forwardCallId = callId;
        m_forwardTimer.start(decision.forwardTimerMs);
    }
    if (decision.autoAnswerTimerMs > 0) {
        autoAnswerCallId = callId;
        m_autoAnswerTimer.start(decision.autoAnswerTimerMs);
    }
    postMainMessage(IncomingCallMessage{{info, record}});
}

void SipEngine::onCallMediaState(int callId)
{
    CallInfo info;
    if (m_stack->callInfo(callId, info) != Status::Success || info.state == CallState::Null) {
        return;
    }
    const std::shared_ptr<CallUserData> record = callRecord(callId);
    if (!record) {
        return;
    }
    if (record->handled) {
        return;
    }
    // With media active, or held by the other side only, the call takes its conference place, and
    // holdStart -1 marks it as not held. Any other status takes it out of the conference and frees
    // its tone generator.
    if (info.mediaStatus == MediaStatus::Active || info.mediaStatus == MediaStatus::RemoteHold) {
        m_calls->JoinConferenceMedia(callId);
        record->holdStart = -1;
    } else {
        m_calls->LeaveConference(callId, record, true);
        m_dtmf->ReleaseToneGenerator(callId);
        // The start of the hold is kept as a position in the call and not as a clock time: a call
        // held 65000 ms after it connected gives 65.
        record->holdStart = roundedSeconds(info.connectDurationMs);
    }
    postMainMessage(CallMediaStateMessage{{info, record}});
}

void SipEngine::onCallTransferStatus(int callId, int code, const QString& text, bool final, bool& keepWatching)
{
    CallInfo info;
    if (m_stack->callInfo(callId, info) != Status::Success || info.state == CallState::Null) {
        return;
    }
    const std::shared_ptr<CallUserData> record = callRecord(callId);
    // Once the transfer has succeeded the stack need not report on it further; for other codes the
    // caller's value is left as it is.
    if (TransferSucceeded(code)) {
        keepWatching = false;
    }
    // Only this copy of the info changes: the window reads the transfer's code where the call's
    // own last status would be.
    info.lastStatus = code;
    postMainMessage(CallTransferMessage{{info, record}, TransferProgressText(text, final)});
}

void SipEngine::onCallTransferRequest(int callId, const QString& target, int& code)
{
    // Only needed to make the call; its value is not used afterwards.
    bool keepWatching = true;
    onCallTransferStatus(
        callId, 0, TransferShownNumber(target, m_settings.accountId, m_settings.account.domain), false, keepWatching);
    TransferRequest request;
    request.target = target;
    CallInfo info;
    request.callConfirmed = m_stack->callInfo(callId, info) == Status::Success && info.state == CallState::Confirmed;
    // Each readable call goes into the list as user@host, the one being transferred included, so
    // the target can be compared with the parties already connected.
    for (int other = 0; other < SipStack::MaxCalls; ++other) {
        CallInfo party;
        if (m_stack->callInfo(other, party) != Status::Success) {
            continue;
        }
        ParsedSipAddress address;
        const auto partyRecord = std::static_pointer_cast<CallUserData>(m_stack->callUserData(other));
        ResolveRemotePartyPj(party, partyRecord.get(), address);
        request.parties.append(address.user + u'@' + address.domain);
    }
    // The code works both ways: the stack's proposal goes in, and the answer for the request comes
    // out.
    code = TransferRequestCode(code, request);
}

void SipEngine::onCallReplaced(int oldCallId, int newCallId, bool& keepVideo)
{
    CallInfo replaced;
    const bool readable = m_stack->callInfo(oldCallId, replaced) == Status::Success;
    // Decided before the new call is read, so the stack gets its answer even if that read fails.
    // The video flag is looked at only when the old call could be read.
    keepVideo = ReplacementKeepsVideo(readable, readable && replaced.remoteVideo);
    CallInfo replacing;
    if (m_stack->callInfo(newCallId, replacing) != Status::Success) {
        return;
    }
    // Reported in the replaced call's tab as a transfer to the new party.
    bool keepWatching = true;
    onCallTransferStatus(oldCallId,
                         0,
                         TransferShownNumber(replacing.remoteInfo, m_settings.accountId, m_settings.account.domain),
                         false,
                         keepWatching);
}

void SipEngine::onDtmfDigit(int callId, char digit)
{
    Q_UNUSED(callId);
    // The digit goes on as a one-character string with -1 in place of a call id, so which call
    // sent it makes no difference.
    m_dtmf->StartToneDigits(-1, QByteArray(1, digit));
}

void SipEngine::onCallRequest(int callId, const TappedMessage& request)
{
    // The record is only looked up and never created here, so it may be null and is checked before
    // each use.
    const auto record = std::static_pointer_cast<CallUserData>(m_stack->callUserData(callId));
    if (request.method == QLatin1String("INVITE") || request.method == QLatin1String("UPDATE")) {
        // P-Asserted-Identity wins when both headers are present; Remote-Party-Id serves only when
        // it is missing.
        const QString value = request.hasHeader(QStringLiteral("P-Asserted-Identity"))
                                  ? request.header(QStringLiteral("P-Asserted-Identity"))
                                  : request.header(QStringLiteral("Remote-Party-Id"));
        // The identity can change during a call, for instance after a transfer at the far end. An
        // empty value or a source that is not in the trusted list leaves the earlier identity in
        // place.
        if (record && !value.isEmpty() && trustedIdentitySource(request.sourceHost)) {
            record->assertedIdentity = IdentityFromHeader(value);
        }
        return;
    }
    if (request.method == QLatin1String("INFO")) {
        // The stack answers every INFO itself (200); a usable digit is played as if sent by RFC 2833.
        const QByteArray type = request.header(QStringLiteral("Content-Type")).section(u';', 0, 0).trimmed().toUtf8();
        const DtmfInfoAnswer answer = ReadDtmfInfo(type, request.body);
        // A digit of 0 means that the body held none to play.
        if (answer.status == 200 && answer.digit != 0) {
            onDtmfDigit(callId, answer.digit);
        }
        return;
    }
    if (request.method == QLatin1String("CANCEL") && request.hasHeader(QStringLiteral("Reason"))) {
        const std::optional<QString> text = ReasonHeaderText(request.header(QStringLiteral("Reason")));
        // Kept in the record, which the message about the call's end then brings to the window.
        if (text && record) {
            record->cancelReason = *text;
        }
    }
}

void SipEngine::onPlayerEnded(int playerId)
{
    // The stack's player ids differ from the tone player's own, so they are translated first; -1
    // marks a player that belongs to no tone, and its end is ignored.
    const int tone = m_toneDevice->playerForStackPlayer(playerId);
    if (tone != -1) {
        tonePlayer.playerEnded(tone);
    }
}
