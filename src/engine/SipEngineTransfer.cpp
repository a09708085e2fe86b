/*
 * Hands call transfers and redirects to the SIP stack with their arguments unchanged and returns
 * its status; with no stack, each method answers StackStatus::NotFound.
 */
#include "engine/SipEngine.h"
#include "engine/stack/SipStack.h"

Status SipEngine::transferCall(int callId, const QString& uri)
{
    SipStack* sip = stack();
    return sip == nullptr ? StackStatus::NotFound : sip->transferCall(callId, uri);
}

Status SipEngine::transferCallToCall(int callId, int otherCallId)
{
    SipStack* sip = stack();
    return sip == nullptr ? StackStatus::NotFound : sip->transferCallToCall(callId, otherCallId);
}

Status SipEngine::redirectCall(int callId, const QString& target)
{
    SipStack* sip = stack();
    return sip == nullptr ? StackStatus::NotFound : sip->redirectCall(callId, target);
}
