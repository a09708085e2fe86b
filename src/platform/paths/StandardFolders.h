#pragma once

#include <QString>

// The user's folders as the freedesktop base-directory rules give them. None is created here.
namespace StandardFolders {

QString home();
QString configHome(); // $XDG_CONFIG_HOME or ~/.config
QString stateHome(); // $XDG_STATE_HOME or ~/.local/state
QString desktop(); // XDG_DESKTOP_DIR from user-dirs.dirs, else ~/Desktop
QString executablePath(); // the running program file

} // namespace StandardFolders
