#pragma once

// Status codes of the program. Success is 0; the numbers of the failures are those the SIP stack of
// the original platform used, so that the texts, logs and tables that name them keep meaning the
// same. The stack adapter maps every failure of the real stack onto these values.
enum class Status : int
{
    Success = 0,
    NetworkUnreachable = 130051, // a system error: network unreachable
    NotInitialized = 171004, // the stack is not running
    InvalidUri = 171039,
    InvalidRequestUri = 171042,
    UriTooLong = 171043,
    AuthAccountNotFound = 171107, // account or credentials not found
    AuthAccountDisabled = 171108,
};
