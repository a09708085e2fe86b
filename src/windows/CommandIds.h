#pragma once

// Commands of the main window's menu, as the keyboard and other windows post them.
inline constexpr int CMD_EXIT = 32784;
inline constexpr int CMD_SETTINGS = 32789;
inline constexpr int CMD_WEBSITE = 32791;
inline constexpr int CMD_SHORTCUTS = 32798;
inline constexpr int CMD_MIC_MUTE = 32802;
inline constexpr int CMD_SPEAKER_MUTE = 32803;
inline constexpr int CMD_ACCOUNT_LOCAL_EDIT = 32808;
inline constexpr int CMD_ACCOUNT_EDIT = 40100;
