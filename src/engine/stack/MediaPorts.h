#pragma once

#include <QList>
#include <QString>
#include <functional>

// The UDP ports of a call's media. The stack binds them with SO_REUSEADDR, so a port that another
// program holds would be shared with it and either could get the other's audio: each call's ports
// are chosen free before the stack binds them, and once bound they are made exclusive.
namespace MediaPorts {

// The stack's own first ports, used when no RTP port is set.
inline constexpr int DefaultAudioPort = 7078;
inline constexpr int DefaultVideoPort = 9078;
// How far past the first port a search goes when no upper port is set.
inline constexpr int OpenRangeSpan = 200;

// Whether a socket of ours alone could be bound to address:port (UDP); an empty address stands
// for all addresses, as the stack binds then.
bool udpPortFree(const QString& address, int port);

// The first port first + 2n with it and the next port inside [first, last], both free and neither
// equal to skip; -1 when there is none.
int firstFreePair(int first, int last, const std::function<bool(int)>& free, int skip = -1);

// Clears SO_REUSEADDR on this process's UDP sockets bound to one of the ports on the address
// (empty: any address), so that no other program can bind them while they carry a call.
void holdExclusively(const QString& address, const QList<int>& ports);

} // namespace MediaPorts
