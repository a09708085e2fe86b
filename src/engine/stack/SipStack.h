#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "engine/stack/CallInfo.h"
#include "engine/stack/SipTap.h"
#include "engine/stack/StackStatus.h"

// How the stack is created: everything that must be known before it starts.
struct StackConfig
{
    QString userAgent;
    QString bindAddress; // SIP and RTP bind here; empty for all interfaces
    QString dataDir; // private folder for the stack's own files
    QStringList stunServers; // at most 8; the first is used until setStunServer picks another
    QStringList nameServers; // at most 4
    bool rport = true;
    bool vad = false;
    int ecTailMs = 0; // 0: echo canceller off
    int clockRate = 8000;
    int channelCount = 1;
    QString logFile; // the stack's log, begun anew; empty: no log
    // No sound card: play playFile as the microphone and record into recordFile.
    bool useFiles = false;
    QString playFile;
    QString recordFile;
    // Media settings that this stack keeps for all accounts; taken from the active account.
    int rtpPortMin = 0;
    int rtpPortMax = 0;
    int keepAliveSeconds = 0;
    bool natHelper = true;
    bool video = false;
    // An incoming call left ringing this long is refused with 480: a caller that never cancels
    // (gone, or hostile) would otherwise hold a call slot for good. 0: calls ring until ended.
    int ringTimeoutSeconds = DefaultRingTimeoutSeconds;
    static constexpr int DefaultRingTimeoutSeconds = 120;
};

enum class TransportType
{
    Udp,
    Tcp,
    Tls,
};

enum class SrtpUse
{
    Disabled,
    Optional,
    Mandatory,
};

enum class SrtpKeying
{
    Sdes,
    Dtls,
};

// One account as the stack takes it. Texts are complete SIP addresses.
struct AccountConfig
{
    QString id; // "Name" <sip:user@domain>
    QString regUri; // the registrar; empty: no registration
    bool registerOnAdd = true;
    int regTimeout = 300; // seconds
    int kaInterval = 15;
    QStringList proxies; // outbound proxies, at most 8
    QString realm = QStringLiteral("*");
    QString scheme = QStringLiteral("Digest");
    QString credUser;
    QString credPassword;
    SrtpUse srtp = SrtpUse::Disabled;
    QList<SrtpKeying> srtpKeying; // empty: the stack's default
    bool rtcpMux = false;
    QString publicAddr; // announced media address; empty: automatic
    bool customIce = false;
    bool ice = false;
    bool sipStun = true;
    bool mediaStun = true;
    int contactRewriteMethod = 0;
    int allowContactRewrite = 0;
    bool allowViaRewrite = false;
    bool allowSdpNatRewrite = false;
    bool publish = false;
    bool mwi = false;
    int transportId = -1; // bound transport; -1: chosen from the URIs
    int priority = 0;
    int rtpPort = 0;
    int rtpPortRange = 0;
    bool sessionTimerOff = false;
    int videoCaptureDevice = -1;
};

// What the stack knows of an account's registration.
struct AccountInfo
{
    bool valid = false;
    bool registers = false; // has a registrar
    int statusCode = 0; // 100 in progress, 200 registered, else the failure's code
    QString statusText; // "In Progress", "OK", or the answer's reason
    int expires = 0;
};

enum class BuddyStatus
{
    Unknown,
    Online,
    Offline,
};

enum class BuddyActivity
{
    None,
    Away,
    Busy,
};

struct StackBuddyInfo
{
    QString uri;
    QString key; // the text the buddy was added with
    BuddyStatus status = BuddyStatus::Unknown;
    BuddyActivity activity = BuddyActivity::None;
    QString statusText;
};

struct CodecEntry
{
    QString id; // name/clock rate/channels
    int priority = 0; // 0: disabled
};

struct SoundDevice
{
    QString name;
    bool input = false;
    bool output = false;
};

// An instant message that arrived, with what is known of the request that carried it.
struct IncomingMessage
{
    QString from;
    QString to;
    QString mimeType;
    QString body;
    QString assertedIdentity; // raw header value (P-Asserted-Identity, else Remote-Party-Id)
    QString sourceHost; // the address the request came from; empty when unknown
    int sourcePort = 0;
    int accountId = -1;
};

// The receive side of a call's first audio stream, as RTCP reports it.
struct StackStreamStats
{
    qint64 rxPackets = 0;
    qint64 rxLost = 0; // cumulative
    quint32 jitterUs = 0; // of what this side receives
    quint32 rttUs = 0;
};

// What one running audio or video stream of a call uses, for the Connected status.
struct CallStreamDetails
{
    bool video = false;
    QString codec; // encoding name
    int clockRate = 0; // Hz
    int channels = 1;
    int bitrateKbps = 0; // the codec's nominal bit rate
    bool srtp = false; // keys exchanged in the SDP
    bool dtls = false;
    bool zrtp = false;
    bool ice = false; // ICE found a path
};

struct CallMediaDetails
{
    QList<CallStreamDetails> streams;
    // At least one stream, and every one of them encrypted.
    bool allSecure() const
    {
        if (streams.isEmpty()) {
            return false;
        }
        for (const CallStreamDetails& s : streams) {
            if (!s.srtp && !s.dtls && !s.zrtp) {
                return false;
            }
        }
        return true;
    }
};

// Receives the stack's events; called on the thread that drives the stack, from iterate().
class StackEvents
{
public:
    virtual ~StackEvents() = default;
    virtual void onRegStarted(int accountId, bool renew) = 0;
    virtual void onRegState(int accountId, int code, const QString& registrarError) = 0;
    virtual void onBuddyState(int buddyId) = 0;
    virtual void onPager(const IncomingMessage& message) = 0;
    // A sent message failed: the recipient, the final code and reason, and the answer's asserted
    // identity and source.
    virtual void onPagerStatus(const QString& to,
                               int code,
                               const QString& reason,
                               const QString& assertedIdentity,
                               const QString& sourceHost) = 0;
    virtual void onMwiInfo(int accountId, const QString& contentType, const QByteArray& body) = 0;
    // A call changed its state (each state once; CONFIRMED stays through re-INVITEs).
    virtual void onCallState(int callId, CallState state) = 0;
    // An INVITE began an incoming call; comes before its INCOMING state. An INVITE that replaces a
    // call of ours comes as onCallReplaced instead.
    virtual void onIncomingCall(int callId)
    {
        Q_UNUSED(callId);
    }
    // The call's media began, was held (by either side), resumed or ended.
    virtual void onCallMediaState(int callId)
    {
        Q_UNUSED(callId);
    }
    // The remote asks to transfer the call (REFER). code holds the answer (202); 603 refuses. The
    // stack has accepted the request already, so a refused transfer ends its new call at once.
    virtual void onCallTransferRequest(int callId, const QString& target, int& code)
    {
        Q_UNUSED(callId);
        Q_UNUSED(target);
        Q_UNUSED(code);
    }
    // Progress of a transfer this side asked for: the peer's NOTIFY, or the failure of the REFER.
    // Clearing keepWatching asks for no further reports.
    virtual void onCallTransferStatus(int callId, int code, const QString& text, bool final, bool& keepWatching)
    {
        Q_UNUSED(callId);
        Q_UNUSED(code);
        Q_UNUSED(text);
        Q_UNUSED(final);
        Q_UNUSED(keepWatching);
    }
    // An INVITE with Replaces took the place of one of our calls (the new call is answered; with
    // video only while keepVideo stays true).
    virtual void onCallReplaced(int oldCallId, int newCallId, bool& keepVideo)
    {
        Q_UNUSED(oldCallId);
        Q_UNUSED(newCallId);
        Q_UNUSED(keepVideo);
    }
    // A digit the peer sent as an RFC 2833 event (INFO digits come as onCallRequest).
    virtual void onDtmfDigit(int callId, char digit)
    {
        Q_UNUSED(callId);
        Q_UNUSED(digit);
    }
    // A request received inside a call's dialog (re-INVITE, UPDATE, INFO, CANCEL, ...), before
    // the stack acts on it.
    virtual void onCallRequest(int callId, const TappedMessage& request)
    {
        Q_UNUSED(callId);
        Q_UNUSED(request);
    }
    // A file player started for one play reached the end of its file.
    virtual void onPlayerEnded(int playerId)
    {
        Q_UNUSED(playerId);
    }
};

// The SIP and media stack behind one narrow surface. One instance per stack start; every call
// comes from the thread that calls iterate(), and events arrive there too.
class SipStack
{
public:
    static constexpr int MaxAccounts = 8;
    static constexpr int MaxBuddies = 256;
    static constexpr int MaxCalls = 4;

    SipStack();
    ~SipStack();
    SipStack(const SipStack&) = delete;
    SipStack& operator=(const SipStack&) = delete;

    [[nodiscard]] Status create(const StackConfig& config, StackEvents* events) noexcept;
    [[nodiscard]] Status start() noexcept;
    // Ends calls, registrations and subscriptions and frees the stack; safe when never created.
    void destroy() noexcept;
    bool running() const noexcept;
    // The STUN server media uses (empty: none); replaces it for the stack and every account.
    void setStunServer(const QString& server) noexcept;
    QString stunServer() const noexcept;
    // Drives timers and network; events are delivered from inside.
    void iterate() noexcept;
    // How long the driver may wait for the next iterate() when nothing arrives on the stack's
    // sockets and nothing is handed to it: 20 ms while a call, a player or a request waiting for
    // its answer runs, otherwise until the stack's next timer (at most a second).
    int nextTurnMs() const noexcept;
    // Called when something handed to the stack between its turns should go out now (an answer,
    // a request): the driver then runs iterate() as soon as it can.
    void setWakeUp(std::function<void()> wakeUp) noexcept;
    // A line of the program's own into the stack's log (when one is kept): sender, level (3 by default).
    // Safe from any thread; a line given after destroy() is dropped.
    void log(const QString& sender, const QString& text, int level = 3) noexcept;
    // The sound device's transmit level (1.0 leaves the signal unchanged).
    void setTransmitLevel(float level) noexcept;

    // One attempt per transport type: port 0 means any free port; OutgoingOnly (TCP, TLS) opens no
    // listener, only connections to servers. id is 0 (UDP), 1 (TCP) or 2 (TLS). A UDP port another
    // program holds fails with StackStatus::AddressInUse (the stack would share it silently).
    static constexpr int OutgoingOnly = -2;
    [[nodiscard]] Status createTransport(TransportType type, int port, int& id) noexcept;
    // The stack's own sockets of its open SIP transports (UDP, the TCP and TLS listeners and their
    // connections): a driver that watches them runs iterate() the moment something arrives
    // instead of at its next turn.
    QList<int> signalingSockets() const noexcept;
    // Moves whenever the stack may have opened or closed one of those sockets: look again then.
    quint64 signalingSocketsVersion() const noexcept;
    // The address and port the stack announces for a transport ("127.0.0.3", 5060).
    QString transportAddress(int id) const noexcept;
    int transportPort(int id) const noexcept;

    [[nodiscard]] Status addAccount(const AccountConfig& config, bool isDefault, int& accountId) noexcept;
    [[nodiscard]] Status deleteAccount(int accountId) noexcept;
    bool accountValid(int accountId) const noexcept;
    AccountInfo accountInfo(int accountId) const noexcept;
    QList<int> accounts() const noexcept;
    // Publishes the presence of every publishing account: open, with an activity and a note.
    [[nodiscard]] Status setOnlineStatus(BuddyActivity activity, const QString& note) noexcept;

    [[nodiscard]] Status verifySipUrl(const QString& uri) const noexcept;
    [[nodiscard]] Status addBuddy(const QString& uri, const QString& key, bool subscribe, int& buddyId) noexcept;
    [[nodiscard]] Status deleteBuddy(int buddyId) noexcept;
    bool buddyValid(int buddyId) const noexcept;
    [[nodiscard]] Status buddyInfo(int buddyId, StackBuddyInfo& info) const noexcept;
    QList<int> buddies() const noexcept;

    [[nodiscard]] Status sendMessage(int accountId, const QString& to, const QString& body) noexcept;

    QList<CodecEntry> audioCodecs() const noexcept;
    bool hasAudioCodec(const QString& id) const noexcept;
    // Orders and enables the audio codecs: higher priority first, 0 disabled.
    [[nodiscard]] Status setAudioCodecPriority(const QString& id, int priority) noexcept;
    // Opus in stereo at 96 kbit/s (only for the codec id given).
    [[nodiscard]] Status setOpusStereo(const QString& id) noexcept;
    [[nodiscard]] Status setVideoCodecPriority(const QString& id, int priority) noexcept;
    [[nodiscard]] Status setVideoCodecBitrate(const QString& id, int bitsPerSecond) noexcept;
    QStringList videoCodecs() const noexcept;

    QList<SoundDevice> soundDevices() const noexcept;
    // Capture -1 and playback -2 are the default devices.
    [[nodiscard]] Status setSoundDevices(int captureId, int playbackId, bool playbackOnly) noexcept;
    bool currentSoundDevices(int& captureId, int& playbackId) const noexcept;
    QStringList videoCaptureDevices() const noexcept;
    QString currentVideoCaptureDevice() const noexcept; // the camera calls use
    // The camera's picture alone (StackPreview.cpp): the capture device by its index in
    // videoCaptureDevices() (-1 keeps the current one) into a native window (0: none shown).
    [[nodiscard]] Status startPreview(int captureDevice, quintptr nativeWindow) noexcept;
    void stopPreview() noexcept;
    bool previewRunning() const noexcept;
    // The preview's newest picture as a JPEG file, written by the stack a moment later.
    [[nodiscard]] Status previewSnapshot(const QString& path) noexcept;

    // Calls: ids 0 to MaxCalls - 1, each kept until the stack has released the call.
    // A video call offers one video stream; any other offers none.
    [[nodiscard]] Status makeCall(int accountId, const QString& uri, int& callId, bool video = false) noexcept;
    // The same with extra INVITE headers (name, value) and, when anonymous, "Privacy: id" with the
    // anonymous From.
    struct OutgoingCall
    {
        bool video = false;
        QList<QPair<QString, QString>> headers;
        bool anonymous = false;
    };
    [[nodiscard]] Status makeCall(int accountId, const QString& uri, int& callId, const OutgoingCall& call) noexcept;
    void hangupAll() noexcept;
    // Ends the call with a SIP code; the text rides in a Reason header (a BYE carries no Warning here).
    [[nodiscard]] Status hangupCall(int callId, int code, const QString& reasonText) noexcept;
    int callCount() const noexcept;
    // Past calls the stack itself remembers (its call log): none, the program keeps its own history.
    int keptCallLogs() const noexcept;
    bool callValid(int callId) const noexcept;
    [[nodiscard]] Status callInfo(int callId, CallInfo& info) const noexcept;
    // The record the engine keeps with a call (its CallUserData); null when none is attached.
    std::shared_ptr<void> callUserData(int callId) const noexcept;
    void setCallUserData(int callId, std::shared_ptr<void> data) noexcept;
    // The newest SIP message received in the call's dialog (the one that ended it, at its end).
    bool lastCallMessage(int callId, TappedMessage& message) const noexcept;
    // The newest request of that method received for the call (its INVITE, a CANCEL, ...).
    bool callRequest(int callId, const QString& method, TappedMessage& message) const noexcept;

    // Answers an incoming call: 180 rings, 183 offers early media, 200 accepts, 300 to 699 decline.
    // A reason text of a refusal rides in a Reason header: the status line keeps its standard phrase.
    [[nodiscard]] Status answerCall(int callId, int code, const QString& reasonText = QString()) noexcept;
    // Answers a ringing call with 302 to the target.
    [[nodiscard]] Status redirectCall(int callId, const QString& target) noexcept;
    // Answers a ringing call with 200, with video only when asked: an audio answer to a video
    // offer sends no video.
    [[nodiscard]] Status answerCallMedia(int callId, bool video) noexcept;
    // The codec of the answer is chosen by our priorities rather than by the order of the offer.
    [[nodiscard]] Status preferLocalCodecOrder(int callId) noexcept;
    // The streams the call runs now, with codec, bit rate, encryption and ICE.
    CallMediaDetails callMediaDetails(int callId) const noexcept;
    // The provisional answer an outgoing call stands at: 180 ringing without media, 183 with early
    // media, 0 otherwise. reason gets the peer's own phrase of its last provisional answer (empty
    // when none was read).
    int earlyStatus(int callId, QString* reason = nullptr) const noexcept;
    [[nodiscard]] Status holdCall(int callId) noexcept;
    // A re-INVITE that takes the call (back) off hold.
    [[nodiscard]] Status resumeCall(int callId) noexcept;
    // Digits as RFC 2833 events; fails when the call negotiated no telephone-event.
    [[nodiscard]] Status sendDtmf(int callId, const QByteArray& digits) noexcept;
    // One INFO request inside the call's dialog, with a body of the type ("application/dtmf-relay").
    [[nodiscard]] Status sendInfo(int callId, const QString& contentType, const QByteArray& body) noexcept;
    // The remote's last audio offer or answer announced RFC 2833 telephone events.
    bool remoteTelephoneEvents(int callId) const noexcept;
    // Plays a WAV file into the call, mixed with what it sends; fails when the call has no audio.
    [[nodiscard]] Status playIntoCall(int callId, const QString& wavPath) noexcept;
    bool callPlayerPlaying(int callId) const noexcept;
    void stopCallPlayer(int callId) noexcept;
    // Blind transfer (REFER to the target), and attended transfer to another call (Replaces).
    [[nodiscard]] Status transferCall(int callId, const QString& target) noexcept;
    [[nodiscard]] Status transferCallToCall(int callId, int otherCallId) noexcept;
    // A recorder: both sides of the call, or the whole local conference when the call is in it, into
    // a WAV file. Its id, or -1 with the reason in status.
    int startRecorder(int callId, const QString& wavPath, Status* status = nullptr) noexcept;
    // Ends the recorder; its file is complete when this returns.
    void stopRecorder(int recorderId) noexcept;
    bool recorderActive(int recorderId) const noexcept;
    bool recorderForConference(int recorderId) const noexcept;
    // The local conference: the calls in it hear each other and this side.
    [[nodiscard]] Status addToConference(int callId) noexcept;
    [[nodiscard]] Status removeFromConference(int callId) noexcept;
    bool callStreamStats(int callId, StackStreamStats& stats) const noexcept;
    // Per-call levels, 0 to 100 (SipStackLevels.cpp): the stack mixes no conference bridge, so the
    // keypad's sliders set each call's playback and capture volume, and its meters read them. A
    // level is kept with the call and reaches its audio whenever that runs.
    [[nodiscard]] Status setCallSpeakerLevel(int callId, int level) noexcept;
    // Level 0 mutes the call's microphone: it sends silence.
    [[nodiscard]] Status setCallMicrophoneLevel(int callId, int level) noexcept;
    bool callMicrophoneMuted(int callId) const noexcept;
    // The call's current playback (speaker) and capture (microphone) signal levels; false when its
    // audio is not running.
    bool callSignalLevels(int callId, int& speaker, int& microphone) const noexcept;
    // Whether any call's audio runs (then the playback device in use stays).
    bool callAudioActive() const noexcept;

    // File players on a sound device (-2: the default playback device). A looping player plays
    // until destroyed; one that plays once reports its end with onPlayerEnded. -1 on failure.
    int createPlayer(const QString& path, bool loop, int playbackId, float level) noexcept;
    void destroyPlayer(int playerId) noexcept;
    bool playerPlaying(int playerId) const noexcept;

    // ---- changes of the host's network and devices (SipStackChanges.cpp)
    // The host's addresses changed: transports restarted, registrations and calls renewed.
    [[nodiscard]] Status handleIpChange() noexcept;
    // The media address an account announces (empty: automatic), and a new one for it; the
    // default account's takes effect at once.
    QString accountMediaAddress(int accountId) const noexcept;
    [[nodiscard]] Status setAccountMediaAddress(int accountId, const QString& address) noexcept;
    // The device lists read again from the system.
    void reloadSoundDevices() noexcept;
    void reloadVideoDevices() noexcept;
    bool videoEnabled() const noexcept;

private:
    static void usePluginsOf(const QString& dataDir) noexcept; // StackPlugins.cpp

    struct Impl; // the core and its callbacks: engine/stack/StackImpl.h, shared by the adapter's files
    std::unique_ptr<Impl> m_impl;
};
