/*
 * Builds the small auto-answer options window, fills it from the global appSettings and, on OK,
 * copies the controls back there and saves. The constructor does all the filling, so no separate
 * load call is needed before the window is shown. OnOK finds the controls again by id through
 * dlgItem, so the widget type placed under an id and the cast used there must agree.
 */
#include "config/AAOptionsDlg.h"

#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "config/ConfigTables.h"
#include "foundation/AppSettings.h"
#include "foundation/LanguagePack.h"
#include "windows/WidgetTranslation.h"

void PlaceBesideCursor(QWidget* window)
{
    const QPoint cursor = QCursor::pos();
    window->move(cursor.x() - 250, cursor.y() + 10);
}

AAOptionsDlg::AAOptionsDlg(QWidget* owner)
    : ConfigDialog(IDD, owner, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Options"));
    resize(dialogUnits().x(191), dialogUnits().y(83));
    placeControl(new QLabel(QStringLiteral("Delay"), this), 0, 7, 9, 70, 8);
    auto* delay = placeControl(new QLineEdit(this), IDC_DELAY, 80, 7, 40, 12);
    placeControl(new QLabel(QStringLiteral("sec"), this), 0, 124, 9, 30, 8);
    placeControl(new QLabel(QStringLiteral("Caller Number"), this), 0, 7, 25, 70, 8);
    auto* number = placeControl(new QLineEdit(this), IDC_NUMBER, 80, 23, 104, 12);
    placeControl(new QLabel(QStringLiteral("Active Calls"), this), 0, 7, 41, 70, 8);
    auto* calls = placeControl(new QComboBox(this), IDC_ACTIVE_CALLS, 80, 39, 104, 12);
    auto* ok = placeControl(new QPushButton(QStringLiteral("OK"), this), IDOK, 80, 62, 50, 14);
    auto* cancel = placeControl(new QPushButton(QStringLiteral("Cancel"), this), IDCANCEL, 134, 62, 50, 14);
    ok->setDefault(true);
    TranslateDialog(this);

    delay->setMaxLength(11);
    number->setMaxLength(kSettingsTextMax);
    delay->setText(QString::number(appSettings.autoAnswerDelay));
    number->setText(appSettings.autoAnswerNumber);
    for (const QString& label : autoAnswerCallsLabels) {
        calls->addItem(LookupTranslation(label));
    }
    // The labels and autoAnswerCallsValues are parallel tables: a value's row in one is its text's
    // row in the other, and OnOK maps the chosen row back the same way. Reorder them only
    // together.
    calls->setCurrentIndex(IndexOfValue(autoAnswerCallsValues, appSettings.autoAnswerCalls));
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    PlaceBesideCursor(this);
    OnInitDialog();
}

void AAOptionsDlg::OnOK()
{
    appSettings.autoAnswerDelay = DecimalValue(static_cast<QLineEdit*>(dlgItem(IDC_DELAY))->text());
    appSettings.autoAnswerNumber = static_cast<QLineEdit*>(dlgItem(IDC_NUMBER))->text().trimmed();
    // value() gives a default entry for index -1 (nothing selected), where plain indexing would
    // run out of bounds.
    appSettings.autoAnswerCalls =
        autoAnswerCallsValues.value(static_cast<QComboBox*>(dlgItem(IDC_ACTIVE_CALLS))->currentIndex());
    appSettings.Save();
    // With WA_DeleteOnClose set, closing also gets rid of the object.
    close();
}
