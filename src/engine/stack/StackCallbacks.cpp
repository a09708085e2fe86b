// liblinphone's callbacks: each copies what the engine needs and hands it on as a StackEvents call.
// No exception leaves them.

#include <cstring>

#include "engine/stack/StackImpl.h"

namespace {

// The status line of the NOTIFY's message fragment ("SIP/2.0 180 Ringing").
bool readSipFragment(const QByteArray& body, int& code, QString& text)
{
    // Only the first line of the fragment counts. The trim also drops the carriage return that
    // stands before the line feed.
    const QByteArray line = body.left(body.indexOf('\n')).trimmed();
    if (!line.startsWith("SIP/2.0 ")) {
        return false;
    }
    // The prefix is eight characters long, so "SIP/2.0 180 Ringing" leaves "180 Ringing", split
    // into "180" and "Ringing". The value(0) below yields an empty array when nothing is there,
    // and toInt then clears ok.
    const QList<QByteArray> parts = line.mid(8).split(' ');
    bool ok = false;
    code = parts.value(0).toInt(&ok);
    // On this path code may already hold a rejected number while text is untouched. The caller
    // must set both itself after a false, as the switch in onTransferStateChanged does.
    if (!ok || code < 100 || code > 699) {
        return false;
    }
    // The phrase is cut from the line, not taken from the split parts, so its own spaces survive:
    // for 183 the cut is at 8 + 3 = 11, which leaves " Session Progress" to trim.
    text = QString::fromUtf8(line.mid(8 + parts.value(0).size())).trimmed();
    return true;
}

} // namespace

// Yields null also while nobody listens for events, so a callback that starts here may use events
// without a test of its own. onCallStateChanged does not use it, since it has to keep the call
// slots in order even with no listener.
SipStack::Impl* SipStack::Impl::fromCore(LinphoneCore* core)
{
    auto* self = static_cast<Impl*>(linphone_core_get_user_data(core));
    return self != nullptr && self->events != nullptr ? self : nullptr;
}

// May run on whichever thread logs. The lock covers the sink's owner, file and thread id; the line
// is parsed after the lock is released, so other threads can log meanwhile.
void SipStack::Impl::onLog(LinphoneLoggingService*,
                           const char* domain,
                           LinphoneLogLevel level,
                           const char* message) noexcept
{
    if (message == nullptr) {
        return;
    }
    Impl* self = nullptr;
    {
        std::lock_guard<std::mutex> lock(logSink.lock);
        if (logSink.owner == nullptr) {
            return;
        }
        if (logSink.file != nullptr) {
            std::fprintf(logSink.file, "%s %d %s\r\n", domain != nullptr ? domain : "", int(level), message);
        }
        // Lines of other threads end in the file. What readLogLine changes (the tap, the pending
        // requests, the republish flags) has no lock there, so it must stay on this one thread.
        if (std::this_thread::get_id() == logSink.thread) {
            self = logSink.owner;
        }
    }
    // Only the driving thread detaches the stack, so it stays attached while this runs there.
    if (self != nullptr && level == LinphoneLogLevelMessage) {
        self->readLogLine(message);
    }
}

// Gets from the log what the callbacks don't carry: socket notes, a delayed publish and the SIP
// messages themselves. It reports nothing to the engine; it only sets flags and queues requests
// for later.
void SipStack::Impl::readLogLine(const char* message)
{
    pace.feed(message, nowMs());
    try {
        noteSockets(message);
        // "Refresher [0x...] new publish is delayed to end of ongoing transaction"
        if (std::strncmp(message, "Refresher [", 11) == 0
            && std::strstr(message, "new publish is delayed") != nullptr) {
            // Remembered until the transaction in progress is answered. The flag for the work
            // itself, republishDue, is set further down when that answer passes through the tap.
            republish = true;
        }
        QList<TappedMessage> received;
        // One log line can yield several messages, and they are handled in the order the tap lists
        // them.
        if (tap.feed(message, &received)) {
            for (TappedMessage& m : received) {
                // Only a final answer ends the wait: a 100 to the PUBLISH changes nothing, while a
                // 200 or a 412 clears republish and raises republishDue.
                if (republish && !m.isRequest && m.code >= 200 && m.cseqMethod == QLatin1String("PUBLISH")) {
                    republish = false;
                    republishDue = true;
                }
                // Requests of a dialog (a To tag), and CANCEL, which has none.
                if (m.isRequest && m.method != QLatin1String("ACK")
                    && (m.method == QLatin1String("CANCEL")
                        || m.header(QStringLiteral("To")).contains(QLatin1String(";tag=")))) {
                    // Queued, because this runs in the middle of the stack's logging.
                    // flushRequests reports it when the next call, digit or transfer callback
                    // begins. A first INVITE has no To tag and so never gets here; onIncomingCall
                    // tells of it.
                    pendingRequests.append(std::move(m));
                }
            }
        }
    } catch (...) {
    }
}

// The callbacks for calls, digits and transfers run this first, so the engine sees a request
// before the event that the request caused.
void SipStack::Impl::flushRequests()
{
    while (!pendingRequests.isEmpty()) {
        // Taken off the queue before it is reported: should the listener cause another flush from
        // inside its handler, that one goes on with the rest and repeats nothing.
        const TappedMessage request = pendingRequests.takeFirst();
        const int index = callBySipCallId(request.callId);
        // A request that belongs to no call in the table is dropped, not kept for later.
        if (index < 0 || events == nullptr) {
            continue;
        }
        // The header is matched by its start and without regard to case, so parameters after the
        // type do no harm.
        if (request.method == QLatin1String("INFO")
            && request.header(QStringLiteral("Content-Type"))
                   .startsWith(QLatin1String("application/dtmf-relay"), Qt::CaseInsensitive)) {
            // Counted before the engine hears of the request. onDtmfReceived takes one off for the
            // digit the stack reports from the same INFO, so that digit isn't reported twice.
            ++calls[size_t(index)].infoDigitsPending;
        }
        try {
            events->onCallRequest(index, request);
        } catch (...) {
        }
    }
}

// Drives a call's slot from its first state to its release. The order is fixed: timestamps, then
// the incoming, replaced or referred report, then media, then state, and the slot is freed last.
// Each listener call can end the call or trigger this callback again, so the slot is looked up
// anew after it.
void SipStack::Impl::onCallStateChanged(LinphoneCore* core,
                                        LinphoneCall* call,
                                        LinphoneCallState state,
                                        const char*) noexcept
{
    auto* self = static_cast<Impl*>(linphone_core_get_user_data(core));
    if (self == nullptr) {
        return;
    }
    self->flushRequests();
    // A released call is only looked up, as taking a slot for it would revive a call that is over.
    // In other states an unknown call gets a slot here. A call left without one is not reported.
    int index = state == LinphoneCallStateReleased ? self->callIndex(call) : self->takeCallSlot(call);
    if (index < 0) {
        return;
    }
    // Each report raises the count. Say the incoming report makes it 1 and the listener refuses
    // the call at once: the nested end report makes it 2, and the outer report, still holding 1,
    // stops.
    const quint64 generation = ++self->calls[size_t(index)].generation;
    // Reports of this state are over when a nested report (a refusal made inside the incoming
    // call's report, say) moved the call on or released it.
    auto stillCurrent = [&] {
        // The lookup also refreshes the index used by the rest of the function. After a release it
        // is -1, which ends the outer report as well.
        index = self->callIndex(call);
        return index >= 0 && self->calls[size_t(index)].generation == generation;
    };
    {
        auto& slot = self->calls[size_t(index)];
        const CallState mapped = engineState(state);
        // Only the first connection counts, so the duration isn't restarted later. Both times are
        // set before any listener runs, which lets callInfo give right durations from inside a
        // handler.
        if (mapped == CallState::Connecting && slot.connectedAtMs < 0) {
            slot.connectedAtMs = nowMs();
        }
        // End and Released both map to Disconnected. If End comes at 60000 and Released at 65000,
        // the call ended at 60000.
        if (mapped == CallState::Disconnected && slot.endedAtMs < 0) {
            slot.endedAtMs = nowMs();
        }
    }
    try {
        if (state == LinphoneCallStateOutgoingInit || state == LinphoneCallStateOutgoingProgress) {
            // The call a refused REFER made: end it before it rings anywhere.
            const int referrer = self->callIndex(linphone_call_get_transferer_call(call));
            // The mark is used up by the first call that the refused transfer makes. A call with
            // no transferer gives index -1 here and goes on as usual.
            if (referrer >= 0 && self->calls[size_t(referrer)].transferRefused) {
                // Not from inside its first state: the stack is still setting the call up.
                self->calls[size_t(referrer)].transferRefused = false;
                // The reference keeps the call alive until settlePendingCalls terminates it.
                self->endSoon.push_back(refCall(call));
            }
        }
        if (state == LinphoneCallStateIncomingReceived && self->events != nullptr) {
            // Only a call that names another call still in the table counts as a replacement.
            // Otherwise it is reported as an ordinary incoming call.
            const int replaced = self->callIndex(linphone_call_get_replaced_call(call));
            if (replaced >= 0) {
                // Answered at once, as the call it replaces was: taken over after this report.
                self->acceptSoon.push_back(refCall(call));
                // The listener may clear this through the reference. settlePendingCalls reads the
                // stored result when it chooses between answering with and without video.
                bool keepVideo = true;
                self->events->onCallReplaced(replaced, index, keepVideo);
                // The handler may have ended the new call. Without this test the mark could land
                // in an empty slot or in another call's.
                if (self->callIndex(call) == index) {
                    self->calls[size_t(index)].replacementWithoutVideo = !keepVideo;
                }
            } else {
                self->events->onIncomingCall(index);
            }
            if (!stillCurrent()) {
                return;
            }
        }
        if (state == LinphoneCallStateReferred && self->events != nullptr) {
            // The listener may change the code. Only 603 has an effect here: it marks the slot, so
            // that the call made for this transfer is ended as soon as it appears.
            int code = 202;
            self->events->onCallTransferRequest(index, fromUtf8(linphone_call_get_refer_to(call)), code);
            if (!stillCurrent()) {
                return;
            }
            self->calls[size_t(index)].transferRefused = code == 603;
        }
        auto& slot = self->calls[size_t(index)];
        // States in between, such as an update in progress, return the slot's present value and so
        // count as no change of media.
        const MediaStatus media = mediaOf(state, slot.media);
        const bool inConference = linphone_call_get_conference(call) != nullptr;
        // Joining or leaving the conference changes where the call's audio goes.
        const bool mediaChanged =
            media != slot.media || (inConference != slot.inConference && media != MediaStatus::None);
        // Stored before the report, so that a handler asking callInfo gets the new media status.
        slot.media = media;
        slot.inConference = inConference;
        if (state == LinphoneCallStateStreamsRunning) {
            self->applyCallLevels(index); // the streams are new, or new to the sound card
        }
        // The media's report comes before the state it confirms, as the media is ready first.
        if (mediaChanged && engineState(state) != CallState::Disconnected && self->events != nullptr) {
            // An ended call gets no media report although its media falls to None; the
            // Disconnected state tells the engine enough.
            self->events->onCallMediaState(index);
            if (!stillCurrent()) {
                return;
            }
        }
        auto& current = self->calls[size_t(index)];
        // Several stack states share one engine state, and only a change is reported. Going from
        // running streams to a pause stays Confirmed, so the engine gets a media report and no
        // state report.
        const CallState mapped = engineState(state);
        // Early media after ringing is a report of its own: the local ring-back stops with it.
        const bool changed = mapped != current.reported || state == LinphoneCallStateOutgoingEarlyMedia;
        // Set before the listener is called, so a nested report compares itself with this state
        // and not with the one before it.
        current.reported = mapped;
        if (changed && self->events != nullptr) {
            self->events->onCallState(index, mapped);
        }
    } catch (...) {
    }
    // Outside the try, so the slot is freed even if a handler threw. The early returns after the
    // reports apply to other states and can't skip this. The index is looked up again because a
    // handler ran since.
    if (state == LinphoneCallStateReleased) {
        index = self->callIndex(call);
        if (index >= 0) {
            self->releaseCallSlot(index);
        }
    }
    self->pumpConference();
}

void SipStack::Impl::onDtmfReceived(LinphoneCore* core, LinphoneCall* call, int dtmf) noexcept
{
    Impl* self = fromCore(core);
    if (self == nullptr) {
        return;
    }
    // Must come before the counter is read: the INFO that carried this digit may still be in the
    // queue, and only the flush counts it.
    self->flushRequests();
    const int index = self->callIndex(call);
    if (index < 0) {
        return;
    }
    auto& slot = self->calls[size_t(index)];
    if (slot.infoDigitsPending > 0) {
        // An INFO digit: the engine has judged its request already.
        --slot.infoDigitsPending;
        return;
    }
    try {
        // The stack passes the digit as a character code, so 53 becomes '5'.
        self->events->onDtmfDigit(index, char(dtmf));
    } catch (...) {
    }
}

// The stack reports a transfer only as a call state. The code and phrase come from the tapped
// messages where possible: first a failed answer to the REFER, then the status line in the NOTIFY,
// and last a code that fits the state.
void SipStack::Impl::onTransferStateChanged(LinphoneCore* core,
                                            LinphoneCall* transferred,
                                            LinphoneCallState state) noexcept
{
    Impl* self = fromCore(core);
    if (self == nullptr) {
        return;
    }
    self->flushRequests();
    const int index = self->callIndex(transferred);
    // Reports end when the transfer wasn't sent by this side, or when the engine no longer watches
    // it.
    if (index < 0 || !self->calls[size_t(index)].transferSent || !self->calls[size_t(index)].transferWatched) {
        return;
    }
    try {
        const QString callId = self->sipCallId(transferred);
        int code = 0;
        QString text;
        bool final = false;
        const TappedMessage* referAnswer = self->tap.findFinalResponse(callId, QStringLiteral("REFER"));
        if (state == LinphoneCallStateError && referAnswer != nullptr && referAnswer->code >= 300) {
            // The REFER itself failed: reported with its answer, not as the last word.
            code = referAnswer->code;
            text = referAnswer->reason;
        } else {
            const TappedMessage* notify = self->tap.findRequest(callId, QStringLiteral("NOTIFY"));
            // The peer's own status wins over the state: a NOTIFY with "SIP/2.0 486 Busy Here" is
            // reported as 486, where the error state alone would give 500.
            if (notify == nullptr || !readSipFragment(notify->body, code, text)) {
                switch (state) {
                case LinphoneCallStateOutgoingRinging:
                    code = 180;
                    text = QStringLiteral("Ringing");
                    break;
                case LinphoneCallStateOutgoingEarlyMedia:
                    code = 183;
                    text = QStringLiteral("Session Progress");
                    break;
                case LinphoneCallStateConnected:
                    code = 200;
                    text = QStringLiteral("OK");
                    break;
                case LinphoneCallStateError:
                    code = 500;
                    text = QStringLiteral("Server Internal Error");
                    break;
                default:
                    code = 100;
                    text = QStringLiteral("Trying");
                    break;
                }
            }
            // From 200 up the transfer has its outcome, good or bad: 200 and 486 are final, 100
            // and 180 are not. The branch for a failed REFER leaves final false.
            final = code >= 200;
        }
        bool keepWatching = true;
        self->events->onCallTransferStatus(index, code, text, final, keepWatching);
        // The handler may have ended the call, so the slot is found again before it is written.
        // Watching stops on the listener's wish or after a final status.
        const int again = self->callIndex(transferred);
        if (again >= 0) {
            self->calls[size_t(again)].transferWatched = keepWatching && !final;
        }
    } catch (...) {
    }
}

// On a media thread: the end is handed to the driving thread, which closes players only after
// their media thread has stopped.
void SipStack::Impl::onPlayerEof(LinphonePlayer* player) noexcept
{
    auto* self = static_cast<Impl*>(linphone_player_cbs_get_user_data(linphone_player_get_current_callbacks(player)));
    if (self == nullptr) {
        return;
    }
    try {
        // The list is shared with the driving thread, so it is touched only under this lock. The
        // player is merely noted here, not closed.
        std::lock_guard<std::mutex> lock(self->endedLock);
        self->ended.push_back(player);
    } catch (...) {
    }
}

void SipStack::Impl::onRegistration(LinphoneCore* core,
                                    LinphoneProxyConfig* cfg,
                                    LinphoneRegistrationState state,
                                    const char*) noexcept
{
    Impl* self = fromCore(core);
    if (self == nullptr) {
        return;
    }
    const int index = self->accountIndex(cfg);
    if (index < 0) {
        return;
    }
    auto& slot = self->accounts[size_t(index)];
    try {
        switch (state) {
        case LinphoneRegistrationProgress:
            // The flag separates registering from unregistering: it is true only for an account
            // that registers and isn't being deleted.
            self->events->onRegStarted(index, !slot.deleting && slot.registers);
            break;
        case LinphoneRegistrationOk:
            // Subscribed on the first success only. Each refresh of the registration also ends in
            // this state, and the existing event keeps it from subscribing again.
            if (slot.mwi && slot.mwiEvent == nullptr) {
                self->subscribeMwi(slot);
            }
            self->events->onRegState(index, 200, QString());
            break;
        case LinphoneRegistrationFailed: {
            const AccountInfo info = self->info(index);
            QString registrarError;
            // The registrar's text is looked up only for codes from 400 up; any other failure is
            // reported with an empty one.
            if (info.statusCode >= 400) {
                registrarError = fromUtf8(linphone_proxy_config_get_custom_header(cfg, "P-Registrar-Error"));
            }
            self->events->onRegState(index, info.statusCode, registrarError);
            break;
        }
        default:
            break;
        }
    } catch (...) {
    }
}

void SipStack::Impl::onPresence(LinphoneCore* core, LinphoneFriend* buddy) noexcept
{
    Impl* self = fromCore(core);
    if (self == nullptr) {
        return;
    }
    const int index = self->buddyIndex(buddy);
    // The report carries the index alone, not the presence. A friend missing from the table is
    // ignored.
    if (index >= 0) {
        self->events->onBuddyState(index);
    }
}

void SipStack::Impl::onMessage(LinphoneCore* core, LinphoneChatRoom* room, LinphoneChatMessage* message) noexcept
{
    Impl* self = fromCore(core);
    if (self == nullptr || linphone_chat_message_is_outgoing(message)) {
        return;
    }
    try {
        IncomingMessage in;
        in.from = addressText(linphone_chat_message_get_from_address(message));
        in.to = addressText(linphone_chat_message_get_to_address(message));
        in.mimeType = fromUtf8(linphone_chat_message_get_content_type(message));
        in.body = fromUtf8(linphone_chat_message_get_utf8_text(message));
        in.accountId = self->accountForLocalAddress(linphone_chat_room_get_local_address(room));
        const QString callId = fromUtf8(linphone_chat_message_get_call_id(message));
        // The tap supplies what is taken from the request itself, the identity headers and the
        // sender's host and port. If the request isn't found, these fields keep their defaults and
        // the message is still reported.
        if (const TappedMessage* request = self->tap.findRequest(callId, QStringLiteral("MESSAGE"))) {
            in.assertedIdentity = request->header(QStringLiteral("P-Asserted-Identity"));
            // P-Asserted-Identity has precedence; Remote-Party-Id is read only when it is absent
            // or empty.
            if (in.assertedIdentity.isEmpty()) {
                in.assertedIdentity = request->header(QStringLiteral("Remote-Party-Id"));
            }
            in.sourceHost = request->sourceHost;
            in.sourcePort = request->sourcePort;
        }
        self->events->onPager(in);
    } catch (...) {
    }
}

// Ends the life of a sent message: success releases it silently, failure is reported and then
// releases it, and other states leave it held for a later report.
void SipStack::Impl::onMessageState(LinphoneChatMessage* message, LinphoneChatMessageState state) noexcept
{
    auto* self = static_cast<Impl*>(
        linphone_chat_message_cbs_get_user_data(linphone_chat_message_get_current_callbacks(message)));
    if (self == nullptr) {
        return;
    }
    if (state == LinphoneChatMessageStateDelivered || state == LinphoneChatMessageStateDeliveredToUser
        || state == LinphoneChatMessageStateDisplayed) {
        self->releaseSent(message);
        return;
    }
    if (state != LinphoneChatMessageStateNotDelivered) {
        return;
    }
    // With no listener there is nobody to tell, yet the message must still be let go.
    if (self->events == nullptr) {
        self->releaseSent(message);
        return;
    }
    try {
        const QString to = addressText(linphone_chat_message_get_to_address(message));
        const QString callId = fromUtf8(linphone_chat_message_get_call_id(message));
        int code = 0;
        QString reason;
        QString identity;
        QString source;
        const TappedMessage* answer = nullptr;
        if (!callId.isEmpty()) {
            answer = self->tap.findFinalResponse(callId, QStringLiteral("MESSAGE"));
        } else {
            // The stack may not know the Call-ID of an outgoing message: match its recipient.
            const LinphoneAddress* peer = linphone_chat_message_get_to_address(message);
            const QString user = peer != nullptr ? fromUtf8(linphone_address_get_username(peer)) : QString();
            const QString host = peer != nullptr ? fromUtf8(linphone_address_get_domain(peer)) : QString();
            // The recipient is written as user, @ and host, or as the host alone when the address
            // has no user part.
            answer =
                self->tap.findFinalResponseTo(user.isEmpty() ? host : user + u'@' + host, QStringLiteral("MESSAGE"));
        }
        // A failed message was not accepted: a success found is the answer to an earlier one.
        if (answer != nullptr && answer->code < 300) {
            answer = nullptr;
        }
        // The answer seen on the wire comes first, as it alone has the identity headers and the
        // source host. The stack's error info is the second choice.
        if (answer != nullptr) {
            code = answer->code;
            reason = answer->reason;
            identity = answer->header(QStringLiteral("P-Asserted-Identity"));
            if (identity.isEmpty()) {
                identity = answer->header(QStringLiteral("Remote-Party-Id"));
            }
            source = answer->sourceHost;
        } else if (const LinphoneErrorInfo* error = linphone_chat_message_get_error_info(message)) {
            code = linphone_error_info_get_protocol_code(error);
            reason = fromUtf8(linphone_error_info_get_phrase(error));
        }
        // Neither source had a code, so the failure is reported as a timeout.
        if (code == 0) {
            code = 408;
            reason = QStringLiteral("Request Timeout");
        }
        self->events->onPagerStatus(to, code, reason, identity, source);
    } catch (...) {
    }
    // Outside the try, so that a throwing handler can't keep the message held. It comes last
    // because the lines above still read the message.
    self->releaseSent(message);
}

void SipStack::Impl::onNotify(LinphoneCore* core,
                              LinphoneEvent* event,
                              const char* name,
                              const LinphoneContent* body) noexcept
{
    Impl* self = fromCore(core);
    if (self == nullptr || name == nullptr || qstrcmp(name, "message-summary") != 0) {
        return;
    }
    try {
        int account = -1;
        // A NOTIFY from a subscription made by subscribeMwi is matched by its event. Any other one
        // falls back to the local address it was sent to.
        for (int i = 0; i < MaxAccounts; ++i) {
            if (self->accounts[size_t(i)].mwiEvent.get() == event) {
                account = i;
            }
        }
        if (account < 0) {
            account = self->accountForLocalAddress(linphone_event_get_resource(event));
        }
        QString contentType;
        QByteArray data;
        if (body != nullptr) {
            const QString type = fromUtf8(linphone_content_get_type(body));
            const QString subtype = fromUtf8(linphone_content_get_subtype(body));
            // Type and subtype are joined with a slash, "application" and "simple-message-summary"
            // for instance. Without a subtype the type stands alone, and without a type the result
            // stays empty.
            if (!type.isEmpty()) {
                contentType = subtype.isEmpty() ? type : type + u'/' + subtype;
            }
            const uint8_t* buffer = linphone_content_get_buffer(body);
            const size_t size = linphone_content_get_size(body);
            if (buffer != nullptr && size > 0) {
                // A copy of at most 65536 bytes: from a body of 70000 only the first 65536 reach
                // the engine. The stack's buffer isn't needed after this.
                data = QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(qMin<size_t>(size, 65536)));
            }
        }
        // A NOTIFY without a body is reported too, with an empty type and empty data.
        self->events->onMwiInfo(account, contentType, data);
    } catch (...) {
    }
}
