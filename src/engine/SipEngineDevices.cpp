#include "engine/CodecSetup.h"
#include "engine/SipEngine.h"
#include "engine/SipGlobals.h"
#include "foundation/AppSettings.h"
#include "foundation/StackState.h"

// ---- codecs and devices

void SipEngine::SetAudioCodecs()
{
    log(QStringLiteral("Set audio codecs"));
    if (!m_stack || appSettings.audioCodecs.isEmpty()) {
        return;
    }
    QStringList stackIds;
    for (const CodecEntry& codec : m_stack->audioCodecs()) {
        stackIds.append(codec.id);
    }
    for (const QString& id : stackIds) {
        (void)m_stack->setAudioCodecPriority(id, 0);
    }
    SyncCodecNames(codecNames, stackIds);
    for (const auto& [id, priority] : AudioCodecPriorities(appSettings.audioCodecs, stackIds)) {
        if (appSettings.opusStereo && id == QLatin1String("opus/48000/2")) {
            (void)m_stack->setOpusStereo(id);
        }
        (void)m_stack->setAudioCodecPriority(id, priority);
    }
}

void SipEngine::SetVideoCodecs()
{
    log(QStringLiteral("Set video codecs"));
    if (!m_stack) {
        return;
    }
    if (!appSettings.videoCodec.isEmpty()) {
        (void)m_stack->setVideoCodecPriority(appSettings.videoCodec, 255);
    }
    for (const VideoCodecSetting& codec :
         VideoCodecSettings(appSettings.videoH264, appSettings.videoH263, appSettings.videoVP8, appSettings.videoVP9)) {
        if (!codec.enabled) {
            (void)m_stack->setVideoCodecPriority(codec.id, 0);
        } else if (appSettings.videoBitrate != 0) {
            (void)m_stack->setVideoCodecBitrate(codec.id, appSettings.videoBitrate * 1000);
        }
    }
}

void SipEngine::SetSoundDevices()
{
    audioInputDeviceId = -1;
    audioOutputDeviceId = -2;
    audioRingDeviceId = -2;
    if (!m_stack) {
        return;
    }
    const QList<SoundDevice> devices = m_stack->soundDevices();
    for (int id = 0; id < devices.size() && id < 64; ++id) {
        const SoundDevice& dev = devices.at(id);
        if (dev.input && dev.name == appSettings.audioInputDevice) {
            audioInputDeviceId = id;
        }
        if (dev.output) {
            if (dev.name == appSettings.audioOutputDevice) {
                audioOutputDeviceId = id;
            }
            if (dev.name == appSettings.audioRingDevice) {
                audioRingDeviceId = id;
            }
        }
    }
}

void SipEngine::SelectPlaybackDevice(int playbackDeviceId, bool force)
{
    if (!sipReady || !m_stack) {
        return;
    }
    int capture = 0;
    int playback = 0;
    if (!force && audioInputDeviceId != -1 && m_stack->currentSoundDevices(capture, playback)
        && capture == audioInputDeviceId && playback == playbackDeviceId) {
        return;
    }
    if (m_stack->setSoundDevices(audioInputDeviceId, playbackDeviceId, false) != Status::Success) {
        (void)m_stack->setSoundDevices(audioInputDeviceId, playbackDeviceId, true);
    }
}

int SipEngine::VideoDeviceIndexByName(const QString& name) const
{
    if (!m_stack) {
        return -1;
    }
    const QString wanted = name.isEmpty() ? appSettings.videoCaptureDevice : name;
    const QStringList devices = m_stack->videoCaptureDevices();
    for (int i = 0; i < devices.size() && i < 16; ++i) {
        if (devices.at(i) == wanted) {
            return i;
        }
    }
    return -1;
}
