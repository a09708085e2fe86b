#include "engine/CallUserData.h"

CallUserData::CallUserData(int callId)
    : callId(callId)
{
}

int RoundedSeconds(qint64 milliseconds)
{
    const qint64 seconds = milliseconds / 1000;
    return int(seconds + (milliseconds % 1000 >= 500 ? 1 : 0));
}
