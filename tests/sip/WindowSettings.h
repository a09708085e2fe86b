#pragma once

#include <QString>
#include <QTemporaryDir>

#include "foundation/AppSettings.h"
#include "sip/SipPeers.h"
#include "support/PortableSettings.h"
#include "windows/CmainDlg.h"

// The settings of a program folder of the test's own, with nothing that reaches outside the test
// (no updates, headset or video).
inline void loadWindowSettings(const QTemporaryDir& dir)
{
    appSettings.Load(portableEnvironment(dir));
    appSettings.sourcePort = 5060;
    appSettings.updatesInterval = QStringLiteral("never");
    appSettings.headsetSupport = false;
    appSettings.disableVideo = true;
}

// Without a server: the local (IP) account only, calling peers by their addresses; accountId is the
// active account's number (0 none), its record empty.
inline void loadLocalAccount(const QTemporaryDir& dir, int accountId = 0)
{
    loadWindowSettings(dir);
    appSettings.accountId = accountId;
    appSettings.account = Account();
    appSettings.enableLocalAccount = true;
}

// The window's stack on its own loopback address, its databases in stackDir, and no sound card.
inline void placeWindowStack(CmainDlg& dlg, const QString& address, const QTemporaryDir& stackDir)
{
    dlg.engine().setBindAddress(address);
    dlg.engine().setDataDir(stackDir.path());
    dlg.engine().setUseFiles(QString(), QString());
}

// The settings the window tests with a server start from: account 1001 of the test server over UDP.
inline void loadTestServerAccount(const QTemporaryDir& dir, const QString& serverAddress)
{
    loadWindowSettings(dir);
    appSettings.accountId = 1;
    appSettings.account = SipPeers::Kamailio::account(serverAddress);
    appSettings.enableLocalAccount = false;
}
