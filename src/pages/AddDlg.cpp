/*
 * Builds the contact editor, fills it from a record and writes the edited record back to the
 * contact list. One table ties each text field's id, label and Contact member together, and
 * building, loading and saving all loop over it. LoadContact() sets the handle and the remembered
 * texts that the change handlers and OnOK() compare against later. While the user types, the name
 * follows the first and last name and the number follows the phone, as long as they still agree.
 */
#include "pages/AddDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/LanguagePack.h"
#include "pages/PageIcons.h"
#include "phonebook/Contacts.h"
#include "windows/MessageBox.h"

namespace {

struct Field
{
    int id;
    const char* label;
    QString Contact::*member;
};

// The order here is the order of the form's rows. It also puts the number before the phone when a
// record is loaded, which OnEnChangePhone() relies on.
const Field kFields[] = {{AddDlg::IDC_NAME, "Name", &Contact::name},
                         {AddDlg::IDC_NUMBER, "Number", &Contact::number},
                         {AddDlg::IDC_FIRSTNAME, "First Name", &Contact::firstname},
                         {AddDlg::IDC_LASTNAME, "Last Name", &Contact::lastname},
                         {AddDlg::IDC_PHONE, "Phone Number", &Contact::phone},
                         {AddDlg::IDC_MOBILE, "Mobile Number", &Contact::mobile},
                         {AddDlg::IDC_EMAIL, "E-mail Address", &Contact::email},
                         {AddDlg::IDC_ADDRESS, "Address", &Contact::address},
                         {AddDlg::IDC_CITY, "City", &Contact::city},
                         {AddDlg::IDC_STATE, "State", &Contact::state},
                         {AddDlg::IDC_ZIP, "Postal Code", &Contact::zip},
                         {AddDlg::IDC_COMMENT, "Comment", &Contact::comment}};

// The names of the twelve texts of kFields plus the two check boxes, handed to the contact list
// with the record. A field added to the editor has to be added here as well.
const QStringList& editorFields()
{
    static const QStringList fields{"name",
                                    "number",
                                    "firstname",
                                    "lastname",
                                    "phone",
                                    "mobile",
                                    "email",
                                    "address",
                                    "city",
                                    "state",
                                    "zip",
                                    "comment",
                                    "presence",
                                    "starred"};
    return fields;
}

} // namespace

AddDlg::AddDlg(Contacts& contacts, QWidget* parent)
    : QDialog(parent, Qt::Window)
    , m_contacts(contacts)
{
    // Object names carry the numeric ids; edit() finds the line edits by them.
    setObjectName(QString::number(IDD));
    setWindowTitle(LookupTranslation(QStringLiteral("Contact")));
    setWindowIcon(PageIcons::icon(182));
    setModal(false);
    auto* form = new QFormLayout(this);
    for (const Field& f : kFields) {
        auto* line = new QLineEdit(this);
        line->setObjectName(QString::number(f.id));
        form->addRow(LookupTranslation(QString::fromLatin1(f.label)), line);
        if (f.id == IDC_NUMBER) {
            m_presence = new QCheckBox(LookupTranslation(QStringLiteral("Presence Subscription")), this);
            m_presence->setObjectName(QString::number(IDC_PRESENCE));
            m_starred = new QCheckBox(LookupTranslation(QStringLiteral("Starred")), this);
            m_starred->setObjectName(QString::number(IDC_STARRED));
            form->addRow(m_presence);
            form->addRow(m_starred);
        }
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &AddDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &AddDlg::reject);
    // These lookups need the line edits to exist already, so the connections come after the loop.
    connect(edit(IDC_FIRSTNAME), &QLineEdit::textChanged, this, &AddDlg::OnEnChangeFirstLastName);
    connect(edit(IDC_LASTNAME), &QLineEdit::textChanged, this, &AddDlg::OnEnChangeFirstLastName);
    connect(edit(IDC_PHONE), &QLineEdit::textChanged, this, &AddDlg::OnEnChangePhone);
}

// Gives null for an id without a line edit, such as the check boxes; the callers use the result
// unchecked.
QLineEdit* AddDlg::edit(int id) const
{
    return findChild<QLineEdit*>(QString::number(id));
}

void AddDlg::LoadContact(const Contact& record, quint64 handle)
{
    // Keeps the name handler quiet while the fields change one by one; otherwise it could rewrite
    // the name from a half-filled form.
    filling = true;
    m_handle = handle;
    loadedNumber = record.number;
    lastFirstName = record.firstname;
    lastLastName = record.lastname;
    // The phone handler does not look at filling. With lastPhone already set to the new phone, it
    // can only write the same text back into the number.
    lastPhone = record.phone;
    for (const Field& f : kFields) {
        edit(f.id)->setText(record.*f.member);
    }
    m_presence->setChecked(record.presence);
    m_starred->setChecked(record.starred);
    edit(IDC_NAME)->setFocus();
    filling = false;
}

// Rewrites the name only if it still consists of the previous first and last name. With "Ann" and
// "Lee" remembered and the name "Ann Lee", changing the first name to "Anna" gives "Anna Lee"; a
// name such as "Boss" is left alone.
void AddDlg::OnEnChangeFirstLastName()
{
    if (filling) {
        return;
    }
    const QString n = edit(IDC_NAME)->text().trimmed();
    QString head;
    QString rest;
    if (!lastFirstName.isEmpty() && n.startsWith(lastFirstName)) {
        head = lastFirstName;
        rest = n.mid(lastFirstName.size()).trimmed();
    } else if (lastFirstName.isEmpty() && !lastLastName.isEmpty() && n.startsWith(lastLastName)) {
        rest = n;
    } else if (const qsizetype space = n.indexOf(u' '); space >= 0) {
        head = n.left(space);
        rest = n.mid(space + 1).trimmed();
    } else {
        head = n;
    }
    const QString f = edit(IDC_FIRSTNAME)->text().trimmed();
    const QString l = edit(IDC_LASTNAME)->text().trimmed();
    // The second test accepts a name that holds just the last name. When all three are empty the
    // first one matches, so typing a first name starts to fill the name.
    if ((head == lastFirstName && rest == lastLastName) || (rest.isEmpty() && head == lastLastName)) {
        edit(IDC_NAME)->setText(QString(f + u' ' + l).trimmed());
    }
    // Remembered even when the name was left alone, so the next change is compared with the text
    // just before it.
    lastFirstName = f;
    lastLastName = l;
}

// The number follows while it equals the previous phone: with both empty, typing "55" into the
// phone fills the number too. Once the number differs, it is kept.
void AddDlg::OnEnChangePhone()
{
    const QString phone = edit(IDC_PHONE)->text();
    if (edit(IDC_NUMBER)->text() == lastPhone) {
        edit(IDC_NUMBER)->setText(phone);
    }
    lastPhone = phone;
}

// Does not call the base class, so the editor closes only when OnOK() hides it.
void AddDlg::accept()
{
    OnOK();
}

// Leaves the fields and the handle as they are; the next LoadContact() replaces them.
void AddDlg::reject()
{
    hide();
}

void AddDlg::showSaveFailure(QWidget* parent, const QString& path)
{
    UserMessage::Box box;
    box.text = LookupTranslation(QStringLiteral("The contact list could not be saved:")) + u' '
               + QDir::toNativeSeparators(path);
    box.icon = UserMessage::Icon::Error;
    MessageBox::show(box, parent);
}

bool AddDlg::OnOK()
{
    Contact record;
    for (const Field& f : kFields) {
        record.*f.member = edit(f.id)->text().trimmed();
    }
    record.presence = m_presence->isChecked();
    record.starred = m_starred->isChecked();
    // Tested after trimming, so a number of blanks counts as missing.
    if (record.number.isEmpty()) {
        edit(IDC_NUMBER)->setFocus();
        return false;
    }
    // Becomes 0 when the opened contact has gone, while m_handle keeps its value; the choice
    // between update and add below depends on that difference.
    quint64 target = m_contacts.contactOfHandle(m_handle) != nullptr ? m_handle : 0;
    // An unchanged number skips the duplicate question, so editing other fields does not ask about
    // the contact's own number.
    const bool keepsNumber = !loadedNumber.isEmpty() && loadedNumber == record.number;
    if (!keepsNumber) {
        if (const Contact* existing = m_contacts.FindByNumber(record.number, false)) {
            UserMessage::Box box;
            box.caption = LookupTranslation(QStringLiteral("Contact already exists"));
            box.text = LookupTranslation(
                QStringLiteral("Contact with the same number already exists. Do you want to overwrite?"));
            box.buttons = UserMessage::Buttons::YesNo;
            box.defaultNo = true;
            box.icon = UserMessage::Icon::Question;
            // Any answer other than Yes leaves the editor open with nothing changed.
            if (MessageBox::show(box, this) != UserMessage::Answer::Yes) {
                return false;
            }
            // A new record overwrites the contact found; an edited one stays the contact it was.
            if (m_handle == 0) {
                target = m_contacts.handleOf(existing);
            }
        }
    }
    bool saveFailed = false;
    bool ok = false;
    if (target != 0 || m_handle != 0) {
        // The contact being edited, or the one the question named; when it went meanwhile the
        // record comes back as a new contact.
        ok = m_contacts.updateByHandle(target, &editorFields(), record, &saveFailed);
    } else {
        ok = m_contacts.AddContact(true, false, &editorFields(), QString(), true, record, &saveFailed);
    }
    if (!ok) {
        return false;
    }
    // Separate from ok: the list took the record but the file was not written, so the editor stays
    // open for another try.
    if (saveFailed) {
        showSaveFailure(this, m_contacts.contactFile());
        // Saved or not, the list holds the record now: OK again must change that contact.
        m_handle = m_contacts.contactOfHandle(target) != nullptr ? target : m_contacts.newestHandle();
        // The next OK then sees an unchanged number and does not ask whether to overwrite the
        // record just stored.
        loadedNumber = record.number;
        return false;
    }
    hide();
    return true;
}
