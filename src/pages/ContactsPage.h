#pragma once

#include <QList>
#include <functional>
#include <memory>

#include "pages/ListPage.h"

class AddDlg;
class CListCtrl_SortItemsEx;
class Contacts;
class ContactsModel;
class PageHost;
class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
struct Contact;

// The main window's third page ("Contacts"): the address book as a sortable list with a filter
// box, the context menu with its commands, import and export, and the contact editor.
class ContactsPage : public ListPage
{
    Q_OBJECT

public:
    static constexpr int IDD = 105;
    static constexpr int IDC_LIST = 1030;
    static constexpr int IDC_FILTER_ICON = 1150;
    static constexpr int IDC_FILTER = 1148;
    static constexpr int TIMER_CONTACTS_BLINK = 1314;
    static constexpr int CMD_CALL = 32777;
    static constexpr int CMD_CALL_PHONE = 32810;
    static constexpr int CMD_CALL_MOBILE = 32811;
    static constexpr int CMD_VIDEO_CALL = 32790;
    static constexpr int CMD_MESSAGE = 32779;
    static constexpr int CMD_CALL_PICKUP = 32778;
    static constexpr int CMD_ADD = 32775;
    static constexpr int CMD_EDIT = 32783;
    static constexpr int CMD_COPY = 32781;
    static constexpr int CMD_DELETE = 32782;
    static constexpr int CMD_IMPORT = 32801;
    static constexpr int CMD_EXPORT = 32804;

    // The chosen path (and for a save the type: XML when xml is set); false when cancelled.
    using FileDialog = std::function<bool(QString& path, bool& xml)>;

    ContactsPage(PageHost& host, Contacts& contacts, QWidget* parent = nullptr);
    ~ContactsPage() override;

    void FocusCurrentTab() override;
    bool GotoTab(int index) override;

    void setOpenDialog(FileDialog dialog);
    void setSaveDialog(FileDialog dialog);
    // ProvisioningData.personalBook: the user keeps a book of their own.
    void setPersonalBook(bool personal);

    ContactsModel* model() const;
    CListCtrl_SortItemsEx* list() const;
    QLineEdit* filterEdit() const;
    // The notice about the contact file above the list (hidden when there is none).
    QLabel* fileNotice() const;
    AddDlg* editor();

    std::unique_ptr<QMenu> contextMenu() override;
    void onCommand(int command) override;
    void DefaultAction(int row);
    void ActOnSelected(bool call, bool video, int which);
    // Opens the editor: an empty record, or a name and number from the history.
    void openEditor(const QString& name = QString(), const QString& number = QString());
    void OnMenuImport();
    void OnMenuExport();
    // Contacts::Hooks::blinkTimer: TIMER_CONTACTS_BLINK runs exactly while asked.
    void runBlinkTimer(bool run);
    bool blinkTimerActive() const;

protected:
    void OnInitDialog() override;
    void onEnter(const QList<int>& rows) override;
    bool onListKey(int key) override;

private:
    const Contact* selectedContact() const;
    void onDelete();
    void syncFilterEdit();
    // Shows what the load found wrong with the contact file, or nothing.
    void showFileNotice();

    Contacts& m_contacts; // not owned
    ContactsModel* m_model = nullptr;
    QWidget* m_listArea = nullptr; // the list and the notice above it
    QLabel* m_notice = nullptr;
    CListCtrl_SortItemsEx* m_list = nullptr;
    QLineEdit* m_filter = nullptr;
    AddDlg* m_editor = nullptr;
    QTimer* m_blink = nullptr;
    FileDialog m_openDialog;
    FileDialog m_saveDialog;
    bool m_personalBook = true;
};
