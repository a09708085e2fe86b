#pragma once

#include <QString>
#include <map>

#include "engine/TonePlayer.h"

class SipEngine;

// The tone player's device: the stack's file players on the ring or the output device.
class StackToneDevice : public ToneDevice
{
public:
    explicit StackToneDevice(SipEngine& engine);

    int createPlayer(const QString& path, bool once) override;
    bool watchEnd(int playerId) override;
    bool callAudioActive() override;
    void selectPlayback(bool outputDevice) override;
    void connectPlayer(int playerId, float level) override;
    void destroyPlayer(int playerId) override;

    // A stack player reached its end: the tone player's id it serves, or -1.
    int playerForStackPlayer(int stackPlayerId) const;
    // The stack went: its players with it.
    void forget();

private:
    struct Pending
    {
        QString path;
        bool once = false;
        int stackPlayer = -1;
    };

    SipEngine& m_engine;
    std::map<int, Pending> m_players;
    int m_nextId = 0;
    int m_playbackId = -2; // the device chosen for the next player
};
