#pragma once

#include "windows/controls/CBaseDialog.h"

// The auto-answer options (109) opened beside the Auto Answer list of the settings dialog: the
// delay, the caller patterns and the rule for calls already active. OK saves the settings itself.
class AAOptionsDlg : public CBaseDialog
{
    Q_OBJECT

public:
    static constexpr int IDD = 109;
    static constexpr int IDC_DELAY = 1000;
    static constexpr int IDC_NUMBER = 1001;
    static constexpr int IDC_ACTIVE_CALLS = 1002;
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;

    explicit AAOptionsDlg(QWidget* owner);

    void OnOK();

    void FocusCurrentTab() override;
    bool GotoTab(int index) override;
};

// Where the two small option windows open: their top-left corner 250 pixels left of and 10 below
// the mouse pointer.
void PlaceBesideCursor(QWidget* window);
