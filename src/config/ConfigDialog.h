#pragma once

#include "windows/controls/CBaseDialog.h"

class QLabel;

// The common ground of the configuration dialogs: Enter presses the default button (id 1), Esc
// the Cancel button (id 2), "?" links open their help topic, and there are no tabs.
class ConfigDialog : public CBaseDialog
{
    Q_OBJECT

public:
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;

    using CBaseDialog::CBaseDialog;

    void FocusCurrentTab() override;
    bool GotoTab(int index) override;

    // A link showing text (translated, shown as text) that runs onClick; Enter on it too.
    QLabel* addLink(int id, const QString& text, int x, int y, int width);
    // A "?" link that opens the help topic.
    QLabel* addHelpLink(int id, const QString& topic, int x, int y);
    // The same link just right of the control besideId.
    QLabel* addHelpLinkBeside(int id, const QString& topic, int besideId);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
