#pragma once

#include <QString>

// The command line of this start: the arguments after the program name, joined by blanks. The
// main window reads it once ("/minimized", then the start-up command) and clears it.
extern QString appCommandLine;

// A command text fit for the log: everything after "/password:" (the password is the rest of the
// text) is replaced by "***".
QString RedactedCommandLine(const QString& text);

// Overwrites with NUL bytes what follows "/password:" (any case) in the process's own argument
// strings: the rest of that argument and every later one, as the password is the rest of the
// command line. Every user can read a process's arguments (/proc/<pid>/cmdline); call this once
// the command line has been read. Returns whether anything was blanked.
bool BlankPasswordArguments(int argc, char** argv);
