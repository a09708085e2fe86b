#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "engine/RecordingFile.h"
#include "engine/SipUri.h"
#include "engine/StackIds.h"
#include "engine/StatusLine.h"
#include "engine/TonePlayer.h"
#include "engine/stack/SipStack.h"

class AppSettings;
class CallServices;
class StackDriver;
class CallUserData;
class MainMessage;
struct CallMediaStateMessage;
struct CallStateMessage;
struct CallTransferMessage;
struct IncomingCallMessage;
struct PagerMessage;
struct NatTestResult;
struct PagerStatusMessage;
class StackDtmf;
class StackToneDevice;
class ProvisioningData;

// What the engine asks of the main window and its pages. The window implements it; every method
// has a harmless default so that tests and early start-up can run without windows.
class EngineHost
{
public:
    virtual ~EngineHost() = default;
    // Start: the window's own call members are reset (the engine resets the incoming-call timers,
    // their call ids, the tone player and its pending answer itself).
    virtual void resetCallMembers()
    {
    }
    virtual void CheckUpdates()
    {
    }
    virtual void saveSettings()
    {
    }
    virtual void UsersDirectoryGet(bool refresh)
    {
        Q_UNUSED(refresh);
    }
    // TIMER_IDLE (1309, 5000 ms) on; at stop TIMER_IDLE and TIMER_CALL (1313) off.
    virtual void startIdleTimer()
    {
    }
    virtual void stopSipTimers()
    {
    }
    virtual void HidOpenDevice()
    {
    }
    virtual void HidCloseDevice(bool lampsOff)
    {
        Q_UNUSED(lampsOff);
    }
    // Stop: the local tone generator, the ring-back calls and TIMER_RINGBACK, the tone player.
    virtual void stopLocalTones()
    {
    }
    // The status line: the window applies DecideStatus (see SipEngine::statusDecision).
    virtual void ShowStatus(const QString& text, int icon, bool registrationResult)
    {
        Q_UNUSED(text);
        Q_UNUSED(icon);
        Q_UNUSED(registrationResult);
    }
    // "Unable to initialize network sockets." with Retry and Cancel; true for Retry.
    virtual bool askRetryStart()
    {
        return false;
    }
    virtual void OnMenuSettings()
    {
    }
    // The account dialog (UM_ACCOUNT_DLG), on its password field when focusPassword is set.
    virtual void OnAccountDialog(bool focusPassword)
    {
        Q_UNUSED(focusPassword);
    }
    virtual void SetStatusPaneText(const QString& text)
    {
        Q_UNUSED(text);
    }
    virtual void setMainWindowTitle(const QString& title)
    {
        Q_UNUSED(title);
    }
    // Contacts::SubscribeAll and Dialer::SubscribeShortcutPresence.
    virtual void subscribeAllPresence()
    {
    }
    // Contacts::ResetPresence and image 7 on every presence shortcut button.
    virtual void ResetPresence()
    {
    }
    // A contact with the presence flag has the number of this key, or a presence shortcut does.
    virtual bool isPresenceKeyInUse(const QString& key)
    {
        Q_UNUSED(key);
        return false;
    }
    // Contacts::PresenceReceived and Dialer::UpdateShortcutState for a buddy's key.
    virtual void PresenceReceived(const QString& key, int image, bool ringing, const QString& text)
    {
        Q_UNUSED(key);
        Q_UNUSED(image);
        Q_UNUSED(ringing);
        Q_UNUSED(text);
    }
    // The call-centre button (9999): true icon 130 and queueLoggedIn set, false icon 183 and cleared.
    virtual void setQueueLoggedIn(bool loggedIn)
    {
        Q_UNUSED(loggedIn);
    }
    virtual void ShowBalloon(const QString& title, const QString& text, int icon)
    {
        Q_UNUSED(title);
        Q_UNUSED(text);
        Q_UNUSED(icon);
    }
    // The contact "Code" of a provisioned queue: true when a contact has the number.
    virtual bool hasContactNumber(const QString& number)
    {
        Q_UNUSED(number);
        return true;
    }
    virtual void addPresenceContact(const QString& name, const QString& number)
    {
        Q_UNUSED(name);
        Q_UNUSED(number);
    }
    // MessagesDlg::CallsCount.
    virtual int CallsCount()
    {
        return 0;
    }
    // CmainDlg::OnTimer for the engine's main-window timers (TIMER_AUTO_ANSWER, TIMER_FORWARD),
    // after the engine killed the timer.
    virtual void OnTimer(int timerId)
    {
        Q_UNUSED(timerId);
    }
    // MessagesDlg::OnEndCall, when this side hung a call up.
    virtual void OnEndCall(const CallInfo& info, const std::shared_ptr<CallUserData>& record)
    {
        Q_UNUSED(info);
        Q_UNUSED(record);
    }
    // A call service failed in a way the user must learn of (a recording, a conference).
    virtual void showCallError(const QString& title, const QString& text)
    {
        ShowBalloon(title, text, 2);
    }
    // Dialer.microphoneMuted: the keypad's microphone mute.
    virtual bool microphoneMuted()
    {
        return false;
    }

    // The window's part of the main-window messages, after the engine's part (SipEngine::handleMainMessage).
    // Dialer::ShowVoicemailIndicator (UM_MWI_INFO).
    virtual void ShowVoicemailIndicator(bool waiting)
    {
        Q_UNUSED(waiting);
    }
    // UM_PAGER and UM_PAGER_STATUS: the conversation window's chat and the server's commands.
    virtual void OnPager(const PagerMessage& message)
    {
        Q_UNUSED(message);
    }
    virtual void OnPagerStatus(const PagerStatusMessage& message)
    {
        Q_UNUSED(message);
    }
    // UM_CALL_STATE: the status line, the call timer, the conversation tab, the history, the ringing
    // windows and the headset lamps.
    virtual void OnCallState(const CallStateMessage& message)
    {
        Q_UNUSED(message);
    }
    // UM_INCOMING_CALL, with the record's flags as the engine took them: forward at once, answer at
    // once, or ring (ringing window, 180, ring tone, headset).
    virtual void OnIncomingCall(const IncomingCallMessage& message, bool forwardNow, bool autoAnswerNow)
    {
        Q_UNUSED(message);
        Q_UNUSED(forwardNow);
        Q_UNUSED(autoAnswerNow);
    }
    // UM_CALL_MEDIA_STATE: the hold texts of the call's tab.
    virtual void OnCallMediaState(const CallMediaStateMessage& message)
    {
        Q_UNUSED(message);
    }
    // UM_CALL_TRANSFER: the transfer's progress in the call's tab.
    virtual void OnCallTransfer(const CallTransferMessage& message)
    {
        Q_UNUSED(message);
    }
    // UM_CALL_ANSWER: answers a ringing call (mode 0 audio, 1 or more video, negative a refusal).
    virtual void OnCallAnswer(int callId, int mode)
    {
        Q_UNUSED(callId);
        Q_UNUSED(mode);
    }
    // UM_CALL_TAB_UPDATE: the icon of the call's tab.
    virtual void OnCallTabUpdate(int callId)
    {
        Q_UNUSED(callId);
    }
    // UM_CREATE_RINGING_DLG: the ringing window of the call.
    virtual void OnCreateRingingDlg(int callId)
    {
        Q_UNUSED(callId);
    }
    // UM_TRAY_NOTIFY: a click on the notification icon (its id), or 0 from inside the program.
    virtual void OnTrayNotify(qintptr iconId, qintptr mouseMessage)
    {
        Q_UNUSED(iconId);
        Q_UNUSED(mouseMessage);
    }
    // UM_COMMAND_LINE: a command line queued by a second start.
    virtual void OnCommandLineMessage(const QString& text)
    {
        Q_UNUSED(text);
    }
    // UM_RESTART: the program ends and starts again.
    virtual void OnRestartApp()
    {
    }
};

// Main-window timers the engine arms for the incoming-call policy.
inline constexpr int TIMER_AUTO_ANSWER = 1324;
inline constexpr int TIMER_FORWARD = 1325;

// The SIP engine: starts and stops the stack, configures codecs, devices and accounts, keeps the
// presence subscriptions and turns the stack's events into main-window messages. Lives on the
// window thread, which also drives the stack every 20 ms.
class SipEngine : public QObject, private StackEvents
{
    Q_OBJECT

public:
    // settings must outlive the engine; it reads them at every start and changes a few (the
    // provisioned account, the update check time).
    explicit SipEngine(AppSettings& settings, EngineHost* host = nullptr, QObject* parent = nullptr);
    ~SipEngine() override;

    void setHost(EngineHost* host); // not owned
    void setProvisioning(ProvisioningData* provisioning); // not owned
    // Where the stack binds (empty: every interface) and keeps its files (empty: from the settings).
    void setBindAddress(const QString& address);
    void setDataDir(const QString& dir);
    // No sound card: the stack plays and records files.
    void setUseFiles(const QString& playFile, const QString& recordFile);
    // Seconds an unanswered incoming call rings before the stack refuses it (0: for good), in
    // place of the time the settings give.
    void setRingTimeout(int seconds);

    // Stack start and stop.
    void StartSip();
    void InitSipStack();
    void StopSip();

    // Codecs and devices.
    void SetAudioCodecs();
    void SetVideoCodecs();
    void SetSoundDevices();
    void SelectPlaybackDevice(int playbackDeviceId, bool force);
    int VideoDeviceIndexByName(const QString& name) const;

    // Accounts.
    void AccountRegister();
    void AccountAdd();
    void AccountAddLocal();
    void AccountDelete();
    void accountDeleteLocal();

    // Presence and the status line.
    void PublishStatus(bool online, bool skipRefresh);
    void PresenceSubscribe(const QString& number);
    void PresenceUnsubscribe(const QString& number);
    void PresenceUnsubscribeAll();
    // What the status line shows for these arguments, from the stack's and the settings' state.
    StatusOutcome statusDecision(const QString& text,
                                 int icon,
                                 bool registrationResult,
                                 bool windowOnScreen,
                                 bool missedCallsPending,
                                 int currentTrayIcon) const;

    // The one entry for a message posted to the main window: runs the engine's part of its handling
    // and hands the window's part to the host. The window and the test fixtures call it alike.
    void handleMainMessage(const MainMessage& message);

    // Handlers of the main-window messages of this engine.
    int OnRegStarted();
    int OnRegState(int code, const QString& text);
    int OnMWIInfo(bool waiting); // returns the waiting flag for Dialer::ShowVoicemailIndicator
    int OnBuddyState(int buddyId);
    // The host forwards, answers or rings, by the flags the incoming-call policy left in the record.
    void OnIncomingCall(const IncomingCallMessage& message);
    // The tone player stops (and answers a call that waited for its beep).
    void OnStopTone(quint64 token);
    // The levels again: the microphone at its stored level, or silent while the keypad mutes it.
    void OnUpdateVolume();

    // Instant messages.
    [[nodiscard]] Status sendMessage(const QString& to, const QString& body);

    // An asserted identity on a request from sourceHost is believed.
    bool trustedIdentitySource(const QString& sourceHost) const;

    // Transfers and redirects, each with the stack's own answer (NotFound while the stack is down).
    // A blind transfer refers the call to uri; an attended one replaces the other call's peer.
    [[nodiscard]] Status transferCall(int callId, const QString& uri);
    [[nodiscard]] Status transferCallToCall(int callId, int otherCallId);
    // Answers a ringing call with 302 to the target.
    [[nodiscard]] Status redirectCall(int callId, const QString& target);

    // Calls: the record attached to a call (made and attached when missing), and the end of the
    // duration limit when this side ends the call first.
    std::shared_ptr<CallUserData> callRecord(int callId);
    void cancelDurationTimer(CallUserData& record);
    // Engine services that the call-state callback uses (the call services by default).
    std::function<void(int callId)> holdOtherCalls;
    std::function<void(int callId)> startRecording;

    // The call services (hold, hang-up, conference, recording, quality), DTMF and tones.
    CallServices& calls() const;
    StackDtmf& dtmf() const;
    // The program's sounds; the stack's players while the stack runs.
    TonePlayer tonePlayer;

    // The incoming-call timers of the main window and the calls they wait for (-1 none).
    int autoAnswerCallId = -1;
    int forwardCallId = -1;
    // SIP Call-ID of the last incoming call answered, declined or ignored.
    QString lastHandledCallId;
    void killAutoAnswerTimer();
    void killForwardTimer();
    // The delay a timer was armed with, and whether it runs (for the window and for tests).
    bool timerActive(int timerId) const;
    int timerInterval(int timerId) const;

    SipStack* stack() const; // nullptr while the stack is down
    AppSettings& settings() const;
    // The running stack's transport, account and sound-device ids.
    const StackIds& ids() const;
    // What the address helpers (SipUri, AccountSetup) read, for this engine.
    AddressContext addressing() const;
    // Checks an address before dialling: 0 when the running stack takes it, else a status code.
    int CheckSipAddress(const QString& address) const;
    // The microphone's level in the stack (1.0 unchanged, 0 silent), as last set.
    float transmitLevel() const;
    void setTransmitLevel(float level);
    QString dataDir() const; // where the stack keeps its files while it runs
    void log(const QString& text, int level = 3);
    EngineHost& host() const;

    QStringList codecNames; // codec id, display name, ... kept in step with the stack
    int presenceState = 0; // 0 online, 1 away, 2 busy
    bool presenceSubscribed = false;
    bool queueLoggedIn = false;
    QString commandLinePassword; // "/password:" of the command line, for this run's registration

Q_SIGNALS:
    // A main-window message went through handleMainMessage; handled is false for one that has no
    // handler here (it was logged).
    void mainMessageHandled(int message, bool handled);

private:
    void onRegStarted(int accountId, bool renew) override;
    void onRegState(int accountId, int code, const QString& registrarError) override;
    void onBuddyState(int buddyId) override;
    void onPager(const IncomingMessage& message) override;
    void onPagerStatus(const QString& to,
                       int code,
                       const QString& reason,
                       const QString& assertedIdentity,
                       const QString& sourceHost) override;
    void onMwiInfo(int accountId, const QString& contentType, const QByteArray& body) override;
    void onCallState(int callId, CallState state) override;
    void onIncomingCall(int callId) override;
    void onCallMediaState(int callId) override;
    void onCallTransferRequest(int callId, const QString& target, int& code) override;
    void onCallTransferStatus(int callId, int code, const QString& text, bool final, bool& keepWatching) override;
    void onCallReplaced(int oldCallId, int newCallId, bool& keepVideo) override;
    void onDtmfDigit(int callId, char digit) override;
    void onCallRequest(int callId, const TappedMessage& request) override;
    void onPlayerEnded(int playerId) override;
    void onCallDurationTimer(int callId);
    // What this side does when a call ends, whatever ended it: its recording, tones, conference
    // place and timers are released.
    void releaseEndedCall(int callId, const std::shared_ptr<CallUserData>& record);
    QString trustedIdentity(const TappedMessage& request) const;

    void createTransports();
    // A UDP transport on a fixed port; one another program holds is refused and logged.
    Status createUdpTransport(int port, int& id);
    void resolveTrustedHosts();
    void chooseStunServer(const QStringList& servers);
    // The NAT test against the STUN server media uses, off the window thread; OnNatDetect reports it.
    void detectNat(const QString& server);
    void OnNatDetect(const NatTestResult& result);
    quint64 m_stackGeneration = 0; // counts stack starts: a late STUN answer is for its own
    QString localHost() const;
    int findBuddy(const QString& key) const;

    AppSettings& m_settings;
    StackIds m_ids;
    EngineHost m_defaultHost;
    EngineHost* m_host;
    ProvisioningData* m_provisioning = nullptr;
    std::unique_ptr<SipStack> m_stack;
    std::unique_ptr<StackDriver> m_driver; // runs m_stack from the window thread
    QString m_bindAddress;
    QString m_dataDir;
    int m_ringTimeoutSeconds = -1; // -1: from the settings
    QString m_stackDataDir; // the folder the running stack uses
    bool m_useFiles = false;
    QString m_playFile;
    QString m_recordFile;
    float m_transmitLevel = 1.0f;
    QStringList m_trustedHosts; // the addresses that may assert an identity
    quint64 m_trustGeneration = 0; // counts the lists asked for: a late answer is for its own
    std::map<int, std::unique_ptr<QTimer>> m_durationTimers; // by call id
    QTimer m_autoAnswerTimer; // TIMER_AUTO_ANSWER
    QTimer m_forwardTimer; // TIMER_FORWARD
    QTimer m_trimTimer; // hands freed memory back once no call remains
    std::unique_ptr<CallServices> m_calls;
    std::unique_ptr<StackDtmf> m_dtmf;
    std::unique_ptr<StackToneDevice> m_toneDevice;
};
