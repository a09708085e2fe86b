#pragma once

#include <QList>

#include "config/ConfigDialog.h"

class AppSettings;
class QString;

// The feature codes (110): the prefixes dialled for call pickup, blind and attended transfer, each
// with its on/off box. OK saves the settings itself.
class FeatureCodesDlg : public ConfigDialog
{
    Q_OBJECT

public:
    static constexpr int IDD = 110;
    static constexpr int IDC_CODE_CP = 1000;
    static constexpr int IDC_ENABLE_CP = 1001;
    static constexpr int IDC_CODE_BT = 1002;
    static constexpr int IDC_ENABLE_BT = 1003;
    static constexpr int IDC_CODE_AT = 1004;
    static constexpr int IDC_ENABLE_AT = 1005;

    // One row: its code field, its box and their settings.
    struct Row
    {
        int codeId;
        int boxId;
        const char* text;
        QString AppSettings::*code;
        bool AppSettings::*enabled;
    };
    static const QList<Row>& rows();

    explicit FeatureCodesDlg(QWidget* owner);

    void OnOK();
};
