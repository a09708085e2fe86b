/*
 * Carries the codec and device choices in m_settings over to the SIP stack and looks up a camera
 * by name. SetSoundDevices turns stored device names into stack indexes in m_ids.
 * SelectPlaybackDevice later opens the sound device with the capture index kept there, so names
 * must be resolved before a device is selected.
 */
#include "engine/CodecSetup.h"
#include "engine/SipEngine.h"
#include "foundation/AppSettings.h"
#include "foundation/StackState.h"

// ---- codecs and devices

void SipEngine::SetAudioCodecs()
{
    log(QStringLiteral("Set audio codecs"));
    // An empty codec list leaves the stack's priorities as they are.
    if (!m_stack || m_settings.audioCodecs.isEmpty()) {
        return;
    }
    QStringList stackIds;
    for (const CodecEntry& codec : m_stack->audioCodecs()) {
        stackIds.append(codec.id);
    }
    // Zero every codec first, so one absent from the settings list stays at 0 instead of keeping
    // its earlier priority.
    for (const QString& id : stackIds) {
        (void)m_stack->setAudioCodecPriority(id, 0);
    }
    SyncCodecNames(codecNames, stackIds);
    for (const auto& [id, priority] : AudioCodecPriorities(m_settings.audioCodecs, stackIds)) {
        if (m_settings.opusStereo && id == QLatin1String("opus/48000/2")) {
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
    if (!m_settings.videoCodec.isEmpty()) {
        (void)m_stack->setVideoCodecPriority(m_settings.videoCodec, 255);
    }
    // Runs after the preferred codec got 255, so a codec switched off here still ends at 0. The
    // bitrate setting is multiplied by 1000: 512 is passed as 512000, and 0 leaves the stack's own
    // value.
    for (const VideoCodecSetting& codec :
         VideoCodecSettings(m_settings.videoH264, m_settings.videoH263, m_settings.videoVP8, m_settings.videoVP9)) {
        if (!codec.enabled) {
            (void)m_stack->setVideoCodecPriority(codec.id, 0);
        } else if (m_settings.videoBitrate != 0) {
            (void)m_stack->setVideoCodecBitrate(codec.id, m_settings.videoBitrate * 1000);
        }
    }
}

void SipEngine::SetSoundDevices()
{
    // Names that match no device keep these values: -1 for default capture, -2 for default
    // playback.
    m_ids.audioInputDeviceId = -1;
    m_ids.audioOutputDeviceId = -2;
    m_ids.audioRingDeviceId = -2;
    if (!m_stack) {
        return;
    }
    const QList<SoundDevice> devices = m_stack->soundDevices();
    // Nothing stops the loop at a match, so with duplicate names the last one among the first 64
    // devices wins.
    for (int id = 0; id < devices.size() && id < 64; ++id) {
        const SoundDevice& dev = devices.at(id);
        if (dev.input && dev.name == m_settings.audioInputDevice) {
            m_ids.audioInputDeviceId = id;
        }
        if (dev.output) {
            if (dev.name == m_settings.audioOutputDevice) {
                m_ids.audioOutputDeviceId = id;
            }
            if (dev.name == m_settings.audioRingDevice) {
                m_ids.audioRingDeviceId = id;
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
    // Skip reopening when the wanted pair is already in use. With capture at -1 there is no
    // concrete index to compare, so the device is set again.
    if (!force && m_ids.audioInputDeviceId != -1 && m_stack->currentSoundDevices(capture, playback)
        && capture == m_ids.audioInputDeviceId && playback == playbackDeviceId) {
        return;
    }
    if (m_stack->setSoundDevices(m_ids.audioInputDeviceId, playbackDeviceId, false) != Status::Success) {
        (void)m_stack->setSoundDevices(m_ids.audioInputDeviceId, playbackDeviceId, true);
    }
}

int SipEngine::VideoDeviceIndexByName(const QString& name) const
{
    if (!m_stack) {
        return -1;
    }
    const QString wanted = name.isEmpty() ? m_settings.videoCaptureDevice : name;
    const QStringList devices = m_stack->videoCaptureDevices();
    for (int i = 0; i < devices.size() && i < 16; ++i) {
        if (devices.at(i) == wanted) {
            return i;
        }
    }
    return -1;
}
