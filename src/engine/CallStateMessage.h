#pragma once

#include <memory>

#include "engine/CallUserData.h"
#include "engine/stack/CallInfo.h"

// What UM_CALL_STATE (and the other call messages) carry in MainMessage::data: the call-information
// snapshot taken in the stack callback and the call's record. The handler of DISCONNECTED is the
// record's last holder.
struct CallStateMessage
{
    CallInfo info;
    std::shared_ptr<CallUserData> record;
};
