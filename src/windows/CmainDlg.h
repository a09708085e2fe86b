#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>

class ProvisioningData;
class QPushButton;
class QTabBar;

// The program's one top-level window (dialog 101): the tab control with the pages, the "Menu"
// button, and the receiver of the requests of a second start. Its destruction ends the program.
class CmainDlg : public QWidget
{
    Q_OBJECT

public:
    static constexpr int IDD = 101;
    static constexpr int IDC_MAIN_TAB = 1000;
    static constexpr int IDC_MAIN_MENU = 1001;

    // Loads the language pack and creates the window (hidden until PostCreate).
    CmainDlg();
    ~CmainDlg() override;

    // The late start after the login or the contact file: shows the first page and the window,
    // then runs the start-up command line.
    void PostCreate();

    // Appends a page with its English caption (translated here); returns its tab index.
    int AddPage(QWidget* page, const QString& caption);
    // -1 the next tab, other negative values the previous one, both wrapping; false when nothing changed.
    bool SelectTab(int index);
    void FocusCurrentTab();
    void OnTcnSelchangingTab();
    void OnTcnSelchangeTab();
    void ResetAccountUi();
    QTabBar* tabControl() const;

    // A command text handed over by a second start. Kind 1 runs it now, kind 2 queues it; the
    // result is false when it was taken, true when it was ignored (the stack not running, or an
    // unknown kind), so that the sender shows the window instead.
    bool OnCopyData(quint32 kind, const QString& text);
    void OnCommandLineMessage(const QString& text);
    // Always false.
    bool RunUrlCommand(const QString& text);
    // Shows the window and brings it to the front (a second start without a command).
    void ShowRunningWindow();

    // WM_CLOSE and "Exit": stops the stack, saves the settings, frees the language table, and
    // ends the program. Runs once.
    void DestroyWindow();

    std::unique_ptr<ProvisioningData> provisioning;
    bool startHidden = false;
    quint8 currentTab = 255; // the tab selected before the current change

protected:
    // The caption's close button only hides the window; the program ends through "Exit".
    void closeEvent(QCloseEvent* event) override;
    // The messages posted to the main window (MainMessage), dispatched to their handlers.
    void customEvent(QEvent* event) override;

private:
    void OnCreate();
    void OnInitDialog();
    void OnDestroy();
    QWidget* pageAt(int index) const;

    QTabBar* m_tabCtrl = nullptr;
    QPushButton* m_menuButton = nullptr;
    QList<QPointer<QWidget>> m_pages;
    int m_shownTab = -1;
    bool m_destroyed = false;
};

// The one main window while it exists.
extern QPointer<CmainDlg> theMainDlg;
