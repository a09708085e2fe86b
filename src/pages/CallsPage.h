#pragma once

#include <QList>
#include <functional>
#include <memory>

#include "pages/ListPage.h"

class Calls;
class CallsModel;
class CListCtrl_SortItemsEx;
class Contacts;
class PageHost;
class QLineEdit;
class QMenu;
class QTimer;

// The main window's second page ("Logs"): the call history as a sortable list with a filter box,
// a context menu, the default action on Enter and double-click, and the CSV and XML exports.
class CallsPage : public ListPage
{
    Q_OBJECT

public:
    static constexpr int IDD = 104;
    static constexpr int IDC_LIST = 1027;
    static constexpr int IDC_FILTER_ICON = 1150;
    static constexpr int IDC_FILTER = 1148;
    static constexpr int TIMER_CALLS_TIME = 1318;
    static constexpr int CallsTimeIntervalMs = 300000;
    // Menu commands.
    static constexpr int CMD_CALL = 32777;
    static constexpr int CMD_VIDEO_CALL = 32790;
    static constexpr int CMD_MESSAGE = 32779;
    static constexpr int CMD_ADD = 32775;
    static constexpr int CMD_COPY = 32781;
    static constexpr int CMD_DELETE = 32782;
    static constexpr int CMD_EXPORT = 32804;

    // The path and type (XML when xml is set) the user chose; false when cancelled.
    using SaveDialog = std::function<bool(QString& path, bool& xml)>;
    // Opens the contact editor with a history entry's name and number.
    using AddContact = std::function<void(const QString& name, const QString& number)>;

    // None is owned; contacts may be null (then "Add Contact" is never possible).
    CallsPage(PageHost& host, Calls& calls, Contacts* contacts, QWidget* parent = nullptr);
    ~CallsPage() override;

    void FocusCurrentTab() override;
    bool GotoTab(int index) override;

    void setSaveDialog(SaveDialog dialog);
    void setAddContact(AddContact add);

    CallsModel* model() const;
    CListCtrl_SortItemsEx* list() const;
    QLineEdit* filterEdit() const;

    std::unique_ptr<QMenu> contextMenu() override;
    void onCommand(int command) override;
    void DefaultAction();
    void ActOnSelected(bool call, bool video);
    void OnMenuExport();

protected:
    void OnInitDialog() override;
    void onEnter(const QList<int>& rows) override;
    QPoint keyboardMenuPoint() const override;

private:
    void syncFilterEdit();

    Calls& m_calls; // not owned
    Contacts* m_contacts; // not owned
    CallsModel* m_model = nullptr;
    CListCtrl_SortItemsEx* m_list = nullptr;
    QLineEdit* m_filter = nullptr;
    QTimer* m_timeTimer = nullptr;
    SaveDialog m_saveDialog;
    AddContact m_addContact;
};
