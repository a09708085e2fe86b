/*
 * Frees the tone generator with its record and rounds durations: 1499 ms gives 1, 1500 gives 2.
 */
#include "engine/CallUserData.h"

#include "engine/ToneGenerator.h"

CallUserData::CallUserData(int callId)
    : callId(callId)
{
}

CallUserData::~CallUserData()
{
    delete toneGenerator;
}

int roundedSeconds(qint64 milliseconds)
{
    const qint64 seconds = milliseconds / 1000;
    return int(seconds + (milliseconds % 1000 >= 500 ? 1 : 0));
}
