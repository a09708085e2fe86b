#pragma once

// The program's entry in the desktop's menus and task bars: the installed desktop entry
// share/applications/velmarodin.desktop, whose "Exit" action starts the program with "/exit" and
// which handles sip:, tel:, callto: and tvnx: links. The entry is installed with the program and
// never removed at exit: the link handlers must outlive every run.
class JumpList
{
public:
    static constexpr const char* DesktopEntryId = "velmarodin";
    static constexpr const char* ExitArgument = "/exit";

    // Ties this process's windows to the entry, so that the desktop groups them under it and shows
    // its actions.
    static void build();
};
