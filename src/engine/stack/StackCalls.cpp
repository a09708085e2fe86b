// Calls: placing, answering, ending, hold, DTMF, INFO, transfer, and what is known of a call.

#include <QFile>

#include "engine/stack/StackImpl.h"

int SipStack::Impl::callIndex(const LinphoneCall* call) const
{
    for (int i = 0; i < MaxCalls; ++i) {
        // Free slots hold null, so without the second test a null call would match the first free
        // slot. Callers rely on this when they pass a transferer or a replaced call that may not
        // exist.
        if (calls[size_t(i)].call.get() == call && call != nullptr) {
            return i;
        }
    }
    return -1;
}

// Can be repeated for the same call: a known one gets its present index back. That lets makeCall
// ask for the slot that the state callback has normally taken during the invite.
int SipStack::Impl::takeCallSlot(LinphoneCall* call)
{
    const int existing = callIndex(call);
    if (existing >= 0) {
        return existing;
    }
    for (int i = 0; i < MaxCalls; ++i) {
        auto& slot = calls[size_t(i)];
        if (slot.call == nullptr) {
            // Starts from a fresh slot so that no times, flags or user data of an earlier call
            // remain. The slot then holds its own reference until releaseCallSlot, and takenAtMs
            // is where the ring timeout starts.
            slot = CallSlot();
            slot.call = refCall(call);
            slot.takenAtMs = nowMs();
            return i;
        }
    }
    return -1;
}

// Other tables are cleared of the call first, while the slot still names it and keeps it alive.
// Resetting the slot first would leave nothing to match against.
void SipStack::Impl::releaseCallSlot(int index)
{
    auto& slot = calls[size_t(index)];
    conferenceQueue.removeAll(slot.call.get());
    for (int i = 0; i < MaxRecorders; ++i) {
        // A recorder still running for this call is finished now. The null test keeps an empty
        // slot from matching a recorder that has no call.
        if (recorders[size_t(i)].active && recorders[size_t(i)].call == slot.call && slot.call != nullptr) {
            finishRecorder(i);
        }
    }
    // Drops the reference to the call and the user data together, and makes the index free for the
    // next call.
    slot = CallSlot();
}

// Folds the stack's many states into the engine's few. onCallStateChanged reports only when the
// result differs from the last one, so moving a state to another group changes which reports the
// engine gets.
CallState SipStack::Impl::engineState(LinphoneCallState state)
{
    switch (state) {
    case LinphoneCallStateIncomingReceived:
        return CallState::Incoming;
    case LinphoneCallStateOutgoingInit:
    case LinphoneCallStateOutgoingProgress:
        return CallState::Calling;
    case LinphoneCallStateOutgoingRinging:
    case LinphoneCallStateOutgoingEarlyMedia:
    case LinphoneCallStateIncomingEarlyMedia:
    case LinphoneCallStateEarlyUpdating:
    case LinphoneCallStateEarlyUpdatedByRemote:
        return CallState::Early;
    // An answered call is only Connecting; it becomes Confirmed when its streams run.
    case LinphoneCallStateConnected:
        return CallState::Connecting;
    case LinphoneCallStateEnd:
    case LinphoneCallStateError:
    case LinphoneCallStateReleased:
        return CallState::Disconnected;
    case LinphoneCallStateIdle:
        return CallState::Null;
    // A call asked to transfer itself lands here as well, so a REFER in mid-call doesn't change
    // its engine state.
    default:
        return CallState::Confirmed; // streams running, paused, updating ...
    }
}

// Only states that settle the media give a new value. The previous one is passed in so that a
// passing state, such as an update of a call with active media, keeps Active and causes no media
// report.
MediaStatus SipStack::Impl::mediaOf(LinphoneCallState state, MediaStatus previous)
{
    switch (state) {
    case LinphoneCallStateStreamsRunning:
        return MediaStatus::Active;
    case LinphoneCallStatePaused:
        return MediaStatus::LocalHold;
    case LinphoneCallStatePausedByRemote:
        return MediaStatus::RemoteHold;
    case LinphoneCallStateEnd:
    case LinphoneCallStateError:
    case LinphoneCallStateReleased:
        return MediaStatus::None;
    default:
        return previous; // streams starting or being updated
    }
}

// The Call-ID is the key that ties a stack call to its messages in the tap. It is empty when the
// call has no log.
QString SipStack::Impl::sipCallId(LinphoneCall* call) const
{
    const LinphoneCallLog* log = linphone_call_get_call_log(call);
    return log != nullptr ? fromUtf8(linphone_call_log_get_call_id(log)) : QString();
}

int SipStack::Impl::callBySipCallId(const QString& callId) const
{
    for (int i = 0; i < MaxCalls; ++i) {
        // Free slots are skipped before their call is asked for its id.
        if (calls[size_t(i)].call != nullptr && sipCallId(calls[size_t(i)].call.get()) == callId) {
            return i;
        }
    }
    return -1;
}

// Does the answering and ending that onCallStateChanged put off, because acting on a call from
// inside its own state report would disturb the stack while it is still setting the call up.
void SipStack::Impl::settlePendingCalls(SipStack& stack)
{
    std::vector<StackRef<LinphoneCall>> accepting;
    // Answering can raise new reports that add to acceptSoon. The swap keeps this loop's vector
    // unchanged, and such additions wait for the next round.
    accepting.swap(acceptSoon);
    for (const auto& held : accepting) {
        LinphoneCall* call = held.get();
        // Held before the new call is answered, as answering may make the stack drop the old one.
        const auto replaced = refCall(linphone_call_get_replaced_call(call));
        // The caller may have given up since the report, and only a call still waiting can be
        // accepted.
        if (linphone_call_get_state(call) == LinphoneCallStateIncomingReceived) {
            const int index = callIndex(call);
            const bool video = index >= 0 && !calls[size_t(index)].replacementWithoutVideo;
            // The plain accept is for a call that has no slot or whose answer failed.
            // answerCallMedia also returns Success when it refused an unencrypted call, so such a
            // call isn't accepted here after all.
            if (index < 0 || stack.answerCallMedia(index, video) != Status::Success) {
                linphone_call_accept(call);
            }
        }
        if (replaced != nullptr) {
            const LinphoneCallState old = linphone_call_get_state(replaced.get());
            // The stack may have ended the replaced call by itself; only one still alive is
            // terminated.
            if (old != LinphoneCallStateEnd && old != LinphoneCallStateError && old != LinphoneCallStateReleased) {
                linphone_call_terminate(replaced.get());
            }
        }
    }
    std::vector<StackRef<LinphoneCall>> ending;
    // Swapped out for the same reason: terminating raises reports that may add to the list.
    ending.swap(endSoon);
    for (const auto& held : ending) {
        const LinphoneCallState state = linphone_call_get_state(held.get());
        if (state != LinphoneCallStateEnd && state != LinphoneCallStateError && state != LinphoneCallStateReleased) {
            linphone_call_terminate(held.get());
        }
    }
}

void SipStack::Impl::endUnansweredCalls(SipStack& stack)
{
    // Zero or a negative timeout switches this off, and calls may ring without limit.
    if (config.ringTimeoutSeconds <= 0) {
        return;
    }
    // The latest start that has run out. With 60 seconds at time 100000 it is 40000: a slot taken
    // at 39000 is refused, one taken at 41000 still waits. Widening before the multiplication
    // keeps a large setting from overflowing.
    const qint64 due = nowMs() - qint64(config.ringTimeoutSeconds) * 1000;
    for (int i = 0; i < MaxCalls; ++i) {
        const auto& slot = calls[size_t(i)];
        if (slot.call == nullptr || slot.takenAtMs > due) {
            continue;
        }
        const LinphoneCallState state = linphone_call_get_state(slot.call.get());
        // Age alone isn't enough, since answered and outgoing calls keep their slots much longer.
        // Only an incoming call that is still ringing or in early media is refused.
        if (state == LinphoneCallStateIncomingReceived || state == LinphoneCallStateIncomingEarlyMedia) {
            qCInfo(lcStack) << "call" << i << "unanswered for" << config.ringTimeoutSeconds << "s: refused";
            (void)stack.answerCall(i, 480);
        }
    }
}

Status SipStack::makeCall(int accountId, const QString& uri, int& callId, bool video) noexcept
{
    OutgoingCall options;
    options.video = video;
    return makeCall(accountId, uri, callId, options);
}

// Checks everything that can fail cheaply before the invite goes out. callId is written only on
// success; on failure the caller's value stays.
Status SipStack::makeCall(int accountId, const QString& uri, int& callId, const OutgoingCall& options) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    Impl& d = *m_impl;
    if (!running()) {
        return Status::NotInitialized;
    }
    // Tested ahead of the invite, because by the time takeCallSlot runs the stack has already
    // started the call.
    bool free = false;
    for (const auto& slot : d.calls) {
        free = free || slot.call == nullptr;
    }
    if (!free) {
        return StackStatus::TooMany;
    }
    const auto address = newAddress(uri);
    if (address == nullptr) {
        return Status::InvalidUri;
    }
    const auto params = adopt(linphone_core_create_call_params(d.core.get(), nullptr));
    // The recording path has to be in the parameters when the call starts, even if nobody records
    // later.
    linphone_call_params_set_record_file(params.get(), QFile::encodeName(d.newRecordFile()).constData());
    // The stack's default follows its video switch: every call would offer video.
    linphone_call_params_enable_video(params.get(), options.video && d.config.video ? TRUE : FALSE);
    // Without a valid account no proxy config is set and the stack uses its own default. The media
    // settings below then follow the account that accountOfCall gives for no call.
    if (accountValid(accountId)) {
        linphone_call_params_set_proxy_config(params.get(), d.accounts[size_t(accountId)].config.get());
    }
    d.applyAccountMedia(accountValid(accountId) ? accountId : d.accountOfCall(nullptr), params.get());
    for (const auto& [name, value] : options.headers) {
        linphone_call_params_add_custom_header(params.get(), utf8(name).constData(), utf8(value).constData());
    }
    if (options.anonymous) {
        // "Privacy: id" and the anonymous From of RFC 3323.
        linphone_call_params_set_privacy(params.get(), LinphonePrivacyId);
    }
    d.chooseMediaPorts();
    LinphoneCall* call = linphone_core_invite_address_with_params(d.core.get(), address.get(), params.get());
    // Comes before the null test, so the stack's settings are restored after a failed invite too.
    d.restoreStackMedia();
    if (call == nullptr) {
        return StackStatus::Unknown;
    }
    // The first state change normally took the slot already.
    const int index = d.takeCallSlot(call);
    if (index < 0) {
        return StackStatus::TooMany;
    }
    // State reports raised during the invite may already have given the engine this index, before
    // the caller sees it here.
    callId = index;
    return Status::Success;
}

// Frees no slots itself. Each call's end and release arrive through onCallStateChanged, which does
// that.
void SipStack::hangupAll() noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (running()) {
        linphone_core_terminate_all_calls(m_impl->core.get());
    }
}

int SipStack::callCount() const noexcept
{
    int count = 0;
    for (const auto& slot : m_impl->calls) {
        // An ended call keeps its slot until the stack releases it, so it is left out here. The
        // count can thus be lower than the number of slots in use, which is what makeCall goes by.
        if (running() && slot.call != nullptr && slot.reported != CallState::Disconnected) {
            ++count;
        }
    }
    return count;
}

int SipStack::keptCallLogs() const noexcept
{
    return m_impl->core != nullptr ? int(bctbx_list_size(linphone_core_get_call_logs(m_impl->core.get()))) : 0;
}

// Means that the slot is in use, not that the call is alive: a call that has ended but isn't
// released yet is still valid. The range is tested before the index is used.
bool SipStack::callValid(int callId) const noexcept
{
    return callId >= 0 && callId < MaxCalls && m_impl->calls[size_t(callId)].call != nullptr;
}

Status SipStack::hangupCall(int callId, int code, const QString& reasonText) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    LinphoneCall* call = m_impl->callAt(callId);
    // The code is sent only along with a text. Without one the plain termination is used and code
    // is ignored.
    if (reasonText.isEmpty()) {
        return linphone_call_terminate(call) == 0 ? Status::Success : StackStatus::Unknown;
    }
    const auto info = adopt(linphone_factory_create_error_info(linphone_factory_get()));
    // With no reason of its own the stack would leave the Reason header out.
    linphone_error_info_set(info.get(), "SIP", LinphoneReasonUnknown, code, utf8(reasonText).constData(), nullptr);
    const int result = linphone_call_terminate_with_error_info(call, info.get());
    return result == 0 ? Status::Success : StackStatus::Unknown;
}

// A snapshot put together from the slot, the stack and the tap. It doesn't ask whether the stack
// is running, only that the slot is in use.
Status SipStack::callInfo(int callId, CallInfo& info) const noexcept
{
    if (!callValid(callId)) {
        return StackStatus::NotFound;
    }
    try {
        const auto& slot = m_impl->calls[size_t(callId)];
        LinphoneCall* call = slot.call.get();
        info = CallInfo();
        info.id = callId;
        const LinphoneCallLog* log = linphone_call_get_call_log(call);
        info.callId = log != nullptr ? fromUtf8(linphone_call_log_get_call_id(log)) : QString();
        info.outgoing = linphone_call_get_dir(call) == LinphoneCallOutgoing;
        if (log != nullptr) {
            // The local party is the From address of an outgoing call and the To address of an
            // incoming one.
            info.localInfo = addressText(info.outgoing ? linphone_call_log_get_from_address(log)
                                                       : linphone_call_log_get_to_address(log));
        }
        info.remoteInfo = addressText(linphone_call_get_remote_address(call));
        info.remoteContact = fromUtf8(linphone_call_get_remote_contact(call));
        // The state the call is in now: a snapshot may be taken before its state was reported.
        info.state = Impl::engineState(linphone_call_get_state(call));
        const LinphoneErrorInfo* error = linphone_call_get_error_info(call);
        info.lastStatus = error != nullptr ? linphone_error_info_get_protocol_code(error) : 0;
        info.lastStatusText = error != nullptr ? fromUtf8(linphone_error_info_get_phrase(error)) : QString();
        // A 408 can come from the network or from the stack's own timer. If the tap has a message
        // for this Call-ID it counts as an answer; if it has none, noResponse is set.
        if (error != nullptr && info.lastStatus >= 400) {
            // Nothing received for the call: the failure is the stack's, not an answer.
            info.noResponse = linphone_error_info_get_reason(error) == LinphoneReasonIOError
                              || (info.lastStatus == 408 && m_impl->tap.findLast(info.callId) == nullptr);
        }
        // The stack's error info has no code for a call that went well, so a connected call is
        // given the 200 that answered it.
        if (info.lastStatus == 0 && slot.connectedAtMs >= 0) {
            info.lastStatus = 200;
            info.lastStatusText = QStringLiteral("OK");
        }
        // All of this must hold: incoming, never connected, over, and a CANCEL seen in the tap. A
        // call this side declined has no CANCEL and keeps its own code.
        if (!info.outgoing && slot.connectedAtMs < 0 && info.state == CallState::Disconnected
            && m_impl->tap.findRequest(info.callId, QStringLiteral("CANCEL")) != nullptr) {
            // The caller gave up: this side answered its INVITE 487. The stack reports no code, or
            // the cause of the CANCEL's Reason header, with words of its own.
            info.lastStatus = 487;
            info.lastStatusText = QStringLiteral("Request Terminated");
        }
        // A call in progress is measured up to now, an ended one up to its end: connected at 10000
        // and ended at 70000 gives 60000. One that never connected gives 0.
        const qint64 end = slot.endedAtMs >= 0 ? slot.endedAtMs : Impl::nowMs();
        info.connectDurationMs = slot.connectedAtMs >= 0 ? end - slot.connectedAtMs : 0;
        info.mediaStatus = slot.media;
        const LinphoneCallParams* remote = linphone_call_get_remote_params(call);
        info.remoteVideo = remote != nullptr && linphone_call_params_video_enabled(remote);
        info.inConference = linphone_call_get_conference(call) != nullptr;
        for (int i = 0; i < MaxAccounts; ++i) {
            // The account is found by comparing the call's proxy config with each account's. If
            // none matches, accountId keeps its default.
            const LinphoneProxyConfig* cfg = m_impl->accounts[size_t(i)].config.get();
            const LinphoneCallParams* params = linphone_call_get_params(call);
            if (cfg != nullptr && params != nullptr && linphone_call_params_get_proxy_config(params) == cfg) {
                info.accountId = i;
            }
        }
        return Status::Success;
    } catch (...) {
        return StackStatus::Unknown;
    }
}

// The caller shares ownership, so the data outlives the slot if the caller still holds it. The
// slot's own share goes in releaseCallSlot.
std::shared_ptr<void> SipStack::callUserData(int callId) const noexcept
{
    return callValid(callId) ? m_impl->calls[size_t(callId)].userData : nullptr;
}

void SipStack::setCallUserData(int callId, std::shared_ptr<void> data) noexcept
{
    // For an index not in use the data is simply dropped when the function returns.
    if (callValid(callId)) {
        m_impl->calls[size_t(callId)].userData = std::move(data);
    }
}

// Finds the message through the Call-ID that callInfo reads. On false the caller's message is
// unchanged.
bool SipStack::lastCallMessage(int callId, TappedMessage& message) const noexcept
{
    CallInfo info;
    if (callInfo(callId, info) != Status::Success || info.callId.isEmpty()) {
        return false;
    }
    const TappedMessage* found = m_impl->tap.findLast(info.callId);
    if (found == nullptr) {
        return false;
    }
    // Copied out, so the caller doesn't hold a pointer into the tap.
    message = *found;
    return true;
}

// Unlike lastCallMessage it looks for a request of one method, and it gets the Call-ID straight
// from the stack without a full snapshot.
bool SipStack::callRequest(int callId, const QString& method, TappedMessage& message) const noexcept
{
    if (!callValid(callId)) {
        return false;
    }
    try {
        const TappedMessage* found = m_impl->tap.findRequest(m_impl->sipCallId(m_impl->callAt(callId)), method);
        if (found == nullptr) {
            return false;
        }
        message = *found;
        return true;
    } catch (...) {
        return false;
    }
}

// One entry for every answer: 180 and 183 keep the call waiting, 2xx accepts it, and 300 to 699
// decline it. The order of the tests matters, as the later ones rely on what the earlier ones took
// out.
Status SipStack::answerCall(int callId, int code, const QString& reasonText) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    LinphoneCall* call = m_impl->callAt(callId);
    if (code < 100 || code > 699) {
        return StackStatus::InvalidArgument;
    }
    if (code == 180) {
        linphone_call_notify_ringing(call);
        return Status::Success;
    }
    if (code == 183) {
        return linphone_call_accept_early_media(call) == 0 ? Status::Success : StackStatus::Unknown;
    }
    // Each 2xx code accepts in the same way; the number itself isn't passed on, so 202 acts like
    // 200.
    if (code >= 200 && code < 300) {
        const auto params = adopt(linphone_core_create_call_params(m_impl->core.get(), call));
        if (params == nullptr) {
            return StackStatus::Unknown;
        }
        linphone_call_params_set_record_file(params.get(), QFile::encodeName(m_impl->newRecordFile()).constData());
        const int account = m_impl->accountOfCall(call);
        // Asked before applyAccountMedia, so this early return has no settings to restore. It
        // counts as success because the call has been dealt with.
        if (m_impl->refuseUnencrypted(account, call)) {
            return Status::Success;
        }
        m_impl->applyAccountMedia(account, params.get());
        const int result = m_impl->acceptCall(callId, params.get());
        // Follows the accept whatever its result, so one account's media settings don't stay
        // behind for the next call.
        m_impl->restoreStackMedia();
        return result == 0 ? Status::Success : StackStatus::Unknown;
    }
    if (code < 300) {
        return StackStatus::InvalidArgument; // other provisional answers are the stack's own
    }
    const auto info = adopt(linphone_factory_create_error_info(linphone_factory_get()));
    const QByteArray text = utf8(reasonText);
    // The codes left are 300 to 699. No phrase is given here, so the response carries only the
    // code.
    linphone_error_info_set(info.get(), "SIP", LinphoneReasonUnknown, code, nullptr, nullptr);
    if (!text.isEmpty()) {
        // The Reason header carries the text; the status line keeps the code's standard phrase:
        // the stack builds the response from the code alone and takes no phrase of ours.
        const auto reason = adopt(linphone_factory_create_error_info(linphone_factory_get()));
        // A second error info, because the first describes the response itself. Attached as its
        // sub-error, this one becomes the Reason header.
        linphone_error_info_set(reason.get(), "SIP", LinphoneReasonUnknown, code, text.constData(), nullptr);
        linphone_error_info_set_sub_error_info(info.get(), reason.get());
    }
    const int result = linphone_call_decline_with_error_info(call, info.get());
    return result == 0 ? Status::Success : StackStatus::Unknown;
}

Status SipStack::redirectCall(int callId, const QString& target) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    // The target is parsed first, so a bad address leaves the call as it was and it can still be
    // answered.
    const auto address = newAddress(target);
    if (address == nullptr) {
        return Status::InvalidUri;
    }
    const int result = linphone_call_redirect_to(m_impl->callAt(callId), address.get());
    return result == 0 ? Status::Success : StackStatus::Unknown;
}

Status SipStack::holdCall(int callId) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    // Success means only that the pause was started. The hold shows as LocalHold when the stack
    // reports the paused state.
    return linphone_call_pause(m_impl->callAt(callId)) == 0 ? Status::Success : StackStatus::Unknown;
}

Status SipStack::resumeCall(int callId) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    LinphoneCall* call = m_impl->callAt(callId);
    // Only a call paused by this side can be resumed.
    if (linphone_call_get_state(call) == LinphoneCallStatePaused) {
        return linphone_call_resume(call) == 0 ? Status::Success : StackStatus::Unknown;
    }
    // Not held by this side: a re-INVITE offering the media again.
    return linphone_call_update(call, nullptr) == 0 ? Status::Success : StackStatus::Unknown;
}

Status SipStack::sendDtmf(int callId, const QByteArray& digits) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    // Digits go out only if the peer's side has telephone events in its SDP. The status is the
    // same as for a missing call, so callers can't tell the two apart by it.
    if (!remoteTelephoneEvents(callId)) {
        return StackStatus::NotFound;
    }
    LinphoneCall* call = m_impl->callAt(callId);
    // A single digit is sent directly. A longer string goes to the function that spaces the digits
    // out itself.
    if (digits.size() == 1) {
        return linphone_call_send_dtmf(call, digits.at(0)) == 0 ? Status::Success : StackStatus::Unknown;
    }
    return linphone_call_send_dtmfs(call, digits.constData()) == 0 ? Status::Success : StackStatus::Unknown;
}

bool SipStack::remoteTelephoneEvents(int callId) const noexcept
{
    if (!callValid(callId)) {
        return false;
    }
    try {
        const TappedMessage* sdp = m_impl->tap.findLastSdp(m_impl->sipCallId(m_impl->callAt(callId)));
        // A plain text search in the last SDP the tap has for the call, which finds a line such as
        // "a=rtpmap:101 telephone-event/8000". With no SDP yet the answer is false.
        return sdp != nullptr && sdp->body.contains("telephone-event");
    } catch (...) {
        return false;
    }
}

Status SipStack::sendInfo(int callId, const QString& contentType, const QByteArray& body) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    // Split at the first slash: "application/dtmf-relay" becomes "application" and "dtmf-relay".
    // Without a slash the subtype is empty.
    const QByteArray type = utf8(contentType.section(u'/', 0, 0));
    const QByteArray subtype = utf8(contentType.section(u'/', 1));
    const auto info = adopt(linphone_core_create_info_message(m_impl->core.get()));
    const auto content = adopt(linphone_core_create_content(m_impl->core.get()));
    linphone_content_set_type(content.get(), type.constData());
    linphone_content_set_subtype(content.get(), subtype.constData());
    // The size is passed along, so a body may contain zero bytes.
    linphone_content_set_buffer(content.get(), reinterpret_cast<const uint8_t*>(body.constData()), size_t(body.size()));
    linphone_info_message_set_content(info.get(), content.get());
    const int result = linphone_call_send_info_message(m_impl->callAt(callId), info.get());
    return result == 0 ? Status::Success : StackStatus::Unknown;
}

Status SipStack::transferCall(int callId, const QString& target) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    const auto address = newAddress(target);
    if (address == nullptr) {
        return Status::InvalidUri;
    }
    auto& slot = m_impl->calls[size_t(callId)];
    // Both marks are set before the REFER goes out. onTransferStateChanged ignores a call without
    // them and would miss a report raised during the transfer call.
    slot.transferSent = true;
    slot.transferWatched = true;
    const int result = linphone_call_transfer_to(slot.call.get(), address.get());
    return result == 0 ? Status::Success : StackStatus::Unknown;
}

Status SipStack::transferCallToCall(int callId, int otherCallId) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    // A call can't be transferred to itself, and this is answered like an unknown call.
    if (!running() || !callValid(callId) || !callValid(otherCallId) || callId == otherCallId) {
        return StackStatus::NotFound;
    }
    // Only the call that sends the REFER is marked, so the progress is reported under callId and
    // not under the other call.
    auto& slot = m_impl->calls[size_t(callId)];
    slot.transferSent = true;
    slot.transferWatched = true;
    return linphone_call_transfer_to_another(slot.call.get(), m_impl->callAt(otherCallId)) == 0 ? Status::Success
                                                                                                : StackStatus::Unknown;
}

// The result says whether packet counts were found. When audio stats exist without them, it is
// false although jitter and round trip have been written.
bool SipStack::callStreamStats(int callId, StackStreamStats& stats) const noexcept
{
    if (!running() || !callValid(callId)) {
        return false;
    }
    const auto audio = adopt(linphone_call_get_audio_stats(m_impl->callAt(callId)));
    if (audio == nullptr) {
        return false;
    }
    const rtp_stats_t* rtp = linphone_call_stats_get_rtp_stats(audio.get());
    if (rtp != nullptr) {
        stats.rxPackets = qint64(rtp->packet_recv);
        stats.rxLost = qint64(rtp->cum_packet_loss);
    }
    // Seconds, as RTCP reports them: the jitter of what this side receives, and the round trip.
    const float jitter = linphone_call_stats_get_sender_interarrival_jitter(audio.get());
    const float rtt = linphone_call_stats_get_round_trip_delay(audio.get());
    // Seconds become microseconds: 0.5 gives 500000. Zero or a negative value gives 0, since a
    // negative float has no defined conversion to an unsigned number.
    stats.jitterUs = jitter > 0 ? quint32(jitter * 1e6f) : 0;
    stats.rttUs = rtt > 0 ? quint32(rtt * 1e6f) : 0;
    return rtp != nullptr;
}
