/*
 * Plays one program sound at a time through a ToneDevice and answers waiting calls once a one-shot
 * sound is over. PlayTone turns a sound number into a path, repeat mode and output, and
 * StartTonePlayer replaces whatever is playing. The end of a sound goes from playerEnded through
 * postStopTone with the sound's token and back into OnStopTone, which stops the sound and calls
 * answerPending. StopTone alone leaves the pending answers in place.
 */
#include "engine/TonePlayer.h"

#include <utility>

#include "engine/MainMessage.h"
#include "foundation/AppSettings.h"
#include "foundation/StringFunctions.h"

namespace {

constexpr float OutputLevel = 0.4f;

} // namespace

TonePlayer::TonePlayer(const AppSettings& settings)
    : postStopTone([](quint64 token) { postMainMessage(StopToneMessage{token}); })
    , m_settings(settings)
{
}

void TonePlayer::setDevice(ToneDevice* device)
{
    m_device = device;
}

void TonePlayer::reset()
{
    m_playerId = -1;
    m_token = 0;
    m_path.clear();
}

QString TonePlayer::soundPath(int sound, const QString& fileSetting) const
{
    QString name;
    switch (sound) {
    case SoundCustomLoop:
    case SoundCustomOnce:
        name = fileSetting;
        ExpandEnvironment(name);
        break;
    case SoundMessageIn:
        name = QStringLiteral("msgin.wav");
        break;
    case SoundMessageOut:
        name = QStringLiteral("msgout.wav");
        break;
    case SoundHangup:
        name = QStringLiteral("hangup.wav");
        break;
    case SoundRingtone:
        name = QStringLiteral("ringtone.wav");
        break;
    case SoundCallWaiting:
        name = QStringLiteral("ringing2.wav");
        break;
    case SoundRingback:
        name = QStringLiteral("ringing.wav");
        break;
    default:
        return QString();
    }
    // Only a bare name gets the resource folder: ring.wav becomes resourceDir/ring.wav, while a
    // name with either slash is kept and an empty one stays empty, which StartTonePlayer takes as
    // nothing to play.
    if (!name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\')) {
        name = m_settings.resourceDir + u'/' + name;
    }
    return name;
}

void TonePlayer::PlayTone(int sound, const QString& fileSetting)
{
    if (sound < SoundCustomLoop || sound > SoundRingback) {
        return;
    }
    const bool once = sound != SoundCustomLoop && sound != SoundRingtone;
    const bool outputDevice = sound == SoundHangup || sound == SoundCallWaiting || sound == SoundRingback;
    StartTonePlayer(soundPath(sound, fileSetting), once, outputDevice);
}

void TonePlayer::StartTonePlayer(const QString& path, bool once, bool outputDevice)
{
    StopTone();
    bool endWatched = false;
    if (!path.isEmpty() && m_device) {
        const int id = m_device->createPlayer(path, once);
        if (id >= 0) {
            m_playerId = id;
            // Counts up before use and is left alone by reset, so the first token is 1, 0 stays
            // free for no sound, and a report from an earlier sound does not match a later one.
            m_token = ++m_lastToken;
            m_path = path;
            if (once) {
                endWatched = m_device->watchEnd(id);
            }
            if (!m_device->callAudioActive()) {
                m_device->selectPlayback(outputDevice);
            }
            // volumeRing 80 becomes level 0.8; sounds for the output device use the fixed level.
            m_device->connectPlayer(id, outputDevice ? OutputLevel : float(m_settings.volumeRing) / 100.0f);
        }
    }
    if (once && !endWatched) {
        // Nothing will report an end: behave as if the sound had ended at once.
        StopTone();
        answerPending();
    }
}

void TonePlayer::StopTone()
{
    if (m_playerId == -1) {
        return;
    }
    if (m_device) {
        m_device->destroyPlayer(m_playerId);
    }
    reset();
}

void TonePlayer::OnStopTone(quint64 token)
{
    if (token != 0 && token != m_token) {
        return;
    }
    StopTone();
    answerPending();
}

void TonePlayer::playerEnded(int playerId)
{
    if (playerId == -1 || playerId != m_playerId) {
        return;
    }
    if (postStopTone) {
        postStopTone(m_token);
    }
}

bool TonePlayer::playing() const
{
    return m_playerId != -1;
}

int TonePlayer::playerId() const
{
    return m_playerId;
}

QString TonePlayer::currentPath() const
{
    return m_path;
}

void TonePlayer::addPendingAnswer(int callId)
{
    if (!m_pendingAnswers.contains(callId)) {
        m_pendingAnswers.append(callId);
    }
}

void TonePlayer::dropPendingAnswer(int callId)
{
    m_pendingAnswers.removeAll(callId);
}

void TonePlayer::clearPendingAnswers()
{
    m_pendingAnswers.clear();
}

void TonePlayer::answerPending()
{
    // The list is emptied before the first callback, so a call added while answering waits for the
    // next sound's end and the loop runs over its own copy.
    const QList<int> calls = std::exchange(m_pendingAnswers, {});
    for (const int callId : calls) {
        if (answerCall) {
            answerCall(callId);
        }
    }
}
