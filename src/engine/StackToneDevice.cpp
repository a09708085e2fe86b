/*
 * Lets the tone player use the stack's file players in separate steps: createPlayer checks the
 * file and hands out an id, selectPlayback chooses the device, and connectPlayer starts the sound.
 * The ids handed out are this class's own; m_players maps them to the stack's ids, and
 * playerForStackPlayer goes the other way when a stack player ends.
 */
#include "engine/StackToneDevice.h"

#include <QFile>

#include "engine/SipEngine.h"
#include "engine/WavFile.h"

StackToneDevice::StackToneDevice(SipEngine& engine)
    : m_engine(engine)
{
}

int StackToneDevice::createPlayer(const QString& path, bool once)
{
    if (m_engine.stack() == nullptr) {
        return -1;
    }
    // A file the stack cannot read plays nothing.
    QFile file(path);
    WavReader reader;
    if (!file.open(QIODevice::ReadOnly) || !reader.open(&file)) {
        return -1;
    }
    const int id = m_nextId++;
    m_players[id] = Pending{path, once, -1};
    // Back to the default device, so selectPlayback has to come between this call and
    // connectPlayer to have an effect.
    m_playbackId = -2;
    return id;
}

bool StackToneDevice::watchEnd(int playerId)
{
    // The stack reports the end of every player it plays once.
    return m_players.count(playerId) != 0;
}

bool StackToneDevice::callAudioActive()
{
    SipStack* stack = m_engine.stack();
    return stack != nullptr && stack->callAudioActive();
}

void StackToneDevice::selectPlayback(bool outputDevice)
{
    m_playbackId = outputDevice ? m_engine.ids().audioOutputDeviceId : m_engine.ids().audioRingDeviceId;
    m_engine.SelectPlaybackDevice(m_playbackId, false);
}

void StackToneDevice::connectPlayer(int playerId, float level)
{
    SipStack* stack = m_engine.stack();
    const auto it = m_players.find(playerId);
    if (stack == nullptr || it == m_players.end()) {
        return;
    }
    // The stack takes a loop flag here, the opposite of once.
    it->second.stackPlayer = stack->createPlayer(it->second.path, !it->second.once, m_playbackId, level);
    if (it->second.stackPlayer == -1 && it->second.once) {
        // Nothing will play, so nothing will end: report the end now, or a waiting answer hangs.
        m_engine.tonePlayer.playerEnded(playerId);
    }
}

void StackToneDevice::destroyPlayer(int playerId)
{
    const auto it = m_players.find(playerId);
    if (it == m_players.end()) {
        return;
    }
    if (SipStack* stack = m_engine.stack(); stack != nullptr && it->second.stackPlayer != -1) {
        stack->destroyPlayer(it->second.stackPlayer);
    }
    m_players.erase(it);
}

int StackToneDevice::playerForStackPlayer(int stackPlayerId) const
{
    for (const auto& [id, pending] : m_players) {
        // -1 marks entries not yet connected or refused by the stack, so it must not match as an
        // id.
        if (pending.stackPlayer == stackPlayerId && stackPlayerId != -1) {
            return id;
        }
    }
    return -1;
}

// m_nextId goes on counting, so an id kept from the old stack cannot name a new player.
void StackToneDevice::forget()
{
    m_players.clear();
    m_playbackId = -2;
}
