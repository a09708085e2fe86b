#pragma once

#include <QString>

class AppSettings;
class TonePlayer;

// The ring-volume preview of the settings dialog: plays the ring tone once at a trial volume,
// never over a sound that is already playing (a ringing call's), and stops only its own sound.
class RingPreview
{
public:
    RingPreview(TonePlayer* player, AppSettings& settings); // not owned; player may be null

    // False when another sound plays. The stored volume is put back at once.
    bool play(const QString& ringTone, int volume);
    // Stops the preview if it still plays; any other sound goes on.
    void stop();
    bool playing() const;

private:
    TonePlayer* m_player;
    AppSettings& m_settings;
    int m_playerId = -1;
    QString m_path;
};
