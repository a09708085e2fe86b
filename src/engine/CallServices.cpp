/*
 * Carries out what the user does with running calls: hanging up, holding, joining and leaving a
 * conference, recording and rating quality. Each action asks the stack for the current call state
 * and combines it with the call's record, whose inConference and recorderId fields tie the calls
 * together. Conference members are found by walking all call ids and testing that flag, as no list
 * of members is kept. Recordings that run are held in m_recordings by recorder id; members of one
 * conference share an id, and finishRecording takes the entry out. Changes the window must show
 * are posted as messages.
 */
#include "engine/CallServices.h"

#include <QDateTime>

#include "engine/CallQuality.h"
#include "engine/CallUserData.h"
#include "engine/MainMessage.h"
#include "engine/SipEngine.h"
#include "engine/SipUri.h"
#include "foundation/AppSettings.h"
#include "foundation/LanguagePack.h"
#include "foundation/ParsedSipAddress.h"
#include "foundation/StackState.h"

namespace {

// Not the opposite of hasMedia below: a locally held call satisfies both, and a call whose media
// failed satisfies neither. Hold and resume use this test, conference and recording the other.
bool noMedia(const CallInfo& info)
{
    return info.mediaStatus == MediaStatus::LocalHold || info.mediaStatus == MediaStatus::None;
}

bool hasMedia(const CallInfo& info)
{
    return info.mediaStatus != MediaStatus::None && info.mediaStatus != MediaStatus::Error;
}

bool ringingIncoming(const CallInfo& info)
{
    return !info.outgoing && (info.state == CallState::Incoming || info.state == CallState::Early);
}

} // namespace

CallServices::CallServices(SipEngine& engine)
    : m_engine(engine)
{
}

// Null without a stack or when the call has no record, so callers must test it. The cast is
// unchecked and relies on each call's user data being a CallUserData.
std::shared_ptr<CallUserData> CallServices::record(int callId) const
{
    SipStack* stack = m_engine.stack();
    return stack != nullptr ? std::static_pointer_cast<CallUserData>(stack->callUserData(callId)) : nullptr;
}

QString CallServices::conferenceRefusedText()
{
    return LookupTranslation(QStringLiteral("Only calls over a registered account can be joined in a conference"));
}

Status CallServices::HangupCall(int callId, const CallInfo* given)
{
    SipStack* stack = m_engine.stack();
    if (stack == nullptr) {
        return Status::NotInitialized;
    }
    // The call's details are fetched before hanging up, so that OnEndCall receives the state the
    // call had while it still ran. A caller that already has them passes them in and saves the
    // query.
    CallInfo info;
    if (given != nullptr) {
        info = *given;
    } else if (const Status status = stack->callInfo(callId, info); status != Status::Success) {
        return status;
    }
    const Status status = stack->hangupCall(callId, 0, QString());
    if (status != Status::Success) {
        return status;
    }
    m_engine.host().OnEndCall(info, record(callId));
    return Status::Success;
}

void CallServices::HangupWithConference(int callId)
{
    SipStack* stack = m_engine.stack();
    if (stack == nullptr) {
        return;
    }
    if (const auto own = m_engine.callRecord(callId)) {
        // Set before anything is hung up, so that whatever runs during the hang-up already sees
        // that this side ended the call.
        own->localHangup = true;
        CallInfo info;
        // Only a confirmed member takes the others down with it; a call still being set up ends
        // alone. The call itself goes last, after the members.
        if (own->inConference && stack->callInfo(callId, info) == Status::Success
            && info.state == CallState::Confirmed) {
            for (int other = 0; other < SipStack::MaxCalls; ++other) {
                const auto member = other != callId ? record(other) : nullptr;
                if (!member) {
                    continue;
                }
                if (member->inConference) {
                    HangupCall(other);
                }
            }
        }
    }
    HangupCall(callId);
}

bool CallServices::HangupAllCalls(bool spareLocalHold)
{
    SipStack* stack = m_engine.stack();
    if (stack == nullptr) {
        return false;
    }
    bool any = false;
    for (int callId = 0; callId < SipStack::MaxCalls; ++callId) {
        CallInfo info;
        // Incoming calls that still ring are spared, and with spareLocalHold the ones held here
        // too. The result is true as soon as one hang-up worked, even when others failed.
        if (stack->callInfo(callId, info) != Status::Success || ringingIncoming(info)
            || (spareLocalHold && info.mediaStatus == MediaStatus::LocalHold)) {
            continue;
        }
        if (HangupCall(callId, &info) == Status::Success) {
            any = true;
        }
    }
    return any;
}

// Makes callId the call being talked on. Other confirmed calls are held unless they share its
// conference; those members are resumed instead, so that the conference comes back as a whole.
void CallServices::HoldOtherCalls(int callId)
{
    SipStack* stack = m_engine.stack();
    if (stack == nullptr) {
        return;
    }
    CallInfo given;
    const bool known = stack->callInfo(callId, given) == Status::Success;
    const auto own = record(callId);
    const bool ownInConference = own && own->inConference;
    for (int other = 0; other < SipStack::MaxCalls; ++other) {
        CallInfo info;
        if (other == callId || stack->callInfo(other, info) != Status::Success || info.state != CallState::Confirmed) {
            continue;
        }
        const auto member = record(other);
        if (ownInConference && member && member->inConference) {
            if (noMedia(info)) {
                (void)stack->resumeCall(other);
            }
        } else if (!noMedia(info) && (m_engine.settings().singleMode || !m_engine.settings().AC)) {
            (void)stack->holdCall(other);
        }
    }
    // Judged by the state read before the loop, and done last, after the other calls have been
    // dealt with.
    if (known && given.state == CallState::Confirmed && noMedia(given)) {
        (void)stack->resumeCall(callId);
    }
}

void CallServices::HoldConference(int callId)
{
    SipStack* stack = m_engine.stack();
    const auto own = record(callId);
    if (stack == nullptr || !own) {
        return;
    }
    if (!own->inConference) {
        return;
    }
    // Members are held one by one, skipping those already without media, and the call itself
    // follows. A call that is not in a conference is not held here at all.
    for (int other = 0; other < SipStack::MaxCalls; ++other) {
        CallInfo info;
        const auto member = other != callId ? record(other) : nullptr;
        if (!member || stack->callInfo(other, info) != Status::Success || info.state != CallState::Confirmed) {
            continue;
        }
        if (member->inConference && !noMedia(info)) {
            (void)stack->holdCall(other);
        }
    }
    CallInfo info;
    if (stack->callInfo(callId, info) == Status::Success && !noMedia(info)) {
        (void)stack->holdCall(callId);
    }
}

Status CallServices::JoinConferenceMedia(int callId)
{
    SipStack* stack = m_engine.stack();
    const auto own = m_engine.callRecord(callId);
    if (stack == nullptr || !own) {
        return Status::NotInitialized;
    }
    if (!own->inConference) {
        return Status::Success;
    }
    bool recorded = false;
    QList<int> members;
    for (int other = 0; other < SipStack::MaxCalls; ++other) {
        CallInfo info;
        const auto member = other != callId ? record(other) : nullptr;
        // A member on local hold still counts as having media, so it is added to the mix as well.
        if (!member || stack->callInfo(other, info) != Status::Success || !hasMedia(info)) {
            continue;
        }
        if (member->inConference) {
            members.append(other);
        }
    }
    if (members.isEmpty()) {
        // No other member has media yet: it joins this one when its media comes.
        postMainMessage(CallTabUpdateMessage{callId});
        return Status::Success;
    }
    // The stack mixes the members with this side; a member already in the mix stays there.
    QList<int> all = members;
    all.prepend(callId);
    for (const int member : all) {
        const Status status = stack->addToConference(member);
        // This refusal ends the join: the call loses its flag and the user is told why. Other
        // failures do not stop the loop.
        if (status == StackStatus::InvalidOperation) {
            own->inConference = false;
            m_engine.host().showCallError(LookupTranslation(QStringLiteral("Conference")), conferenceRefusedText());
            postMainMessage(CallTabUpdateMessage{callId});
            return status;
        }
    }
    // One recording for the conference: a member recorded on its own ends that recording here,
    // as the stack's call recorder hears nothing in the conference, and the conference's begins.
    // The stack joins calls one at a time; this runs again when this call is in.
    CallInfo joined;
    const bool in = stack->callInfo(callId, joined) == Status::Success && joined.inConference;
    // Until the stack reports this call as joined, the loop runs over an empty list, so recorded
    // stays false and no recording is touched.
    for (const int member : in ? all : QList<int>()) {
        const auto memberRecord = member == callId ? own : record(member);
        if (!memberRecord) {
            continue;
        }
        if (memberRecord->recorderId != -1) {
            recorded = true;
            if (!stack->recorderForConference(memberRecord->recorderId)) {
                StopRecording(memberRecord, false);
            }
        }
    }
    // Own recordings had to be stopped first, as StartRecording returns at once for a call that
    // still has a recorder. If a member already records the conference, it only takes over that
    // id.
    if (recorded) {
        StartRecording(own, callId);
    }
    for (const int other : members) {
        postMainMessage(CallTabUpdateMessage{other});
    }
    postMainMessage(CallTabUpdateMessage{callId});
    return Status::Success;
}

// Returns false when there was no conference to leave. With keepFlags the stack's mix, the other
// members' flags and the tabs are left alone, but this call's recording part and its own flag are
// still ended.
bool CallServices::LeaveConference(int callId, const std::shared_ptr<CallUserData>& given, bool keepFlags)
{
    SipStack* stack = m_engine.stack();
    const auto own = given ? given : record(callId);
    if (!own) {
        return false;
    }
    if (!own->inConference) {
        return false;
    }
    if (own->recorderId != -1) {
        StopRecording(own, false);
    }
    QList<int> others;
    for (int other = 0; other < SipStack::MaxCalls; ++other) {
        const auto member = other != callId ? record(other) : nullptr;
        if (!member) {
            continue;
        }
        if (member->inConference) {
            others.append(other);
        }
    }
    CallInfo info;
    // A call that is already disconnected is not taken out of the mix again.
    if (stack != nullptr && !keepFlags && stack->callInfo(callId, info) == Status::Success
        && info.state != CallState::Disconnected) {
        (void)stack->removeFromConference(callId);
    }
    if (!keepFlags) {
        for (const int other : others) {
            postMainMessage(CallTabUpdateMessage{other});
        }
        // A conference of one is none. When the first of three leaves, two remain and keep their
        // flags; when the second leaves, the last one's flag is cleared here.
        if (others.size() == 1) {
            if (const auto last = record(others.first())) {
                last->inConference = false;
            }
            postMainMessage(CallTabUpdateMessage{callId});
        }
    }
    own->inConference = false;
    return true;
}

bool CallServices::AnswerRingingCall()
{
    SipStack* stack = m_engine.stack();
    if (stack == nullptr) {
        return false;
    }
    for (int callId = 0; callId < SipStack::MaxCalls; ++callId) {
        CallInfo info;
        if (stack->callInfo(callId, info) == Status::Success && ringingIncoming(info)) {
            // Takes the ringing call with the lowest id and only posts a request to answer it.
            // True therefore means that the message was posted, not that the call is up.
            return postMainMessage(CallAnswerMessage{callId, 0});
        }
    }
    return false;
}

Status CallServices::RejectBusy(int callId, const QString& reason)
{
    SipStack* stack = m_engine.stack();
    if (stack == nullptr) {
        return Status::NotInitialized;
    }
    // 486 is SIP's "Busy Here".
    return stack->answerCall(callId, 486, reason);
}

// Does nothing when the call is already recorded or has no media. On success the call holds the
// recorder's id and m_recordings the paths needed to finish the file; on failure the user sees a
// message and the record stays unchanged.
void CallServices::StartRecording(const std::shared_ptr<CallUserData>& own, int callId)
{
    SipStack* stack = m_engine.stack();
    if (stack == nullptr || !own) {
        return;
    }
    if (own->recorderId != -1) {
        return;
    }
    CallInfo info;
    if (stack->callInfo(callId, info) != Status::Success || !hasMedia(info)) {
        return;
    }
    // Both flags are needed: the record says the call belongs to the conference, the stack that it
    // is really in the mix. Before that it cannot share the conference's recording.
    if (own->inConference && info.inConference) {
        // Join the conference's recording when a member has one.
        for (int other = 0; other < SipStack::MaxCalls; ++other) {
            const auto member = other != callId ? record(other) : nullptr;
            if (!member) {
                continue;
            }
            if (member->inConference && member->recorderId != -1 && stack->recorderForConference(member->recorderId)) {
                own->recorderId = member->recorderId;
                return;
            }
        }
    }
    RecordingNameParts parts;
    // A relative folder (the portable default) lies beside the program, not in the working directory.
    parts.folder = m_engine.settings().RecordingFolder();
    parts.start = QDateTime::currentDateTime();
    ParsedSipAddress remote;
    ResolveRemotePartyPj(info, own.get(), remote);
    parts.remoteUser = remote.user;
    parts.outgoing = info.outgoing;
    parts.accountId = m_engine.settings().accountId;
    parts.accountLabel = m_engine.settings().account.label;
    ParsedSipAddress local;
    SplitSipAddress(info.localInfo, local);
    parts.localUser = local.user;
    const RecordingTarget target =
        recordingTargetFor(parts, recordingFormatFromSetting(m_engine.settings().recordingFormat));
    const QString title = LookupTranslation(QStringLiteral("Call Recording"));
    QString error;
    // The folder has to be ready before the recorder opens its file in it.
    if (!prepareRecordingFolder(parts.folder, &error)) {
        m_engine.host().showCallError(title, error);
        return;
    }
    Status status = Status::Success;
    const int recorderId = stack->startRecorder(callId, target.recorderPath, &status);
    if (recorderId == -1) {
        m_engine.host().showCallError(
            title, QStringLiteral("%1: the recording could not start (%2)").arg(target.recorderPath).arg(int(status)));
        return;
    }
    m_recordings[recorderId] = target;
    own->recorderId = recorderId;
    // The members without a recorder take this id, so that each shows as recorded and the file
    // ends only with the last of them.
    if (own->inConference && stack->recorderForConference(recorderId)) {
        for (int other = 0; other < SipStack::MaxCalls; ++other) {
            const auto member = other != callId ? record(other) : nullptr;
            if (!member) {
                continue;
            }
            if (member->inConference && member->recorderId == -1) {
                member->recorderId = recorderId;
            }
        }
    }
}

// With allMembers false the recorder runs on while another call holds its id: if calls 0 and 1
// share recorder 3, stopping call 0 only clears its own id, and stopping call 1 later finishes the
// file. With true every holder is cleared and the file is finished at once.
void CallServices::StopRecording(const std::shared_ptr<CallUserData>& own, bool allMembers)
{
    if (!own) {
        return;
    }
    if (own->recorderId == -1) {
        return;
    }
    const int recorderId = own->recorderId;
    bool shared = false;
    if (m_engine.stack() != nullptr) {
        for (int other = 0; other < SipStack::MaxCalls; ++other) {
            const auto member = record(other);
            if (!member || member == own) {
                continue;
            }
            if (member->recorderId != recorderId) {
                continue;
            }
            if (!allMembers) {
                shared = true;
                break;
            }
            member->recorderId = -1;
        }
    }
    if (!shared) {
        finishRecording(recorderId);
    }
    own->recorderId = -1;
}

void CallServices::finishRecording(int recorderId)
{
    if (SipStack* stack = m_engine.stack()) {
        // The recorder is stopped before the file is processed further, so that nothing more is
        // written to it meanwhile.
        stack->stopRecorder(recorderId);
    }
    const auto it = m_recordings.find(recorderId);
    if (it == m_recordings.end()) {
        return;
    }
    // Copied because erasing the entry destroys the original. With the entry gone, a second call
    // for the same id starts no second finishing.
    const RecordingTarget target = it->second;
    m_recordings.erase(it);
    SipEngine* engine = &m_engine;
    finishRecordingAsync(target, this, [engine](const RecordingResult& result) {
        if (!result.ok) {
            engine->host().showCallError(LookupTranslation(QStringLiteral("Call Recording")), result.error);
        }
    });
}

// Gives the final path, not the one the recorder writes to, and only while the recording is open;
// once it is finished the answer is empty.
QString CallServices::recordingFile(int recorderId) const
{
    const auto it = m_recordings.find(recorderId);
    return it != m_recordings.end() ? it->second.finalPath : QString();
}

// On false, mos is left untouched. Each successful call starts a new interval, since the counters
// are written back to the record. With no packet received since the previous call, loss counts as
// total and the score comes out close to 1.
bool CallServices::EstimateMos(const std::shared_ptr<CallUserData>& own, float& mos)
{
    SipStack* stack = m_engine.stack();
    if (stack == nullptr || !own) {
        return false;
    }
    CallInfo info;
    StackStreamStats stats;
    if (own->callId == -1 || stack->callInfo(own->callId, info) != Status::Success || !hasMedia(info)
        || !stack->callStreamStats(own->callId, stats)) {
        return false;
    }
    CallQualityCounters counters{own->lastRxPackets, own->lastRxLost};
    CallStreamStats input;
    input.rxPackets = stats.rxPackets;
    input.rxLost = stats.rxLost;
    input.jitterUs = stats.jitterUs;
    input.rttUs = stats.rttUs;
    // The leading :: picks the free function; inside the class the plain name would find this
    // method.
    mos = ::EstimateMos(counters, input);
    own->lastRxPackets = counters.lastRxPackets;
    own->lastRxLost = counters.lastRxLost;
    return true;
}

void CallServices::stackStopping()
{
    // The stack closes the files with the calls; they are finished as when stopped.
    std::map<int, RecordingTarget> open;
    // finishRecording erases from m_recordings, which would invalidate the iterator of a loop over
    // it. The entries are therefore moved aside and put back one at a time, as it looks each of
    // them up there.
    open.swap(m_recordings);
    for (const auto& [id, target] : open) {
        m_recordings[id] = target;
        finishRecording(id);
    }
}
