// The per-call levels of the keypad page: each call's playback and capture volume, 0 to 100.

#include <algorithm>

#include "engine/stack/StackImpl.h"

namespace {

// dBm0 from the stack's meters to 0..100: silence (-120 and below) reads 0, -60 dBm0 and quieter
// read near 0, full scale 100.
int levelFromDbm0(float db)
{
    if (db <= -60.0f) {
        return 0;
    }
    return std::clamp(static_cast<int>((db + 60.0f) * 100.0f / 60.0f + 0.5f), 0, 100);
}

float gainFromLevel(int level)
{
    return static_cast<float>(std::clamp(level, 0, 100)) / 100.0f;
}

} // namespace

// The gains act on the call's own audio stream, which the stack creates, stops and replaces as the
// call is answered, held, updated or ended: between those a gain would reach a stream that is gone.
// They are set only while the streams run, and set again each time they start. A conference
// member's stream goes to the mixer, not to the sound card: no gain for it.
void SipStack::Impl::applyCallLevels(int index)
{
    const CallSlot& slot = calls[size_t(index)];
    LinphoneCall* call = slot.call.get();
    if (call == nullptr || linphone_call_get_state(call) != LinphoneCallStreamsRunning
        || linphone_call_get_conference(call) != nullptr) {
        return;
    }
    if (slot.speakerLevel >= 0) {
        linphone_call_set_speaker_volume_gain(call, gainFromLevel(slot.speakerLevel));
    }
    if (slot.microphoneLevel >= 0) {
        // Each call is muted itself, held ones included: the core's mute acts on the current call alone.
        linphone_call_set_microphone_muted(call, slot.microphoneLevel <= 0 ? TRUE : FALSE);
        linphone_call_set_microphone_volume_gain(call, gainFromLevel(slot.microphoneLevel));
    }
}

Status SipStack::setCallSpeakerLevel(int callId, int level) noexcept
{
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    m_impl->calls[size_t(callId)].speakerLevel = std::clamp(level, 0, 100);
    m_impl->applyCallLevels(callId);
    return Status::Success;
}

Status SipStack::setCallMicrophoneLevel(int callId, int level) noexcept
{
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    // Muting reaches the stream as the gains do, and crashes the stack as they do between streams.
    m_impl->calls[size_t(callId)].microphoneLevel = std::clamp(level, 0, 100);
    m_impl->applyCallLevels(callId);
    return Status::Success;
}

bool SipStack::callMicrophoneMuted(int callId) const noexcept
{
    if (!running() || !callValid(callId)) {
        return false;
    }
    const int level = m_impl->calls[size_t(callId)].microphoneLevel;
    return level >= 0 ? level == 0 : linphone_call_get_microphone_muted(m_impl->callAt(callId)) != FALSE;
}

bool SipStack::callSignalLevels(int callId, int& speaker, int& microphone) const noexcept
{
    if (!running() || !callValid(callId)) {
        return false;
    }
    LinphoneCall* call = m_impl->callAt(callId);
    if (linphone_call_get_state(call) != LinphoneCallStreamsRunning) {
        return false;
    }
    speaker = levelFromDbm0(linphone_call_get_play_volume(call));
    microphone = levelFromDbm0(linphone_call_get_record_volume(call));
    return true;
}
