#pragma once

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "OffscreenApplication.h"
#include "foundation/AppSettings.h"
#include "foundation/Shortcut.h"
#include "platform/ini/ProfileIni.h"
#include "windows/MessageBox.h"

// The settings of a fresh program copy in a temporary folder, loaded as start-up loads them; the
// autostart entry goes below the same folder; no shortcut buttons. The global settings and shortcuts
// are put back afterwards.
class ConfigFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        offscreenApplication();
        ASSERT_TRUE(root.isValid());
        savedConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
        env.exePath = root.filePath(QStringLiteral("velmarodin"));
        env.appDataRoot = root.filePath(QStringLiteral("config"));
        env.localAppDataRoot = root.filePath(QStringLiteral("state"));
        env.installDir = root.filePath(QStringLiteral("prefix/bin"));
        appSettings.Load(env);
        savedShortcuts = shortcuts;
        shortcuts.clear();
        MessageBox::setNextAnswers(QList<MessageBox::Answer>());
    }

    void TearDown() override
    {
        MessageBox::setNextAnswers(QList<MessageBox::Answer>());
        appSettings = saved;
        shortcuts = savedShortcuts;
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
    }

    // Loads the settings again, as the next start does.
    void reload()
    {
        appSettings.ini().invalidate();
        appSettings.Load(env);
    }

    ProfileIni& ini()
    {
        return appSettings.ini();
    }

    QString read(const QString& section, const QString& key, int maxChars = 2048)
    {
        return ini().readString(section, key, QString(), maxChars);
    }

    // A numbered account as a user would have saved it.
    void addAccount(int n, const QString& user)
    {
        Account a;
        a.username = user;
        a.domain = QStringLiteral("example.net");
        a.server = QStringLiteral("sip.example.net");
        a.password = QStringLiteral("pw") + user;
        a.rememberCredentials = true;
        a.registerRefresh = 300;
        a.keepAlive = 15;
        appSettings.AccountSave(n, a);
    }

    AppSettings saved{appSettings};
    QTemporaryDir root;
    QByteArray savedConfigHome;
    QList<Shortcut> savedShortcuts;
    SettingsEnvironment env;
};
