/*
 * Shows and edits the feature codes through one table, rows(), that ties each code field and box
 * to its members in AppSettings. The constructor walks the table once to create the controls and
 * again to fill them, and OnOK walks it a third time to copy them back. A new code therefore needs
 * only its ids, its settings and a row here, plus space in the fixed layout.
 */
#include "config/FeatureCodesDlg.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "config/AAOptionsDlg.h"
#include "config/ConfigTables.h"
#include "foundation/AppSettings.h"
#include "windows/WidgetTranslation.h"

const QList<FeatureCodesDlg::Row>& FeatureCodesDlg::rows()
{
    static const QList<Row> table = {
        {IDC_CODE_CP, IDC_ENABLE_CP, "Call Pickup", &AppSettings::featureCodeCP, &AppSettings::enableFeatureCodeCP},
        {IDC_CODE_BT, IDC_ENABLE_BT, "Blind Transfer", &AppSettings::featureCodeBT, &AppSettings::enableFeatureCodeBT},
        {IDC_CODE_AT,
         IDC_ENABLE_AT,
         "Attended Transfer",
         &AppSettings::featureCodeAT,
         &AppSettings::enableFeatureCodeAT},
    };
    return table;
}

FeatureCodesDlg::FeatureCodesDlg(QWidget* owner)
    : ConfigDialog(IDD, owner, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Feature Codes"));
    resize(dialogUnits().x(191), dialogUnits().y(87));
    // Rows start at y 7, 23 and 39, and the buttons stand at 66. A fourth row would start at 55
    // and reach 67, so the buttons and the height would have to move.
    int y = 7;
    for (const Row& row : rows()) {
        placeControl(new QCheckBox(QString::fromLatin1(row.text), this), row.boxId, 7, y + 1, 100, 10);
        placeControl(new QLineEdit(this), row.codeId, 110, y, 74, 12);
        y += 16;
    }
    auto* ok = placeControl(new QPushButton(QStringLiteral("OK"), this), IDOK, 80, 66, 50, 14);
    auto* cancel = placeControl(new QPushButton(QStringLiteral("Cancel"), this), IDCANCEL, 134, 66, 50, 14);
    ok->setDefault(true);
    TranslateDialog(this);
    for (const Row& row : rows()) {
        auto* code = static_cast<QLineEdit*>(dlgItem(row.codeId));
        // Set before the text, because QLineEdit also cuts text set by code to its maximum length.
        code->setMaxLength(kSettingsTextMax);
        code->setText(appSettings.*row.code);
        static_cast<QCheckBox*>(dlgItem(row.boxId))->setChecked(appSettings.*row.enabled);
    }
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    PlaceBesideCursor(this);
    OnInitDialog();
}

void FeatureCodesDlg::OnOK()
{
    for (const Row& row : rows()) {
        // As typed: a blank may belong to the code.
        appSettings.*row.code = static_cast<QLineEdit*>(dlgItem(row.codeId))->text();
        appSettings.*row.enabled = static_cast<QCheckBox*>(dlgItem(row.boxId))->isChecked();
    }
    appSettings.Save();
    close();
}
