#pragma once

#include <cstddef>
#include <string_view>

// A TCP peer's connection into the stack's own channel code, for the fuzz targets: bytes written to
// it reach the stack's read of the channel, and with it the channel guard. The stack's end is a
// stream channel on one side of a socket pair (its listening point's own loopback port is never
// connected to).
class StackStream
{
public:
    StackStream();
    ~StackStream();
    StackStream(const StackStream&) = delete;
    StackStream& operator=(const StackStream&) = delete;

    // Writes bytes as the peer; false once the connection is gone.
    bool send(std::string_view bytes);
    // One read of the channel as the stack makes it (through the channel guard), of at most
    // length bytes: > 0 bytes given, 0 the connection ended, < 0 nothing to give now.
    int read(char* buffer, std::size_t length);
    // Lets the stack read and handle everything written so far: framing, parsing, bodies, and the
    // request and response events its provider raises, where each body is read as the stack reads
    // it on receipt. False once the stack ended the connection.
    bool receive();

private:
    // Reads (and drops) what the stack's end answered the peer.
    void drain();

    struct Channel;
    Channel* m_channel = nullptr;
    int m_peer = -1;
    bool m_ended = false;
};
