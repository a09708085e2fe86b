#pragma once

#include <QString>

// The entry that starts the program with the user's desktop session:
// $XDG_CONFIG_HOME/autostart/velmarodin.desktop, run with "/minimized".

// True writes the entry; false deletes it when it starts this copy (another copy's entry stays).
// Failures are ignored; IsRunAtStartup tells the result.
void SetRunAtStartup(bool enable);
// The entry exists and starts this program file.
bool RunAtStartupStartsThisCopy();
bool IsRunAtStartup();
QString AutostartEntryPath();
