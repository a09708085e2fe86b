#pragma once

#include "config/ConfigDialog.h"

// The auto-answer options (109) opened beside the Auto Answer list of the settings dialog: the
// delay, the caller patterns and the rule for calls already active. OK saves the settings itself.
class AAOptionsDlg : public ConfigDialog
{
    Q_OBJECT

public:
    static constexpr int IDD = 109;
    static constexpr int IDC_DELAY = 1000;
    static constexpr int IDC_NUMBER = 1001;
    static constexpr int IDC_ACTIVE_CALLS = 1002;

    explicit AAOptionsDlg(QWidget* owner);

    void OnOK();
};

// Where the two small option windows open: their top-left corner 250 pixels left of and 10 below
// the mouse pointer.
void PlaceBesideCursor(QWidget* window);
