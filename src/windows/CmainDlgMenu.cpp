// The main menu, its account commands, the dialogs it opens and the do-not-disturb toggle.
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QUrl>
#include <exception>

#include "config/AccountDlg.h"
#include "config/SettingsDlg.h"
#include "config/ShortcutsDlg.h"
#include "engine/MainMessage.h"
#include "engine/UrlTemplates.h"
#include "foundation/AppSettings.h"
#include "foundation/ExternalCommands.h"
#include "foundation/ProvisioningData.h"
#include "foundation/Shortcut.h"
#include "windows/CmainDlg.h"
#include "windows/CommandIds.h"
#include "windows/MainMenu.h"
#include "windows/MessageBox.h"
#include "windows/MessagesDlg.h"
#include "windows/NotificationIcon.h"
#include "windows/WindowTimers.h"
#include "windows/controls/ButtonLook.h"
#include "windows/controls/CBaseDialog.h"

namespace {
// Builds the main menu from the current settings, runs the chosen command and opens the dialogs
// behind it. MainMenu records the chosen id while the menu is up and passes it to onCommand after
// it closes; onMenuCommand turns ids into handler calls. The account, settings and shortcuts
// dialogs exist once each, so a second request brings the open one forward. Handlers change the
// shared appSettings first and then update the window, the tray tip or the engine from it.
Q_LOGGING_CATEGORY(lcMenu, "velmarodin.mainwindow.menu")

constexpr const char* WebsiteAddress = "https://velmarodin.org/";

// Brings an open single dialog forward; false when there is none.
bool raiseOpen(QWidget* dlg)
{
    if (dlg == nullptr) {
        return false;
    }
    dlg->show();
    dlg->raise();
    dlg->activateWindow();
    return true;
}

} // namespace

QList<MainMenuItem> CmainDlg::mainMenuItems() const
{
    MainMenuInput in;
    Account account;
    // Accounts are numbered from 1 and reading stops at the first that fails to load, so a gap
    // hides those after it. The limit is one more than the menu has ids for.
    for (int n = 1; n <= MENU_ACCOUNTS_MAX + 1 && appSettings.AccountLoad(n, account); ++n) {
        in.accounts.append(MainMenu::accountText(account.label, account.username, account.domain));
        // Reset so that fields the next load leaves alone don't carry over from this account.
        account = Account{};
    }
    in.accountId = appSettings.accountId;
    in.provisioned = provisioning && !provisioning->extension.isEmpty();
    in.enableLocalAccount = appSettings.enableLocalAccount;
    in.alwaysOnTop = appSettings.alwaysOnTop;
    in.enableLog = appSettings.enableLog;
    return MainMenu::build(in);
}

void CmainDlg::MainMenu(bool atButton)
{
    // The button opens the menu at its own top left corner, other callers at the mouse pointer.
    const QPoint at = atButton ? m_menuButton->mapToGlobal(QPoint(0, 0)) : QCursor::pos();
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("mainMenu"));
    MainMenu::fill(menu, mainMenuItems());
    raise();
    activateWindow();
    if (menuAboutToShow) {
        menuAboutToShow(menu);
    }
    // The command runs once the menu is gone, as a posted command would.
    int command = 0;
    // Capturing the local by reference is sound because exec blocks until the menu closes, and the
    // connection ends with the menu. The id stays 0 when the menu is dismissed or the action's
    // data is no number.
    connect(&menu, &QMenu::triggered, this, [&command](QAction* action) { command = action->data().toInt(); });
    menu.exec(at);
    if (command != 0) {
        onCommand(command);
    }
}

void CmainDlg::OnMenuButton()
{
    m_menuButton->setDefault(false);
    MainMenu(true);
    // MainMenu returns after the command has run, so the focus goes back to the page last.
    FocusCurrentTab();
}

bool CmainDlg::inStatusBarZone(int y, int clientHeight, int dpi)
{
    // The zone is the bottom strip of the window, 16 units high before scaling. If 16 stays 16, a
    // height of 600 gives rows 584 to 599; row 600 is already outside.
    return y < clientHeight && y >= clientHeight - ButtonLook::scaled(16, dpi);
}

void CmainDlg::contextMenuEvent(QContextMenuEvent* event)
{
    // Falls back to 96 when the screen reports no usable resolution, so the strip doesn't shrink
    // to nothing.
    const int dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
    if (!inStatusBarZone(event->pos().y(), height(), dpi)) {
        event->ignore();
        return;
    }
    MainMenu(false);
}

// The two account ranges come before the switch because their ids carry the account number. False
// tells the caller that the id isn't a menu command.
bool CmainDlg::onMenuCommand(int command)
{
    if (command >= CMD_ACCOUNT_MAKE_ACTIVE && command < CMD_ACCOUNT_MAKE_ACTIVE + MENU_ACCOUNTS_MAX) {
        OnMenuAccountChange(command);
        return true;
    }
    if (command >= CMD_ACCOUNT_EDIT && command < CMD_ACCOUNT_EDIT + MENU_ACCOUNTS_MAX) {
        OnMenuAccountEdit(command);
        return true;
    }
    switch (command) {
    case CMD_ACCOUNT_ADD:
        OnMenuAccountAdd();
        return true;
    case CMD_ACCOUNT_LOCAL_EDIT:
        OnMenuAccountLocalEdit();
        return true;
    case CMD_SETTINGS:
        OnMenuSettings();
        return true;
    case CMD_SHORTCUTS:
        OnMenuShortcuts();
        return true;
    case CMD_ALWAYS_ON_TOP:
        OnMenuAlwaysOnTop();
        return true;
    case CMD_VIEW_LOG:
        OnMenuLog();
        return true;
    case CMD_WEBSITE:
        OnMenuWebsite();
        return true;
    case CMD_HELP:
        OnMenuHelp();
        return true;
    case CMD_CHECK_UPDATES:
        OnMenuCheckUpdate();
        return true;
    case CMD_EXIT:
        destroyWindow();
        return true;
    case CMD_MIC_MUTE:
        toggleMicrophoneMute();
        return true;
    case CMD_SPEAKER_MUTE:
        toggleSpeakerMute();
        return true;
    default:
        return false;
    }
}

void CmainDlg::OnMenuAccountChange(int command)
{
    // The first id of the range stands for account 1, so the first id plus 2 gives account 3.
    const int n = command - (CMD_ACCOUNT_MAKE_ACTIVE - 1);
    if (appSettings.accountId != 0) {
        // The old account leaves the engine before appSettings changes to the new one.
        m_engine->AccountDelete();
    }
    // Choosing the active account switches it off: with account 2 active, choosing 2 leaves 0 and
    // choosing 3 makes 3 active. Both ways go on to save and to call AccountRegister.
    if (n == appSettings.accountId) {
        appSettings.accountId = 0;
        ResetAccountUi();
    } else {
        Account account;
        if (!appSettings.AccountLoad(n, account)) {
            return;
        }
        appSettings.accountId = n;
        appSettings.account = account;
    }
    TrayIconUpdateTip();
    appSettings.Save();
    m_engine->AccountRegister();
}

// Takes a stored account's number from 1 up, 0 for the local account or -1 for a new one.
void CmainDlg::openAccountDlg(int n, bool focusPassword)
{
    if (!raiseOpen(m_accountDlg)) {
        AccountDlg::Hooks hooks = AccountDlg::engineHooks(*m_engine);
        hooks.trayIconUpdateTip = [this] { TrayIconUpdateTip(); };
        hooks.resetAccountUi = [this] { ResetAccountUi(); };
        m_accountDlg = createDialog<AccountDlg>("Failed to create account window on your system", this, hooks);
        if (!m_accountDlg) {
            return;
        }
        m_accountDlg->show();
    }
    // Runs for a dialog that was already open too, so it switches to the requested account.
    m_accountDlg->Load(n);
    if (focusPassword) {
        // The field is looked up by its control number used as object name. The cursor then goes
        // to the end with nothing selected, so typing adds to the text.
        if (auto* password = m_accountDlg->findChild<QLineEdit*>(QString::number(AccountDlg::IDC_PASSWORD))) {
            password->setFocus();
            password->end(false);
        }
    }
}

void CmainDlg::OnMenuAccountEdit(int command)
{
    // An active account is opened whatever the id says; the id decides when none is active. With
    // none active, the first id plus 4 opens account 5.
    openAccountDlg(appSettings.accountId >= 1 ? appSettings.accountId : command - (CMD_ACCOUNT_EDIT - 1), false);
}

void CmainDlg::OnMenuAccountAdd()
{
    openAccountDlg(-1, false);
}

void CmainDlg::OnMenuAccountLocalEdit()
{
    // The local account can be edited while it is enabled or while no other account is active.
    if (appSettings.enableLocalAccount || appSettings.accountId == 0) {
        openAccountDlg(0, false);
    }
}

void CmainDlg::OnAccountDialog(bool focusPassword)
{
    Q_EMIT accountDialogRequested(focusPassword);
    // With no active account the dialog opens for a new one.
    openAccountDlg(appSettings.accountId == 0 ? -1 : appSettings.accountId, focusPassword);
}

void CmainDlg::OnMenuSettings()
{
    // Nothing to set once the shut-down ran (a cancelled Retry box at a terminated start).
    if (m_destroyed) {
        return;
    }
    Q_EMIT settingsRequested();
    // An open dialog is reused as it stands; the stack's lists are read again when a new one is
    // created.
    if (raiseOpen(m_settingsDlg)) {
        return;
    }
    SettingsDlg::Hooks hooks = SettingsDlg::engineHooks(*m_engine);
    hooks.trayIconUpdateTip = [this] { TrayIconUpdateTip(); };
    // Takes the same path as a left click on the tray icon.
    hooks.showMainWindow = [this] { OnTrayNotify(0, WM_LBUTTONUP); };
    m_settingsDlg = createDialog<SettingsDlg>("Failed to create settings window on your system",
                                              SettingsDlg::StackLists::fromEngine(*m_engine),
                                              &m_engine->tonePlayer,
                                              this,
                                              hooks);
    if (m_settingsDlg) {
        m_settingsDlg->show();
    }
}

void CmainDlg::OnMenuShortcuts()
{
    if (raiseOpen(m_shortcutsDlg)) {
        return;
    }
    ShortcutsDlg::Hooks hooks;
    hooks.presenceUnsubscribe = [this](const QString& number) { m_engine->PresenceUnsubscribe(number); };
    hooks.restart = [] { postMainMessage(RestartMessage{}); };
    // The dialog gets its layout as it is now, with the count taken from the loaded shortcuts and
    // not from a setting.
    ShortcutEditing::Layout layout;
    layout.enabled = appSettings.enableShortcuts;
    layout.bottom = appSettings.shortcutsBottom;
    layout.count = static_cast<int>(shortcuts.size());
    m_shortcutsDlg =
        createDialog<ShortcutsDlg>("Failed to create shortcuts window on your system", layout, this, hooks);
    if (m_shortcutsDlg) {
        m_shortcutsDlg->show();
    }
}

void CmainDlg::dialogCreationFailed(const char* text)
{
    // The program goes on without the dialog.
    qCWarning(lcMenu) << text;
    UserMessage::Box box;
    box.text = QString::fromLatin1(text);
    box.icon = UserMessage::Icon::Error;
    MessageBox::show(box, this);
}

void CmainDlg::OnMenuAlwaysOnTop()
{
    appSettings.alwaysOnTop = !appSettings.alwaysOnTop;
    // The window changes at once, while the save is left to the timer.
    m_timers->SetTimer(TIMER_SAVE_SETTINGS, SaveSettingsDelayMs);
    applyAlwaysOnTop();
}

void CmainDlg::applyAlwaysOnTop()
{
    // Must be read before the flag changes, since afterwards it would be false. A window that was
    // hidden stays hidden.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, appSettings.alwaysOnTop);
    // Changing the flags hides the window.
    if (visible) {
        show();
    }
}

void CmainDlg::OnMenuLog()
{
    // Only the program's own log file, and only as a local file.
    const QFileInfo log(appSettings.logFile);
    // With logging off, a file left from an earlier run isn't opened.
    if (!appSettings.enableLog || appSettings.logFile.isEmpty() || !log.isFile()) {
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(log.absoluteFilePath()))) {
        qCWarning(lcMenu) << "no viewer for the log file";
    }
}

void CmainDlg::OnMenuWebsite()
{
    OpenInBrowser(QString::fromLatin1(WebsiteAddress));
}

void CmainDlg::OnMenuHelp()
{
    CBaseDialog::OpenHelp();
}

// Flips the setting first, since the check box, the published status and the queue steps all
// follow the new value.
void CmainDlg::ToggleDoNotDisturb()
{
    appSettings.DND = !appSettings.DND;
    if (m_pageHooks.setDndCheck) {
        m_pageHooks.setDndCheck(appSettings.DND);
    }
    m_timers->SetTimer(TIMER_SAVE_SETTINGS, SaveSettingsDelayMs);
    m_engine->PublishStatus(true, false);
    // What follows concerns call queues, so it is skipped when no queue code is set.
    if (appSettings.queuesCode.isEmpty()) {
        return;
    }
    if (m_pageHooks.enableQueueButton) {
        m_pageHooks.enableQueueButton(!appSettings.DND);
    }
    if (appSettings.DND) {
        // Remembered before the call below can change it, so that switching do-not-disturb off
        // dials in again just when the user was logged in before. With a code of *45, switching on
        // dials *450 and switching off dials *451.
        queueLoggedInBeforeDnd = m_engine->queueLoggedIn;
        if (queueLoggedInBeforeDnd) {
            MakeCall(appSettings.queuesCode + u'0', false, false, QString());
        }
    } else if (queueLoggedInBeforeDnd) {
        MakeCall(appSettings.queuesCode + u'1', false, false, QString());
    }
}

bool CmainDlg::CopyToClipboard(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        return false;
    }
    clipboard->setText(text);
    // Read back because another program can hold the clipboard and setText reports no failure.
    // False means the text didn't arrive.
    return clipboard->text() == text;
}

void CmainDlg::OnTaskbarCreated()
{
    // A restarted taskbar has lost its icons, so the last one is added again. A negative id means
    // none was set yet, and the offline icon is used.
    m_trayIcon->Add(m_trayIcon->iconId() < 0 ? TrayOffline : m_trayIcon->iconId());
    TrayIconUpdateTip();
}

// Null when the dialog hasn't been created, so callers must check; the two getters below work
// alike.
AccountDlg* CmainDlg::accountDlg() const
{
    return m_accountDlg.data();
}

SettingsDlg* CmainDlg::settingsDlg() const
{
    return m_settingsDlg.data();
}

ShortcutsDlg* CmainDlg::shortcutsDlg() const
{
    return m_shortcutsDlg.data();
}
