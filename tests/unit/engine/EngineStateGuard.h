#pragma once

#include "engine/SipUri.h"
#include "engine/StackIds.h"
#include "foundation/AppSettings.h"
#include "foundation/StackState.h"
#include "unit/engine/QStringPrinter.h"

// Keeps the settings of one test from leaking into the next, and stands for what the engine keeps
// of its stack that the address helpers read: the stack's ids and the command line's password.
class EngineStateGuard
{
public:
    EngineStateGuard()
        : m_accountId(appSettings.accountId)
        , m_account(appSettings.account)
        , m_localAccount(appSettings.localAccount)
        , m_ready(sipReady)
        , m_enableSTUN(appSettings.enableSTUN)
        , m_STUN(appSettings.STUN)
        , m_rtpMin(appSettings.rtpPortMin)
        , m_rtpMax(appSettings.rtpPortMax)
    {
    }
    ~EngineStateGuard()
    {
        appSettings.accountId = m_accountId;
        appSettings.account = m_account;
        appSettings.localAccount = m_localAccount;
        sipReady = m_ready;
        appSettings.enableSTUN = m_enableSTUN;
        appSettings.STUN = m_STUN;
        appSettings.rtpPortMin = m_rtpMin;
        appSettings.rtpPortMax = m_rtpMax;
    }

    AddressContext context() const
    {
        return {appSettings, ids, commandLinePassword};
    }

    StackIds ids;
    QString commandLinePassword;

private:
    int m_accountId;
    Account m_account;
    Account m_localAccount;
    bool m_ready;
    bool m_enableSTUN;
    QString m_STUN;
    int m_rtpMin;
    int m_rtpMax;
};
