#pragma once

#include <QString>
#include <QStringList>

#include "engine/stack/SipStack.h"

class AppSettings;

// What the stack start derives from the settings before the stack exists.

// Pieces of a STUN or name-server list: split at ";" and ",", trimmed, empty ones skipped, at most max.
QStringList SplitServerList(const QString& text, int max);

// The name servers the stack asks: those of dnsSrvNs when "DNS SRV" is on (at most 4), else none.
QStringList ConfiguredNameServers(const AppSettings& settings);

// Highest clock rate of the codec ids (opus counts as 24000), at least 8000; the channel count
// becomes 2 when, with the echo canceller off, a codec other than opus is stereo.
void DeriveClockRate(const QString& audioCodecs, bool ec, int& clockRate, int& channelCount);

// Seconds between update checks for updatesInterval; 0 for "never".
qint64 UpdateCheckInterval(const QString& updatesInterval);
// True when the update check is to run now.
bool UpdateCheckDue(const QString& updatesInterval, qint64 checkUpdatesTime, qint64 now);

// "Velmarodin/3.22.4", or userAgent when set.
QString StackUserAgent(const QString& userAgent);

// The stack configuration of one start.
StackConfig BuildStackConfig(const AppSettings& settings);
