#pragma once

#include <QString>
#include <QStringList>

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

// The program's own options. They are never commands: "--help" and "--version" print and end the
// start before the display is opened or a running copy is asked; any other argument beginning with
// "--" is refused, so that it is never dialled.
enum class ProgramOption
{
    None,
    Help,
    Version,
};

// The first "--help" or "--version" among the arguments after the program name.
ProgramOption RequestedProgramOption(int argc, char** argv);
// The first argument that begins with "--", or an empty text.
QString UnknownProgramOption(const QStringList& arguments);
QString ProgramHelpText();
QString ProgramVersionText();
