/*
 * Plays a ring tone through the shared TonePlayer and recognises it later by player id and path
 * together. If either differs, the sound belongs to someone else and stop() leaves it alone.
 */
#include "config/RingPreview.h"

#include "engine/TonePlayer.h"
#include "foundation/AppSettings.h"

RingPreview::RingPreview(TonePlayer* player, AppSettings& settings)
    : m_player(player)
    , m_settings(settings)
{
}

bool RingPreview::playing() const
{
    return m_player && m_playerId != -1 && m_player->playing() && m_player->playerId() == m_playerId
           && m_player->currentPath() == m_path;
}

bool RingPreview::play(const QString& ringTone, int volume)
{
    if (!m_player) {
        return false;
    }
    if (m_player->playing() && !playing()) {
        return false;
    }
    // PlayTone takes no volume, so the trial value goes through the shared setting for the length
    // of the call.
    const int stored = m_settings.volumeRing;
    m_settings.volumeRing = volume;
    // Once, also for the standard ring tone, which otherwise loops.
    m_player->PlayTone(SoundCustomOnce, ringTone.isEmpty() ? QStringLiteral("ringtone.wav") : ringTone);
    m_settings.volumeRing = stored;
    m_playerId = m_player->playing() ? m_player->playerId() : -1;
    m_path = m_player->currentPath();
    return m_playerId != -1;
}

void RingPreview::stop()
{
    if (playing()) {
        m_player->StopTone();
    }
    m_playerId = -1;
}
