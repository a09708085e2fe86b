#pragma once

#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>

// What the files of SipEngine share and nothing else includes.

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

// The addresses that may assert an identity: the active account's server and proxies, resolved
// on a worker so that the window thread never waits for a name server.
struct TrustedHostList
{
    QMutex lock;
    QStringList addresses;
};
