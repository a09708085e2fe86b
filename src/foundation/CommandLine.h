#pragma once

#include <QString>

// The command line of this start: the arguments after the program name, joined by blanks. The
// main window reads it once ("/minimized", then the start-up command) and clears it.
extern QString appCommandLine;

// A command text fit for the log: everything after "/password:" (the password is the rest of the
// text) is replaced by "***".
QString RedactedCommandLine(const QString& text);
