#pragma once

#include <QString>

// The entry that starts the program with the user's desktop session:
// $XDG_CONFIG_HOME/autostart/velmarodin.desktop, run with "/minimized".

// True writes the entry, false deletes it. Failures are ignored; IsRunAtStartup tells the result.
void SetRunAtStartup(bool enable);
bool IsRunAtStartup();
QString AutostartEntryPath();
