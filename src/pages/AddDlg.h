#pragma once

#include <QDialog>

#include "phonebook/Contact.h"

class Contacts;
class QCheckBox;
class QLineEdit;

// The contact editor (dialog 106): adds a contact or changes the one it was opened for. Modeless,
// created once and only hidden when closed. OK changes exactly the contact that was opened (by its
// handle), or adds the record as new when that contact has gone meanwhile.
class AddDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int IDD = 106;
    enum Id
    {
        IDC_NAME = 1002,
        IDC_NUMBER = 1003,
        IDC_PRESENCE = 1014,
        IDC_STARRED = 1015,
        IDC_FIRSTNAME = 1004,
        IDC_LASTNAME = 1005,
        IDC_PHONE = 1006,
        IDC_MOBILE = 1007,
        IDC_EMAIL = 1008,
        IDC_ADDRESS = 1009,
        IDC_CITY = 1010,
        IDC_STATE = 1011,
        IDC_ZIP = 1012,
        IDC_COMMENT = 1013,
    };

    explicit AddDlg(Contacts& contacts, QWidget* parent = nullptr);

    // Fills the editor; handle names the contact being edited (0 for a new one).
    void LoadContact(const Contact& record, quint64 handle = 0);
    // OK: false when the editor stays open (no number, the question declined, the save failed).
    bool OnOK();
    // The contact file could not be written, said to the user (the path as plain text).
    static void showSaveFailure(QWidget* parent, const QString& path);

    QString loadedNumber;
    QString lastFirstName;
    QString lastLastName;
    QString lastPhone;
    bool filling = false;

protected:
    void reject() override;
    void accept() override;

private:
    void OnEnChangeFirstLastName();
    void OnEnChangePhone();
    QLineEdit* edit(int id) const;

    Contacts& m_contacts; // not owned
    quint64 m_handle = 0;
    QCheckBox* m_presence = nullptr;
    QCheckBox* m_starred = nullptr;
};
