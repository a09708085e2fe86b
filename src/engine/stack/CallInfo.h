#pragma once

#include <QString>

// The states of a call as the engine names them.
enum class CallState
{
    Null,
    Calling,
    Incoming,
    Early,
    Connecting,
    Confirmed,
    Disconnected,
};

// The media of a call: none, running, held by this side or by the remote.
enum class MediaStatus
{
    None,
    Active,
    LocalHold,
    RemoteHold,
    Error,
};

// A copy of what the stack knows of one call at one moment (the call-information snapshot).
struct CallInfo
{
    int id = -1; // stack call id
    int accountId = -1;
    QString callId; // SIP Call-ID
    bool outgoing = false; // this side placed the call
    QString localInfo; // local address
    QString remoteInfo; // remote address as in From/To
    QString remoteContact;
    CallState state = CallState::Null;
    QString stateText;
    int lastStatus = 0; // last SIP status code
    QString lastStatusText;
    // The call failed without a word from the other side: its request timed out (408) or could
    // not be sent (503); the status is the stack's own.
    bool noResponse = false;
    qint64 connectDurationMs = 0;
    qint64 totalDurationMs = 0;
    MediaStatus mediaStatus = MediaStatus::None;
    bool remoteVideo = false; // the remote offered video
    bool inConference = false; // the call's audio is mixed in the local conference
};
