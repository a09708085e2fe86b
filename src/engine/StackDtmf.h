#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <map>
#include <memory>

#include "engine/DtmfSender.h"

class SipEngine;

// Digits into calls and to the user's ear on the stack: RFC 2833 events, SIP INFO, in-band tones
// played into a call, the local echo of keys and of received digits, and the post-dial digits.
// Everything runs on the thread that drives the stack.
class StackDtmf : public QObject, public DtmfMedia
{
public:
    explicit StackDtmf(SipEngine& engine);
    ~StackDtmf() override;

    // Sends digits into a call by DTMFMethod (-1: no call) and echoes them when localDTMF is set.
    void SendDtmfString(const QByteArray& digits, int callId);
    // Plays at most 16 digits into the call's audio (in-band), or locally for -1.
    bool StartToneDigits(int callId, const QByteArray& digits);
    // The call's (or, for -1, the local) generator goes.
    void ReleaseToneGenerator(int callId);
    // One INFO request per digit, stopping at the first refusal.
    void SendDtmfByInfo(int callId, const QByteArray& digits);

    void OnToneCleanupTimer();
    void OnLocalToneTimer();
    // TIMER_POST_DIAL of a connected call whose record holds post-dial digits: first tick after 1 s.
    void startPostDialTimer(int callId);
    void OnPostDialTimer(int callId);
    bool postDialTimerActive(int callId) const;
    int postDialInterval(int callId) const;

    // The stack stops: the local generator and the timers go.
    void stackStopped();

    bool localToneActive() const; // the local generator exists
    int tonesWaitingForCleanup() const; // ToneGeneratorList

    // DtmfMedia
    bool running() const override;
    bool callMediaActive(int callId) override;
    bool sendRfc2833(int callId, const QByteArray& digits) override;
    bool playInBand(int callId, const QByteArray& digits) override;
    void sendInfo(int callId, const QByteArray& digits) override;
    void selectOutputDevice() override;
    bool playLocal(const QByteArray& digits) override;

private:
    QString writeDigits(const QString& tag, const QByteArray& digits, int volume);

    SipEngine& m_engine;
    QTimer m_localToneTimer; // TIMER_LOCAL_TONE
    QTimer m_toneCleanupTimer; // TIMER_TONE_CLEANUP
    QList<int> m_toneGenerators; // calls whose in-band digits may still play
    std::map<int, std::unique_ptr<QTimer>> m_postDial; // TIMER_POST_DIAL by call id
    bool m_localGenerator = false; // localToneGenerator exists
    int m_localPlayer = -1; // the stack player of the local digits now playing
    int m_files = 0;
};
