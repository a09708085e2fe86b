#pragma once

#include <QString>

struct ToneGenerator;

// The record that travels with each call: attached to the stack call when the engine first meets
// it. Read and written on the window thread only (the stack's events arrive there too).
class CallUserData
{
public:
    explicit CallUserData(int callId);
    ~CallUserData(); // a tone generator still attached goes with the record
    CallUserData(const CallUserData&) = delete;
    CallUserData& operator=(const CallUserData&) = delete;

    int callId; // the stack call id this record was made for
    ToneGenerator* toneGenerator = nullptr; // in-band DTMF generator of the call
    int recorderId = -1; // -1 none; shared by conference members
    int durationTimer = -1; // the duration-limit timer: -1 idle, else the call id it will hang up
    bool localHangup = false; // ended from this side
    int srtpState = 0; // 1 when every stream of the confirmed call is encrypted
    int lastRxPackets = 0;
    int lastRxLost = 0;
    QString callerName;
    QString remoteUserAgent;
    QString diversion;
    QString assertedIdentity;
    QString postDialDigits;
    QString cancelReason;
    QString hangupCause; // X-Asterisk-HangupCause of the message that ended the call
    bool inConference = false;
    bool autoAnswerNow = false;
    bool forwardNow = false;
    bool handled = false; // refused by the incoming-call policy; later states only clean up
    bool outgoingCommandRun = false; // the outgoing-call command runs once, when the INVITE has gone
    int holdStart = -1; // connected second at which the media went inactive; -1 not held
    int finalDuration = -1; // connected seconds stored at the end of the call
};

// Connected seconds, rounded: whole seconds plus one when the millisecond part is 500 or more.
int roundedSeconds(qint64 milliseconds);
