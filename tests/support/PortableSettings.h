#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include "foundation/AppSettings.h"

// A program installed in the folder, keeping its settings and state there.
inline SettingsEnvironment portableEnvironment(const QTemporaryDir& dir)
{
    SettingsEnvironment env;
    env.exePath = dir.filePath("velmarodin");
    env.appDataRoot = dir.filePath("config");
    env.localAppDataRoot = dir.filePath("state");
    env.installDir = dir.filePath("prefix/bin");
    return env;
}

// The settings in use when it was made come back when it goes, whatever the test changed.
class SavedSettings
{
public:
    SavedSettings() = default;
    Q_DISABLE_COPY_MOVE(SavedSettings)
    ~SavedSettings()
    {
        appSettings = m_saved;
    }

private:
    AppSettings m_saved{appSettings};
};

// Settings of a program in a temporary portable folder of its own; the settings in use before come
// back when it goes.
class PortableSettings
{
public:
    SettingsEnvironment environment() const
    {
        return portableEnvironment(m_dir);
    }

    // Loads the settings in use from the folder.
    void load() const
    {
        appSettings.Load(environment());
    }

    QString filePath(const QString& name) const
    {
        return m_dir.filePath(name);
    }

private:
    SavedSettings m_saved;
    QTemporaryDir m_dir;
};
