#pragma once

#include <QString>

// One SIP account as stored in an [Account<n>] section.
struct Account
{
    QString label;
    QString server;
    QString proxy;
    QString username;
    QString domain;
    QString authID;
    QString password; // plain text in memory; encrypted in the file
    bool rememberCredentials = false;
    QString displayName;
    QString dialingPrefix;
    QString dialPlan;
    bool hideCID = false;
    QString voicemailNumber;
    QString SRTP;
    QString transport;
    QString publicAddr;
    int registerRefresh = 0;
    int keepAlive = 0;
    bool publish = false;
    bool ICE = false;
    bool allowRewrite = false;
    bool disableSessionTimer = false;

    bool operator==(const Account&) const = default;
};
