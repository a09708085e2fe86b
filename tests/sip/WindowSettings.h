#pragma once

#include <QString>
#include <QTemporaryDir>

#include "foundation/AppSettings.h"

// The settings the window tests start from: a program folder of their own and account 1001 of the
// test server over UDP, with nothing that reaches outside the test (no updates, headset or video).
inline void loadTestServerAccount(const QTemporaryDir& dir, const QString& serverAddress)
{
    SettingsEnvironment env;
    env.exePath = dir.filePath("velmarodin");
    env.appDataRoot = dir.filePath("config");
    env.localAppDataRoot = dir.filePath("state");
    env.installDir = dir.filePath("prefix/bin");
    appSettings.Load(env);
    appSettings.accountId = 1;
    appSettings.account = Account();
    appSettings.account.server = serverAddress;
    appSettings.account.domain = serverAddress;
    appSettings.account.username = QStringLiteral("1001");
    appSettings.account.password = QStringLiteral("pass1001");
    appSettings.account.transport = QStringLiteral("udp");
    appSettings.account.registerRefresh = 300;
    appSettings.enableLocalAccount = false;
    appSettings.sourcePort = 5060;
    appSettings.updatesInterval = QStringLiteral("never");
    appSettings.headsetSupport = false;
    appSettings.disableVideo = true;
}
