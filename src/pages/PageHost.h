#pragma once

#include <QString>

struct Contact;

// What the pages ask of the main window and the call windows: placing calls, the conversation's
// current call, DTMF, hang-up, the per-call levels and the shared timers. The main window answers;
// a test gives its own.
class PageHost
{
public:
    virtual ~PageHost() = default;

    // CmainDlg::MakeCall and CmainDlg::MessagesOpen: false when nothing was started.
    virtual bool makeCall(const QString& number, bool video, bool raw, const QString& displayName) = 0;
    virtual bool messagesOpen(const QString& number, bool inCall, bool raw, const QString& displayName) = 0;
    // The conversation window's current tab's call, -1 without a tab or call.
    virtual int currentCallId() = 0;
    // MessagesDlg::CallsCount: tabs that have a call.
    virtual int callsCount() = 0;
    // SendDtmfString: into the call (or, with -1, only the local tones).
    virtual void sendDtmfString(const QString& keys, int callId) = 0;
    virtual void hangupWithConference(int callId) = 0;
    virtual void hangupAllCalls() = 0;
    virtual bool stackRunning() = 0;
    // Every call's playback level, 0 to 100 (0 while muted).
    virtual void applySpeakerLevel(int level) = 0;
    // The capture level, 0 to 100, and the mute.
    virtual void applyMicrophoneLevel(int level, bool muted) = 0;
    // The microphone mute box changed; the headset's mute lamp follows it.
    virtual void microphoneMuteChanged(bool muted) = 0;
    // The live levels (0 to 100) of the calls; false when no call's levels can be read.
    virtual bool readLevels(int& microphone, int& speaker) = 0;
    // Kills and restarts TIMER_SAVE_SETTINGS.
    virtual void restartSaveSettingsTimer() = 0;
    virtual void selectTab(int index) = 0;
    virtual void hideMainWindow() = 0;
    virtual void copyToClipboard(const QString& text) = 0;
    // CmainDlg::OpenTransferDlg: 0 blind transfer, 2 conference; contact preselected or none.
    virtual void openTransferDlg(int action, const Contact* contact) = 0;
    virtual void callPickup(const QString& number) = 0;
    // RunShortcut for shortcut index; second: ask for its second number.
    virtual void runShortcut(int index, bool second) = 0;
    virtual void presenceSubscribe(const QString& number) = 0;
    // MessagesDlg::OnBnClickedHold, the conversation's conference menu, ToggleDoNotDisturb, the recording.
    virtual void holdCurrentCall() = 0;
    virtual void conferenceMenu() = 0;
    virtual void toggleDoNotDisturb() = 0;
    virtual void toggleRecording() = 0;
    // The status line after a toggle: CmainDlg::ShowStatus ("", 140, false).
    virtual void refreshStatus() = 0;
};
