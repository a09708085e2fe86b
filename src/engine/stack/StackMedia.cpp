// Media: codecs, sound and video devices, file players, recorders and the local conference.

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cmath>

#include "engine/stack/StackImpl.h"

namespace {

// Builds the key under which audio codecs are looked up in audioPriorities and offered to callers.
// The comparisons are exact and case-sensitive, so changing the format orphans stored priorities.
// G722 with an 8000 clock and one channel gives "G722/16000/1".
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
    // The search for the "data" chunk is limited to these 4096 bytes. A file whose audio starts
    // later gives 0, the same answer as an unreadable file.
    const QByteArray head = file.read(4096);
    if (head.size() < 44 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE") {
        return 0;
    }
    // WAV numbers are little-endian. The quint8 casts keep bytes from 0x80 up from being
    // sign-extended into the higher bits. There is no bounds check here.
    auto u32 = [&](int at) {
        return quint32(quint8(head[at])) | quint32(quint8(head[at + 1])) << 8 | quint32(quint8(head[at + 2])) << 16
               | quint32(quint8(head[at + 3])) << 24;
    };
    quint32 byteRate = 0;
    // The chunks begin at 12, after "RIFF", the file size and "WAVE". Each has a 4-byte name and a
    // 4-byte length before its body.
    for (int at = 12; at + 8 <= head.size();) {
        const QByteArray id = head.mid(at, 4);
        const quint32 size = u32(at + 4);
        if (id == "fmt " && at + 16 <= head.size()) {
            // The first 8 skips the chunk's own header, the second the format tag, channel count
            // and sample rate in front of the byte rate.
            byteRate = u32(at + 8 + 8);
        } else if (id == "data") {
            // The length in the header is capped by what the file really holds, so an overstated
            // one does not stretch the result. At 32000 bytes a second, 64000 bytes give 2000 ms.
            // Without a "fmt " chunk ahead of the data the rate is still 0, and so is the result.
            const qint64 bytes = qMin<qint64>(size, file.size() - (at + 8));
            return byteRate > 0 ? bytes * 1000 / byteRate : 0;
        }
        // Chunk bodies are padded to an even length: a size of 5 moves on by 8 + 6 = 14.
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
    // An id without a slash comes back whole, which matters because videoCodecs() gives the bare
    // name when a codec has no number yet.
    return id.section(u'/', 0, 0);
}

// Tells whether a call is between changes, so that pumpConference() may start the next join.
// Ringing and ended calls count as settled, or they would hold up the queue; states not listed,
// such as pausing or updating, make it wait.
bool settled(LinphoneCallState state)
{
    return state == LinphoneCallStateStreamsRunning || state == LinphoneCallStatePaused
           || state == LinphoneCallStatePausedByRemote || state == LinphoneCallStateEnd
           || state == LinphoneCallStateError || state == LinphoneCallStateReleased
           || state == LinphoneCallStateIncomingReceived || state == LinphoneCallStateOutgoingRinging
           || state == LinphoneCallStateOutgoingProgress || state == LinphoneCallStateIdle;
}

} // namespace

// Carries audioPriorities over to the stack, as both the enabled flags and the order of the list.
// A codec without an entry counts as 0 and is switched off, so one stored priority affects the
// codecs nobody mentioned too.
void SipStack::Impl::applyAudioPriorities()
{
    const StackList<> list(linphone_core_get_audio_payload_types(core.get()));
    std::vector<std::pair<int, LinphonePayloadType*>> ordered;
    for (bctbx_list_t* it = list.get(); it != nullptr; it = it->next) {
        auto* pt = static_cast<LinphonePayloadType*>(it->data);
        const int priority = audioPriorities.value(codecId(pt), 0);
        linphone_payload_type_enable(pt, priority > 0 ? TRUE : FALSE);
        ordered.emplace_back(priority, pt);
    }
    // Codecs of equal priority keep the order the stack had them in; a plain sort could shuffle
    // them on every call.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    bctbx_list_t* sorted = nullptr;
    for (const auto& entry : ordered) {
        // The append returns the head of the list, which for the first entry is a new one, so its
        // result has to be kept.
        sorted = bctbx_list_append(sorted, entry.second);
    }
    const StackList<> sortedList(sorted);
    linphone_core_set_audio_payload_types(core.get(), sortedList.get());
}

// Ends a recording and moves its working file to the path the caller asked for. An idle slot is
// left alone, so finishing twice does no harm.
void SipStack::Impl::finishRecorder(int index)
{
    auto& r = recorders[size_t(index)];
    if (!r.active) {
        return;
    }
    // A recorder without a call belongs to the conference. If the conference or the core is gone
    // there is nothing to stop, but the file is still delivered below.
    if (r.call != nullptr) {
        linphone_call_stop_recording(r.call.get());
    } else if (LinphoneConference* conference = core != nullptr ? linphone_core_get_conference(core.get()) : nullptr) {
        if (linphone_conference_is_recording(conference)) {
            linphone_conference_stop_recording(conference);
        }
    }
    // QFile::rename does not overwrite, so an old target has to go first. If both the rename and
    // the copy fail, the working file stays where it is and the recording can still be found
    // there.
    QFile::remove(r.target);
    if (!QFile::rename(r.file, r.target) && QFile::copy(r.file, r.target)) {
        QFile::remove(r.file); // another file system
    }
    // Resetting the slot clears active and call together, which makes it free for startRecorder().
    r = RecorderSlot();
}

QString SipStack::Impl::newRecordFile()
{
    QDir().mkpath(recordDir);
    // The counter goes up before it is used, so from 4 the next name is call-5.wav and no two
    // calls of this method share a name while it keeps counting.
    return QDir(recordDir).filePath(QStringLiteral("call-%1.wav").arg(++recordCounter));
}

// Calls join the conference one after another: the stack pauses a call that is added while
// another one's update is still under way.
void SipStack::Impl::pumpConference()
{
    // Works through the queue until it is empty or a call is in the middle of a change. A join
    // that unsettles its call therefore ends the run at the next pass, and the remaining calls
    // wait for a later pump.
    while (!conferenceQueue.isEmpty()) {
        for (const auto& slot : calls) {
            // All calls are checked, not just the queued ones, since any update under way can
            // disturb a join. The queue is untouched at this point, so returning loses nothing.
            if (slot.call != nullptr && !settled(linphone_call_get_state(slot.call.get()))) {
                return;
            }
        }
        // The current call goes first: making the conference takes this side out of the
        // current call, which the stack then pauses unless it is in the conference already.
        LinphoneCall* current = linphone_core_get_current_call(core.get());
        LinphoneCall* call = conferenceQueue.contains(current) && linphone_core_get_conference(core.get()) == nullptr
                                 ? current
                                 : conferenceQueue.first();
        // Taken out before the checks below, so each pass shortens the queue and the loop ends. A
        // call that is skipped or refused is not tried again unless it is added anew.
        conferenceQueue.removeOne(call);
        const int index = callIndex(call);
        // The call may have lost its slot while it waited.
        if (index < 0) {
            continue;
        }
        calls[size_t(index)].conferenceQueued = false;
        const LinphoneCallState state = linphone_call_get_state(call);
        // Checked again because time has passed since addToConference(). settled() also lets
        // ringing and ended calls through, and those have no media to merge.
        if (linphone_call_get_conference(call) != nullptr
            || (state != LinphoneCallStateStreamsRunning && state != LinphoneCallStatePaused
                && state != LinphoneCallStatePausedByRemote)) {
            continue;
        }
        if (linphone_core_add_to_conference(core.get(), call) < 0) {
            qCWarning(lcStack) << "call" << index << "could not join the conference";
            continue;
        }
        LinphoneConference* conference = linphone_core_get_conference(core.get());
        // This side enters after the last queued call has been added, not between joins.
        if (conference != nullptr && conferenceQueue.isEmpty() && !linphone_conference_is_in(conference)) {
            linphone_conference_enter(conference);
        }
    }
}

// Finds the slot that holds a player of the library, or -1 when it has been released. Empty slots
// hold null, so without the null test a null player would match the first free one.
int SipStack::Impl::playerIndex(const LinphonePlayer* player) const
{
    for (int i = 0; i < MaxPlayers; ++i) {
        if (players[size_t(i)].player.get() == player && player != nullptr) {
            return i;
        }
    }
    return -1;
}

// Deals with the players that were reported as finished: looping ones start over without an event,
// the others are announced through onPlayerEnded() with their slot number as id.
void SipStack::Impl::handleEndedPlayers()
{
    std::vector<LinphonePlayer*> done;
    {
        // The list is swapped out under the lock and worked on after it is released, so a listener
        // that takes its time does not block whoever adds to it.
        std::lock_guard<std::mutex> lock(endedLock);
        done.swap(ended);
    }
    for (LinphonePlayer* player : done) {
        // A player may have been released since it was reported. The pointer is just compared
        // until a slot is found for it, so a stale one is not dereferenced.
        const int index = playerIndex(player);
        if (index < 0) {
            continue;
        }
        if (players[size_t(index)].loop) {
            linphone_player_seek(player, 0);
            linphone_player_start(player);
        } else if (events != nullptr) {
            // An exception from the listener must not end the loop: the shared list is already
            // emptied, and the players still to come would lose their event.
            try {
                events->onPlayerEnded(index);
            } catch (...) {
            }
        }
    }
}

// Closes the player, detaches the callbacks and empties the slot. createPlayer() takes a null
// player as the sign of a free slot, and an empty slot passes through here unharmed.
void SipStack::Impl::releasePlayer(int index)
{
    auto& slot = players[size_t(index)];
    if (slot.player != nullptr) {
        linphone_player_close(slot.player.get());
        if (playerCbs != nullptr) {
            linphone_player_remove_callbacks(slot.player.get(), playerCbs.get());
        }
    }
    slot = PlayerSlot();
}

// Turns a linear level into a gain: 1.0 gives 0 dB, 0.5 about -6 dB, 0.1 gives -20 dB, and levels
// above 1 amplify. Zero and below are handled apart because the logarithm has no finite value
// there.
void SipStack::setTransmitLevel(float level) noexcept
{
    if (m_impl->core == nullptr) {
        return;
    }
    // The stack takes a gain in decibels; silence is its lowest gain.
    const float db = level <= 0.0f ? -100.0f : 20.0f * std::log10(level);
    linphone_core_set_mic_gain_db(m_impl->core.get(), db);
}

QList<CodecEntry> SipStack::audioCodecs() const noexcept
{
    QList<CodecEntry> result;
    if (m_impl->core == nullptr) {
        return result;
    }
    const StackList<> list(linphone_core_get_audio_payload_types(m_impl->core.get()));
    for (bctbx_list_t* it = list.get(); it != nullptr; it = it->next) {
        auto* pt = static_cast<LinphonePayloadType*>(it->data);
        const QString id = codecId(pt);
        // A disabled codec shows 0 whatever is stored for it. An enabled one shows its stored
        // priority, or 1 if none was set, so above 0 means in use unless a lower value was stored.
        result.append({id, linphone_payload_type_enabled(pt) ? m_impl->audioPriorities.value(id, 1) : 0});
    }
    return result;
}

// Compares the whole id, rate and channels included, with the current list. Without a core the
// list is empty and the answer is false.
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
    // Checked before the map is written, because the index operator below would create an entry
    // for an unknown id.
    if (!hasAudioCodec(id)) {
        return StackStatus::NotFound;
    }
    // The priority is remembered, and then the whole list is rebuilt from the map, since the
    // position of one codec depends on the priorities of the others.
    m_impl->audioPriorities[id] = priority;
    m_impl->applyAudioPriorities();
    return Status::Success;
}

// Rewrites the receive parameters of the codec with this id so that the far end may send stereo.
// "maxaveragebitrate=24000;useinbandfec=1" becomes
// "maxaveragebitrate=96000;useinbandfec=1;stereo=1".
Status SipStack::setOpusStereo(const QString& id) noexcept
{
    Impl& d = *m_impl;
    if (d.core == nullptr) {
        return Status::NotInitialized;
    }
    Status status = StackStatus::NotFound;
    const StackList<> list(linphone_core_get_audio_payload_types(d.core.get()));
    for (bctbx_list_t* it = list.get(); it != nullptr; it = it->next) {
        auto* pt = static_cast<LinphonePayloadType*>(it->data);
        if (codecId(pt) != id) {
            continue;
        }
        QStringList params;
        for (const QString& p : fromUtf8(linphone_payload_type_get_recv_fmtp(pt)).split(u';', Qt::SkipEmptyParts)) {
            const QString name = p.section(u'=', 0, 0).trimmed();
            // The bitrate is replaced where it is present and not added where it is missing. Other
            // parameters pass through with their spaces trimmed.
            params.append(name == QLatin1String("maxaveragebitrate") ? QStringLiteral("maxaveragebitrate=96000")
                                                                     : p.trimmed());
        }
        params.append(QStringLiteral("stereo=1"));
        linphone_payload_type_set_recv_fmtp(pt, utf8(params.join(u';')).constData());
        // The same 96000 bit/s as above, here in kbit/s.
        linphone_payload_type_set_normal_bitrate(pt, 96);
        status = Status::Success;
    }
    return status;
}

// Switches a video codec on or off by name, ignoring the payload number in the id. Priorities from
// 1 to 254 all do the same; from 255 up the codec is also moved to the front. Unlike audio
// priorities, the number itself is not stored.
Status SipStack::setVideoCodecPriority(const QString& id, int priority) noexcept
{
    Impl& d = *m_impl;
    if (d.core == nullptr) {
        return Status::NotInitialized;
    }
    const QString name = videoCodecName(id);
    Status status = StackStatus::NotFound;
    const StackList<> list(linphone_core_get_video_payload_types(d.core.get()));
    LinphonePayloadType* chosen = nullptr;
    for (bctbx_list_t* it = list.get(); it != nullptr; it = it->next) {
        auto* pt = static_cast<LinphonePayloadType*>(it->data);
        if (fromUtf8(linphone_payload_type_get_mime_type(pt)).compare(name, Qt::CaseInsensitive) == 0) {
            linphone_payload_type_enable(pt, priority > 0 ? TRUE : FALSE);
            // If several entries share the name, all are switched, and the last of them is the one
            // that can move to the front.
            chosen = pt;
            status = Status::Success;
        }
    }
    if (chosen != nullptr && priority >= 255) {
        // The preferred codec goes first in the offer.
        bctbx_list_t* sorted = bctbx_list_append(nullptr, chosen);
        // The rest follow in their old order. The chosen codec is left out here because it already
        // heads the list.
        for (bctbx_list_t* it = list.get(); it != nullptr; it = it->next) {
            if (it->data != chosen) {
                sorted = bctbx_list_append(sorted, it->data);
            }
        }
        const StackList<> sortedList(sorted);
        linphone_core_set_video_payload_types(d.core.get(), sortedList.get());
    }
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
    const StackList<> list(linphone_core_get_video_payload_types(d.core.get()));
    for (bctbx_list_t* it = list.get(); it != nullptr; it = it->next) {
        auto* pt = static_cast<LinphonePayloadType*>(it->data);
        if (fromUtf8(linphone_payload_type_get_mime_type(pt)).compare(name, Qt::CaseInsensitive) == 0) {
            // The stack counts in kbit/s, and the division drops the remainder: 1500000 becomes
            // 1500, while anything below 1000 becomes 0.
            linphone_payload_type_set_normal_bitrate(pt, bitsPerSecond / 1000);
            status = Status::Success;
        }
    }
    return status;
}

QStringList SipStack::videoCodecs() const noexcept
{
    QStringList result;
    if (m_impl->core == nullptr) {
        return result;
    }
    const StackList<> list(linphone_core_get_video_payload_types(m_impl->core.get()));
    for (bctbx_list_t* it = list.get(); it != nullptr; it = it->next) {
        auto* pt = static_cast<LinphonePayloadType*>(it->data);
        const QString name = fromUtf8(linphone_payload_type_get_mime_type(pt));
        // A dynamic payload number is given only when a call offers the codec.
        const int number = linphone_payload_type_get_number(pt);
        // A negative number means none is assigned yet. Either form can be passed back to the
        // setters, which read the part before the slash.
        result.append(number >= 0 ? QStringLiteral("%1/%2").arg(name).arg(number) : name);
    }
    return result;
}

// The position in this list is the device id that setSoundDevices() and createPlayer() take and
// currentSoundDevices() returns. Filtering or sorting here alone would make those ids point at
// other devices.
QList<SoundDevice> SipStack::soundDevices() const noexcept
{
    QList<SoundDevice> result;
    if (m_impl->core == nullptr) {
        return result;
    }
    const StackList<LinphoneAudioDevice> list(linphone_core_get_extended_audio_devices(m_impl->core.get()));
    for (bctbx_list_t* it = list.get(); it != nullptr; it = it->next) {
        auto* dev = static_cast<LinphoneAudioDevice*>(it->data);
        SoundDevice sd;
        sd.name = fromUtf8(linphone_audio_device_get_device_name(dev));
        sd.input = linphone_audio_device_has_capability(dev, LinphoneAudioDeviceCapabilityRecord);
        sd.output = linphone_audio_device_has_capability(dev, LinphoneAudioDeviceCapabilityPlay);
        result.append(sd);
    }
    return result;
}

// Sets the devices by their position in soundDevices(); a negative id asks for the default. Both
// are resolved before either is set, so an unknown id leaves the pair as it was.
Status SipStack::setSoundDevices(int captureId, int playbackId, bool speakerOnly) noexcept
{
    Impl& d = *m_impl;
    if (!running()) {
        return Status::NotInitialized;
    }
    const StackList<LinphoneAudioDevice> list(linphone_core_get_extended_audio_devices(d.core.get()));
    // Counts through the list in the same order as soundDevices(), and gives null for an id past
    // its end.
    auto pick = [&list](int id) -> LinphoneAudioDevice* {
        int i = 0;
        for (bctbx_list_t* it = list.get(); it != nullptr; it = it->next, ++i) {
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
                         : const_cast<LinphoneAudioDevice*>(linphone_core_get_default_input_audio_device(d.core.get()));
    LinphoneAudioDevice* playback =
        playbackId >= 0 ? pick(playbackId)
                        : const_cast<LinphoneAudioDevice*>(linphone_core_get_default_output_audio_device(d.core.get()));
    Status status = Status::Success;
    // An unknown id is an error only when the caller named it. A missing default leaves null, and
    // the device in use then stays.
    if ((!speakerOnly && captureId >= 0 && capture == nullptr) || (playbackId >= 0 && playback == nullptr)) {
        status = StackStatus::NotFound;
    } else {
        if (capture != nullptr) {
            linphone_core_set_input_audio_device(d.core.get(), capture);
        }
        if (playback != nullptr) {
            linphone_core_set_output_audio_device(d.core.get(), playback);
        }
    }
    return status;
}

// Gives the devices in use as positions in the list. They are matched by their id strings, not by
// pointer. When nothing is running it returns false and leaves both arguments untouched.
bool SipStack::currentSoundDevices(int& captureId, int& playbackId) const noexcept
{
    Impl& d = *m_impl;
    if (!running()) {
        return false;
    }
    const LinphoneAudioDevice* input = linphone_core_get_input_audio_device(d.core.get());
    const LinphoneAudioDevice* output = linphone_core_get_output_audio_device(d.core.get());
    const QString inputId = input != nullptr ? fromUtf8(linphone_audio_device_get_id(input)) : QString();
    const QString outputId = output != nullptr ? fromUtf8(linphone_audio_device_get_id(output)) : QString();
    // These stay when a device is not set or not in the list. Both are negative, which
    // setSoundDevices() reads as the default.
    captureId = -1;
    playbackId = -2;
    const StackList<LinphoneAudioDevice> list(linphone_core_get_extended_audio_devices(d.core.get()));
    int i = 0;
    for (bctbx_list_t* it = list.get(); it != nullptr; it = it->next, ++i) {
        const QString id = fromUtf8(linphone_audio_device_get_id(static_cast<LinphoneAudioDevice*>(it->data)));
        if (!inputId.isEmpty() && id == inputId) {
            captureId = i;
        }
        if (!outputId.isEmpty() && id == outputId) {
            playbackId = i;
        }
    }
    return true;
}

QString SipStack::currentVideoCaptureDevice() const noexcept
{
    return m_impl->core != nullptr ? fromUtf8(linphone_core_get_video_device(m_impl->core.get())) : QString();
}

QStringList SipStack::videoCaptureDevices() const noexcept
{
    QStringList result;
    if (m_impl->core == nullptr) {
        return result;
    }
    const StackList<> list(linphone_core_get_video_devices_list(m_impl->core.get()));
    for (bctbx_list_t* it = list.get(); it != nullptr; it = it->next) {
        result.append(fromUtf8(static_cast<const char*>(it->data)));
    }
    return result;
}

Status SipStack::playIntoCall(int callId, const QString& wavPath) noexcept
{
    // Declared first and so destroyed last, after the other locals, whichever return is taken.
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    auto& slot = m_impl->calls[size_t(callId)];
    if (slot.media != MediaStatus::Active && slot.media != MediaStatus::RemoteHold) {
        return Status::NotInitialized;
    }
    LinphonePlayer* player = linphone_call_get_player(slot.call.get());
    if (player == nullptr) {
        return StackStatus::Unknown;
    }
    // The call has one player, so a file still open from an earlier playback is closed before the
    // next is opened.
    linphone_player_close(player);
    if (linphone_player_open(player, QFile::encodeName(wavPath).constData()) != 0
        || linphone_player_start(player) != 0) {
        return StackStatus::Unknown;
    }
    // The end is worked out from the file's length: started at 10000 with 2000 ms of audio, it is
    // 12000. A file whose length cannot be read counts as over at once, though it is playing.
    slot.playerEndsAtMs = Impl::nowMs() + wavDurationMs(wavPath);
    return Status::Success;
}

bool SipStack::callPlayerPlaying(int callId) const noexcept
{
    if (!running() || !callValid(callId)) {
        return false;
    }
    const auto& slot = m_impl->calls[size_t(callId)];
    // Goes by the clock alone, without asking the player. A negative time means nothing was
    // started or it was stopped; at the end time itself the answer is already false.
    return slot.playerEndsAtMs >= 0 && Impl::nowMs() < slot.playerEndsAtMs;
}

void SipStack::stopCallPlayer(int callId) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return;
    }
    auto& slot = m_impl->calls[size_t(callId)];
    // Also true once the time has run out, so the file of a finished playback is closed as well.
    if (slot.playerEndsAtMs >= 0) {
        if (LinphonePlayer* player = linphone_call_get_player(slot.call.get())) {
            linphone_player_close(player);
        }
        slot.playerEndsAtMs = -1;
    }
}

// Records a call, or the conference it is in, and returns the slot number as recorder id, or -1
// with the reason in status if one was passed. The recorder is built in a local and stored at the
// end, so a failure on the way leaves the slot free.
int SipStack::startRecorder(int callId, const QString& wavPath, Status* status) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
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
    // In this branch recorder.call stays null. finishRecorder() and recorderForConference() tell a
    // conference recording by that.
    if (LinphoneConference* conference = linphone_call_get_conference(slot.call.get())) {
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
        const LinphoneCallParams* params = linphone_call_get_params(slot.call.get());
        recorder.file = params != nullptr ? fromUtf8(linphone_call_params_get_record_file(params)) : QString();
        if (recorder.file.isEmpty()) {
            return fail(Status::NotInitialized);
        }
        // A call has one record file, so two recorders on it would write to and then move the same
        // file.
        for (const auto& other : d.recorders) {
            if (other.active && other.call == slot.call) {
                return fail(StackStatus::TooMany);
            }
        }
        // Clears what an earlier recording may have left there, for instance when moving it to its
        // target failed.
        QFile::remove(recorder.file);
        linphone_call_start_recording(slot.call.get());
        // Kept so that finishRecorder() can stop this call's recording without looking it up in
        // the call slots again.
        recorder.call = refCall(slot.call.get());
    }
    recorder.active = true;
    d.recorders[size_t(index)] = std::move(recorder);
    if (status != nullptr) {
        *status = Status::Success;
    }
    return index;
}

void SipStack::stopRecorder(int recorderId) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    // finishRecorder() indexes the array without a check, so the range is tested here.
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
    // The activity test comes first: it covers the range, and an idle slot has no call either and
    // would pass for a conference.
    return recorderActive(recorderId) && m_impl->recorders[size_t(recorderId)].call == nullptr;
}

// Puts the call in the queue for pumpConference(). Success means queued or already a member, not
// joined: the join can still be skipped or refused later, and a refusal is just logged.
Status SipStack::addToConference(int callId) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    LinphoneCall* call = m_impl->callAt(callId);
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
    // The flag mirrors membership in the queue and keeps a call from being queued twice.
    // pumpConference() takes out one entry at a time, so a duplicate would come up again.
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
    LinphoneCall* call = m_impl->callAt(callId);
    // A call still waiting has to leave the queue too, or the next pump would join it after all.
    // If it had not joined yet, that is all there is to do.
    if (m_impl->calls[size_t(callId)].conferenceQueued) {
        m_impl->calls[size_t(callId)].conferenceQueued = false;
        m_impl->conferenceQueue.removeAll(call);
    }
    if (linphone_call_get_conference(call) == nullptr) {
        return Status::Success;
    }
    return linphone_core_remove_from_conference(m_impl->core.get(), call) == 0 ? Status::Success : StackStatus::Unknown;
}

bool SipStack::callAudioActive() const noexcept
{
    for (const auto& slot : m_impl->calls) {
        // A call held by the far end counts as active here, as it does in playIntoCall().
        if (slot.call != nullptr && (slot.media == MediaStatus::Active || slot.media == MediaStatus::RemoteHold)) {
            return true;
        }
    }
    return false;
}

// Starts a file on a local player and returns its slot number, or -1 on failure. The numbers are
// reused: after destroyPlayer() a new player can get the same one.
int SipStack::createPlayer(const QString& path, bool loop, int playbackId, float level) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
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
    const StackList<LinphoneAudioDevice> list(linphone_core_get_extended_audio_devices(d.core.get()));
    int i = 0;
    for (bctbx_list_t* it = list.get(); it != nullptr; it = it->next, ++i) {
        auto* dev = static_cast<LinphoneAudioDevice*>(it->data);
        if (playbackId >= 0 && i == playbackId) {
            // The text is copied, so it does not depend on the device or the list afterwards.
            card = QByteArray(linphone_audio_device_get_id(dev));
        }
    }
    // A negative or unknown id falls back to the current output device, where setSoundDevices()
    // would report an unknown one as not found.
    if (card.isEmpty()) {
        if (const LinphoneAudioDevice* output = linphone_core_get_output_audio_device(d.core.get())) {
            card = QByteArray(linphone_audio_device_get_id(output));
        }
    }
    auto& slot = d.players[size_t(index)];
    slot.player = adopt(
        linphone_core_create_local_player(d.core.get(), card.isEmpty() ? nullptr : card.constData(), nullptr, nullptr));
    if (slot.player == nullptr) {
        return -1;
    }
    slot.loop = loop;
    LinphonePlayer* player = slot.player.get();
    // Attached before the start, so that the end of a very short file is not missed.
    linphone_player_add_callbacks(player, d.playerCbs.get());
    if (linphone_player_open(player, QFile::encodeName(path).constData()) != 0) {
        // Nothing is open yet, so detaching the callbacks and emptying the slot is enough. Once
        // the file is open, a failure goes through releasePlayer(), which closes it as well.
        linphone_player_remove_callbacks(player, d.playerCbs.get());
        slot = Impl::PlayerSlot();
        return -1;
    }
    // Out-of-range levels are clamped, so 1.5 plays at 1.0 and a negative one is silent.
    linphone_player_set_volume_gain(player, qBound(0.0f, level, 1.0f));
    if (linphone_player_start(player) != 0) {
        d.releasePlayer(index);
        return -1;
    }
    return index;
}

void SipStack::destroyPlayer(int playerId) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (playerId >= 0 && playerId < Impl::MaxPlayers) {
        m_impl->releasePlayer(playerId);
    }
}

bool SipStack::playerPlaying(int playerId) const noexcept
{
    if (playerId < 0 || playerId >= Impl::MaxPlayers || m_impl->players[size_t(playerId)].player == nullptr) {
        return false;
    }
    // Asks the library for the state, unlike callPlayerPlaying(), which goes by the clock.
    return linphone_player_get_state(m_impl->players[size_t(playerId)].player.get()) == LinphonePlayerPlaying;
}
