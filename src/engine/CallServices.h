#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <memory>

#include "engine/RecordingFile.h"
#include "engine/stack/CallInfo.h"
#include "foundation/Status.h"

class CallUserData;
class SipEngine;

// The call services shared by the windows, the headset, the command line and the stack's events:
// hang-up, hold, the local conference, the busy refusal, call recording and the quality estimate.
// Every one of them does nothing (and reports failure) while the stack is down.
class CallServices : public QObject
{
public:
    explicit CallServices(SipEngine& engine);

    // Hangs the call up with the stack's default answer and tells the conversation window.
    Status HangupCall(int callId, const CallInfo* info = nullptr);
    // Marks the call as ended here; a confirmed conference member takes the other members along.
    void HangupWithConference(int callId);
    // Every call but the incoming ones still ringing (and, when asked, those on local hold).
    bool HangupAllCalls(bool spareLocalHold);
    // A call was answered, connected or made active: the others go on hold.
    void HoldOtherCalls(int callId);
    void HoldConference(int callId);
    // A conference member's media runs: it joins the others and their recording.
    Status JoinConferenceMedia(int callId);
    // A member leaves the conference; a conference of two dissolves unless keepFlags.
    bool LeaveConference(int callId, const std::shared_ptr<CallUserData>& record, bool keepFlags);
    // Asks the main window to answer the first ringing incoming call.
    bool AnswerRingingCall();
    // 486 with the text in the Reason header (empty: the standard answer alone).
    Status RejectBusy(int callId, const QString& reason);

    // Starts or joins a recording of the call; nothing when it is recorded already.
    void StartRecording(const std::shared_ptr<CallUserData>& record, int callId);
    // Ends the call's part of the recording, or the whole shared recording.
    void StopRecording(const std::shared_ptr<CallUserData>& record, bool allMembers);
    // The file a running recorder writes; empty when none.
    QString recordingFile(int recorderId) const;

    // Mean opinion score of the call since the previous estimate.
    bool EstimateMos(const std::shared_ptr<CallUserData>& record, float& mos);

    // The stack went: recordings it closed are finished.
    void stackStopping();

    // The status text when calls cannot be merged into the conference.
    static QString conferenceRefusedText();

private:
    std::shared_ptr<CallUserData> record(int callId) const;
    void finishRecording(int recorderId);

    SipEngine& m_engine;
    std::map<int, RecordingTarget> m_recordings; // by recorder id
};
