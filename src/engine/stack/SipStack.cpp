#include "engine/stack/SipStack.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMap>
#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <linphone/api/c-address.h>
#include <linphone/api/c-audio-device.h>
#include <linphone/api/c-auth-info.h>
#include <linphone/api/c-chat-message-cbs.h>
#include <linphone/api/c-chat-message.h>
#include <linphone/api/c-chat-room-params.h>
#include <linphone/api/c-chat-room.h>
#include <linphone/api/c-content.h>
#include <linphone/core.h>
#include <linphone/event.h>
#include <linphone/factory.h>
#include <linphone/friend.h>
#include <linphone/friendlist.h>
#include <linphone/info_message.h>
#include <linphone/linphonecore.h>
#include <linphone/logging.h>
#include <linphone/player.h>
#include <linphone/presence.h>
#include <linphone/proxy_config.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/stack/ChannelGuard.h"
#include "engine/stack/SipTap.h"
#include "engine/stack/UdpGuard.h"

// Exported by the library without a public declaration: the media stream of a call.
extern "C" MediaStream* linphone_call_get_stream(LinphoneCall* call, LinphoneStreamType type);

Q_LOGGING_CATEGORY(lcStack, "velmarodin.stack", QtWarningMsg)

namespace {

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// Seconds that never pass in practice (a year).
constexpr int NeverTimeOut = 365 * 24 * 3600;

// Session timers as offered when they are on: interval and the least interval we accept.
constexpr int SessionExpiresSeconds = 1800;
constexpr int SessionMinSeconds = 90;

// Whether a numeric address belongs to this host (a socket can be bound to it).
bool hostOwnsAddress(const QString& address)
{
    const QByteArray text = address.toLatin1();
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof *v6;
    } else {
        return false;
    }
    const int fd = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0;
    ::close(fd);
    return bound;
}

// A new address parsed from the text; null when the text is not one.
LinphoneAddress* newAddress(const QString& text)
{
    return linphone_factory_create_address(linphone_factory_get(), utf8(text).constData());
}

QString fromUtf8(const char* text)
{
    return text != nullptr ? QString::fromUtf8(text) : QString();
}

QString addressText(const LinphoneAddress* address)
{
    if (address == nullptr) {
        return QString();
    }
    char* text = linphone_address_as_string(address);
    const QString result = fromUtf8(text);
    bctbx_free(text);
    return result;
}

// Unrefs a list made of referenced objects handed out by the stack.
template <typename T> void unrefList(bctbx_list_t* list, void (*unref)(T*))
{
    bctbx_list_free_with_data(list, reinterpret_cast<bctbx_list_free_func>(unref));
}

QString codecId(const LinphonePayloadType* pt)
{
    const QString mime = fromUtf8(linphone_payload_type_get_mime_type(pt));
    int rate = linphone_payload_type_get_clock_rate(pt);
    // G.722 keeps the 8000 Hz RTP clock of RFC 3551 while sampling at 16 kHz; the codec id names the real rate.
    if (mime.compare(QLatin1String("G722"), Qt::CaseInsensitive) == 0 && rate == 8000) {
        rate = 16000;
    }
    return QStringLiteral("%1/%2/%3").arg(mime).arg(rate).arg(linphone_payload_type_get_channels(pt));
}

// Length of a PCM WAV file from its header (the call's player cannot tell it).
qint64 wavDurationMs(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray head = file.read(4096);
    if (head.size() < 44 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE") {
        return 0;
    }
    auto u32 = [&](int at) {
        return quint32(quint8(head[at])) | quint32(quint8(head[at + 1])) << 8 | quint32(quint8(head[at + 2])) << 16
               | quint32(quint8(head[at + 3])) << 24;
    };
    quint32 byteRate = 0;
    for (int at = 12; at + 8 <= head.size();) {
        const QByteArray id = head.mid(at, 4);
        const quint32 size = u32(at + 4);
        if (id == "fmt " && at + 16 <= head.size()) {
            byteRate = u32(at + 8 + 8);
        } else if (id == "data") {
            const qint64 bytes = qMin<qint64>(size, file.size() - (at + 8));
            return byteRate > 0 ? bytes * 1000 / byteRate : 0;
        }
        at += 8 + int(size + (size & 1));
        if (size > quint32(head.size())) {
            break;
        }
    }
    return 0;
}

// Video codec ids name the codec and its payload number ("VP8/100"); the stack matches by name.
QString videoCodecName(const QString& id)
{
    return id.section(u'/', 0, 0);
}

} // namespace

struct SipStack::Impl
{
    struct AccountSlot
    {
        LinphoneProxyConfig* config = nullptr;
        bool registers = false;
        bool deleting = false;
        bool mwi = false;
        LinphoneEvent* mwiEvent = nullptr;
        QString mediaAddress; // announced; empty: automatic
    };
    struct BuddySlot
    {
        LinphoneFriend* buddy = nullptr;
        QString key;
        QString uri;
    };
    struct CallSlot
    {
        LinphoneCall* call = nullptr;
        CallState reported = CallState::Null;
        MediaStatus media = MediaStatus::None;
        std::shared_ptr<void> userData;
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
    };
    struct RecorderSlot
    {
        bool active = false;
        LinphoneCall* call = nullptr; // a call's recorder (referenced); none for the conference's
        QString file; // where the stack records
        QString target; // where the recording goes when it ends
    };
    static constexpr int MaxRecorders = 8;
    struct PlayerSlot
    {
        LinphonePlayer* player = nullptr;
        bool loop = false;
    };
    static constexpr int MaxPlayers = 8;

    LinphoneCore* core = nullptr;
    LinphoneCoreCbs* coreCbs = nullptr;
    LinphoneLoggingServiceCbs* logCbs = nullptr;
    LinphoneChatMessageCbs* messageCbs = nullptr;
    StackEvents* events = nullptr;
    StackConfig config;
    QString stunServer; // the one in use
    bool started = false;
    std::array<AccountSlot, MaxAccounts> accounts;
    std::vector<BuddySlot> buddies = std::vector<BuddySlot>(MaxBuddies);
    std::array<CallSlot, MaxCalls> calls;
    std::vector<LinphoneProxyConfig*> unregistering; // removed accounts until their unregistration ends
    std::vector<LinphoneChatMessage*> sending; // sent messages until their final state (keeps their callbacks)
    std::array<int, 3> transportPorts = {0, 0, 0}; // ports UDP, TCP, TLS listen on; 0 none
    std::array<bool, 3> transportOpen = {false, false, false};
    QMap<QString, int> audioPriorities;
    std::array<PlayerSlot, MaxPlayers> players;
    std::array<RecorderSlot, MaxRecorders> recorders;
    LinphonePlayerCbs* playerCbs = nullptr;
    std::mutex endedLock; // players report their end from the media thread
    std::vector<LinphonePlayer*> ended;
    QList<TappedMessage> pendingRequests; // received in calls' dialogs, not yet handed on
    std::function<void()> wakeUp; // asks for a turn of the stack as soon as possible
    bool iterating = false;
    QString recordDir; // where the stack records calls
    QList<LinphoneCall*> conferenceQueue; // calls to join the conference, one at a time
    std::vector<LinphoneCall*> endSoon; // calls to end once the stack is out of their callbacks
    std::vector<LinphoneCall*> acceptSoon; // calls that replace one of ours, answered likewise
    int recordCounter = 0;
    // Our own presence. A change made while a PUBLISH awaits its answer is put off by the stack
    // until that answer, and then never sent: it is published again once the answer is in.
    struct OwnPresence
    {
        BuddyActivity activity = BuddyActivity::None;
        QByteArray note;
    } ownPresence;
    bool republish = false; // a change was put off
    bool republishDue = false; // ... and the answer it waited for came
    SipTap tap;
    UdpGuard udpGuard; // refused datagrams never reach the stack
    FILE* logFile = nullptr;

    static Impl* active; // the one running stack, for the process-wide log handler

    int accountIndex(const LinphoneProxyConfig* cfg) const
    {
        for (int i = 0; i < MaxAccounts; ++i) {
            if (accounts[size_t(i)].config == cfg && cfg != nullptr) {
                return i;
            }
        }
        return -1;
    }

    int buddyIndex(const LinphoneFriend* buddy) const
    {
        for (int i = 0; i < MaxBuddies; ++i) {
            if (buddies[size_t(i)].buddy == buddy && buddy != nullptr) {
                return i;
            }
        }
        return -1;
    }

    int accountForLocalAddress(const LinphoneAddress* local) const
    {
        if (local == nullptr) {
            return -1;
        }
        for (int i = 0; i < MaxAccounts; ++i) {
            const auto* cfg = accounts[size_t(i)].config;
            if (cfg == nullptr) {
                continue;
            }
            const LinphoneAddress* id = linphone_proxy_config_get_identity_address(cfg);
            if (id != nullptr && linphone_address_weak_equal(id, local)) {
                return i;
            }
        }
        return -1;
    }

    void applyAudioPriorities()
    {
        bctbx_list_t* list = linphone_core_get_audio_payload_types(core);
        std::vector<std::pair<int, LinphonePayloadType*>> ordered;
        for (bctbx_list_t* it = list; it != nullptr; it = it->next) {
            auto* pt = static_cast<LinphonePayloadType*>(it->data);
            const int priority = audioPriorities.value(codecId(pt), 0);
            linphone_payload_type_enable(pt, priority > 0 ? TRUE : FALSE);
            ordered.emplace_back(priority, pt);
        }
        std::stable_sort(
            ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        bctbx_list_t* sorted = nullptr;
        for (const auto& entry : ordered) {
            sorted = bctbx_list_append(sorted, entry.second);
        }
        linphone_core_set_audio_payload_types(core, sorted);
        bctbx_list_free(sorted);
        bctbx_list_free(list);
    }

    // Stack callbacks: copy what the engine needs and hand it on. No exception leaves them.
    static void onLog(LinphoneLoggingService*, const char* domain, LinphoneLogLevel level, const char* message) noexcept
    {
        Impl* self = active;
        if (self == nullptr || message == nullptr) {
            return;
        }
        if (self->logFile != nullptr) {
            std::fprintf(self->logFile, "%s %d %s\r\n", domain != nullptr ? domain : "", int(level), message);
        }
        if (level == LinphoneLogLevelMessage) {
            try {
                if (std::strstr(message, "new publish is delayed") != nullptr) {
                    self->republish = true;
                }
                QList<TappedMessage> received;
                if (self->tap.feed(message, &received)) {
                    for (TappedMessage& m : received) {
                        if (self->republish && !m.isRequest && m.code >= 200
                            && m.cseqMethod == QLatin1String("PUBLISH")) {
                            self->republish = false;
                            self->republishDue = true;
                        }
                        // Requests of a dialog (a To tag), and CANCEL, which has none.
                        if (m.isRequest && m.method != QLatin1String("ACK")
                            && (m.method == QLatin1String("CANCEL")
                                || m.header(QStringLiteral("To")).contains(QLatin1String(";tag=")))) {
                            self->pendingRequests.append(std::move(m));
                        }
                    }
                }
            } catch (...) {
            }
        }
    }

    static qint64 nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    int callIndex(const LinphoneCall* call) const
    {
        for (int i = 0; i < MaxCalls; ++i) {
            if (calls[size_t(i)].call == call && call != nullptr) {
                return i;
            }
        }
        return -1;
    }

    int takeCallSlot(LinphoneCall* call)
    {
        const int existing = callIndex(call);
        if (existing >= 0) {
            return existing;
        }
        for (int i = 0; i < MaxCalls; ++i) {
            auto& slot = calls[size_t(i)];
            if (slot.call == nullptr) {
                slot = CallSlot();
                slot.call = linphone_call_ref(call);
                return i;
            }
        }
        return -1;
    }

    // Ends a recorder: the stack closes the file, which then moves to the name asked for.
    void finishRecorder(int index)
    {
        auto& r = recorders[size_t(index)];
        if (!r.active) {
            return;
        }
        if (r.call != nullptr) {
            linphone_call_stop_recording(r.call);
            linphone_call_unref(r.call);
        } else if (LinphoneConference* conference = core != nullptr ? linphone_core_get_conference(core) : nullptr) {
            if (linphone_conference_is_recording(conference)) {
                linphone_conference_stop_recording(conference);
            }
        }
        QFile::remove(r.target);
        if (!QFile::rename(r.file, r.target) && QFile::copy(r.file, r.target)) {
            QFile::remove(r.file); // another file system
        }
        r = RecorderSlot();
    }

    QString newRecordFile()
    {
        QDir().mkpath(recordDir);
        return QDir(recordDir).filePath(QStringLiteral("call-%1.wav").arg(++recordCounter));
    }

    // Something was handed to the stack outside its turn: it goes out at once, not at the next tick.
    void wake()
    {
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

    static bool settled(LinphoneCallState state)
    {
        return state == LinphoneCallStateStreamsRunning || state == LinphoneCallStatePaused
               || state == LinphoneCallStatePausedByRemote || state == LinphoneCallStateEnd
               || state == LinphoneCallStateError || state == LinphoneCallStateReleased
               || state == LinphoneCallStateIncomingReceived || state == LinphoneCallStateOutgoingRinging
               || state == LinphoneCallStateOutgoingProgress || state == LinphoneCallStateIdle;
    }

    // Calls join the conference one after another: the stack pauses a call that is added while
    // another one's update is still under way.
    void pumpConference()
    {
        while (!conferenceQueue.isEmpty()) {
            for (const auto& slot : calls) {
                if (slot.call != nullptr && !settled(linphone_call_get_state(slot.call))) {
                    return;
                }
            }
            // The current call goes first: making the conference takes this side out of the
            // current call, which the stack then pauses unless it is in the conference already.
            LinphoneCall* current = linphone_core_get_current_call(core);
            LinphoneCall* call = conferenceQueue.contains(current) && linphone_core_get_conference(core) == nullptr
                                     ? current
                                     : conferenceQueue.first();
            conferenceQueue.removeOne(call);
            const int index = callIndex(call);
            if (index < 0) {
                continue;
            }
            calls[size_t(index)].conferenceQueued = false;
            const LinphoneCallState state = linphone_call_get_state(call);
            if (linphone_call_get_conference(call) != nullptr
                || (state != LinphoneCallStateStreamsRunning && state != LinphoneCallStatePaused
                    && state != LinphoneCallStatePausedByRemote)) {
                continue;
            }
            if (linphone_core_add_to_conference(core, call) < 0) {
                qCWarning(lcStack) << "call" << index << "could not join the conference";
                continue;
            }
            LinphoneConference* conference = linphone_core_get_conference(core);
            if (conference != nullptr && conferenceQueue.isEmpty() && !linphone_conference_is_in(conference)) {
                linphone_conference_enter(conference);
            }
        }
    }

    void releaseCallSlot(int index)
    {
        auto& slot = calls[size_t(index)];
        conferenceQueue.removeAll(slot.call);
        for (int i = 0; i < MaxRecorders; ++i) {
            if (recorders[size_t(i)].active && recorders[size_t(i)].call == slot.call && slot.call != nullptr) {
                finishRecorder(i);
            }
        }
        if (slot.call != nullptr) {
            linphone_call_unref(slot.call);
        }
        slot = CallSlot();
    }

    static CallState engineState(LinphoneCallState state)
    {
        switch (state) {
        case LinphoneCallStateIncomingReceived:
            return CallState::Incoming;
        case LinphoneCallStateOutgoingInit:
        case LinphoneCallStateOutgoingProgress:
            return CallState::Calling;
        case LinphoneCallStateOutgoingRinging:
        case LinphoneCallStateOutgoingEarlyMedia:
        case LinphoneCallStateIncomingEarlyMedia:
        case LinphoneCallStateEarlyUpdating:
        case LinphoneCallStateEarlyUpdatedByRemote:
            return CallState::Early;
        case LinphoneCallStateConnected:
            return CallState::Connecting;
        case LinphoneCallStateEnd:
        case LinphoneCallStateError:
        case LinphoneCallStateReleased:
            return CallState::Disconnected;
        case LinphoneCallStateIdle:
            return CallState::Null;
        default:
            return CallState::Confirmed; // streams running, paused, updating ...
        }
    }

    static MediaStatus mediaOf(LinphoneCallState state, MediaStatus previous)
    {
        switch (state) {
        case LinphoneCallStateStreamsRunning:
            return MediaStatus::Active;
        case LinphoneCallStatePaused:
            return MediaStatus::LocalHold;
        case LinphoneCallStatePausedByRemote:
            return MediaStatus::RemoteHold;
        case LinphoneCallStateEnd:
        case LinphoneCallStateError:
        case LinphoneCallStateReleased:
            return MediaStatus::None;
        default:
            return previous; // streams starting or being updated
        }
    }

    QString sipCallId(LinphoneCall* call) const
    {
        const LinphoneCallLog* log = linphone_call_get_call_log(call);
        return log != nullptr ? fromUtf8(linphone_call_log_get_call_id(log)) : QString();
    }

    int callBySipCallId(const QString& callId) const
    {
        for (int i = 0; i < MaxCalls; ++i) {
            if (calls[size_t(i)].call != nullptr && sipCallId(calls[size_t(i)].call) == callId) {
                return i;
            }
        }
        return -1;
    }

    // Hands the requests received in calls' dialogs on, in order, before the stack's reactions.
    void flushRequests()
    {
        while (!pendingRequests.isEmpty()) {
            const TappedMessage request = pendingRequests.takeFirst();
            const int index = callBySipCallId(request.callId);
            if (index < 0 || events == nullptr) {
                continue;
            }
            if (request.method == QLatin1String("INFO")
                && request.header(QStringLiteral("Content-Type"))
                       .startsWith(QLatin1String("application/dtmf-relay"), Qt::CaseInsensitive)) {
                ++calls[size_t(index)].infoDigitsPending;
            }
            try {
                events->onCallRequest(index, request);
            } catch (...) {
            }
        }
    }

    static void
    onCallStateChanged(LinphoneCore* core, LinphoneCall* call, LinphoneCallState state, const char*) noexcept
    {
        auto* self = static_cast<Impl*>(linphone_core_get_user_data(core));
        if (self == nullptr) {
            return;
        }
        self->flushRequests();
        int index = state == LinphoneCallStateReleased ? self->callIndex(call) : self->takeCallSlot(call);
        if (index < 0) {
            return;
        }
        const quint64 generation = ++self->calls[size_t(index)].generation;
        // Reports of this state are over when a nested report (a refusal made inside the incoming
        // call's report, say) moved the call on or released it.
        auto stillCurrent = [&] {
            index = self->callIndex(call);
            return index >= 0 && self->calls[size_t(index)].generation == generation;
        };
        {
            auto& slot = self->calls[size_t(index)];
            const CallState mapped = engineState(state);
            if (mapped == CallState::Connecting && slot.connectedAtMs < 0) {
                slot.connectedAtMs = nowMs();
            }
            if (mapped == CallState::Disconnected && slot.endedAtMs < 0) {
                slot.endedAtMs = nowMs();
            }
        }
        try {
            if (state == LinphoneCallStateOutgoingInit || state == LinphoneCallStateOutgoingProgress) {
                // The call a refused REFER made: end it before it rings anywhere.
                const int referrer = self->callIndex(linphone_call_get_transferer_call(call));
                if (referrer >= 0 && self->calls[size_t(referrer)].transferRefused) {
                    // Not from inside its first state: the stack is still setting the call up.
                    self->calls[size_t(referrer)].transferRefused = false;
                    self->endSoon.push_back(linphone_call_ref(call));
                }
            }
            if (state == LinphoneCallStateIncomingReceived && self->events != nullptr) {
                const int replaced = self->callIndex(linphone_call_get_replaced_call(call));
                if (replaced >= 0) {
                    // Answered at once, as the call it replaces was: taken over after this report.
                    self->acceptSoon.push_back(linphone_call_ref(call));
                    self->events->onCallReplaced(replaced, index);
                } else {
                    self->events->onIncomingCall(index);
                }
                if (!stillCurrent()) {
                    return;
                }
            }
            if (state == LinphoneCallStateReferred && self->events != nullptr) {
                int code = 202;
                self->events->onCallTransferRequest(index, fromUtf8(linphone_call_get_refer_to(call)), code);
                if (!stillCurrent()) {
                    return;
                }
                self->calls[size_t(index)].transferRefused = code == 603;
            }
            auto& slot = self->calls[size_t(index)];
            const MediaStatus media = mediaOf(state, slot.media);
            const bool inConference = linphone_call_get_conference(call) != nullptr;
            // Joining or leaving the conference changes where the call's audio goes.
            const bool mediaChanged =
                media != slot.media || (inConference != slot.inConference && media != MediaStatus::None);
            slot.media = media;
            slot.inConference = inConference;
            // The media's report comes before the state it confirms, as the media is ready first.
            if (mediaChanged && engineState(state) != CallState::Disconnected && self->events != nullptr) {
                self->events->onCallMediaState(index);
                if (!stillCurrent()) {
                    return;
                }
            }
            auto& current = self->calls[size_t(index)];
            const CallState mapped = engineState(state);
            // Early media after ringing is a report of its own: the local ring-back stops with it.
            const bool changed = mapped != current.reported || state == LinphoneCallStateOutgoingEarlyMedia;
            current.reported = mapped;
            if (changed && self->events != nullptr) {
                self->events->onCallState(index, mapped);
            }
        } catch (...) {
        }
        if (state == LinphoneCallStateReleased) {
            index = self->callIndex(call);
            if (index >= 0) {
                self->releaseCallSlot(index);
            }
        }
        self->pumpConference();
    }

    static void onDtmfReceived(LinphoneCore* core, LinphoneCall* call, int dtmf) noexcept
    {
        Impl* self = fromCore(core);
        if (self == nullptr) {
            return;
        }
        self->flushRequests();
        const int index = self->callIndex(call);
        if (index < 0) {
            return;
        }
        auto& slot = self->calls[size_t(index)];
        if (slot.infoDigitsPending > 0) {
            // An INFO digit: the engine has judged its request already.
            --slot.infoDigitsPending;
            return;
        }
        try {
            self->events->onDtmfDigit(index, char(dtmf));
        } catch (...) {
        }
    }

    // The status line of the NOTIFY's message fragment ("SIP/2.0 180 Ringing").
    static bool readSipFragment(const QByteArray& body, int& code, QString& text)
    {
        const QByteArray line = body.left(body.indexOf('\n')).trimmed();
        if (!line.startsWith("SIP/2.0 ")) {
            return false;
        }
        const QList<QByteArray> parts = line.mid(8).split(' ');
        bool ok = false;
        code = parts.value(0).toInt(&ok);
        if (!ok || code < 100 || code > 699) {
            return false;
        }
        text = QString::fromUtf8(line.mid(8 + parts.value(0).size())).trimmed();
        return true;
    }

    static void onTransferStateChanged(LinphoneCore* core, LinphoneCall* transferred, LinphoneCallState state) noexcept
    {
        Impl* self = fromCore(core);
        if (self == nullptr) {
            return;
        }
        self->flushRequests();
        const int index = self->callIndex(transferred);
        if (index < 0 || !self->calls[size_t(index)].transferSent || !self->calls[size_t(index)].transferWatched) {
            return;
        }
        try {
            const QString callId = self->sipCallId(transferred);
            int code = 0;
            QString text;
            bool final = false;
            const TappedMessage* referAnswer = self->tap.findFinalResponse(callId, QStringLiteral("REFER"));
            if (state == LinphoneCallStateError && referAnswer != nullptr && referAnswer->code >= 300) {
                // The REFER itself failed: reported with its answer, not as the last word.
                code = referAnswer->code;
                text = referAnswer->reason;
            } else {
                const TappedMessage* notify = self->tap.findRequest(callId, QStringLiteral("NOTIFY"));
                if (notify == nullptr || !readSipFragment(notify->body, code, text)) {
                    switch (state) {
                    case LinphoneCallStateOutgoingRinging:
                        code = 180;
                        text = QStringLiteral("Ringing");
                        break;
                    case LinphoneCallStateOutgoingEarlyMedia:
                        code = 183;
                        text = QStringLiteral("Session Progress");
                        break;
                    case LinphoneCallStateConnected:
                        code = 200;
                        text = QStringLiteral("OK");
                        break;
                    case LinphoneCallStateError:
                        code = 500;
                        text = QStringLiteral("Server Internal Error");
                        break;
                    default:
                        code = 100;
                        text = QStringLiteral("Trying");
                        break;
                    }
                }
                final = code >= 200;
            }
            bool keepWatching = true;
            self->events->onCallTransferStatus(index, code, text, final, keepWatching);
            const int again = self->callIndex(transferred);
            if (again >= 0) {
                self->calls[size_t(again)].transferWatched = keepWatching && !final;
            }
        } catch (...) {
        }
    }

    static void onPlayerEof(LinphonePlayer* player) noexcept
    {
        Impl* self = active;
        if (self == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> lock(self->endedLock);
        self->ended.push_back(player);
    }

    int playerIndex(const LinphonePlayer* player) const
    {
        for (int i = 0; i < MaxPlayers; ++i) {
            if (players[size_t(i)].player == player && player != nullptr) {
                return i;
            }
        }
        return -1;
    }

    void handleEndedPlayers()
    {
        std::vector<LinphonePlayer*> done;
        {
            std::lock_guard<std::mutex> lock(endedLock);
            done.swap(ended);
        }
        for (LinphonePlayer* player : done) {
            const int index = playerIndex(player);
            if (index < 0) {
                continue;
            }
            if (players[size_t(index)].loop) {
                linphone_player_seek(player, 0);
                linphone_player_start(player);
            } else if (events != nullptr) {
                try {
                    events->onPlayerEnded(index);
                } catch (...) {
                }
            }
        }
    }

    void releasePlayer(int index)
    {
        auto& slot = players[size_t(index)];
        if (slot.player != nullptr) {
            linphone_player_close(slot.player);
            if (playerCbs != nullptr) {
                linphone_player_remove_callbacks(slot.player, playerCbs);
            }
            linphone_player_unref(slot.player);
        }
        slot = PlayerSlot();
    }

    static Impl* fromCore(LinphoneCore* core)
    {
        auto* self = static_cast<Impl*>(linphone_core_get_user_data(core));
        return self != nullptr && self->events != nullptr ? self : nullptr;
    }

    static void
    onRegistration(LinphoneCore* core, LinphoneProxyConfig* cfg, LinphoneRegistrationState state, const char*) noexcept
    {
        Impl* self = fromCore(core);
        if (self == nullptr) {
            return;
        }
        const int index = self->accountIndex(cfg);
        if (index < 0) {
            return;
        }
        auto& slot = self->accounts[size_t(index)];
        try {
            switch (state) {
            case LinphoneRegistrationProgress:
                self->events->onRegStarted(index, !slot.deleting && slot.registers);
                break;
            case LinphoneRegistrationOk:
                if (slot.mwi && slot.mwiEvent == nullptr) {
                    self->subscribeMwi(slot);
                }
                self->events->onRegState(index, 200, QString());
                break;
            case LinphoneRegistrationFailed: {
                const AccountInfo info = self->info(index);
                QString registrarError;
                if (info.statusCode >= 400) {
                    registrarError = fromUtf8(linphone_proxy_config_get_custom_header(cfg, "P-Registrar-Error"));
                }
                self->events->onRegState(index, info.statusCode, registrarError);
                break;
            }
            default:
                break;
            }
        } catch (...) {
        }
    }

    static void onPresence(LinphoneCore* core, LinphoneFriend* buddy) noexcept
    {
        Impl* self = fromCore(core);
        if (self == nullptr) {
            return;
        }
        const int index = self->buddyIndex(buddy);
        if (index >= 0) {
            self->events->onBuddyState(index);
        }
    }

    static void onMessage(LinphoneCore* core, LinphoneChatRoom* room, LinphoneChatMessage* message) noexcept
    {
        Impl* self = fromCore(core);
        if (self == nullptr || linphone_chat_message_is_outgoing(message)) {
            return;
        }
        try {
            IncomingMessage in;
            in.from = addressText(linphone_chat_message_get_from_address(message));
            in.to = addressText(linphone_chat_message_get_to_address(message));
            in.mimeType = fromUtf8(linphone_chat_message_get_content_type(message));
            in.body = fromUtf8(linphone_chat_message_get_utf8_text(message));
            in.accountId = self->accountForLocalAddress(linphone_chat_room_get_local_address(room));
            const QString callId = fromUtf8(linphone_chat_message_get_call_id(message));
            if (const TappedMessage* request = self->tap.findRequest(callId, QStringLiteral("MESSAGE"))) {
                in.assertedIdentity = request->header(QStringLiteral("P-Asserted-Identity"));
                if (in.assertedIdentity.isEmpty()) {
                    in.assertedIdentity = request->header(QStringLiteral("Remote-Party-Id"));
                }
                in.sourceHost = request->sourceHost;
                in.sourcePort = request->sourcePort;
            }
            self->events->onPager(in);
        } catch (...) {
        }
    }

    void releaseSent(LinphoneChatMessage* message)
    {
        const auto it = std::find(sending.begin(), sending.end(), message);
        if (it != sending.end()) {
            sending.erase(it);
            linphone_chat_message_unref(message);
        }
    }

    static void onMessageState(LinphoneChatMessage* message, LinphoneChatMessageState state) noexcept
    {
        Impl* self = active;
        if (self == nullptr) {
            return;
        }
        if (state == LinphoneChatMessageStateDelivered || state == LinphoneChatMessageStateDeliveredToUser
            || state == LinphoneChatMessageStateDisplayed) {
            self->releaseSent(message);
            return;
        }
        if (state != LinphoneChatMessageStateNotDelivered) {
            return;
        }
        if (self->events == nullptr) {
            self->releaseSent(message);
            return;
        }
        try {
            const QString to = addressText(linphone_chat_message_get_to_address(message));
            const QString callId = fromUtf8(linphone_chat_message_get_call_id(message));
            int code = 0;
            QString reason;
            QString identity;
            QString source;
            const TappedMessage* answer = nullptr;
            if (!callId.isEmpty()) {
                answer = self->tap.findFinalResponse(callId, QStringLiteral("MESSAGE"));
            } else {
                // The stack may not know the Call-ID of an outgoing message: match its recipient.
                const LinphoneAddress* peer = linphone_chat_message_get_to_address(message);
                const QString user = peer != nullptr ? fromUtf8(linphone_address_get_username(peer)) : QString();
                const QString host = peer != nullptr ? fromUtf8(linphone_address_get_domain(peer)) : QString();
                answer = self->tap.findFinalResponseTo(user.isEmpty() ? host : user + u'@' + host,
                                                       QStringLiteral("MESSAGE"));
            }
            // A failed message was not accepted: a success found is the answer to an earlier one.
            if (answer != nullptr && answer->code < 300) {
                answer = nullptr;
            }
            if (answer != nullptr) {
                code = answer->code;
                reason = answer->reason;
                identity = answer->header(QStringLiteral("P-Asserted-Identity"));
                if (identity.isEmpty()) {
                    identity = answer->header(QStringLiteral("Remote-Party-Id"));
                }
                source = answer->sourceHost;
            } else if (const LinphoneErrorInfo* error = linphone_chat_message_get_error_info(message)) {
                code = linphone_error_info_get_protocol_code(error);
                reason = fromUtf8(linphone_error_info_get_phrase(error));
            }
            if (code == 0) {
                code = 408;
                reason = QStringLiteral("Request Timeout");
            }
            self->events->onPagerStatus(to, code, reason, identity, source);
        } catch (...) {
        }
        self->releaseSent(message);
    }

    static void
    onNotify(LinphoneCore* core, LinphoneEvent* event, const char* name, const LinphoneContent* body) noexcept
    {
        Impl* self = fromCore(core);
        if (self == nullptr || name == nullptr || qstrcmp(name, "message-summary") != 0) {
            return;
        }
        try {
            int account = -1;
            for (int i = 0; i < MaxAccounts; ++i) {
                if (self->accounts[size_t(i)].mwiEvent == event) {
                    account = i;
                }
            }
            if (account < 0) {
                account = self->accountForLocalAddress(linphone_event_get_resource(event));
            }
            QString contentType;
            QByteArray data;
            if (body != nullptr) {
                const QString type = fromUtf8(linphone_content_get_type(body));
                const QString subtype = fromUtf8(linphone_content_get_subtype(body));
                if (!type.isEmpty()) {
                    contentType = subtype.isEmpty() ? type : type + u'/' + subtype;
                }
                const uint8_t* buffer = linphone_content_get_buffer(body);
                const size_t size = linphone_content_get_size(body);
                if (buffer != nullptr && size > 0) {
                    data = QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(qMin<size_t>(size, 65536)));
                }
            }
            self->events->onMwiInfo(account, contentType, data);
        } catch (...) {
        }
    }

    void applyOwnPresence()
    {
        LinphonePresenceModel* model = nullptr;
        if (ownPresence.activity == BuddyActivity::None) {
            model = linphone_core_create_presence_model(core);
        } else {
            const LinphonePresenceActivityType type = ownPresence.activity == BuddyActivity::Away
                                                          ? LinphonePresenceActivityAway
                                                          : LinphonePresenceActivityBusy;
            model = linphone_core_create_presence_model_with_activity(core, type, nullptr);
        }
        linphone_presence_model_set_basic_status(model, LinphonePresenceBasicStatusOpen);
        if (!ownPresence.note.isEmpty()) {
            linphone_presence_model_add_note(model, ownPresence.note.constData(), nullptr);
        }
        linphone_core_set_presence_model(core, model);
        linphone_presence_model_unref(model);
    }

    static bool unregistrationOver(LinphoneProxyConfig* cfg)
    {
        const LinphoneRegistrationState state = linphone_proxy_config_get_state(cfg);
        return state != LinphoneRegistrationProgress && state != LinphoneRegistrationOk;
    }

    void pruneUnregistered()
    {
        for (auto it = unregistering.begin(); it != unregistering.end();) {
            if (unregistrationOver(*it)) {
                linphone_proxy_config_unref(*it);
                it = unregistering.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Lets the unregistrations of removed accounts finish before the stack goes: at most a second.
    void finishUnregistrations()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
        while (!unregistering.empty() && std::chrono::steady_clock::now() < deadline) {
            if (udpGuard.screen()) {
                linphone_core_iterate(core);
            }
            pruneUnregistered();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (LinphoneProxyConfig* cfg : unregistering) {
            linphone_proxy_config_unref(cfg);
        }
        unregistering.clear();
    }

    void subscribeMwi(AccountSlot& slot)
    {
        const LinphoneAddress* id = linphone_proxy_config_get_identity_address(slot.config);
        if (id == nullptr) {
            return;
        }
        slot.mwiEvent = linphone_core_create_subscribe_2(core, id, slot.config, "message-summary", 3600);
        if (slot.mwiEvent != nullptr) {
            linphone_event_send_subscribe(slot.mwiEvent, nullptr);
        }
    }

    void endMwi(AccountSlot& slot)
    {
        if (slot.mwiEvent != nullptr) {
            linphone_event_terminate(slot.mwiEvent);
            linphone_event_unref(slot.mwiEvent);
            slot.mwiEvent = nullptr;
        }
    }

    // The address our SDP announces; empty: the stack's own choice. The stack announces the
    // address its media sockets are bound to and has no way to announce another, so an address
    // of this host is bound to; any other address cannot be announced and leaves the choice
    // to the stack.
    void applyMediaAddress(const QString& address)
    {
        LinphoneConfig* cfg = linphone_core_get_config(core);
        QByteArray bind = utf8(config.bindAddress);
        if (!address.isEmpty()) {
            if (hostOwnsAddress(address)) {
                bind = utf8(address);
            } else {
                qCWarning(lcStack) << "media address" << address << "is not an address of this host; not announced";
            }
        }
        if (bind.isEmpty()) {
            linphone_config_clean_entry(cfg, "rtp", "bind_address");
        } else {
            linphone_config_set_string(cfg, "rtp", "bind_address", bind.constData());
        }
    }

    // -1 leaves the stack's default camera.
    void applyVideoCaptureDevice(int index)
    {
        if (index < 0 || !config.video) {
            return;
        }
        bctbx_list_t* list = linphone_core_get_video_devices_list(core);
        int i = 0;
        for (bctbx_list_t* it = list; it != nullptr; it = it->next, ++i) {
            if (i == index) {
                linphone_core_set_video_device(core, static_cast<const char*>(it->data));
                break;
            }
        }
        bctbx_list_free(list); // the names belong to the stack
    }

    AccountInfo info(int index) const
    {
        AccountInfo result;
        if (index < 0 || index >= MaxAccounts || accounts[size_t(index)].config == nullptr) {
            return result;
        }
        const auto& slot = accounts[size_t(index)];
        result.valid = true;
        result.registers = slot.registers;
        result.expires = linphone_proxy_config_get_expires(slot.config);
        switch (linphone_proxy_config_get_state(slot.config)) {
        case LinphoneRegistrationOk:
            result.statusCode = 200;
            result.statusText = QStringLiteral("OK");
            break;
        case LinphoneRegistrationFailed: {
            const LinphoneErrorInfo* error = linphone_proxy_config_get_error_info(slot.config);
            int code = error != nullptr ? linphone_error_info_get_protocol_code(error) : 0;
            QString text = error != nullptr ? fromUtf8(linphone_error_info_get_phrase(error)) : QString();
            if (code == 0) {
                // No answer at all: a transport failure or a time-out.
                const LinphoneReason reason =
                    error != nullptr ? linphone_error_info_get_reason(error) : LinphoneReasonNoResponse;
                if (reason == LinphoneReasonNoResponse) {
                    code = 408;
                    text = QStringLiteral("Request Timeout");
                } else {
                    code = 502;
                    text = QStringLiteral("Bad Gateway");
                }
            }
            result.statusCode = code;
            result.statusText = text.isEmpty() ? QStringLiteral("Default status message") : text;
            break;
        }
        case LinphoneRegistrationCleared:
            result.statusCode = 0;
            result.statusText = QStringLiteral("Default status message");
            break;
        default:
            if (slot.registers) {
                result.statusCode = 100;
                result.statusText = QStringLiteral("In Progress");
            }
            break;
        }
        return result;
    }
};

SipStack::Impl* SipStack::Impl::active = nullptr;

SipStack::SipStack()
    : m_impl(std::make_unique<Impl>())
{
}

SipStack::~SipStack()
{
    destroy();
}

Status SipStack::create(const StackConfig& config, StackEvents* events) noexcept
{
    if (m_impl->core != nullptr || Impl::active != nullptr) {
        return StackStatus::Unknown;
    }
    Impl& d = *m_impl;
    d.config = config;
    d.events = events;
    Impl::active = &d;

    // The log handler goes in before the core exists, so nothing reaches the console.
    if (!config.logFile.isEmpty()) {
        d.logFile = std::fopen(QFile::encodeName(config.logFile).constData(), "wb");
    }
    LinphoneFactory* factory = linphone_factory_get();
    LinphoneLoggingService* logging = linphone_logging_service_get();
    d.logCbs = linphone_factory_create_logging_service_cbs(factory);
    linphone_logging_service_cbs_set_log_message_written(d.logCbs, &Impl::onLog);
    linphone_logging_service_add_callbacks(logging, d.logCbs);
    linphone_logging_service_set_log_level_mask(
        logging,
        (d.logFile != nullptr ? LinphoneLogLevelDebug : 0) | LinphoneLogLevelTrace | LinphoneLogLevelMessage
            | LinphoneLogLevelWarning | LinphoneLogLevelError | LinphoneLogLevelFatal);

    QDir().mkpath(config.dataDir);
    d.recordDir = QDir(config.dataDir).filePath(QStringLiteral("recordings"));
    const QByteArray dataDir = QFile::encodeName(config.dataDir);
    linphone_factory_set_data_dir(factory, dataDir.constData());
    linphone_factory_set_config_dir(factory, dataDir.constData());
    linphone_factory_set_download_dir(factory, dataDir.constData());
    usePluginsOf(config.dataDir);

    LinphoneConfig* cfg = linphone_factory_create_config_with_factory(factory, nullptr, nullptr);
    if (cfg == nullptr) {
        destroy();
        return StackStatus::Unknown;
    }
    const QByteArray bind = utf8(config.bindAddress);
    if (!bind.isEmpty()) {
        linphone_config_set_string(cfg, "sip", "bind_address", bind.constData());
        linphone_config_set_string(cfg, "rtp", "bind_address", bind.constData());
    }
    linphone_config_set_int(cfg, "sip", "guess_hostname", 0);
    // The stack's own incoming-call time-out would decline a call ringing for longer than its
    // value (0: at once): calls ring until they are answered, declined or cancelled.
    linphone_config_set_int(cfg, "sip", "inc_timeout", NeverTimeOut);
    // Repeated callers are the incoming-call policy's to refuse, with its own reason.
    linphone_config_set_int(cfg, "sip", "reject_duplicated_calls", 0);
    linphone_config_set_int(cfg, "sip", "use_rport", config.rport ? 1 : 0);
    // Transports are opened one by one after the start.
    linphone_config_set_int(cfg, "sip", "sip_port", 0);
    linphone_config_set_int(cfg, "sip", "sip_tcp_port", 0);
    linphone_config_set_int(cfg, "sip", "sip_tls_port", 0);
    linphone_config_set_int(cfg, "sip", "keepalive_period", qMax(1, config.keepAliveSeconds) * 1000);
    linphone_config_set_int(cfg, "sip", "register_only_when_network_is_up", 0);
    // Address changes are the program's to handle (IPv4 only, debounced): the stack's own watch
    // would re-register at every IPv6 privacy-address rotation as well.
    linphone_config_set_int(cfg, "sip", "auto_net_state_mon", 0);
    // An account without a registrar subscribes at once: there is no registration to wait for.
    linphone_config_set_int(cfg, "sip", "subscribe_presence_only_when_registered", 0);
    linphone_config_set_int(cfg, "net", "enable_nat_helper", config.natHelper ? 1 : 0);
    linphone_config_set_int(cfg, "sound", "echocancellation", config.ecTailMs > 0 ? 1 : 0);
    if (config.ecTailMs > 0) {
        linphone_config_set_int(cfg, "sound", "ec_tail_len", config.ecTailMs);
    }
    // The program plays its own ring tone, ring-back and call sounds (the tone player).
    linphone_config_set_int(cfg, "sound", "tone_indications", 0);
    linphone_config_set_int(cfg, "video", "enabled", config.video ? 1 : 0);
    linphone_config_set_int(cfg, "video", "capture", config.video ? 1 : 0);
    linphone_config_set_int(cfg, "video", "display", config.video ? 1 : 0);
    linphone_config_set_int(cfg, "misc", "store_friends", 0);
    linphone_config_set_int(cfg, "misc", "max_calls", MaxCalls);
    // No storage: messages are shown in the chat log only and never kept on disk by the stack.

    d.core = linphone_factory_create_core_with_config_3(factory, cfg, nullptr);
    linphone_config_unref(cfg);
    if (d.core == nullptr) {
        destroy();
        return StackStatus::Unknown;
    }
    linphone_core_set_user_data(d.core, &d);
    const auto guardLog = [this](const QString& line) {
        qCWarning(lcStack) << line;
        log(QStringLiteral("SipGuard"), line);
    };
    d.udpGuard.setLog(guardLog);
    ChannelGuard::setLog(guardLog);
    // No delivery or read notifications go back to senders: they would tell anyone that we are online.
    linphone_im_notif_policy_clear(linphone_core_get_im_notif_policy(d.core));
    d.coreCbs = linphone_factory_create_core_cbs(factory);
    linphone_core_cbs_set_registration_state_changed(d.coreCbs, &Impl::onRegistration);
    linphone_core_cbs_set_notify_presence_received(d.coreCbs, &Impl::onPresence);
    linphone_core_cbs_set_message_received(d.coreCbs, &Impl::onMessage);
    linphone_core_cbs_set_notify_received(d.coreCbs, &Impl::onNotify);
    linphone_core_cbs_set_call_state_changed(d.coreCbs, &Impl::onCallStateChanged);
    linphone_core_cbs_set_dtmf_received(d.coreCbs, &Impl::onDtmfReceived);
    linphone_core_cbs_set_transfer_state_changed(d.coreCbs, &Impl::onTransferStateChanged);
    linphone_core_add_callbacks(d.core, d.coreCbs);
    d.playerCbs = linphone_factory_create_player_cbs(factory);
    linphone_player_cbs_set_eof_reached(d.playerCbs, &Impl::onPlayerEof);
    linphone_core_set_use_rfc2833_for_dtmf(d.core, TRUE);
    linphone_core_set_use_info_for_dtmf(d.core, FALSE);
    d.messageCbs = linphone_factory_create_chat_message_cbs(factory);
    linphone_chat_message_cbs_set_msg_state_changed(d.messageCbs, &Impl::onMessageState);

    linphone_core_enable_auto_iterate(d.core, FALSE);
    linphone_core_set_guess_hostname(d.core, FALSE);
    linphone_core_set_inc_timeout(d.core, NeverTimeOut);
    linphone_core_enable_auto_send_ringing(d.core, FALSE);
    linphone_core_enable_native_ringing(d.core, TRUE);
    if (config.video) {
        // Video a peer offers is taken and shown; whether we offer it is each call's choice.
        LinphoneVideoActivationPolicy* policy = linphone_factory_create_video_activation_policy(factory);
        linphone_video_activation_policy_set_automatically_accept(policy, TRUE);
        linphone_video_activation_policy_set_automatically_initiate(policy, FALSE);
        linphone_core_set_video_activation_policy(d.core, policy);
        linphone_video_activation_policy_unref(policy);
    }
    linphone_core_set_ring(d.core, nullptr);
    linphone_core_set_ringback(d.core, nullptr);
    // Holding the other calls is the engine's own work.
    linphone_core_set_media_resource_mode(d.core, LinphoneSharedMediaResources);
    const QByteArray agent = utf8(config.userAgent);
    linphone_core_set_user_agent(d.core, agent.constData(), nullptr);
    if (!config.nameServers.isEmpty()) {
        std::vector<QByteArray> servers;
        bctbx_list_t* list = nullptr;
        for (const QString& s : config.nameServers) {
            servers.push_back(utf8(s));
        }
        for (const QByteArray& s : servers) {
            list = bctbx_list_append(list, const_cast<char*>(s.constData()));
        }
        linphone_core_set_dns_servers_app(d.core, list);
        bctbx_list_free(list);
    }
    if (config.rtpPortMin > 0) {
        linphone_core_set_audio_port_range(d.core,
                                           config.rtpPortMin,
                                           config.rtpPortMax > config.rtpPortMin ? config.rtpPortMax
                                                                                 : config.rtpPortMin + 1);
    }
    if (config.useFiles) {
        linphone_core_set_use_files(d.core, TRUE);
        const QByteArray play = QFile::encodeName(config.playFile);
        const QByteArray record = QFile::encodeName(config.recordFile);
        linphone_core_set_play_file(d.core, play.isEmpty() ? nullptr : play.constData());
        linphone_core_set_record_file(d.core, record.isEmpty() ? nullptr : record.constData());
    }
    return Status::Success;
}

Status SipStack::start() noexcept
{
    Impl& d = *m_impl;
    if (d.core == nullptr) {
        return Status::NotInitialized;
    }
    if (linphone_core_start(d.core) != 0) {
        return StackStatus::Unknown;
    }
    const QStringList& stun = d.config.stunServers;
    d.stunServer = stun.isEmpty() ? QString() : stun.first();
    if (!stun.isEmpty()) {
        LinphoneNatPolicy* policy = linphone_core_create_nat_policy(d.core);
        linphone_nat_policy_set_stun_server(policy, utf8(d.stunServer).constData());
        linphone_nat_policy_enable_stun(policy, TRUE);
        linphone_core_set_nat_policy(d.core, policy);
        linphone_nat_policy_unref(policy);
    }
    d.started = true;
    return Status::Success;
}

void SipStack::setStunServer(const QString& server) noexcept
{
    Impl& d = *m_impl;
    if (!running() || server.isEmpty() || server == d.stunServer) {
        return;
    }
    d.stunServer = server;
    const QByteArray name = utf8(server);
    auto replace = [&name](LinphoneNatPolicy* policy) {
        if (policy != nullptr && linphone_nat_policy_stun_enabled(policy)) {
            linphone_nat_policy_set_stun_server(policy, name.constData());
            linphone_nat_policy_resolve_stun_server(policy);
        }
    };
    replace(linphone_core_get_nat_policy(d.core));
    for (const auto& slot : d.accounts) {
        if (slot.config != nullptr) {
            replace(linphone_proxy_config_get_nat_policy(slot.config));
        }
    }
}

QString SipStack::stunServer() const noexcept
{
    // As the stack has it, not as we asked.
    const LinphoneNatPolicy* policy = running() ? linphone_core_get_nat_policy(m_impl->core) : nullptr;
    return policy != nullptr && linphone_nat_policy_stun_enabled(policy)
               ? fromUtf8(linphone_nat_policy_get_stun_server(policy))
               : QString();
}

void SipStack::destroy() noexcept
{
    Impl& d = *m_impl;
    if (d.core != nullptr) {
        for (auto& slot : d.accounts) {
            d.endMwi(slot);
        }
        LinphoneFriendList* list = linphone_core_get_default_friend_list(d.core);
        for (auto& b : d.buddies) {
            if (b.buddy != nullptr) {
                if (list != nullptr) {
                    linphone_friend_list_remove_friend(list, b.buddy);
                }
                linphone_friend_unref(b.buddy);
                b = Impl::BuddySlot();
            }
        }
        for (LinphoneChatMessage* message : d.sending) {
            linphone_chat_message_unref(message);
        }
        d.sending.clear();
        for (int i = 0; i < Impl::MaxPlayers; ++i) {
            d.releasePlayer(i);
        }
        for (int i = 0; i < Impl::MaxRecorders; ++i) {
            d.finishRecorder(i);
        }
        d.conferenceQueue.clear();
        for (LinphoneCall* call : d.endSoon) {
            linphone_call_unref(call);
        }
        d.endSoon.clear();
        for (LinphoneCall* call : d.acceptSoon) {
            linphone_call_unref(call);
        }
        d.acceptSoon.clear();
        d.republish = false;
        d.republishDue = false;
        for (int i = 0; i < MaxCalls; ++i) {
            d.releaseCallSlot(i);
        }
        d.pendingRequests.clear();
        // Stopping ends calls and unregisters; callbacks arriving meanwhile find no receiver.
        d.events = nullptr;
        d.finishUnregistrations();
        linphone_core_stop(d.core);
        for (auto& slot : d.accounts) {
            if (slot.config != nullptr) {
                linphone_proxy_config_unref(slot.config);
            }
            slot = Impl::AccountSlot();
        }
        linphone_core_unref(d.core);
        d.core = nullptr;
    }
    if (d.coreCbs != nullptr) {
        linphone_core_cbs_unref(d.coreCbs);
        d.coreCbs = nullptr;
    }
    if (d.messageCbs != nullptr) {
        linphone_chat_message_cbs_unref(d.messageCbs);
        d.messageCbs = nullptr;
    }
    if (d.playerCbs != nullptr) {
        linphone_player_cbs_unref(d.playerCbs);
        d.playerCbs = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(d.endedLock);
        d.ended.clear();
    }
    if (d.logCbs != nullptr) {
        linphone_logging_service_remove_callbacks(linphone_logging_service_get(), d.logCbs);
        linphone_logging_service_cbs_unref(d.logCbs);
        d.logCbs = nullptr;
    }
    if (d.logFile != nullptr) {
        std::fclose(d.logFile);
        d.logFile = nullptr;
    }
    if (Impl::active == &d) {
        Impl::active = nullptr;
    }
    d.events = nullptr;
    d.started = false;
    d.transportPorts = {0, 0, 0};
    d.transportOpen = {false, false, false};
    d.audioPriorities.clear();
    d.tap.clear();
    d.udpGuard.clear();
    ChannelGuard::setLog({});
}

bool SipStack::running() const noexcept
{
    return m_impl->core != nullptr && m_impl->started;
}

void SipStack::setWakeUp(std::function<void()> wakeUp) noexcept
{
    m_impl->wakeUp = std::move(wakeUp);
}

void SipStack::iterate() noexcept
{
    Impl& d = *m_impl;
    if (d.core == nullptr) {
        return;
    }
    d.iterating = true;
    if (d.udpGuard.screen()) {
        linphone_core_iterate(d.core);
    }
    ChannelGuard::flushLog();
    d.iterating = false;
    d.flushRequests();
    d.pumpConference();
    if (d.republishDue) {
        d.republishDue = false;
        d.applyOwnPresence();
    }
    std::vector<LinphoneCall*> accepting;
    accepting.swap(d.acceptSoon);
    for (LinphoneCall* call : accepting) {
        LinphoneCall* replaced = linphone_call_get_replaced_call(call);
        if (replaced != nullptr) {
            linphone_call_ref(replaced);
        }
        if (linphone_call_get_state(call) == LinphoneCallStateIncomingReceived) {
            const int index = d.callIndex(call);
            if (index < 0 || answerCall(index, 200) != Status::Success) {
                linphone_call_accept(call);
            }
        }
        if (replaced != nullptr) {
            const LinphoneCallState old = linphone_call_get_state(replaced);
            if (old != LinphoneCallStateEnd && old != LinphoneCallStateError && old != LinphoneCallStateReleased) {
                linphone_call_terminate(replaced);
            }
            linphone_call_unref(replaced);
        }
        linphone_call_unref(call);
    }
    std::vector<LinphoneCall*> ending;
    ending.swap(d.endSoon);
    for (LinphoneCall* call : ending) {
        const LinphoneCallState state = linphone_call_get_state(call);
        if (state != LinphoneCallStateEnd && state != LinphoneCallStateError && state != LinphoneCallStateReleased) {
            linphone_call_terminate(call);
        }
        linphone_call_unref(call);
    }
    d.handleEndedPlayers();
    d.pruneUnregistered();
}

void SipStack::log(const QString& sender, const QString& text, int level) noexcept
{
    if (m_impl->logFile != nullptr) {
        std::fprintf(m_impl->logFile, "%s %d %s\r\n", sender.toUtf8().constData(), level, text.toUtf8().constData());
        std::fflush(m_impl->logFile);
    }
}

void SipStack::setTransmitLevel(float level) noexcept
{
    if (m_impl->core == nullptr) {
        return;
    }
    // The stack takes a gain in decibels; silence is its lowest gain.
    const float db = level <= 0.0f ? -100.0f : 20.0f * std::log10(level);
    linphone_core_set_mic_gain_db(m_impl->core, db);
}

Status SipStack::createTransport(TransportType type, int port, int& id) noexcept
{
    Impl& d = *m_impl;
    if (!running()) {
        return Status::NotInitialized;
    }
    const int index = int(type);
    if (type == TransportType::Udp && UdpGuard::portInUse(d.config.bindAddress, port)) {
        qCWarning(lcStack) << "UDP port" << port << "is held by another program";
        return StackStatus::AddressInUse;
    }
    // Every change re-applies all transports and redraws the random ports of the earlier ones too.
    const auto refreshPorts = [this, &d] {
        LinphoneTransports* now = linphone_core_get_transports_used(d.core);
        const std::array<int, 3> ports = {linphone_transports_get_udp_port(now),
                                          linphone_transports_get_tcp_port(now),
                                          linphone_transports_get_tls_port(now)};
        linphone_transports_unref(now);
        for (size_t i = 0; i < ports.size(); ++i) {
            d.transportPorts[i] = d.transportOpen[i] ? qMax(0, ports[i]) : 0;
        }
        const auto find = [this] {
            const QList<int> sockets = signalingSockets();
            return std::vector<int>(sockets.begin(), sockets.end());
        };
        d.udpGuard.setSockets(find(), d.transportPorts[0], find);
    };
    LinphoneTransports* wanted = linphone_core_get_transports(d.core);
    const bool outgoingOnly = port == OutgoingOnly && type != TransportType::Udp;
    const int value = outgoingOnly ? LC_SIP_TRANSPORT_DONTBIND : port == 0 ? LC_SIP_TRANSPORT_RANDOM : port;
    switch (type) {
    case TransportType::Udp:
        linphone_transports_set_udp_port(wanted, value);
        break;
    case TransportType::Tcp:
        linphone_transports_set_tcp_port(wanted, value);
        break;
    case TransportType::Tls:
        linphone_transports_set_tls_port(wanted, value);
        break;
    }
    const bool set = linphone_core_set_transports(d.core, wanted) == 0;
    linphone_transports_unref(wanted);
    LinphoneTransports* used = linphone_core_get_transports_used(d.core);
    int actual = 0;
    switch (type) {
    case TransportType::Udp:
        actual = linphone_transports_get_udp_port(used);
        break;
    case TransportType::Tcp:
        actual = linphone_transports_get_tcp_port(used);
        break;
    case TransportType::Tls:
        actual = linphone_transports_get_tls_port(used);
        break;
    }
    linphone_transports_unref(used);
    if (!set || (actual <= 0 && !outgoingOnly)) {
        // Close the half-opened transport again, so it does not linger on another port.
        LinphoneTransports* back = linphone_core_get_transports(d.core);
        switch (type) {
        case TransportType::Udp:
            linphone_transports_set_udp_port(back, 0);
            break;
        case TransportType::Tcp:
            linphone_transports_set_tcp_port(back, 0);
            break;
        case TransportType::Tls:
            linphone_transports_set_tls_port(back, 0);
            break;
        }
        linphone_core_set_transports(d.core, back);
        linphone_transports_unref(back);
        refreshPorts();
        qCWarning(lcStack) << "transport" << index << "on port" << port << "could not be opened";
        return StackStatus::Unknown;
    }
    d.transportOpen[size_t(index)] = true;
    refreshPorts();
    id = index;
    return Status::Success;
}

QList<int> SipStack::signalingSockets() const noexcept
{
    QList<int> sockets;
    const int udpPort = m_impl->transportOpen[0] ? m_impl->transportPorts[0] : 0;
    if (!running() || udpPort <= 0) {
        return sockets;
    }
    // The stack keeps its sockets to itself: find them among the process's descriptors.
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString& name : fds) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        if (!ok || fd < 0) {
            continue;
        }
        int type = 0;
        socklen_t typeLength = sizeof type;
        sockaddr_storage address{};
        socklen_t addressLength = sizeof address;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) {
            continue;
        }
        int port = 0;
        if (address.ss_family == AF_INET) {
            port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
        } else if (address.ss_family == AF_INET6) {
            port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
        }
        if (port == udpPort) {
            sockets.append(fd);
        }
    }
    return sockets;
}

QString SipStack::transportAddress(int id) const noexcept
{
    if (id < 0 || id > 2 || !m_impl->transportOpen[size_t(id)]) {
        return QString();
    }
    return m_impl->config.bindAddress.isEmpty() ? QStringLiteral("127.0.0.1") : m_impl->config.bindAddress;
}

int SipStack::transportPort(int id) const noexcept
{
    if (id < 0 || id > 2 || !m_impl->transportOpen[size_t(id)]) {
        return 0;
    }
    return m_impl->transportPorts[size_t(id)];
}

Status SipStack::addAccount(const AccountConfig& config, bool isDefault, int& accountId) noexcept
{
    Impl& d = *m_impl;
    if (!running()) {
        return Status::NotInitialized;
    }
    int index = -1;
    for (int i = 0; i < MaxAccounts; ++i) {
        if (d.accounts[size_t(i)].config == nullptr) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        return StackStatus::TooMany;
    }
    LinphoneFactory* factory = linphone_factory_get();
    LinphoneAddress* identity = newAddress(config.id);
    if (identity == nullptr) {
        return Status::InvalidUri;
    }
    LinphoneProxyConfig* cfg = linphone_core_create_proxy_config(d.core);
    linphone_proxy_config_set_identity_address(cfg, identity);
    // The stack wants a server address even for an account that never registers. That address is
    // only where REGISTER is sent (the request names the account's domain), so an outbound proxy
    // takes its place: registrations pass the proxy like every other request.
    QString server = config.regUri;
    if (!server.isEmpty() && !config.proxies.isEmpty()) {
        server = config.proxies.first();
    }
    if (server.isEmpty()) {
        server = QStringLiteral("sip:") + fromUtf8(linphone_address_get_domain(identity));
        if (linphone_address_get_port(identity) > 0) {
            server += u':' + QString::number(linphone_address_get_port(identity));
        }
    }
    linphone_address_unref(identity);
    if (linphone_proxy_config_set_server_addr(cfg, utf8(server).constData()) != 0) {
        linphone_proxy_config_unref(cfg);
        return Status::InvalidUri;
    }
    // The routes are texts; the buffers live until the stack has copied them.
    std::vector<QByteArray> routeTexts;
    for (int i = 0; i < config.proxies.size() && i < 8; ++i) {
        routeTexts.push_back(utf8(config.proxies.at(i)));
    }
    bctbx_list_t* routes = nullptr;
    for (const QByteArray& route : routeTexts) {
        routes = bctbx_list_append(routes, const_cast<char*>(route.constData()));
    }
    const int routed = linphone_proxy_config_set_routes(cfg, routes);
    bctbx_list_free(routes);
    if (routed != 0) {
        linphone_proxy_config_unref(cfg);
        return Status::InvalidUri;
    }
    const bool registers = !config.regUri.isEmpty() && config.registerOnAdd;
    linphone_proxy_config_enable_register(cfg, registers ? TRUE : FALSE);
    linphone_proxy_config_set_expires(cfg, config.regTimeout);
    linphone_proxy_config_enable_publish(cfg, config.publish ? TRUE : FALSE);
    linphone_proxy_config_set_publish_expires(cfg, config.regTimeout);
    linphone_proxy_config_set_dial_escape_plus(cfg, FALSE);
    if (config.customIce || !config.sipStun) {
        LinphoneNatPolicy* policy = linphone_core_create_nat_policy(d.core);
        linphone_nat_policy_enable_ice(policy, config.ice ? TRUE : FALSE);
        if (config.mediaStun && !d.stunServer.isEmpty()) {
            linphone_nat_policy_set_stun_server(policy, utf8(d.stunServer).constData());
            linphone_nat_policy_enable_stun(policy, TRUE);
        }
        linphone_proxy_config_set_nat_policy(cfg, policy);
        linphone_nat_policy_unref(policy);
    }
    if (!config.credUser.isEmpty()) {
        const LinphoneAddress* id = linphone_proxy_config_get_identity_address(cfg);
        const QByteArray user =
            QByteArray(linphone_address_get_username(id) != nullptr ? linphone_address_get_username(id) : "");
        const QByteArray authUser = utf8(config.credUser);
        const QByteArray password = utf8(config.credPassword);
        const QByteArray domain = QByteArray(linphone_address_get_domain(id));
        // Realm "*" answers every realm: no realm on the credential.
        const QByteArray realm = config.realm == QLatin1String("*") ? QByteArray() : utf8(config.realm);
        LinphoneAuthInfo* auth =
            linphone_factory_create_auth_info_2(factory,
                                                user.isEmpty() ? authUser.constData() : user.constData(),
                                                authUser.constData(),
                                                password.constData(),
                                                nullptr,
                                                realm.isEmpty() ? nullptr : realm.constData(),
                                                domain.constData(),
                                                nullptr);
        linphone_core_add_auth_info(d.core, auth);
        linphone_auth_info_unref(auth);
    }
    if (config.srtp != SrtpUse::Disabled && isDefault) {
        const bool dtls = !config.srtpKeying.isEmpty() && config.srtpKeying.first() == SrtpKeying::Dtls;
        linphone_core_set_media_encryption(d.core, dtls ? LinphoneMediaEncryptionDTLS : LinphoneMediaEncryptionSRTP);
        linphone_core_set_media_encryption_mandatory(d.core, config.srtp == SrtpUse::Mandatory ? TRUE : FALSE);
    } else if (isDefault) {
        linphone_core_set_media_encryption(d.core, LinphoneMediaEncryptionNone);
        linphone_core_set_media_encryption_mandatory(d.core, FALSE);
    }
    if (isDefault) {
        d.applyMediaAddress(config.publicAddr);
        d.applyVideoCaptureDevice(config.videoCaptureDevice);
        // Session timers are stack-wide: the default account decides. On, the stack offers them
        // and uses them when the peer does too.
        linphone_core_enable_session_expires(d.core, config.sessionTimerOff ? FALSE : TRUE);
        linphone_core_set_session_expires_value(d.core, SessionExpiresSeconds);
        linphone_core_set_session_expires_min_value(d.core, SessionMinSeconds);
    }
    if (linphone_core_add_proxy_config(d.core, cfg) != 0) {
        linphone_proxy_config_unref(cfg);
        return StackStatus::Unknown;
    }
    auto& slot = d.accounts[size_t(index)];
    slot.config = cfg;
    slot.registers = registers;
    slot.mwi = config.mwi && registers;
    slot.mediaAddress = config.publicAddr;
    if (isDefault) {
        linphone_core_set_default_proxy_config(d.core, cfg);
    }
    accountId = index;
    return Status::Success;
}

Status SipStack::deleteAccount(int accountId) noexcept
{
    Impl& d = *m_impl;
    if (!running() || !accountValid(accountId)) {
        return StackStatus::NotFound;
    }
    auto& slot = d.accounts[size_t(accountId)];
    slot.deleting = true;
    d.endMwi(slot);
    // The credentials stay: the unregistration may be challenged too. A later account of the same
    // user replaces them.
    // The stack unregisters a removed account by itself; keep it until that has ended.
    linphone_core_remove_proxy_config(d.core, slot.config);
    d.unregistering.push_back(slot.config);
    slot = Impl::AccountSlot();
    return Status::Success;
}

bool SipStack::accountValid(int accountId) const noexcept
{
    return accountId >= 0 && accountId < MaxAccounts && m_impl->accounts[size_t(accountId)].config != nullptr;
}

AccountInfo SipStack::accountInfo(int accountId) const noexcept
{
    try {
        return m_impl->info(accountId);
    } catch (...) {
        return AccountInfo();
    }
}

QList<int> SipStack::accounts() const noexcept
{
    QList<int> result;
    for (int i = 0; i < MaxAccounts; ++i) {
        if (m_impl->accounts[size_t(i)].config != nullptr) {
            result.append(i);
        }
    }
    return result;
}

Status SipStack::setOnlineStatus(BuddyActivity activity, const QString& note) noexcept
{
    Impl& d = *m_impl;
    if (!running()) {
        return Status::NotInitialized;
    }
    d.ownPresence = {activity, utf8(note)};
    d.applyOwnPresence();
    return Status::Success;
}

Status SipStack::verifySipUrl(const QString& uri) const noexcept
{
    const QByteArray text = utf8(uri);
    if (text.size() > 900) {
        return Status::UriTooLong;
    }
    LinphoneAddress* address = linphone_factory_create_address(linphone_factory_get(), text.constData());
    if (address == nullptr) {
        return Status::InvalidUri;
    }
    const bool sip = linphone_address_is_sip(address);
    linphone_address_unref(address);
    return sip ? Status::Success : Status::InvalidUri;
}

Status SipStack::addBuddy(const QString& uri, const QString& key, bool subscribe, int& buddyId) noexcept
{
    Impl& d = *m_impl;
    if (!running()) {
        return Status::NotInitialized;
    }
    int index = -1;
    for (int i = 0; i < MaxBuddies; ++i) {
        if (d.buddies[size_t(i)].buddy == nullptr) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        return StackStatus::TooMany;
    }
    // The stack's presence requests break on a user part much over 500 bytes (and would look the
    // user part up as a host): refuse it as too long.
    constexpr int MaxBuddyUserBytes = 480;
    if (LinphoneAddress* address = newAddress(uri)) {
        const char* user = linphone_address_get_username(address);
        const bool tooLong = user != nullptr && std::strlen(user) > MaxBuddyUserBytes;
        linphone_address_unref(address);
        if (tooLong) {
            return Status::UriTooLong;
        }
    }
    LinphoneFriend* buddy = linphone_core_create_friend_with_address(d.core, utf8(uri).constData());
    if (buddy == nullptr) {
        return Status::InvalidUri;
    }
    linphone_friend_enable_subscribes(buddy, subscribe ? TRUE : FALSE);
    linphone_friend_set_inc_subscribe_policy(buddy, LinphoneSPAccept);
    LinphoneFriendList* list = linphone_core_get_default_friend_list(d.core);
    if (list == nullptr || linphone_friend_list_add_friend(list, buddy) != LinphoneFriendListOK) {
        linphone_friend_unref(buddy);
        return StackStatus::Unknown;
    }
    auto& slot = d.buddies[size_t(index)];
    slot.buddy = buddy;
    slot.key = key;
    slot.uri = uri;
    buddyId = index;
    return Status::Success;
}

Status SipStack::deleteBuddy(int buddyId) noexcept
{
    Impl& d = *m_impl;
    if (!buddyValid(buddyId)) {
        return StackStatus::NotFound;
    }
    auto& slot = d.buddies[size_t(buddyId)];
    LinphoneFriendList* list = linphone_core_get_default_friend_list(d.core);
    if (list != nullptr) {
        linphone_friend_list_remove_friend(list, slot.buddy);
    }
    linphone_friend_unref(slot.buddy);
    slot = Impl::BuddySlot();
    return Status::Success;
}

bool SipStack::buddyValid(int buddyId) const noexcept
{
    return running() && buddyId >= 0 && buddyId < MaxBuddies && m_impl->buddies[size_t(buddyId)].buddy != nullptr;
}

Status SipStack::buddyInfo(int buddyId, StackBuddyInfo& info) const noexcept
{
    if (!buddyValid(buddyId)) {
        return StackStatus::NotFound;
    }
    try {
        const auto& slot = m_impl->buddies[size_t(buddyId)];
        info = StackBuddyInfo();
        info.uri = slot.uri;
        info.key = slot.key;
        const LinphonePresenceModel* model = linphone_friend_get_presence_model(slot.buddy);
        if (model == nullptr) {
            info.status = BuddyStatus::Unknown;
            info.statusText = QStringLiteral("Unknown");
            return Status::Success;
        }
        const bool open = linphone_presence_model_get_basic_status(model) == LinphonePresenceBasicStatusOpen;
        info.status = open ? BuddyStatus::Online : BuddyStatus::Offline;
        info.statusText = open ? QStringLiteral("Online") : QStringLiteral("Offline");
        if (LinphonePresenceActivity* activity = linphone_presence_model_get_activity(model)) {
            switch (linphone_presence_activity_get_type(activity)) {
            case LinphonePresenceActivityAway:
                info.activity = BuddyActivity::Away;
                break;
            case LinphonePresenceActivityBusy:
                info.activity = BuddyActivity::Busy;
                break;
            default:
                break;
            }
            linphone_presence_activity_unref(activity);
        }
        if (LinphonePresenceNote* note = linphone_presence_model_get_note(model, nullptr)) {
            const QString text = fromUtf8(linphone_presence_note_get_content(note));
            if (!text.isEmpty()) {
                info.statusText = text;
            }
        }
        return Status::Success;
    } catch (...) {
        return StackStatus::Unknown;
    }
}

QList<int> SipStack::buddies() const noexcept
{
    QList<int> result;
    for (int i = 0; i < MaxBuddies; ++i) {
        if (m_impl->buddies[size_t(i)].buddy != nullptr) {
            result.append(i);
        }
    }
    return result;
}

Status SipStack::sendMessage(int accountId, const QString& to, const QString& body) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    Impl& d = *m_impl;
    if (!running()) {
        return Status::NotInitialized;
    }
    if (!accountValid(accountId)) {
        return Status::AuthAccountNotFound;
    }
    LinphoneAddress* peer = newAddress(to);
    if (peer == nullptr) {
        return Status::InvalidUri;
    }
    const LinphoneAddress* local = linphone_proxy_config_get_identity_address(d.accounts[size_t(accountId)].config);
    LinphoneChatRoomParams* params = linphone_core_create_default_chat_room_params(d.core);
    linphone_chat_room_params_set_backend(params, LinphoneChatRoomBackendBasic);
    linphone_chat_room_params_enable_encryption(params, FALSE);
    linphone_chat_room_params_enable_group(params, FALSE);
    bctbx_list_t* participants = bctbx_list_append(nullptr, peer);
    LinphoneChatRoom* room = linphone_core_create_chat_room_6(d.core, params, local, participants);
    bctbx_list_free(participants);
    linphone_address_unref(peer);
    linphone_chat_room_params_unref(params);
    if (room == nullptr) {
        return StackStatus::Unknown;
    }
    LinphoneChatMessage* message = linphone_chat_room_create_message_from_utf8(room, utf8(body).constData());
    linphone_chat_message_add_callbacks(message, d.messageCbs);
    // The room belongs to the stack; the message is kept here until it is delivered or failed.
    d.sending.push_back(message);
    linphone_chat_message_send(message);
    return Status::Success;
}

QList<CodecEntry> SipStack::audioCodecs() const noexcept
{
    QList<CodecEntry> result;
    if (m_impl->core == nullptr) {
        return result;
    }
    bctbx_list_t* list = linphone_core_get_audio_payload_types(m_impl->core);
    for (bctbx_list_t* it = list; it != nullptr; it = it->next) {
        auto* pt = static_cast<LinphonePayloadType*>(it->data);
        const QString id = codecId(pt);
        result.append({id, linphone_payload_type_enabled(pt) ? m_impl->audioPriorities.value(id, 1) : 0});
    }
    bctbx_list_free(list);
    return result;
}

bool SipStack::hasAudioCodec(const QString& id) const noexcept
{
    for (const CodecEntry& codec : audioCodecs()) {
        if (codec.id == id) {
            return true;
        }
    }
    return false;
}

Status SipStack::setAudioCodecPriority(const QString& id, int priority) noexcept
{
    if (m_impl->core == nullptr) {
        return Status::NotInitialized;
    }
    if (!hasAudioCodec(id)) {
        return StackStatus::NotFound;
    }
    m_impl->audioPriorities[id] = priority;
    m_impl->applyAudioPriorities();
    return Status::Success;
}

Status SipStack::setOpusStereo(const QString& id) noexcept
{
    Impl& d = *m_impl;
    if (d.core == nullptr) {
        return Status::NotInitialized;
    }
    Status status = StackStatus::NotFound;
    bctbx_list_t* list = linphone_core_get_audio_payload_types(d.core);
    for (bctbx_list_t* it = list; it != nullptr; it = it->next) {
        auto* pt = static_cast<LinphonePayloadType*>(it->data);
        if (codecId(pt) != id) {
            continue;
        }
        QStringList params;
        for (const QString& p : fromUtf8(linphone_payload_type_get_recv_fmtp(pt)).split(u';', Qt::SkipEmptyParts)) {
            const QString name = p.section(u'=', 0, 0).trimmed();
            params.append(name == QLatin1String("maxaveragebitrate") ? QStringLiteral("maxaveragebitrate=96000")
                                                                     : p.trimmed());
        }
        params.append(QStringLiteral("stereo=1"));
        linphone_payload_type_set_recv_fmtp(pt, utf8(params.join(u';')).constData());
        linphone_payload_type_set_normal_bitrate(pt, 96);
        status = Status::Success;
    }
    bctbx_list_free(list);
    return status;
}

Status SipStack::setVideoCodecPriority(const QString& id, int priority) noexcept
{
    Impl& d = *m_impl;
    if (d.core == nullptr) {
        return Status::NotInitialized;
    }
    const QString name = videoCodecName(id);
    Status status = StackStatus::NotFound;
    bctbx_list_t* list = linphone_core_get_video_payload_types(d.core);
    LinphonePayloadType* chosen = nullptr;
    for (bctbx_list_t* it = list; it != nullptr; it = it->next) {
        auto* pt = static_cast<LinphonePayloadType*>(it->data);
        if (fromUtf8(linphone_payload_type_get_mime_type(pt)).compare(name, Qt::CaseInsensitive) == 0) {
            linphone_payload_type_enable(pt, priority > 0 ? TRUE : FALSE);
            chosen = pt;
            status = Status::Success;
        }
    }
    if (chosen != nullptr && priority >= 255) {
        // The preferred codec goes first in the offer.
        bctbx_list_t* sorted = bctbx_list_append(nullptr, chosen);
        for (bctbx_list_t* it = list; it != nullptr; it = it->next) {
            if (it->data != chosen) {
                sorted = bctbx_list_append(sorted, it->data);
            }
        }
        linphone_core_set_video_payload_types(d.core, sorted);
        bctbx_list_free(sorted);
    }
    bctbx_list_free(list);
    return status;
}

Status SipStack::setVideoCodecBitrate(const QString& id, int bitsPerSecond) noexcept
{
    Impl& d = *m_impl;
    if (d.core == nullptr) {
        return Status::NotInitialized;
    }
    const QString name = videoCodecName(id);
    Status status = StackStatus::NotFound;
    bctbx_list_t* list = linphone_core_get_video_payload_types(d.core);
    for (bctbx_list_t* it = list; it != nullptr; it = it->next) {
        auto* pt = static_cast<LinphonePayloadType*>(it->data);
        if (fromUtf8(linphone_payload_type_get_mime_type(pt)).compare(name, Qt::CaseInsensitive) == 0) {
            linphone_payload_type_set_normal_bitrate(pt, bitsPerSecond / 1000);
            status = Status::Success;
        }
    }
    bctbx_list_free(list);
    return status;
}

QStringList SipStack::videoCodecs() const noexcept
{
    QStringList result;
    if (m_impl->core == nullptr) {
        return result;
    }
    bctbx_list_t* list = linphone_core_get_video_payload_types(m_impl->core);
    for (bctbx_list_t* it = list; it != nullptr; it = it->next) {
        auto* pt = static_cast<LinphonePayloadType*>(it->data);
        const QString name = fromUtf8(linphone_payload_type_get_mime_type(pt));
        // A dynamic payload number is given only when a call offers the codec.
        const int number = linphone_payload_type_get_number(pt);
        result.append(number >= 0 ? QStringLiteral("%1/%2").arg(name).arg(number) : name);
    }
    bctbx_list_free(list);
    return result;
}

QList<SoundDevice> SipStack::soundDevices() const noexcept
{
    QList<SoundDevice> result;
    if (m_impl->core == nullptr) {
        return result;
    }
    bctbx_list_t* list = linphone_core_get_extended_audio_devices(m_impl->core);
    for (bctbx_list_t* it = list; it != nullptr; it = it->next) {
        auto* dev = static_cast<LinphoneAudioDevice*>(it->data);
        SoundDevice sd;
        sd.name = fromUtf8(linphone_audio_device_get_device_name(dev));
        sd.input = linphone_audio_device_has_capability(dev, LinphoneAudioDeviceCapabilityRecord);
        sd.output = linphone_audio_device_has_capability(dev, LinphoneAudioDeviceCapabilityPlay);
        result.append(sd);
    }
    unrefList(list, linphone_audio_device_unref);
    return result;
}

Status SipStack::setSoundDevices(int captureId, int playbackId, bool speakerOnly) noexcept
{
    Impl& d = *m_impl;
    if (!running()) {
        return Status::NotInitialized;
    }
    bctbx_list_t* list = linphone_core_get_extended_audio_devices(d.core);
    auto pick = [list](int id) -> LinphoneAudioDevice* {
        int i = 0;
        for (bctbx_list_t* it = list; it != nullptr; it = it->next, ++i) {
            if (i == id) {
                return static_cast<LinphoneAudioDevice*>(it->data);
            }
        }
        return nullptr;
    };
    // Speaker only: playback is set up without touching capture.
    LinphoneAudioDevice* capture =
        speakerOnly      ? nullptr
        : captureId >= 0 ? pick(captureId)
                         : const_cast<LinphoneAudioDevice*>(linphone_core_get_default_input_audio_device(d.core));
    LinphoneAudioDevice* playback =
        playbackId >= 0 ? pick(playbackId)
                        : const_cast<LinphoneAudioDevice*>(linphone_core_get_default_output_audio_device(d.core));
    Status status = Status::Success;
    if ((!speakerOnly && captureId >= 0 && capture == nullptr) || (playbackId >= 0 && playback == nullptr)) {
        status = StackStatus::NotFound;
    } else {
        if (capture != nullptr) {
            linphone_core_set_input_audio_device(d.core, capture);
        }
        if (playback != nullptr) {
            linphone_core_set_output_audio_device(d.core, playback);
        }
    }
    unrefList(list, linphone_audio_device_unref);
    return status;
}

bool SipStack::currentSoundDevices(int& captureId, int& playbackId) const noexcept
{
    Impl& d = *m_impl;
    if (!running()) {
        return false;
    }
    const LinphoneAudioDevice* input = linphone_core_get_input_audio_device(d.core);
    const LinphoneAudioDevice* output = linphone_core_get_output_audio_device(d.core);
    const QString inputId = input != nullptr ? fromUtf8(linphone_audio_device_get_id(input)) : QString();
    const QString outputId = output != nullptr ? fromUtf8(linphone_audio_device_get_id(output)) : QString();
    captureId = -1;
    playbackId = -2;
    bctbx_list_t* list = linphone_core_get_extended_audio_devices(d.core);
    int i = 0;
    for (bctbx_list_t* it = list; it != nullptr; it = it->next, ++i) {
        const QString id = fromUtf8(linphone_audio_device_get_id(static_cast<LinphoneAudioDevice*>(it->data)));
        if (!inputId.isEmpty() && id == inputId) {
            captureId = i;
        }
        if (!outputId.isEmpty() && id == outputId) {
            playbackId = i;
        }
    }
    unrefList(list, linphone_audio_device_unref);
    return true;
}

QString SipStack::currentVideoCaptureDevice() const noexcept
{
    return m_impl->core != nullptr ? fromUtf8(linphone_core_get_video_device(m_impl->core)) : QString();
}

QStringList SipStack::videoCaptureDevices() const noexcept
{
    QStringList result;
    if (m_impl->core == nullptr) {
        return result;
    }
    bctbx_list_t* list = linphone_core_get_video_devices_list(m_impl->core);
    for (bctbx_list_t* it = list; it != nullptr; it = it->next) {
        result.append(fromUtf8(static_cast<const char*>(it->data)));
    }
    bctbx_list_free(list); // the names belong to the stack
    return result;
}

Status SipStack::makeCall(int accountId, const QString& uri, int& callId, bool video) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    Impl& d = *m_impl;
    if (!running()) {
        return Status::NotInitialized;
    }
    bool free = false;
    for (const auto& slot : d.calls) {
        free = free || slot.call == nullptr;
    }
    if (!free) {
        return StackStatus::TooMany;
    }
    LinphoneAddress* address = newAddress(uri);
    if (address == nullptr) {
        return Status::InvalidUri;
    }
    LinphoneCallParams* params = linphone_core_create_call_params(d.core, nullptr);
    linphone_call_params_set_record_file(params, QFile::encodeName(d.newRecordFile()).constData());
    // The stack's default follows its video switch: every call would offer video.
    linphone_call_params_enable_video(params, video && d.config.video ? TRUE : FALSE);
    if (accountValid(accountId)) {
        linphone_call_params_set_proxy_config(params, d.accounts[size_t(accountId)].config);
    }
    LinphoneCall* call = linphone_core_invite_address_with_params(d.core, address, params);
    linphone_call_params_unref(params);
    linphone_address_unref(address);
    if (call == nullptr) {
        return StackStatus::Unknown;
    }
    // The first state change normally took the slot already.
    const int index = d.takeCallSlot(call);
    if (index < 0) {
        return StackStatus::TooMany;
    }
    callId = index;
    return Status::Success;
}

void SipStack::hangupAll() noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (running()) {
        linphone_core_terminate_all_calls(m_impl->core);
    }
}

int SipStack::callCount() const noexcept
{
    int count = 0;
    for (const auto& slot : m_impl->calls) {
        if (running() && slot.call != nullptr && slot.reported != CallState::Disconnected) {
            ++count;
        }
    }
    return count;
}

bool SipStack::callValid(int callId) const noexcept
{
    return callId >= 0 && callId < MaxCalls && m_impl->calls[size_t(callId)].call != nullptr;
}

Status SipStack::hangupCall(int callId, int code, const QString& reasonText) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    LinphoneCall* call = m_impl->calls[size_t(callId)].call;
    if (reasonText.isEmpty()) {
        return linphone_call_terminate(call) == 0 ? Status::Success : StackStatus::Unknown;
    }
    LinphoneErrorInfo* info = linphone_factory_create_error_info(linphone_factory_get());
    // With no reason of its own the stack would leave the Reason header out.
    linphone_error_info_set(info, "SIP", LinphoneReasonUnknown, code, utf8(reasonText).constData(), nullptr);
    const int result = linphone_call_terminate_with_error_info(call, info);
    linphone_error_info_unref(info);
    return result == 0 ? Status::Success : StackStatus::Unknown;
}

Status SipStack::callInfo(int callId, CallInfo& info) const noexcept
{
    if (!callValid(callId)) {
        return StackStatus::NotFound;
    }
    try {
        const auto& slot = m_impl->calls[size_t(callId)];
        LinphoneCall* call = slot.call;
        info = CallInfo();
        info.id = callId;
        const LinphoneCallLog* log = linphone_call_get_call_log(call);
        info.callId = log != nullptr ? fromUtf8(linphone_call_log_get_call_id(log)) : QString();
        info.outgoing = linphone_call_get_dir(call) == LinphoneCallOutgoing;
        if (log != nullptr) {
            info.localInfo = addressText(info.outgoing ? linphone_call_log_get_from_address(log)
                                                       : linphone_call_log_get_to_address(log));
        }
        info.remoteInfo = addressText(linphone_call_get_remote_address(call));
        info.remoteContact = fromUtf8(linphone_call_get_remote_contact(call));
        // The state the call is in now: a snapshot may be taken before its state was reported.
        info.state = Impl::engineState(linphone_call_get_state(call));
        const LinphoneErrorInfo* error = linphone_call_get_error_info(call);
        info.lastStatus = error != nullptr ? linphone_error_info_get_protocol_code(error) : 0;
        info.lastStatusText = error != nullptr ? fromUtf8(linphone_error_info_get_phrase(error)) : QString();
        if (info.lastStatus == 0 && slot.connectedAtMs >= 0) {
            info.lastStatus = 200;
            info.lastStatusText = QStringLiteral("OK");
        }
        const qint64 end = slot.endedAtMs >= 0 ? slot.endedAtMs : Impl::nowMs();
        info.connectDurationMs = slot.connectedAtMs >= 0 ? end - slot.connectedAtMs : 0;
        info.mediaStatus = slot.media;
        const LinphoneCallParams* remote = linphone_call_get_remote_params(call);
        info.remoteVideo = remote != nullptr && linphone_call_params_video_enabled(remote);
        info.inConference = linphone_call_get_conference(call) != nullptr;
        for (int i = 0; i < MaxAccounts; ++i) {
            const auto* cfg = m_impl->accounts[size_t(i)].config;
            const LinphoneCallParams* params = linphone_call_get_params(call);
            if (cfg != nullptr && params != nullptr && linphone_call_params_get_proxy_config(params) == cfg) {
                info.accountId = i;
            }
        }
        return Status::Success;
    } catch (...) {
        return StackStatus::Unknown;
    }
}

std::shared_ptr<void> SipStack::callUserData(int callId) const noexcept
{
    return callValid(callId) ? m_impl->calls[size_t(callId)].userData : nullptr;
}

void SipStack::setCallUserData(int callId, std::shared_ptr<void> data) noexcept
{
    if (callValid(callId)) {
        m_impl->calls[size_t(callId)].userData = std::move(data);
    }
}

bool SipStack::lastCallMessage(int callId, TappedMessage& message) const noexcept
{
    CallInfo info;
    if (callInfo(callId, info) != Status::Success || info.callId.isEmpty()) {
        return false;
    }
    const TappedMessage* found = m_impl->tap.findLast(info.callId);
    if (found == nullptr) {
        return false;
    }
    message = *found;
    return true;
}

bool SipStack::callRequest(int callId, const QString& method, TappedMessage& message) const noexcept
{
    if (!callValid(callId)) {
        return false;
    }
    try {
        const TappedMessage* found =
            m_impl->tap.findRequest(m_impl->sipCallId(m_impl->calls[size_t(callId)].call), method);
        if (found == nullptr) {
            return false;
        }
        message = *found;
        return true;
    } catch (...) {
        return false;
    }
}

Status SipStack::answerCall(int callId, int code, const QString& reasonText) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    LinphoneCall* call = m_impl->calls[size_t(callId)].call;
    if (code < 100 || code > 699) {
        return StackStatus::InvalidArgument;
    }
    if (code == 180) {
        linphone_call_notify_ringing(call);
        return Status::Success;
    }
    if (code == 183) {
        return linphone_call_accept_early_media(call) == 0 ? Status::Success : StackStatus::Unknown;
    }
    if (code >= 200 && code < 300) {
        LinphoneCallParams* params = linphone_core_create_call_params(m_impl->core, call);
        if (params == nullptr) {
            return StackStatus::Unknown;
        }
        linphone_call_params_set_record_file(params, QFile::encodeName(m_impl->newRecordFile()).constData());
        const int result = linphone_call_accept_with_params(call, params);
        linphone_call_params_unref(params);
        return result == 0 ? Status::Success : StackStatus::Unknown;
    }
    if (code < 300) {
        return StackStatus::InvalidArgument; // other provisional answers are the stack's own
    }
    LinphoneErrorInfo* info = linphone_factory_create_error_info(linphone_factory_get());
    const QByteArray text = utf8(reasonText);
    linphone_error_info_set(info, "SIP", LinphoneReasonUnknown, code, nullptr, nullptr);
    if (!text.isEmpty()) {
        // The Reason header carries the text; the status line keeps the code's standard phrase.
        LinphoneErrorInfo* reason = linphone_factory_create_error_info(linphone_factory_get());
        linphone_error_info_set(reason, "SIP", LinphoneReasonUnknown, code, text.constData(), nullptr);
        linphone_error_info_set_sub_error_info(info, reason);
        linphone_error_info_unref(reason);
    }
    const int result = linphone_call_decline_with_error_info(call, info);
    linphone_error_info_unref(info);
    return result == 0 ? Status::Success : StackStatus::Unknown;
}

Status SipStack::redirectCall(int callId, const QString& target) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    LinphoneAddress* address = newAddress(target);
    if (address == nullptr) {
        return Status::InvalidUri;
    }
    const int result = linphone_call_redirect_to(m_impl->calls[size_t(callId)].call, address);
    linphone_address_unref(address);
    return result == 0 ? Status::Success : StackStatus::Unknown;
}

Status SipStack::holdCall(int callId) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    return linphone_call_pause(m_impl->calls[size_t(callId)].call) == 0 ? Status::Success : StackStatus::Unknown;
}

Status SipStack::resumeCall(int callId) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    LinphoneCall* call = m_impl->calls[size_t(callId)].call;
    if (linphone_call_get_state(call) == LinphoneCallStatePaused) {
        return linphone_call_resume(call) == 0 ? Status::Success : StackStatus::Unknown;
    }
    // Not held by this side: a re-INVITE offering the media again.
    return linphone_call_update(call, nullptr) == 0 ? Status::Success : StackStatus::Unknown;
}

Status SipStack::sendDtmf(int callId, const QByteArray& digits) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    if (!remoteTelephoneEvents(callId)) {
        return StackStatus::NotFound;
    }
    LinphoneCall* call = m_impl->calls[size_t(callId)].call;
    if (digits.size() == 1) {
        return linphone_call_send_dtmf(call, digits.at(0)) == 0 ? Status::Success : StackStatus::Unknown;
    }
    return linphone_call_send_dtmfs(call, digits.constData()) == 0 ? Status::Success : StackStatus::Unknown;
}

bool SipStack::remoteTelephoneEvents(int callId) const noexcept
{
    if (!callValid(callId)) {
        return false;
    }
    try {
        const TappedMessage* sdp = m_impl->tap.findLastSdp(m_impl->sipCallId(m_impl->calls[size_t(callId)].call));
        return sdp != nullptr && sdp->body.contains("telephone-event");
    } catch (...) {
        return false;
    }
}

Status SipStack::sendInfo(int callId, const QString& contentType, const QByteArray& body) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    const QByteArray type = utf8(contentType.section(u'/', 0, 0));
    const QByteArray subtype = utf8(contentType.section(u'/', 1));
    LinphoneInfoMessage* info = linphone_core_create_info_message(m_impl->core);
    LinphoneContent* content = linphone_core_create_content(m_impl->core);
    linphone_content_set_type(content, type.constData());
    linphone_content_set_subtype(content, subtype.constData());
    linphone_content_set_buffer(content, reinterpret_cast<const uint8_t*>(body.constData()), size_t(body.size()));
    linphone_info_message_set_content(info, content);
    const int result = linphone_call_send_info_message(m_impl->calls[size_t(callId)].call, info);
    linphone_content_unref(content);
    linphone_info_message_unref(info);
    return result == 0 ? Status::Success : StackStatus::Unknown;
}

Status SipStack::playIntoCall(int callId, const QString& wavPath) noexcept
{
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    auto& slot = m_impl->calls[size_t(callId)];
    if (slot.media != MediaStatus::Active && slot.media != MediaStatus::RemoteHold) {
        return Status::NotInitialized;
    }
    LinphonePlayer* player = linphone_call_get_player(slot.call);
    if (player == nullptr) {
        return StackStatus::Unknown;
    }
    linphone_player_close(player);
    if (linphone_player_open(player, QFile::encodeName(wavPath).constData()) != 0
        || linphone_player_start(player) != 0) {
        return StackStatus::Unknown;
    }
    slot.playerEndsAtMs = Impl::nowMs() + wavDurationMs(wavPath);
    return Status::Success;
}

bool SipStack::callPlayerPlaying(int callId) const noexcept
{
    if (!running() || !callValid(callId)) {
        return false;
    }
    const auto& slot = m_impl->calls[size_t(callId)];
    return slot.playerEndsAtMs >= 0 && Impl::nowMs() < slot.playerEndsAtMs;
}

void SipStack::stopCallPlayer(int callId) noexcept
{
    if (!running() || !callValid(callId)) {
        return;
    }
    auto& slot = m_impl->calls[size_t(callId)];
    if (slot.playerEndsAtMs >= 0) {
        if (LinphonePlayer* player = linphone_call_get_player(slot.call)) {
            linphone_player_close(player);
        }
        slot.playerEndsAtMs = -1;
    }
}

Status SipStack::transferCall(int callId, const QString& target) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    LinphoneAddress* address = newAddress(target);
    if (address == nullptr) {
        return Status::InvalidUri;
    }
    auto& slot = m_impl->calls[size_t(callId)];
    slot.transferSent = true;
    slot.transferWatched = true;
    const int result = linphone_call_transfer_to(slot.call, address);
    linphone_address_unref(address);
    return result == 0 ? Status::Success : StackStatus::Unknown;
}

Status SipStack::transferCallToCall(int callId, int otherCallId) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId) || !callValid(otherCallId) || callId == otherCallId) {
        return StackStatus::NotFound;
    }
    auto& slot = m_impl->calls[size_t(callId)];
    slot.transferSent = true;
    slot.transferWatched = true;
    return linphone_call_transfer_to_another(slot.call, m_impl->calls[size_t(otherCallId)].call) == 0
               ? Status::Success
               : StackStatus::Unknown;
}

int SipStack::startRecorder(int callId, const QString& wavPath, Status* status) noexcept
{
    Impl& d = *m_impl;
    auto fail = [status](Status why) {
        if (status != nullptr) {
            *status = why;
        }
        return -1;
    };
    if (!running() || !callValid(callId)) {
        return fail(StackStatus::NotFound);
    }
    if (!wavPath.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive)) {
        return fail(StackStatus::InvalidArgument); // the stack records WAV only
    }
    int index = -1;
    for (int i = 0; i < Impl::MaxRecorders; ++i) {
        if (!d.recorders[size_t(i)].active) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        return fail(StackStatus::TooMany);
    }
    auto& slot = d.calls[size_t(callId)];
    if (slot.media == MediaStatus::None) {
        return fail(Status::NotInitialized);
    }
    Impl::RecorderSlot recorder;
    recorder.target = wavPath;
    if (LinphoneConference* conference = linphone_call_get_conference(slot.call)) {
        // In the conference the call's own recorder hears nothing: the conference's holds everyone.
        if (linphone_conference_is_recording(conference)) {
            return fail(StackStatus::TooMany);
        }
        recorder.file = d.newRecordFile();
        if (linphone_conference_start_recording(conference, QFile::encodeName(recorder.file).constData()) < 0) {
            return fail(StackStatus::Unknown);
        }
    } else {
        // The stack records into the file the call was set up with.
        const LinphoneCallParams* params = linphone_call_get_params(slot.call);
        recorder.file = params != nullptr ? fromUtf8(linphone_call_params_get_record_file(params)) : QString();
        if (recorder.file.isEmpty()) {
            return fail(Status::NotInitialized);
        }
        for (const auto& other : d.recorders) {
            if (other.active && other.call == slot.call) {
                return fail(StackStatus::TooMany);
            }
        }
        QFile::remove(recorder.file);
        linphone_call_start_recording(slot.call);
        recorder.call = linphone_call_ref(slot.call);
    }
    recorder.active = true;
    d.recorders[size_t(index)] = recorder;
    if (status != nullptr) {
        *status = Status::Success;
    }
    return index;
}

void SipStack::stopRecorder(int recorderId) noexcept
{
    if (recorderId >= 0 && recorderId < Impl::MaxRecorders) {
        m_impl->finishRecorder(recorderId);
    }
}

bool SipStack::recorderActive(int recorderId) const noexcept
{
    return recorderId >= 0 && recorderId < Impl::MaxRecorders && m_impl->recorders[size_t(recorderId)].active;
}

bool SipStack::recorderForConference(int recorderId) const noexcept
{
    return recorderActive(recorderId) && m_impl->recorders[size_t(recorderId)].call == nullptr;
}

Status SipStack::addToConference(int callId) noexcept
{
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    LinphoneCall* call = m_impl->calls[size_t(callId)].call;
    if (linphone_call_get_conference(call) != nullptr) {
        return Status::Success;
    }
    // The library crashes when a member leaves a conference of calls whose account never
    // registered (no contact of its own): such calls are not merged.
    const LinphoneCallParams* params = linphone_call_get_params(call);
    LinphoneProxyConfig* cfg = params != nullptr ? linphone_call_params_get_proxy_config(params) : nullptr;
    if (cfg == nullptr || linphone_proxy_config_get_state(cfg) != LinphoneRegistrationOk) {
        return StackStatus::InvalidOperation;
    }
    auto& slot = m_impl->calls[size_t(callId)];
    if (!slot.conferenceQueued) {
        slot.conferenceQueued = true;
        m_impl->conferenceQueue.append(call);
    }
    // Joined at the next turn of the stack, so that calls merged together join in a good order.
    return Status::Success;
}

Status SipStack::removeFromConference(int callId) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    LinphoneCall* call = m_impl->calls[size_t(callId)].call;
    if (m_impl->calls[size_t(callId)].conferenceQueued) {
        m_impl->calls[size_t(callId)].conferenceQueued = false;
        m_impl->conferenceQueue.removeAll(call);
    }
    if (linphone_call_get_conference(call) == nullptr) {
        return Status::Success;
    }
    return linphone_core_remove_from_conference(m_impl->core, call) == 0 ? Status::Success : StackStatus::Unknown;
}

bool SipStack::callStreamStats(int callId, StackStreamStats& stats) const noexcept
{
    if (!running() || !callValid(callId)) {
        return false;
    }
    LinphoneCallStats* audio = linphone_call_get_audio_stats(m_impl->calls[size_t(callId)].call);
    if (audio == nullptr) {
        return false;
    }
    const rtp_stats_t* rtp = linphone_call_stats_get_rtp_stats(audio);
    if (rtp != nullptr) {
        stats.rxPackets = qint64(rtp->packet_recv);
        stats.rxLost = qint64(rtp->cum_packet_loss);
    }
    // Seconds, as RTCP reports them: the jitter of what this side receives, and the round trip.
    const float jitter = linphone_call_stats_get_sender_interarrival_jitter(audio);
    const float rtt = linphone_call_stats_get_round_trip_delay(audio);
    stats.jitterUs = jitter > 0 ? quint32(jitter * 1e6f) : 0;
    stats.rttUs = rtt > 0 ? quint32(rtt * 1e6f) : 0;
    linphone_call_stats_unref(audio);
    return rtp != nullptr;
}

bool SipStack::callAudioActive() const noexcept
{
    for (const auto& slot : m_impl->calls) {
        if (slot.call != nullptr && (slot.media == MediaStatus::Active || slot.media == MediaStatus::RemoteHold)) {
            return true;
        }
    }
    return false;
}

int SipStack::createPlayer(const QString& path, bool loop, int playbackId, float level) noexcept
{
    Impl& d = *m_impl;
    if (!running()) {
        return -1;
    }
    int index = -1;
    for (int i = 0; i < Impl::MaxPlayers; ++i) {
        if (d.players[size_t(i)].player == nullptr) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        return -1;
    }
    QByteArray card;
    bctbx_list_t* list = linphone_core_get_extended_audio_devices(d.core);
    int i = 0;
    for (bctbx_list_t* it = list; it != nullptr; it = it->next, ++i) {
        auto* dev = static_cast<LinphoneAudioDevice*>(it->data);
        if (playbackId >= 0 && i == playbackId) {
            card = QByteArray(linphone_audio_device_get_id(dev));
        }
    }
    unrefList(list, linphone_audio_device_unref);
    if (card.isEmpty()) {
        if (const LinphoneAudioDevice* output = linphone_core_get_output_audio_device(d.core)) {
            card = QByteArray(linphone_audio_device_get_id(output));
        }
    }
    LinphonePlayer* player =
        linphone_core_create_local_player(d.core, card.isEmpty() ? nullptr : card.constData(), nullptr, nullptr);
    if (player == nullptr) {
        return -1;
    }
    linphone_player_add_callbacks(player, d.playerCbs);
    if (linphone_player_open(player, QFile::encodeName(path).constData()) != 0) {
        linphone_player_remove_callbacks(player, d.playerCbs);
        linphone_player_unref(player);
        return -1;
    }
    linphone_player_set_volume_gain(player, qBound(0.0f, level, 1.0f));
    if (linphone_player_start(player) != 0) {
        linphone_player_close(player);
        linphone_player_remove_callbacks(player, d.playerCbs);
        linphone_player_unref(player);
        return -1;
    }
    d.players[size_t(index)] = {player, loop};
    return index;
}

void SipStack::destroyPlayer(int playerId) noexcept
{
    if (playerId >= 0 && playerId < Impl::MaxPlayers) {
        m_impl->releasePlayer(playerId);
    }
}

bool SipStack::playerPlaying(int playerId) const noexcept
{
    if (playerId < 0 || playerId >= Impl::MaxPlayers || m_impl->players[size_t(playerId)].player == nullptr) {
        return false;
    }
    return linphone_player_get_state(m_impl->players[size_t(playerId)].player) == LinphonePlayerPlaying;
}

// ---- for the change handlers (SipStackChanges.cpp)

_LinphoneCore* SipStack::nativeCore() const noexcept
{
    return running() ? m_impl->core : nullptr;
}

QString SipStack::accountMediaAddress(int accountId) const noexcept
{
    return accountValid(accountId) ? m_impl->accounts[size_t(accountId)].mediaAddress : QString();
}

Status SipStack::setAccountMediaAddress(int accountId, const QString& address) noexcept
{
    Impl& d = *m_impl;
    if (!running() || !accountValid(accountId)) {
        return StackStatus::NotFound;
    }
    auto& slot = d.accounts[size_t(accountId)];
    slot.mediaAddress = address;
    // Media addresses are the stack's, set by its default account.
    if (linphone_core_get_default_proxy_config(d.core) == slot.config) {
        d.applyMediaAddress(address);
    }
    return Status::Success;
}

// ---- what the adapter's other files reach through

LinphoneCall* SipStack::linphoneCall(int callId) const noexcept
{
    return running() && callValid(callId) ? m_impl->calls[size_t(callId)].call : nullptr;
}

LinphoneCore* SipStack::linphoneCore() const noexcept
{
    return m_impl->core;
}

QString SipStack::nextRecordFile() noexcept
{
    return m_impl->newRecordFile();
}

void SipStack::wakeStack() noexcept
{
    m_impl->wake();
}

int SipStack::claimCallSlot(LinphoneCall* call) noexcept
{
    return m_impl->takeCallSlot(call);
}

LinphoneProxyConfig* SipStack::accountProxy(int accountId) const noexcept
{
    return accountValid(accountId) ? m_impl->accounts[size_t(accountId)].config : nullptr;
}

bool SipStack::videoOn() const noexcept
{
    return m_impl->config.video;
}
