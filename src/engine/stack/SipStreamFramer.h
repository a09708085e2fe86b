#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/stack/SipGuard.h"

// Cuts what a stream connection delivers (TCP, or TLS once decrypted) into whole SIP messages by
// their Content-Length, and keeps only those the guard passes (tabs in their header lines turned
// into spaces), with the keep-alives between them.
// Plain code over bytes: the channel guard feeds it what the stack reads.
class SipStreamFramer
{
public:
    struct Refusal
    {
        SipGuard::Result result;
        std::string message;
    };

    // Largest message taken; a longer one, or one that cannot be framed, ends the stream.
    static constexpr std::size_t MaxMessage = 60000;

    // Adds bytes read from the stream. Whole messages that pass (and keep-alive line ends) move
    // to ready(); refused ones are added to refused. False when the stream cannot be framed any
    // further: its connection has to end.
    bool feed(std::string_view bytes, std::vector<Refusal>& refused);
    // What may go on to the stack, in order; the caller takes from the front.
    std::string& ready()
    {
        return m_ready;
    }
    // Bytes of a message not yet complete.
    std::size_t pending() const
    {
        return m_raw.size();
    }

private:
    std::string m_raw;
    std::string m_ready;
};
