#pragma once

// Private to the stack adapter: the state behind SipStack and what its files share. Which file
// holds what:
//   SipStack.cpp        lifetime (create, start, iterate, destroy), the log, transports, sockets, pace
//   StackCallbacks.cpp  liblinphone's callbacks, turned into StackEvents
//   StackAccounts.cpp   accounts, registration, message-waiting subscriptions
//   StackPresence.cpp   buddies, our own presence, instant messages
//   StackCalls.cpp      calls: placing, answering, hold, DTMF, transfer, call information
//   StackCallMedia.cpp  a call's media: answering with or without video, its streams' details
//   SipStackChanges.cpp changes of the host: addresses, device lists
//   SipStackLevels.cpp  each call's speaker and microphone level and signal reading
//   StackPreview.cpp    the camera's picture outside calls
//   StackPlugins.cpp    which media plugins the stack loads
//   SipGuard.*, SipStreamFramer.*, UdpGuard.*, ChannelGuard.*, StackParser.*
//                       what arrives is checked before the stack's parser sees it
//   StackMedia.cpp      codecs, devices, file players, recorders, the local conference
//   MediaPorts.*        free media ports for each call, kept to it once bound
//   AddressPorts.*      the ports of From, To and a message's addresses, which the stack drops
//   StackRef.h          the owning pointer that unrefs liblinphone objects
//   StackPace.*         when an idle stack needs its next turn, read from its log
//   StackDriver.*       runs a SipStack from the event loop (public, used by the engine)

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QString>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/stack/SipStack.h"
#include "engine/stack/SipTap.h"
#include "engine/stack/StackPace.h"
#include "engine/stack/StackRef.h"
#include "engine/stack/UdpGuard.h"

Q_DECLARE_LOGGING_CATEGORY(lcStack)

inline QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

inline QString fromUtf8(const char* text)
{
    return text != nullptr ? QString::fromUtf8(text) : QString();
}

QString addressText(const LinphoneAddress* address);

// A new address parsed from the text; null when the text is not one.
StackRef<LinphoneAddress> newAddress(const QString& text);

struct SipStack::Impl
{
    struct AccountSlot
    {
        StackRef<LinphoneProxyConfig> config;
        bool registers = false;
        bool deleting = false;
        bool mwi = false;
        StackRef<LinphoneEvent> mwiEvent;
        QString mediaAddress; // announced; empty: automatic
        int priority = 0; // the default account is the one of highest priority
        // Media settings of the account's calls, applied to each call as it is placed or answered.
        LinphoneMediaEncryption encryption = LinphoneMediaEncryptionNone;
        bool encryptionMandatory = false;
        bool rtcpMux = false;
        bool sessionTimers = true;
    };
    struct BuddySlot
    {
        StackRef<LinphoneFriend> buddy;
        QString key;
        QString uri;
    };
    struct CallSlot
    {
        StackRef<LinphoneCall> call;
        CallState reported = CallState::Null;
        MediaStatus media = MediaStatus::None;
        std::shared_ptr<void> userData;
        qint64 takenAtMs = -1; // monotonic time the stack first reported the call
        qint64 connectedAtMs = -1; // monotonic time of the answer
        qint64 endedAtMs = -1;
        quint64 generation = 0; // counts state reports, so a report nested in another is noticed
        bool transferSent = false; // this side asked the peer to transfer the call
        bool transferWatched = true; // progress reports of that transfer are still wanted
        bool transferRefused = false; // a REFER of the peer was refused: end the call it starts
        int infoDigitsPending = 0; // DTMF INFO requests the engine has seen; the stack reports them again
        qint64 playerEndsAtMs = -1; // the file played into the call ends then
        bool conferenceQueued = false; // waits to join the conference
        bool inConference = false; // as last reported
        bool localCodecOrder = false; // our codec order decides the answer, not the caller's
        bool replacementWithoutVideo = false; // replaces a call whose peer offered no video
        int speakerLevel = -1; // the levels asked for, 0 to 100 (-1 none): applied while the audio runs
        int microphoneLevel = -1;
    };
    struct RecorderSlot
    {
        bool active = false;
        StackRef<LinphoneCall> call; // a call's recorder; none for the conference's
        QString file; // where the stack records
        QString target; // where the recording goes when it ends
    };
    static constexpr int MaxRecorders = 8;
    struct PlayerSlot
    {
        StackRef<LinphonePlayer> player;
        bool loop = false;
    };
    static constexpr int MaxPlayers = 8;
    // Our own presence. A change made while a PUBLISH awaits its answer is put off by the stack
    // until that answer, and then never sent: it is published again once the answer is in.
    struct OwnPresence
    {
        BuddyActivity activity = BuddyActivity::None;
        QByteArray note;
    };

    StackRef<LinphoneCore> core;
    StackRef<LinphoneCoreCbs> coreCbs;
    StackRef<LinphoneChatMessageCbs> messageCbs;
    StackRef<LinphonePlayerCbs> playerCbs;
    StackEvents* events = nullptr;
    StackConfig config;
    QString stunServer; // the one in use
    bool started = false;
    std::array<AccountSlot, MaxAccounts> accounts;
    std::vector<BuddySlot> buddies = std::vector<BuddySlot>(MaxBuddies);
    std::array<CallSlot, MaxCalls> calls;
    std::vector<StackRef<LinphoneProxyConfig>> unregistering; // removed accounts until their unregistration ends
    std::vector<StackRef<LinphoneChatMessage>> sending; // sent messages until their final state (keeps their callbacks)
    std::array<int, 3> transportPorts = {0, 0, 0}; // ports UDP, TCP, TLS listen on; 0 none
    std::array<bool, 3> transportOpen = {false, false, false};
    QMap<QString, int> audioPriorities;
    std::array<PlayerSlot, MaxPlayers> players;
    std::array<RecorderSlot, MaxRecorders> recorders;
    std::mutex endedLock; // players report their end from the media thread
    std::vector<LinphonePlayer*> ended;
    QList<TappedMessage> pendingRequests; // received in calls' dialogs, not yet handed on
    std::function<void()> wakeUp; // asks for a turn of the stack as soon as possible
    bool iterating = false;
    QString recordDir; // where the stack records calls
    QList<LinphoneCall*> conferenceQueue; // calls to join the conference, one at a time
    std::vector<StackRef<LinphoneCall>> endSoon; // calls to end once the stack is out of their callbacks
    std::vector<StackRef<LinphoneCall>> acceptSoon; // calls that replace one of ours, answered likewise
    int recordCounter = 0;
    OwnPresence ownPresence;
    bool republish = false; // a change was put off
    bool republishDue = false; // ... and the answer it waited for came
    SipTap tap;
    UdpGuard udpGuard; // refused datagrams never reach the stack
    StackPace pace; // when the stack needs its next turn while it is idle
    // The stack's sockets: what changes them moves the version; the far ends of the TCP and TLS
    // connections it opened tell its connections from others of the process.
    struct Peer
    {
        int family = 0;
        QByteArray address; // binary, as in a socket address
        int port = 0;
        bool operator==(const Peer&) const = default;
    };
    quint64 socketsVersion = 0;
    int audioPort = 0; // the next call's first audio port; -1: the system's choice
    int videoPort = 0;
    QList<Peer> connectedTo;

    // Where the process-wide log handler writes: the one stack attached, its file and the thread
    // that drives it. The stack's media and sound threads log too, so all of it is read and
    // written under the lock; a stack detaches itself here before it closes its file.
    struct LogSink
    {
        std::mutex lock;
        Impl* owner = nullptr;
        FILE* file = nullptr;
        std::thread::id thread;
    };
    static LogSink logSink;
    static void installLogHandler();
    // Attaches this stack and its file (may be null) to the sink; false when another stack is.
    bool attachLog(FILE* file);
    // Detaches this stack: the handler writes nothing for it from here on. The file to close.
    FILE* detachLog();
    // A line of the stack's own thread: what the tap, the presence logic, the pace and the
    // socket watch learn from it.
    void readLogLine(const char* message);
    void noteSockets(const char* message);
    // The stack's sockets among the process's descriptors: its UDP transport's, and with streams
    // also its TCP and TLS listeners and connections.
    QList<int> sockets(bool withStreams) const;
    // Points the stack at free media ports for the next call, before anything may create one;
    // the ports chosen last time that a call took are made its own.
    void chooseMediaPorts();
    // Calls, players, recorders, the camera preview and work put off to the next turn want
    // today's pace.
    bool busy() const;

    static qint64 nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // Something was handed to the stack outside its turn: it goes out at once, not at the next tick.
    void wake()
    {
        pace.handedWork(nowMs());
        if (!iterating && wakeUp) {
            wakeUp();
        }
    }
    struct WakeAfter
    {
        Impl& d;
        ~WakeAfter()
        {
            d.wake();
        }
    };

    // StackCallbacks.cpp. No exception leaves them.
    static Impl* fromCore(LinphoneCore* core);
    static void
    onLog(LinphoneLoggingService*, const char* domain, LinphoneLogLevel level, const char* message) noexcept;
    static void
    onCallStateChanged(LinphoneCore* core, LinphoneCall* call, LinphoneCallState state, const char*) noexcept;
    static void onDtmfReceived(LinphoneCore* core, LinphoneCall* call, int dtmf) noexcept;
    static void onTransferStateChanged(LinphoneCore* core, LinphoneCall* transferred, LinphoneCallState state) noexcept;
    static void onPlayerEof(LinphonePlayer* player) noexcept;
    static void
    onRegistration(LinphoneCore* core, LinphoneProxyConfig* cfg, LinphoneRegistrationState state, const char*) noexcept;
    static void onPresence(LinphoneCore* core, LinphoneFriend* buddy) noexcept;
    static void onMessage(LinphoneCore* core, LinphoneChatRoom* room, LinphoneChatMessage* message) noexcept;
    static void onMessageState(LinphoneChatMessage* message, LinphoneChatMessageState state) noexcept;
    static void
    onNotify(LinphoneCore* core, LinphoneEvent* event, const char* name, const LinphoneContent* body) noexcept;
    // Hands the requests received in calls' dialogs on, in order, before the stack's reactions.
    void flushRequests();

    // StackAccounts.cpp
    int accountIndex(const LinphoneProxyConfig* cfg) const;
    int accountForLocalAddress(const LinphoneAddress* local) const;
    AccountInfo info(int index) const;
    void subscribeMwi(AccountSlot& slot);
    void endMwi(AccountSlot& slot);
    void pruneUnregistered();
    // Lets the unregistrations of removed accounts finish before the stack goes: at most a second.
    void finishUnregistrations();
    void applyMediaAddress(const QString& address);
    void applyVideoCaptureDevice(int index);
    // The account a call goes through: the one it was placed or received with, else the default.
    int accountOfCall(LinphoneCall* call) const;
    // Puts the account's media settings into the call's parameters. The stack keeps RTCP
    // multiplexing and session timers for all calls and reads them as it makes the offer or the
    // answer: they are the account's until restoreStackMedia.
    void applyAccountMedia(int index, LinphoneCallParams* params);
    // Gives the stack-wide settings back to the default account.
    void restoreStackMedia();
    void setRtcpMux(bool on);
    // Refuses a received call whose account wants encryption its offer lacks (488): the stack
    // would answer it with its audio turned down. True when refused.
    bool refuseUnencrypted(int index, LinphoneCall* call);

    // StackPresence.cpp
    int buddyIndex(const LinphoneFriend* buddy) const;
    // Takes the buddy out of the stack's friend list and lets it go.
    void releaseBuddy(BuddySlot& slot);
    void applyOwnPresence();
    void releaseSent(LinphoneChatMessage* message);

    // StackCalls.cpp
    int callIndex(const LinphoneCall* call) const;
    LinphoneCall* callAt(int index) const
    {
        return calls[size_t(index)].call.get();
    }
    int takeCallSlot(LinphoneCall* call);
    void releaseCallSlot(int index);
    QString sipCallId(LinphoneCall* call) const;
    int callBySipCallId(const QString& callId) const;
    // Answers the calls that replace one of ours and ends the calls a refused REFER made, once
    // the stack is out of their callbacks.
    void settlePendingCalls(SipStack& stack);
    // Refuses the incoming calls that have rung for longer than the ring time-out. (An answer
    // never acknowledged ends the call by itself: the stack hangs up after 64 x T1.)
    void endUnansweredCalls(SipStack& stack);
    static CallState engineState(LinphoneCallState state);
    static MediaStatus mediaOf(LinphoneCallState state, MediaStatus previous);

    // SipStackLevels.cpp
    // Gives the call's audio the levels asked for, when its stream runs.
    void applyCallLevels(int index);

    // StackMedia.cpp
    void applyAudioPriorities();
    void finishRecorder(int index);
    QString newRecordFile();
    // Accepts an incoming call. With the call's localCodecOrder set the answer names only our first
    // codec among those offered: the stack itself always follows the caller's order.
    int acceptCall(int index, const LinphoneCallParams* params);
    void pumpConference();
    int playerIndex(const LinphonePlayer* player) const;
    void handleEndedPlayers();
    void releasePlayer(int index);
};
