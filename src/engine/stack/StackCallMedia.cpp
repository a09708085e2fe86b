#include <QFile>
#include <linphone/api/c-call-stats.h>
#include <linphone/api/c-call.h>
#include <linphone/call_params.h>
#include <linphone/core.h>
#include <linphone/factory.h>
#include <linphone/payload_type.h>

#include "engine/stack/SipStack.h"
#include "engine/stack/StackStatus.h"

Status SipStack::answerCallMedia(int callId, bool video) noexcept
{
    LinphoneCall* call = linphoneCall(callId);
    if (call == nullptr) {
        return StackStatus::NotFound;
    }
    LinphoneCallParams* params = linphone_core_create_call_params(linphoneCore(), call);
    if (params == nullptr) {
        return StackStatus::Unknown;
    }
    linphone_call_params_set_record_file(params, QFile::encodeName(nextRecordFile()).constData());
    // The stack accepts an offered video stream by itself: only a video answer keeps it.
    if (!video) {
        linphone_call_params_enable_video(params, FALSE);
    }
    const int result = linphone_call_accept_with_params(call, params);
    linphone_call_params_unref(params);
    wakeStack();
    return result == 0 ? Status::Success : StackStatus::Unknown;
}

namespace {

void readPayload(const LinphonePayloadType* payload, CallStreamDetails& stream)
{
    if (payload == nullptr) {
        return;
    }
    stream.codec = QString::fromUtf8(linphone_payload_type_get_mime_type(payload));
    stream.clockRate = linphone_payload_type_get_clock_rate(payload);
    stream.channels = linphone_payload_type_get_channels(payload);
    stream.bitrateKbps = linphone_payload_type_get_normal_bitrate(payload);
}

bool iceConnected(LinphoneCallStats* stats)
{
    if (stats == nullptr) {
        return false;
    }
    const LinphoneIceState state = linphone_call_stats_get_ice_state(stats);
    linphone_call_stats_unref(stats);
    return state == LinphoneIceStateHostConnection || state == LinphoneIceStateReflexiveConnection
           || state == LinphoneIceStateRelayConnection;
}

} // namespace

CallMediaDetails SipStack::callMediaDetails(int callId) const noexcept
{
    CallMediaDetails details;
    LinphoneCall* call = linphoneCall(callId);
    if (call == nullptr) {
        return details;
    }
    const LinphoneCallParams* params = linphone_call_get_current_params(call);
    if (params == nullptr) {
        return details;
    }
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
        audio.ice = iceConnected(linphone_call_get_audio_stats(call));
        details.streams.append(audio);
    }
    if (linphone_call_params_video_enabled(params)) {
        CallStreamDetails video;
        video.video = true;
        readPayload(linphone_call_params_get_used_video_payload_type(params), video);
        if (!video.codec.isEmpty()) {
            secure(video);
            video.ice = iceConnected(linphone_call_get_video_stats(call));
            details.streams.append(video);
        }
    }
    return details;
}

int SipStack::earlyStatus(int callId) const noexcept
{
    LinphoneCall* call = linphoneCall(callId);
    if (call == nullptr || linphone_call_get_dir(call) != LinphoneCallOutgoing) {
        return 0;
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

Status SipStack::makeCall(int accountId, const QString& uri, int& callId, const OutgoingCall& options) noexcept
{
    if (!running()) {
        return Status::NotInitialized;
    }
    bool free = false;
    for (int id = 0; id < MaxCalls; ++id) {
        free = free || !callValid(id);
    }
    if (!free) {
        return StackStatus::TooMany;
    }
    LinphoneAddress* address = linphone_factory_create_address(linphone_factory_get(), uri.toUtf8().constData());
    if (address == nullptr) {
        return Status::InvalidUri;
    }
    LinphoneCallParams* params = linphone_core_create_call_params(linphoneCore(), nullptr);
    linphone_call_params_set_record_file(params, QFile::encodeName(nextRecordFile()).constData());
    linphone_call_params_enable_video(params, options.video && videoOn() ? TRUE : FALSE);
    if (LinphoneProxyConfig* proxy = accountProxy(accountId)) {
        linphone_call_params_set_proxy_config(params, proxy);
    }
    for (const auto& [name, value] : options.headers) {
        linphone_call_params_add_custom_header(params, name.toUtf8().constData(), value.toUtf8().constData());
    }
    if (options.anonymous) {
        // "Privacy: id" and the anonymous From of RFC 3323.
        linphone_call_params_set_privacy(params, LinphonePrivacyId);
    }
    LinphoneCall* call = linphone_core_invite_address_with_params(linphoneCore(), address, params);
    linphone_call_params_unref(params);
    linphone_address_unref(address);
    wakeStack();
    if (call == nullptr) {
        return StackStatus::Unknown;
    }
    const int index = claimCallSlot(call);
    if (index < 0) {
        return StackStatus::TooMany;
    }
    callId = index;
    return Status::Success;
}
