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
inline constexpr int CMD_ACCOUNT_ADD = 32771;
inline constexpr int CMD_ALWAYS_ON_TOP = 32776;
inline constexpr int CMD_VIEW_LOG = 32786;
inline constexpr int CMD_HELP = 32799;
inline constexpr int CMD_CHECK_UPDATES = 32813;
inline constexpr int CMD_ACCOUNT_MAKE_ACTIVE = 40000;
// The account items take 40000-40099 and 40100-40199: no more accounts than that are listed.
inline constexpr int MENU_ACCOUNTS_MAX = 100;
