#pragma once

// A call's in-band DTMF generator: the digits play into the call through the call's own player.
// Kept in the call's record from its first in-band digit until the call's media or the call ends.
struct ToneGenerator
{
    int callId = -1;
};
