#pragma once

#include <functional>

#include "config/AccountBook.h"
#include "config/ConfigDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class SipEngine;

// The account dialog (107): edits a numbered account, the local account or a new one; Save writes
// it, makes a numbered account the active one and registers it again; "Delete Account" removes
// one and renumbers those behind it. Modeless; deletes itself when closed.
class AccountDlg : public ConfigDialog
{
    Q_OBJECT

public:
    static constexpr int IDD = 107;
    static constexpr int IDC_MARK_USERNAME = 1001;
    static constexpr int IDC_MARK_DOMAIN = 1002;
    static constexpr int IDC_LABEL = 1152;
    static constexpr int IDC_SERVER = 1052;
    static constexpr int IDC_PROXY = 1051;
    static constexpr int IDC_USERNAME = 1053;
    static constexpr int IDC_DOMAIN = 1046;
    static constexpr int IDC_AUTHID = 1043;
    static constexpr int IDC_PASSWORD = 1049;
    static constexpr int IDC_DISPLAY_PASSWORD = 1109;
    static constexpr int IDC_SAVE_PASSWORD = 1210;
    static constexpr int IDC_DISPLAY_NAME = 1045;
    static constexpr int IDC_VOICEMAIL = 1172;
    static constexpr int IDC_DIALING_PREFIX = 1000;
    static constexpr int IDC_DIAL_PLAN = 1005;
    static constexpr int IDC_HIDE_CID = 1006;
    static constexpr int IDC_SRTP = 1098;
    static constexpr int IDC_TRANSPORT = 1136;
    static constexpr int IDC_PUBLIC_ADDR = 1082;
    static constexpr int IDC_REGISTER_REFRESH = 1003;
    static constexpr int IDC_KEEP_ALIVE = 1004;
    static constexpr int IDC_PUBLISH = 1083;
    static constexpr int IDC_ALLOW_REWRITE = 1091;
    static constexpr int IDC_ICE = 1058;
    static constexpr int IDC_DISABLE_SESSION_TIMER = 1167;
    static constexpr int IDC_DELETE_ACCOUNT = 1201;

    // What saving and deleting ask of the engine and the main window; each may be left empty.
    struct Hooks
    {
        std::function<void()> accountDelete; // the active account leaves the stack
        std::function<void()> accountRegister;
        std::function<void()> removeLocalAccount; // the stack's local account goes
        std::function<void()> accountAddLocal;
        std::function<void()> trayIconUpdateTip;
        std::function<void()> resetAccountUi;
    };
    // The engine's part of the hooks; the main window adds the tip and the account display.
    static Hooks engineHooks(SipEngine& engine);

    explicit AccountDlg(QWidget* parent = nullptr, Hooks hooks = {});
    ~AccountDlg() override;

    // Shows account n (-1 new, 0 local, n >= 1); an open dialog may load another one.
    void Load(int n);
    int accountId() const;

    // Save: false while the required fields are missing (the dialog stays open).
    bool OnOK();
    void OnCancel();
    void OnNMClickDisplayPassword();
    // Asks first; false when the answer was not Yes.
    bool OnNMClickDeleteAccount();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnEnChangePassword(const QString& text);
    Account readControls() const;
    QLineEdit* addField(int id, const QString& label, int& y, int maxLength);
    QCheckBox* addBox(int id, const QString& text, int& y);

    AccountBook m_book;
    Hooks m_hooks;
    int m_accountId = -1;
    Account m_account;
    QLabel* m_displayPassword = nullptr;
    QLabel* m_deleteAccount = nullptr;
};
