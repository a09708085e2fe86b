#include "engine/SipEngine.h"
#include "engine/stack/SipStack.h"

Status SipEngine::TransferCall(int callId, const QString& uri)
{
    SipStack* sip = stack();
    return sip == nullptr ? StackStatus::NotFound : sip->transferCall(callId, uri);
}

Status SipEngine::TransferCallToCall(int callId, int otherCallId)
{
    SipStack* sip = stack();
    return sip == nullptr ? StackStatus::NotFound : sip->transferCallToCall(callId, otherCallId);
}

Status SipEngine::RedirectCall(int callId, const QString& target)
{
    SipStack* sip = stack();
    return sip == nullptr ? StackStatus::NotFound : sip->redirectCall(callId, target);
}
