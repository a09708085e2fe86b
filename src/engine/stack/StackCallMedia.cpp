// The media of a call: answering with or without video, and what its streams run.

#include <QFile>
#include <linphone/api/c-call-stats.h>
#include <linphone/payload_type.h>
#include <ortp/rtpprofile.h>

#include "engine/stack/StackImpl.h"

Status SipStack::answerCallMedia(int callId, bool video) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    LinphoneCall* call = m_impl->callAt(callId);
    const auto params = adopt(linphone_core_create_call_params(m_impl->core.get(), call));
    if (params == nullptr) {
        return StackStatus::Unknown;
    }
    linphone_call_params_set_record_file(params.get(), QFile::encodeName(m_impl->newRecordFile()).constData());
    // The stack accepts an offered video stream by itself: only a video answer keeps it.
    if (!video) {
        linphone_call_params_enable_video(params.get(), FALSE);
    }
    const int account = m_impl->accountOfCall(call);
    if (m_impl->refuseUnencrypted(account, call)) {
        return Status::Success;
    }
    m_impl->applyAccountMedia(account, params.get());
    const int result = m_impl->acceptCall(callId, params.get());
    m_impl->restoreStackMedia();
    return result == 0 ? Status::Success : StackStatus::Unknown;
}

namespace {

// The codec's nominal rate in bits per second, from the RTP profile's table of codecs; 0 when the
// codec is not in it. The stack's own figure is the IP bandwidth of the stream (or -1 for the
// payload of a call), not the codec's rate.
int nominalBitrate(const LinphonePayloadType* payload)
{
    const int index = rtp_profile_find_payload_number(&av_profile,
                                                      linphone_payload_type_get_mime_type(payload),
                                                      linphone_payload_type_get_clock_rate(payload),
                                                      linphone_payload_type_get_channels(payload));
    const PayloadType* pt = index >= 0 ? rtp_profile_get_payload(&av_profile, index) : nullptr;
    return pt != nullptr ? qMax(0, payload_type_get_bitrate(pt)) : 0;
}

void readPayload(const LinphonePayloadType* payload, CallStreamDetails& stream)
{
    if (payload == nullptr) {
        return;
    }
    stream.codec = QString::fromUtf8(linphone_payload_type_get_mime_type(payload));
    stream.clockRate = linphone_payload_type_get_clock_rate(payload);
    stream.channels = linphone_payload_type_get_channels(payload);
    stream.bitrateKbps = nominalBitrate(payload) / 1000;
}

bool iceConnected(StackRef<LinphoneCallStats> stats)
{
    if (stats == nullptr) {
        return false;
    }
    const LinphoneIceState state = linphone_call_stats_get_ice_state(stats.get());
    return state == LinphoneIceStateHostConnection || state == LinphoneIceStateReflexiveConnection
           || state == LinphoneIceStateRelayConnection;
}

} // namespace

CallMediaDetails SipStack::callMediaDetails(int callId) const noexcept
{
    CallMediaDetails details;
    if (!running() || !callValid(callId)) {
        return details;
    }
    LinphoneCall* call = m_impl->callAt(callId);
    const LinphoneCallParams* params = linphone_call_get_current_params(call);
    if (params == nullptr) {
        return details;
    }
    try {
        const LinphoneMediaEncryption encryption = linphone_call_params_get_media_encryption(params);
        const auto secure = [encryption](CallStreamDetails& s) {
            s.srtp = encryption == LinphoneMediaEncryptionSRTP;
            s.dtls = encryption == LinphoneMediaEncryptionDTLS;
            s.zrtp = encryption == LinphoneMediaEncryptionZRTP;
        };
        CallStreamDetails audio;
        readPayload(linphone_call_params_get_used_audio_payload_type(params), audio);
        if (!audio.codec.isEmpty()) {
            secure(audio);
            audio.ice = iceConnected(adopt(linphone_call_get_audio_stats(call)));
            details.streams.append(audio);
        }
        if (linphone_call_params_video_enabled(params)) {
            CallStreamDetails video;
            video.video = true;
            readPayload(linphone_call_params_get_used_video_payload_type(params), video);
            if (!video.codec.isEmpty()) {
                secure(video);
                video.ice = iceConnected(adopt(linphone_call_get_video_stats(call)));
                details.streams.append(video);
            }
        }
    } catch (...) {
    }
    return details;
}

int SipStack::earlyStatus(int callId, QString* reason) const noexcept
{
    if (!running() || !callValid(callId)) {
        return 0;
    }
    LinphoneCall* call = m_impl->callAt(callId);
    if (linphone_call_get_dir(call) != LinphoneCallOutgoing) {
        return 0;
    }
    if (reason != nullptr) {
        try {
            // The stack keeps no reason phrase of provisional answers: the tap has the peer's.
            const TappedMessage* last =
                m_impl->tap.findProvisionalResponse(m_impl->sipCallId(call), QStringLiteral("INVITE"));
            // A status line, not a page: a peer's phrase is cut where no real one reaches.
            constexpr int MaxPhrase = 128;
            *reason = last != nullptr ? last->reason.left(MaxPhrase) : QString();
        } catch (...) {
            reason->clear();
        }
    }
    switch (linphone_call_get_state(call)) {
    case LinphoneCallStateOutgoingRinging:
        return 180;
    case LinphoneCallStateOutgoingEarlyMedia:
        return 183;
    default:
        return 0;
    }
}
