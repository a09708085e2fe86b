#pragma once

#include <QList>
#include <QString>
#include <functional>

class AppSettings;

// Where the program's sounds are played: the stack's file player and sound devices. The stack
// adapter implements it; tests use their own.
class ToneDevice
{
public:
    virtual ~ToneDevice() = default;
    // A player for the file, in a loop unless once; its id, or -1 when the file cannot be played.
    virtual int createPlayer(const QString& path, bool once) = 0;
    // Asks for TonePlayer::playerEnded when a once-player reaches its end; false when it cannot.
    virtual bool watchEnd(int playerId) = 0;
    // Call audio is connected to the sound device (then the device in use stays).
    virtual bool callAudioActive() = 0;
    // Switches playback to the output device, or else to the ring device (not forced).
    virtual void selectPlayback(bool outputDevice) = 0;
    // Plays the player on the sound device at the level (1.0 unchanged).
    virtual void connectPlayer(int playerId, float level) = 0;
    virtual void destroyPlayer(int playerId) = 0;
};

// Sound numbers of PlayTone.
enum ToneSound : int
{
    SoundCustomLoop = 0, // the given file in a loop (the ring tone of ringingSound)
    SoundCustomOnce = 1, // the given file once
    SoundMessageIn = 2,
    SoundMessageOut = 3,
    SoundHangup = 4,
    SoundRingtone = 5, // in a loop
    SoundCallWaiting = 6,
    SoundRingback = 7,
};

// One sound at a time: the ring tone, ring-back, call-waiting beep, hang-up and message sounds.
// A sound played once reports its end with UM_STOP_TONE; a call waiting for the beep to end is
// answered then.
class TonePlayer
{
public:
    // settings (resourceDir, volumeRing) must outlive the player.
    explicit TonePlayer(const AppSettings& settings);

    // The stack's device while the stack runs; nullptr when it is down. Not owned.
    void setDevice(ToneDevice* device);
    // A new stack: forget the player of the old one without touching it.
    void reset();

    void PlayTone(int sound, const QString& fileSetting = QString());
    void StartTonePlayer(const QString& path, bool once, bool outputDevice);
    // Safe when nothing plays.
    void StopTone();
    // Handler of UM_STOP_TONE. token 0 stops whatever plays; the token of an end report only stops
    // the sound it was made for, so a late report never cuts the sound that followed.
    void OnStopTone(quint64 token = 0);
    // Called by the device when a once-player reached its end; posts UM_STOP_TONE.
    void playerEnded(int playerId);

    // The file the sound number plays, with the program's resource folder for a bare name.
    QString soundPath(int sound, const QString& fileSetting) const;

    bool playing() const;
    int playerId() const;
    QString currentPath() const;

    // The calls to answer when the beep ends, in the order they came; set by the automatic answer.
    // Each call keeps its own: a second call during the beep restarts it and both are answered.
    void addPendingAnswer(int callId);
    void dropPendingAnswer(int callId);
    void clearPendingAnswers();
    const QList<int>& pendingAnswers() const
    {
        return m_pendingAnswers;
    }
    // Answers a call without a beep (CmainDlg::AutoAnswerCall with no-beep true).
    std::function<void(int callId)> answerCall;
    // Posts UM_STOP_TONE with the token; by default to the main window.
    std::function<void(quint64 token)> postStopTone;

private:
    void answerPending();

    const AppSettings& m_settings;
    ToneDevice* m_device = nullptr; // not owned
    int m_playerId = -1;
    quint64 m_token = 0; // the sound now playing; 0 none
    quint64 m_lastToken = 0;
    QString m_path;
    QList<int> m_pendingAnswers;
};
