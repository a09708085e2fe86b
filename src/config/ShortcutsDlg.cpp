/*
 * Builds a grid of shortcut rows, fills it from the global shortcuts list and appSettings, and
 * writes both back on Save. Every control in the grid is found again through id(row, column), so
 * the building, filling, toggling and saving loops all rely on the same numbering. Save drops the
 * old presence subscriptions, replaces and stores the list, takes over the two flags, and then
 * lets ShortcutEditing::follow() pick a hook by comparing them with the layout given at
 * construction. Cancel only closes, leaving the globals as they were.
 */
#include "config/ShortcutsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "config/ConfigTables.h"
#include "foundation/AppSettings.h"
#include "foundation/LanguagePack.h"
#include "windows/WidgetTranslation.h"

namespace {
// Positions are in dialog units. Row k starts at 20 + 16 * k, so the last of the eight starts at
// 132 and its fields end at 144, above the check boxes at 154. More rows or a larger height would
// need those and the window moved too.
constexpr int kTop = 20;
constexpr int kRowHeight = 16;
constexpr int kLabelX = 20;
constexpr int kNumberX = 114;
// The full width of a number field. The second number starts 47 to the right and is 43 wide, so it
// ends at the same 90, and the first field, halved to 45, leaves a gap of 2.
constexpr int kNumberWidth = 90;
constexpr int kTypeX = 208;
} // namespace

ShortcutsDlg::ShortcutsDlg(const ShortcutEditing::Layout& layout, QWidget* parent, Hooks hooks)
    : ConfigDialog(IDD, parent, Qt::Window)
    , m_layout(layout)
    , m_hooks(std::move(hooks))
{
    // close() destroys the dialog, so it must be created with new, and a caller must not keep a
    // plain pointer to it past closing.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Shortcuts"));
    resize(dialogUnits().x(383), dialogUnits().y(179));
    placeControl(new QLabel(QStringLiteral("Label"), this), 0, kLabelX, 7, 90, 8);
    placeControl(new QLabel(QStringLiteral("Number"), this), 0, kNumberX, 7, 45, 8);
    auto* header2 =
        placeControl(new QLabel(QStringLiteral("Number"), this), IDC_NUMBER2_HEADER, kNumberX + 47, 7, 43, 8);
    placeControl(new QLabel(QStringLiteral("Type"), this), 0, kTypeX, 7, 80, 8);
    placeControl(new QLabel(QStringLiteral("Toggle"), this), 0, 290, 7, 24, 8);
    placeControl(new QLabel(QStringLiteral("BLF"), this), 0, 324, 7, 14, 8);
    addHelpLink(IDC_HELP_TOGGLE, QStringLiteral("toggle"), 314, 6);
    addHelpLink(IDC_HELP_BLF, QStringLiteral("BLF"), 340, 6);
    // A ";" would shift every later field of the stored line.
    const QRegularExpression noSeparator(QStringLiteral("[^;]*"));
    for (int k = 0; k < ShortcutEditing::Rows; ++k) {
        const int y = kTop + k * kRowHeight;
        placeControl(new QLabel(QStringLiteral("%1.").arg(k + 1), this), 0, 7, y + 2, 12, 8);
        for (int column : {IDC_LABEL, IDC_NUMBER, IDC_NUMBER2}) {
            auto* edit = new QLineEdit(this);
            edit->setMaxLength(ShortcutEditing::FieldMax);
            edit->setValidator(new QRegularExpressionValidator(noSeparator, edit));
            const int x = column == IDC_LABEL ? kLabelX : column == IDC_NUMBER ? kNumberX : kNumberX + 47;
            placeControl(edit, id(k, column), x, y, column == IDC_NUMBER2 ? 43 : kNumberWidth, 12);
        }
        placeControl(new QComboBox(this), id(k, IDC_TYPE), kTypeX, y, 80, 12);
        auto* toggle = placeControl(new QCheckBox(this), id(k, IDC_TOGGLE), 298, y + 1, 12, 10);
        placeControl(new QCheckBox(this), id(k, IDC_BLF), 328, y + 1, 12, 10);
        // clicked is emitted for user clicks and not by setChecked(), so filling the rows below
        // does not run the handler; the fill loop calls ShowSecondNumber() itself.
        connect(toggle, &QCheckBox::clicked, this, [this, k] { OnBnClickedToggle(k); });
    }
    placeControl(new QCheckBox(QStringLiteral("Enable"), this), IDC_ENABLE, 20, 154, 60, 10);
    placeControl(new QCheckBox(QStringLiteral("Bottom Position"), this), IDC_BOTTOM, 84, 154, 90, 10);
    auto* save = placeControl(new QPushButton(QStringLiteral("Save"), this), IDOK, 272, 158, 50, 14);
    auto* cancel = placeControl(new QPushButton(QStringLiteral("Cancel"), this), IDCANCEL, 326, 158, 50, 14);
    save->setDefault(true);
    connect(save, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    TranslateDialog(this);
    // The suffix is added after TranslateDialog(), so the translation is looked up for plain
    // "Number" and the "2" is put behind the result.
    header2->setText(QStringLiteral("%1 2").arg(header2->text()));

    // Measured before any row is halved, since ShowSecondNumber() works from this full size each
    // time. Row 0 can stand for all rows because they are placed with the same width and height.
    const QWidget* firstNumber = dlgItem(id(0, IDC_NUMBER));
    m_numberWidth = firstNumber->width();
    m_numberHeight = firstNumber->height();
    static_cast<QCheckBox*>(dlgItem(IDC_ENABLE))->setChecked(appSettings.enableShortcuts);
    static_cast<QCheckBox*>(dlgItem(IDC_BOTTOM))->setChecked(appSettings.shortcutsBottom);
    bool anyToggle = false;
    for (int k = 0; k < ShortcutEditing::Rows; ++k) {
        auto* type = static_cast<QComboBox*>(dlgItem(id(k, IDC_TYPE)));
        for (const QString& label : shortcutTypeLabels) {
            // The items are added after TranslateDialog() has run, so each is translated here.
            // Their order must stay that of shortcutTypeValues, as the selected index is used to
            // look up the stored type.
            type->addItem(LookupTranslation(label));
        }
        // Rows beyond the stored list get an empty entry and the first type. They stay out of the
        // list on Save unless a label is entered.
        const Shortcut entry = k < shortcuts.size() ? shortcuts[k] : Shortcut();
        static_cast<QLineEdit*>(dlgItem(id(k, IDC_LABEL)))->setText(entry.label);
        static_cast<QLineEdit*>(dlgItem(id(k, IDC_NUMBER)))->setText(entry.number);
        static_cast<QLineEdit*>(dlgItem(id(k, IDC_NUMBER2)))->setText(entry.number2);
        type->setCurrentIndex(k < shortcuts.size() ? IndexOfValue(shortcutTypeValues, entry.type) : 0);
        // The tick is derived from the second number: an entry that has one opens as a toggle.
        const bool toggles = !entry.number2.isEmpty();
        static_cast<QCheckBox*>(dlgItem(id(k, IDC_TOGGLE)))->setChecked(toggles);
        ShowSecondNumber(toggles, k);
        anyToggle = anyToggle || toggles;
        static_cast<QCheckBox*>(dlgItem(id(k, IDC_BLF)))->setChecked(entry.presence);
    }
    header2->setVisible(anyToggle);
    OnInitDialog();
}

// Sizes are set from the saved full width, not from the current one, so repeated calls do not keep
// shrinking the field. Switching a row on also shows the shared header; switching it off leaves
// the header alone, because another row may still need it.
void ShortcutsDlg::ShowSecondNumber(bool on, int row)
{
    QWidget* number = dlgItem(id(row, IDC_NUMBER));
    number->resize(on ? m_numberWidth / 2 : m_numberWidth, m_numberHeight);
    dlgItem(id(row, IDC_NUMBER2))->setVisible(on);
    if (on) {
        dlgItem(IDC_NUMBER2_HEADER)->setVisible(true);
    }
}

void ShortcutsDlg::OnBnClickedToggle(int row)
{
    ShowSecondNumber(static_cast<QCheckBox*>(dlgItem(id(row, IDC_TOGGLE)))->isChecked(), row);
    // The header belongs to all rows, so it goes only when the last ticked toggle is cleared.
    bool any = false;
    for (int k = 0; k < ShortcutEditing::Rows; ++k) {
        any = any || static_cast<QCheckBox*>(dlgItem(id(k, IDC_TOGGLE)))->isChecked();
    }
    if (!any) {
        dlgItem(IDC_NUMBER2_HEADER)->hide();
    }
}

void ShortcutsDlg::OnOK()
{
    hide();
    // Must run while the list still holds the old entries: after the assignment below, the numbers
    // that were subscribed could no longer be looked up here.
    for (Shortcut& s : shortcuts) {
        if (s.presence) {
            s.presence = false;
            // A hook may be left empty, and calling an empty std::function throws, so each is
            // tested first.
            if (m_hooks.presenceUnsubscribe) {
                m_hooks.presenceUnsubscribe(s.number);
            }
        }
    }
    QList<ShortcutEditing::Row> rows;
    for (int k = 0; k < ShortcutEditing::Rows; ++k) {
        ShortcutEditing::Row row;
        row.label = static_cast<QLineEdit*>(dlgItem(id(k, IDC_LABEL)))->text();
        row.number = static_cast<QLineEdit*>(dlgItem(id(k, IDC_NUMBER)))->text();
        row.number2 = static_cast<QLineEdit*>(dlgItem(id(k, IDC_NUMBER2)))->text();
        row.typeIndex = static_cast<QComboBox*>(dlgItem(id(k, IDC_TYPE)))->currentIndex();
        row.toggle = static_cast<QCheckBox*>(dlgItem(id(k, IDC_TOGGLE)))->isChecked();
        row.presence = static_cast<QCheckBox*>(dlgItem(id(k, IDC_BLF)))->isChecked();
        rows.append(row);
    }
    // Incomplete rows drop out and later ones move up: with rows 1 and 3 filled, the list has two
    // entries and the dialog next shows them in rows 1 and 2. The count passed to follow() is this
    // reduced one.
    shortcuts = ShortcutEditing::entries(rows);
    SaveShortcuts(appSettings.ini());
    appSettings.enableShortcuts = static_cast<QCheckBox*>(dlgItem(IDC_ENABLE))->isChecked();
    appSettings.shortcutsBottom = static_cast<QCheckBox*>(dlgItem(IDC_BOTTOM))->isChecked();
    switch (ShortcutEditing::follow(
        m_layout, appSettings.enableShortcuts, appSettings.shortcutsBottom, static_cast<int>(shortcuts.size()))) {
    case ShortcutEditing::Follow::Nothing:
        break;
    case ShortcutEditing::Follow::SaveAndRestart:
        // Reached when either flag differs from the layout. The flags are saved before the restart
        // hook runs; the shortcuts themselves were already handed to SaveShortcuts().
        appSettings.Save();
        if (m_hooks.restart) {
            m_hooks.restart();
        }
        break;
    // Both flags still match the layout here; only the number of bottom buttons has grown.
    case ShortcutEditing::Follow::Restart:
        if (m_hooks.restart) {
            m_hooks.restart();
        }
        break;
    case ShortcutEditing::Follow::Rebuild:
        if (m_hooks.rebuildShortcutButtons) {
            m_hooks.rebuildShortcutButtons();
        }
        break;
    }
    // The dialog is already hidden, but close() is still needed because it triggers the deletion.
    close();
}
