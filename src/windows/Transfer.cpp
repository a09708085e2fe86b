/*
 * Collects a number that is typed, keyed in or picked from a list, and passes it with an action
 * and a call id to the messages window. SetAction() stores the action and the call and decides
 * whether one OK button or separate attended and blind buttons show. m_selected tells whether a
 * list entry or the edit text counts; typing or a keypad press sets it back to -1. The button
 * handlers run DoAction() and close the dialog only when it returns true.
 */
#include "windows/Transfer.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/AppSettings.h"
#include "foundation/LanguagePack.h"
#include "windows/CmainDlg.h"
#include "windows/MessagesDlg.h"
#include "windows/TransferRules.h"

namespace {

struct Key
{
    int id;
    const char* text;
};
// The order is the layout: the constructor fills rows of three from it, so "0" at index 10 lands
// in row 3, column 1, between "*" and "#".
constexpr Key keys[] = {
    {1061, "1"},
    {1062, "2"},
    {1063, "3"},
    {1064, "4"},
    {1065, "5"},
    {1066, "6"},
    {1067, "7"},
    {1068, "8"},
    {1069, "9"},
    {1072, "*"},
    {1060, "0"},
    {1070, "#"},
};

// The id becomes the object name, by which a button can be found. Auto-default is off so that
// Enter on a focused button reaches keyPressEvent() instead of clicking that button.
QPushButton* makeButton(QWidget* parent, int id, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::number(id));
    button->setAutoDefault(false);
    return button;
}

} // namespace

Transfer::Transfer(CmainDlg* main, QWidget* owner)
    : QDialog(owner)
    , m_main(main)
{
    setObjectName(QString::number(IDD));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    QFont keyFont = font();
    // Scales with the screen: 16 pixels at 96 dpi, 24 at 144.
    keyFont.setPixelSize(qRound(16 * logicalDpiY() / 96.0));

    m_number = new QComboBox(this);
    m_number->setObjectName(QString::number(IDC_NUMBER));
    m_number->setEditable(true);
    // Enter in an editable combo box would otherwise add the typed text to the list.
    m_number->setInsertPolicy(QComboBox::NoInsert);
    m_number->setFont(keyFont);
    // Typing after choosing an entry acts on the text, not on the entry.
    connect(m_number->lineEdit(), &QLineEdit::textEdited, this, [this] { m_selected = -1; });
    connect(m_number, &QComboBox::activated, this, [this](int index) { m_selected = index; });

    auto* grid = new QGridLayout;
    for (int i = 0; i < int(std::size(keys)); ++i) {
        QPushButton* key = makeButton(this, keys[i].id, QString::fromLatin1(keys[i].text));
        key->setFont(keyFont);
        const QString text = key->text();
        connect(key, &QPushButton::clicked, this, [this, text] { InsertKey(text); });
        grid->addWidget(key, i / 3, i % 3);
    }

    m_attended = makeButton(this, IDC_ATTENDED, LookupTranslation(QStringLiteral("Attended Transfer")));
    m_blind = makeButton(this, IDC_BLIND, LookupTranslation(QStringLiteral("Blind Transfer")));
    m_ok = makeButton(this, IDOK, LookupTranslation(QStringLiteral("OK")));
    QPushButton* cancel = makeButton(this, IDCANCEL, LookupTranslation(QStringLiteral("Cancel")));
    // Until SetAction() chooses a layout, only OK and Cancel show.
    m_attended->hide();
    m_blind->hide();
    connect(m_attended, &QPushButton::clicked, this, &Transfer::OnBnClickedAttended);
    connect(m_blind, &QPushButton::clicked, this, &Transfer::OnBnClickedBlind);
    connect(m_ok, &QPushButton::clicked, this, &Transfer::OnOK);
    connect(cancel, &QPushButton::clicked, this, &Transfer::OnCancel);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_attended);
    buttons->addWidget(m_blind);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_number);
    layout->addLayout(grid);
    layout->addLayout(buttons);
}

// Covers destruction without a close event, for instance along with the owner. The comparison
// leaves the window's pointer alone if it already refers to a newer dialog.
Transfer::~Transfer()
{
    if (m_main != nullptr && m_main->transferDlg == this) {
        m_main->transferDlg = nullptr;
    }
}

void Transfer::SetAction(int action, int callId)
{
    m_action = action;
    m_callId = callId;
    const TransferLayout layout = TransferDialogLayout(action, appSettings);
    setWindowTitle(LookupTranslation(layout.title));
    m_attended->setVisible(layout.choice);
    m_blind->setVisible(layout.choice);
    m_ok->setVisible(!layout.choice);
}

int Transfer::action() const
{
    return m_action;
}

int Transfer::callId() const
{
    return m_callId;
}

void Transfer::AddNumber(const QString& text, const QString& number)
{
    m_number->addItem(text, number);
    // Qt makes the first item added to an empty list current, which would fill the edit field with
    // a number nobody chose.
    m_number->setCurrentIndex(-1);
    m_selected = -1;
}

void Transfer::ClearCombo()
{
    m_number->clear();
    m_selected = -1;
}

// setCurrentIndex() does not emit activated(), so m_selected is set here. Reading the index back
// turns one that is out of range into -1.
void Transfer::SelectNumber(int index)
{
    m_number->setCurrentIndex(index);
    m_selected = m_number->currentIndex();
}

// True means that a number was found and the dialog may close, even when there is no messages
// window to take it. The action comes as a parameter because the attended and blind buttons
// override the stored one.
bool Transfer::DoAction(int action)
{
    // The range is checked again before the entry is read, since m_selected is kept apart from the
    // list.
    const bool selected = m_selected >= 0 && m_selected < m_number->count();
    const QString number = TransferDialogNumber(
        selected, selected ? m_number->itemData(m_selected).toString() : QString(), m_number->currentText());
    if (number.isEmpty()) {
        return false;
    }
    if (MessagesDlg* messages = m_main->messagesDlg(); messages != nullptr) {
        (void)messages->CallAction(action, number, m_callId);
    }
    return true; // may be closed by now (the tab it served lost its call), but not yet destroyed
}

void Transfer::OnOK()
{
    // In choice mode OK is hidden, so Enter does nothing there: the user has to pick attended or
    // blind.
    if (m_ok->isVisible() && DoAction(m_action)) {
        close();
    }
}

void Transfer::OnCancel()
{
    close();
}

void Transfer::OnBnClickedAttended()
{
    if (DoAction(1)) {
        close();
    }
}

void Transfer::OnBnClickedBlind()
{
    if (DoAction(0)) {
        close();
    }
}

void Transfer::InsertKey(const QString& key)
{
    QLineEdit* edit = m_number->lineEdit();
    // setText() does not emit textEdited(), so the chosen entry has to be dropped by hand or its
    // number would win over the new text.
    m_selected = -1;
    edit->setText(edit->text() + key);
    edit->end(false);
}

void Transfer::closeEvent(QCloseEvent* event)
{
    // Closing only schedules the deletion, so the window's pointer is cleared now; a new dialog
    // can then be opened before this one is destroyed.
    if (m_main != nullptr && m_main->transferDlg == this) {
        m_main->transferDlg = nullptr;
    }
    event->accept();
    QDialog::closeEvent(event);
}

void Transfer::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        OnCancel();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnOK();
        return;
    }
    QDialog::keyPressEvent(event);
}
