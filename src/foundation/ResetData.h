#pragma once

#include <QString>
#include <QStringList>

class AppSettings;

// Deletes a folder and everything in it, deepest entries first. Links are removed, never followed.
// Entries that cannot be deleted are left without a message. An empty path does nothing.
void DeleteFolderRecursive(const QString& path);

// What a reset deletes, for the mode the settings were loaded in: an installed copy's roaming data
// folder, and its local one unless that holds "Uninstall.exe"; a portable copy's own files next to
// the program (settings, contacts, log and crash files), never the folder itself.
QStringList ResetTargets(const AppSettings& settings);
void ResetUserData(const AppSettings& settings);
