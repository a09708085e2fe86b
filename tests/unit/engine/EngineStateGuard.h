#pragma once

#include "engine/SipGlobals.h"
#include "foundation/AppSettings.h"
#include "unit/engine/QStringPrinter.h"

// Keeps the settings and the engine's globals of one test from leaking into the next.
class EngineStateGuard
{
public:
    EngineStateGuard()
        : m_accountId(appSettings.accountId)
        , m_account(appSettings.account)
        , m_localAccount(appSettings.localAccount)
        , m_ready(sipReady)
        , m_udp(transportUdp)
        , m_tcp(transportTcp)
        , m_tls(transportTls)
        , m_acc(sipAccountId)
        , m_local(sipLocalAccountId)
        , m_password(commandLinePassword)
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
        transportUdp = m_udp;
        transportTcp = m_tcp;
        transportTls = m_tls;
        sipAccountId = m_acc;
        sipLocalAccountId = m_local;
        commandLinePassword = m_password;
        appSettings.enableSTUN = m_enableSTUN;
        appSettings.STUN = m_STUN;
        appSettings.rtpPortMin = m_rtpMin;
        appSettings.rtpPortMax = m_rtpMax;
    }

private:
    int m_accountId;
    Account m_account;
    Account m_localAccount;
    bool m_ready;
    int m_udp;
    int m_tcp;
    int m_tls;
    int m_acc;
    int m_local;
    QString m_password;
    bool m_enableSTUN;
    QString m_STUN;
    int m_rtpMin;
    int m_rtpMax;
};
