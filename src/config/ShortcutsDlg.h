#pragma once

#include <functional>

#include "config/ConfigDialog.h"
#include "config/ShortcutEditing.h"

// The shortcuts editor (111): up to eight buttons of the keypad page with label, number, second
// number, action type and busy-lamp presence. Save rewrites [Shortcuts] and rebuilds the buttons
// or restarts the program. Modeless; deletes itself when closed.
class ShortcutsDlg : public ConfigDialog
{
    Q_OBJECT

public:
    static constexpr int IDD = 111;
    static constexpr int IDC_FIRST_ROW = 1000; // row k: 1000 + 6k label ... 1005 + 6k BLF
    static constexpr int IDC_LABEL = 0;
    static constexpr int IDC_NUMBER = 1;
    static constexpr int IDC_NUMBER2 = 2;
    static constexpr int IDC_TYPE = 3;
    static constexpr int IDC_TOGGLE = 4;
    static constexpr int IDC_BLF = 5;
    static constexpr int IDC_ENABLE = 1200;
    static constexpr int IDC_BOTTOM = 1201;
    static constexpr int IDC_NUMBER2_HEADER = 1202;
    static constexpr int IDC_HELP_TOGGLE = 1203;
    static constexpr int IDC_HELP_BLF = 1204;
    static constexpr int id(int row, int column)
    {
        return IDC_FIRST_ROW + 6 * row + column;
    }

    struct Hooks
    {
        std::function<void(const QString& number)> presenceUnsubscribe;
        std::function<void()> rebuildShortcutButtons; // Dialer::RebuildShortcutButtons
        std::function<void()> restart; // UM_RESTART to the main window
    };

    // layout: the buttons as the keypad page was laid out.
    ShortcutsDlg(const ShortcutEditing::Layout& layout, QWidget* parent = nullptr, Hooks hooks = {});

    void OnOK();
    void ShowSecondNumber(bool on, int row);

private:
    void OnBnClickedToggle(int row);

    ShortcutEditing::Layout m_layout;
    Hooks m_hooks;
    int m_numberWidth = 0;
    int m_numberHeight = 0;
};
