#pragma once

#include <string_view>

// What the stack's own parser makes of one message.
struct StackParse
{
    bool parsed = false; // the stack reads it as a SIP message
    // An address header (From, To, Contact, ...) the stack writes out into a 1,024-byte buffer and
    // reads back: longer, it is cut, read back as nothing, and the stack then dereferences that.
    bool addressCut = false;
};

// Runs the stack's parser over one message as it does on receipt, and the address round trip it
// makes when a call or message arrives; for the fuzz target and tests, which feed it what the guard
// passed.
StackParse parseAsTheStack(std::string_view message) noexcept;
