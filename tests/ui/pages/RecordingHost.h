/*
 * Answers the pages' questions from public fields that a test sets beforehand, and turns most of
 * their requests into lines of one ordered text log. Levels, mute reports, subscriptions and timer
 * restarts go into fields of their own, so a test can compare the whole log without them getting
 * in the way.
 */
#pragma once

#include <QStringList>

#include "pages/PageHost.h"
#include "phonebook/Contact.h"

// The main window as the pages see it, writing down what they ask for. What a real call or level
// does belongs to the engine and the call windows; the pages' part ends at this interface.
class RecordingHost : public PageHost
{
public:
    // Tests compare these lines as text, so changing a format below means changing the
    // expectations too.
    QStringList log;
    // Shared by makeCall() and messagesOpen(); false plays a request that failed.
    bool callResult = true;
    int currentCall = -1;
    int calls = 0;
    bool running = true;
    // No level has been applied yet. Tests also set it back to -1 to see whether another call
    // comes.
    int speakerLevel = -1;
    int microphoneLevel = -1;
    bool microphoneMuted = false;
    QList<bool> muteChanges; // what the mute box told, in order
    int saveTimerRestarts = 0;
    bool levels = false;
    int levelMicrophone = 0;
    int levelSpeaker = 0;
    QStringList subscribed;
    QString transferContact;

    // The flags appear only when set. Number 1002 with video and raw and no name gives "call 1002
    // video raw ", with the blank before the empty name kept.
    bool makeCall(const QString& number, bool video, bool raw, const QString& displayName) override
    {
        log << QStringLiteral("call %1%2%3 %4").arg(number, video ? " video" : "", raw ? " raw" : "", displayName);
        return callResult;
    }
    bool messagesOpen(const QString& number, bool inCall, bool raw, const QString& displayName) override
    {
        // The inCall flag is left out of the log, so a test cannot tell from the line which value
        // was passed.
        Q_UNUSED(inCall)
        log << QStringLiteral("message %1%2 %3").arg(number, raw ? " raw" : "", displayName);
        return callResult;
    }
    int currentCallId() override
    {
        return currentCall;
    }
    int callsCount() override
    {
        return calls;
    }
    // Key 5 for call 3 becomes "dtmf 5 3", and without a call the id is -1.
    void sendDtmfString(const QString& keys, int callId) override
    {
        log << QStringLiteral("dtmf %1 %2").arg(keys).arg(callId);
    }
    void hangupWithConference(int callId) override
    {
        log << QStringLiteral("hangup %1").arg(callId);
    }
    void hangupAllCalls() override
    {
        log << QStringLiteral("hangup all");
    }
    bool stackRunning() override
    {
        return running;
    }
    void applySpeakerLevel(int level) override
    {
        speakerLevel = level;
    }
    // Level and mute arrive together and are kept apart, so a test can see a mute without losing
    // the level.
    void applyMicrophoneLevel(int level, bool muted) override
    {
        microphoneLevel = level;
        microphoneMuted = muted;
    }
    // Appends repeated values too, which lets a test see reports that changed nothing.
    void microphoneMuteChanged(bool muted) override
    {
        muteChanges.append(muted);
    }
    // Both values are filled in even when the answer is false, so the caller has to go by the
    // result.
    bool readLevels(int& microphone, int& speaker) override
    {
        microphone = levelMicrophone;
        speaker = levelSpeaker;
        return levels;
    }
    void restartSaveSettingsTimer() override
    {
        ++saveTimerRestarts;
    }
    void selectTab(int index) override
    {
        log << QStringLiteral("tab %1").arg(index);
    }
    void hideMainWindow() override
    {
        log << QStringLiteral("hide");
    }
    void copyToClipboard(const QString& text) override
    {
        log << QStringLiteral("copy %1").arg(text);
    }
    void openTransferDlg(int action, const Contact* contact) override
    {
        // Only the number is kept, so the contact need not outlive this call. Without a contact it
        // is empty.
        transferContact = contact ? contact->number : QString();
        log << QStringLiteral("transfer %1 %2").arg(action).arg(transferContact);
    }
    void callPickup(const QString& number) override
    {
        log << QStringLiteral("pickup %1").arg(number);
    }
    // The index counts from 0, and the suffix marks a toggle's other number.
    void runShortcut(int index, bool second) override
    {
        log << QStringLiteral("shortcut %1%2").arg(index).arg(second ? " second" : "");
    }
    // Keeps repeated numbers, so a test can count the subscriptions.
    void presenceSubscribe(const QString& number) override
    {
        subscribed << number;
    }
    void holdCurrentCall() override
    {
        log << QStringLiteral("hold");
    }
    void conferenceMenu() override
    {
        log << QStringLiteral("conference menu");
    }
    void toggleDoNotDisturb() override
    {
        log << QStringLiteral("dnd");
    }
    void toggleRecording() override
    {
        log << QStringLiteral("rec");
    }
    void refreshStatus() override
    {
        log << QStringLiteral("status");
    }
};
