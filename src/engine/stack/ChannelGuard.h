#pragma once

#include <QString>
#include <functional>

// Checks every SIP message the stack reads from its channels (UDP, TCP, and TLS after decryption)
// with the SIP guard, inside the stack's own read: a refused datagram is dropped, and a stream is
// framed into whole messages of which only those that pass reach the stack. This also covers
// what arrives over an account's own connection to its server, where the UDP guard cannot look,
// and a datagram that arrives between the UDP guard's look and the stack's read. Only a stream on
// which the stack itself first sent an HTTP request is left alone. Whatever the stack would send
// in answer to an ACK is dropped.
namespace ChannelGuard {

// Where refusals are reported (at most once a minute); an empty function reports nowhere. Called
// on the thread that drives the stack, which is also the one that reads.
void setLog(std::function<void(const QString&)> log);
int refused();
// Reports the refusals of the last minute once it is over; run on every turn of the stack.
void flushLog();

} // namespace ChannelGuard
