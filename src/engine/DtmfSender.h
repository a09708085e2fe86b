#pragma once

#include <QByteArray>

class AppSettings;

// The stack's side of sending and echoing digits; the stack adapter implements it.
class DtmfMedia
{
public:
    virtual ~DtmfMedia() = default;
    virtual bool running() const = 0;
    virtual bool callMediaActive(int callId) = 0;
    // RFC 2833 telephone events; false when the stack refuses (no telephone-event negotiated).
    virtual bool sendRfc2833(int callId, const QByteArray& digits) = 0;
    // In-band tones mixed into the call's audio (StartToneDigits for the call).
    virtual bool playInBand(int callId, const QByteArray& digits) = 0;
    // One SIP INFO request per digit, stopping at the first refusal.
    virtual void sendInfo(int callId, const QByteArray& digits) = 0;
    // Local echo: playback switched to the output device (not forced), then the digits played there.
    virtual void selectOutputDevice() = 0;
    virtual bool playLocal(const QByteArray& digits) = 0;
};

// DTMFMethod values.
enum DtmfMethod : int
{
    DtmfAuto = 0,
    DtmfInBand = 1,
    DtmfRfc2833 = 2,
    DtmfSipInfo = 3,
};

// Sends digits into a call by DTMFMethod and echoes them to the user when localDTMF is set. With no
// call (-1) or a call without active media nothing is sent and only the echo plays.
void SendDtmfString(DtmfMedia& media, const AppSettings& settings, const QByteArray& digits, int callId);
