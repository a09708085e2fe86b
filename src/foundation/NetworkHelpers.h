#pragma once

#include <QString>

class AppSettings;

// Port knocking before registration: one UDP datagram "knock" and a zero byte to each port of
// portKnockerPorts, 200 ms apart, sent to portKnockerHost or else the account's server. Blocks the
// caller for the pauses.
void KnockPorts(const AppSettings& settings);
void KnockPorts(const QString& host, const QString& ports);

// True when an interface other than loopback is up and running with an address.
bool IsNetworkConnected();
