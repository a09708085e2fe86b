#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <stdexcept>

#include "engine/SipEngine.h"
#include "foundation/CommandLineActions.h"
#include "windows/IdleDetector.h"
#include "windows/KeyboardFilter.h"
#include "windows/MainMenu.h"
#include "windows/SessionIdle.h"
#include "windows/TransferRules.h"
#include "windows/controls/ControlAnchor.h"

class AccountDlg;
class KeyboardFilter;
class QMenu;
class SettingsDlg;
class ShortcutsDlg;
class UnixSignals;
class MprisPlayer;
class Calls;
class KeepAwake;
class KeypadMirror;
class MessagesDlg;
class NotificationIcon;
class RinginDlg;
class RingingNotification;
struct ParsedSipAddress;
class ProvisioningData;
class Transfer;
class Preview;
class frmCrmWeb;
struct Shortcut;
class QUrl;
class QPushButton;
class QTabBar;
class StatusBar;
class UpdateCheck;
class SystemWatch;
class WindowTimers;

// The program's one top-level window (dialog 101): the tab control with the pages, the "Menu"
// button, the status bar and the notification icon; the receiver of the engine's messages and of
// the requests of a second start. It holds the SIP engine and answers its questions. Its
// destruction ends the program.
class CmainDlg : public QWidget, public EngineHost, public CommandSink, public KeyActions
{
    Q_OBJECT

public:
    static constexpr int IDD = 101;
    static constexpr int IDC_MAIN_TAB = 1000;
    static constexpr int IDC_MAIN_MENU = 1001;

    // The main window's timers (their ids are shared with nothing else on this window).
    static constexpr int TIMER_IDLE = 1309;
    static constexpr int TIMER_RINGBACK = 1310;
    static constexpr int TIMER_CALL = 1313;
    static constexpr int TIMER_SAVE_SETTINGS = 1319;
    static constexpr int TIMER_CALL_END_STATUS = 1330;
    static constexpr int IdleIntervalMs = 5000;
    static constexpr int CallIntervalMs = 1000;
    static constexpr int RingbackIntervalMs = 4500;
    static constexpr int SaveSettingsDelayMs = 5000;
    // How long the reason of a failed call stays in the status line.
    static constexpr int CallEndStatusMs = 10000;

    // The mouse messages that UM_TRAY_NOTIFY carries in lParam.
    static constexpr qintptr WM_LBUTTONUP = 0x0202;
    static constexpr qintptr WM_RBUTTONUP = 0x0205;
    static constexpr qintptr NIN_BALLOONUSERCLICK = 0x0405;

    // What the pages answer for the engine until they live in this window; each may be left empty.
    struct PageHooks
    {
        std::function<void()> subscribeAll;
        std::function<void()> resetPresence;
        std::function<bool(const QString& key)> presenceKeyInUse;
        std::function<void(const QString& key, int image, bool ringing, const QString& text)> presenceReceived;
        std::function<bool(const QString& number)> hasContactNumber;
        std::function<void(const QString& name, const QString& number)> addPresenceContact;
        std::function<QString(const QString& number)> contactName; // Contacts::GetNameByNumber
        std::function<QList<TransferEntry>()> transferContacts; // the phone book, in list order
        // The keypad page: mute, levels, keys and the dial history.
        std::function<void(bool mute)> setMicrophoneMute;
        std::function<void()> toggleMicrophoneMute;
        std::function<void(bool mute)> setSpeakerMute;
        std::function<void()> toggleSpeakerMute;
        std::function<void(int delta)> stepMicrophoneLevel;
        std::function<void(int delta)> stepSpeakerLevel;
        std::function<void(const QString& keys)> sendDtmf;
        std::function<void(const QString& number)> addDialedHistory;
        // The keypad's redial key, and its Call button on the number box.
        std::function<void()> redial;
        std::function<void()> callKeypadNumber;
        std::function<bool()> callButtonReady; // the Call button is shown and can be pressed
        // CmainDlg::UsersDirectoryGet: the directory's download.
        std::function<void(bool refresh)> usersDirectoryGet;
        // The keypad's DND check box and its call-centre button (9999).
        std::function<void(bool checked)> setDndCheck;
        std::function<void(bool enabled)> enableQueueButton;
        // The call-centre button's icon: logged in to the queues or not.
        std::function<void(bool loggedIn)> queueLoggedIn;
        // Dialer.microphoneMuted.
        std::function<bool()> microphoneMuted;
    };

    // Loads the language pack and creates the window (hidden until PostCreate).
    CmainDlg();
    ~CmainDlg() override;

    // The late start after the login or the contact file: shows the first page and the window,
    // starts the stack, runs the start-up command line and registers the account.
    void PostCreate();

    SipEngine& engine();
    void setPageHooks(PageHooks hooks);

    // The three pages ("Phone", "Logs", "Contacts") in their tabs; the saved tab is selected.
    void setPages(QWidget* dialerPage, QWidget* callsPage, QWidget* contactsPage);
    // Appends a page with its English caption (translated here); returns its tab index.
    int addPage(QWidget* page, const QString& caption);
    // -1 the next tab, other negative values the previous one, both wrapping; false when nothing changed.
    bool SelectTab(int index);
    void FocusCurrentTab();
    void OnTcnSelchangingTab();
    void OnTcnSelchangeTab();
    void ResetAccountUi();
    QTabBar* tabControl() const;
    StatusBar* statusBar() const;
    NotificationIcon* trayIcon() const;
    WindowTimers* timers() const;
    // The headset and the watchers of address, device, sleep and session changes.
    SystemWatch* systemWatch() const;

    // A command text handed over by a second start. Kind 1 runs it now, kind 2 queues it; the
    // result is false when it was taken, true when it was ignored (the stack not running, or an
    // unknown kind), so that the sender shows the window instead.
    bool OnCopyData(quint32 kind, const QString& text);
    void OnCommandLineMessage(const QString& text) override;
    // Always false.
    bool RunUrlCommand(const QString& text);
    void DialFromCommandLine(const QString& text);
    // Shows the window and brings it to the front (a second start without a command).
    void showRunningWindow();
    // The desktop's token for raising the window, from a second start; used once.
    void setActivationToken(const QString& token);
    // A command of the main menu, posted by the keyboard or another window.
    void onCommand(int command);
    // The media keys are on the session bus only while enableMediaButtons is set.
    void applyMediaButtons();
    void onMediaCommand(int command);
    // CMD_CHECK_UPDATES.
    void OnMenuCheckUpdate();

    // The status line: the decision of the engine, then ApplyStatus.
    void ShowStatus(const QString& text, int icon, bool registrationResult) override;
    // Puts a decided status into the status bar and the notification icon.
    void applyStatus(const StatusOutcome& out);
    // Why an outgoing call failed: shown for CallEndStatusMs, then the account's state. The
    // account's state asked for meanwhile waits for it; a call's own text ends it.
    void showCallEndStatus(const QString& text);
    // TIMER_CALL: the time and state of the connected calls.
    void UpdateCallTimer();
    void TrayIconUpdateTip(bool skipButtonRebuild = false);
    // A click on the notification icon (wParam its id) or a request from inside the program (0).
    void OnTrayNotify(qintptr wParam, qintptr lParam) override;
    void OnTimer(int id);
    // Resume (18) starts the stack and registers; suspend (4) stops it.
    void OnPowerBroadcast(int event);

    // WM_CLOSE and "Exit": stops the stack, saves the settings, frees the language table, and
    // ends the program. Runs once; a message box still waiting is closed as cancelled.
    void destroyWindow();
    // True once destroyWindow ran (during the start, too: a termination signal at a box).
    bool windowDestroyed() const
    {
        return m_destroyed;
    }

    // EngineHost.
    void CheckUpdates() override;
    void saveSettings() override;
    void UsersDirectoryGet(bool refresh) override;
    void startIdleTimer() override;
    void stopSipTimers() override;
    void stopLocalTones() override;
    bool askRetryStart() override;
    void OnMenuSettings() override;
    // UM_ACCOUNT_DLG: the active account (a new one without) in the account dialog.
    void OnAccountDialog(bool focusPassword) override;
    void SetStatusPaneText(const QString& text) override;
    void setMainWindowTitle(const QString& title) override;
    void subscribeAllPresence() override;
    void ResetPresence() override;
    bool isPresenceKeyInUse(const QString& key) override;
    void PresenceReceived(const QString& key, int image, bool ringing, const QString& text) override;
    void setQueueLoggedIn(bool loggedIn) override;
    bool microphoneMuted() override;
    void ShowBalloon(const QString& title, const QString& text, int icon) override;
    bool hasContactNumber(const QString& number) override;
    void addPresenceContact(const QString& name, const QString& number) override;
    int CallsCount() override;
    void HidOpenDevice() override;
    void HidCloseDevice(bool lampsOff) override;
    // The window's part of the engine's messages.
    void ShowVoicemailIndicator(bool waiting) override;
    void OnPager(const PagerMessage& message) override;
    void OnPagerStatus(const PagerStatusMessage& message) override;
    void OnCallState(const CallStateMessage& message) override;
    void OnIncomingCall(const IncomingCallMessage& message, bool forwardNow, bool autoAnswerNow) override;
    void OnCallMediaState(const CallMediaStateMessage& message) override;
    void OnCallTransfer(const CallTransferMessage& message) override;
    void OnCallAnswer(int callId, int mode) override;
    void OnCallTabUpdate(int callId) override;
    void OnCreateRingingDlg(int callId) override;
    void OnEndCall(const CallInfo& info, const std::shared_ptr<CallUserData>& record) override;

    // Calls from the windows: places a call to the number in the conversation window; opens (or
    // finds) a number's tab; answers a ringing call under the autoAnswerCalls rule.
    bool MakeCall(const QString& number, bool video, bool raw, const QString& name);
    bool MessagesOpen(const QString& number, bool inCall, bool raw, const QString& name);
    bool AutoAnswerCall(int callId, bool noBeep);
    // The display text of a remote party (cached in the record when one is given).
    QString
    CallerName(const ParsedSipAddress& party, const std::shared_ptr<CallUserData>& record, const QString& extra);
    // Presses Decline in the newest ringing window; false when none is open.
    bool DeclineLastRinging();

    // ---- the headset (CmainDlgHeadset.cpp)
    // Its hook switch, redial and mute buttons act on the keypad and the ringing windows.
    void headsetRedial();
    void headsetCallKeypadNumber();
    // Answers the oldest ringing window's call; a call left ringing without its window otherwise.
    void headsetAnswer();
    // Its lamps follow the calls (off-hook while the conversation window has a call, ring while a
    // ringing window is open), a new ringing call and the keypad's microphone mute.
    void updateHeadsetLamps(const CallInfo& info);
    void headsetRinging();
    void headsetMuteChanged(bool muted);
    // The transfer dialog (action 0 blind, 1 attended, 2 conference, 3 redirect).
    void OpenTransferDlg(QWidget* parent, int action, int callId, const QString& contact);
    // The call's INVITE came from the account's own server or proxy.
    bool callFromOwnServer(int callId) const;
    MessagesDlg* messagesDlg() const;
    // The keypad page as the call windows see it; null until the pages exist.
    KeypadMirror* keypad() const;
    Calls& callHistory();
    // The history page's list, so that calls added here show there at once; not owned, null for
    // one of this window's own.
    void setCallHistory(Calls* history);
    // The ringing windows, oldest first.
    QList<RinginDlg*> ringinDlgs;
    // Outgoing calls at 180 without media: TIMER_RINGBACK runs while there are any.
    QList<int> ringbackCalls;
    // The desktop notification of ringing calls, where windows cannot come forward (Wayland).
    RingingNotification* ringingNotification() const;
    KeepAwake* keepAwake() const;
    bool notifyRinging = false;
    // The open transfer dialog (one at most), and the video preview window.
    QPointer<Transfer> transferDlg;
    QPointer<Preview> previewWin;
    // Starts the local video preview of a capture device in its window (made when needed).
    void PreviewWindow(int captureDevice);
    // The same on the camera the settings name (the stack's own when that one is gone).
    void PreviewWindow();
    // Customer-relations pop-up for a caller (event "answer" opens the browser, else the web window).
    void PopCrmUrl(const QString& callerText, const QString& uniqueId, const QString& event);
    // The pop-up at a call's end (when wanted), then the commands' values are forgotten.
    void popCrmAtHangup(const QString& remoteText);
    // An instant message shown in its conversation tab.
    void OnPagerMessage(const QString& from, const QString& body);
    // A shortcut's action, on its second number when asked and it has one.
    void RunShortcut(const Shortcut& shortcut, bool second);
    // Calls the pickup feature code for the number; false when pickup is off.
    bool CallPickup(const QString& number);
    // The customer-relations web window, made at the first page pop.
    frmCrmWeb* crmWeb();
    // How a page is opened in the browser; tests replace it.
    std::function<void(const QUrl&)> openInBrowser;

    // CommandSink: what command texts do (CmainDlgActions.cpp).
    void minimizeWindow() override;
    void answerRingingCall() override;
    void hangupAllCalls() override;
    void hangupIncomingCalls() override;
    void hangupCallingCalls() override;
    void holdCurrentCall() override;
    void transferCurrentCall(const QString& number) override;
    void setMicrophoneMute(bool mute) override;
    void toggleMicrophoneMute() override;
    void setSpeakerMute(bool mute) override;
    void toggleSpeakerMute() override;
    void stepMicrophoneLevel(int delta) override;
    void stepSpeakerLevel(int delta) override;
    void sendDtmf(const QString& digits) override;
    void setCommandLinePassword(const QString& password) override;
    int currentAccountId() override;
    bool accountExists(int account) override;
    void setAccountPassword(int account, const QString& password) override;
    void switchAccount(int account) override;
    void bringUpPhonePage() override;
    DialReadiness dialReadiness() override;
    void setPendingDialString(const QString& text) override;
    void sendInstantMessage(const QString& number, const QString& message) override;
    void makeCall(const QString& number) override;

    // KeyActions: what the shared keys do (CmainDlgActions.cpp).
    void selectTab(int index) override;
    void postCommand(int command) override;
    void hangupAll() override;
    void focusCurrentTab() override;
    void focusMenu() override;
    bool menuHasFocus() override;

    std::unique_ptr<ProvisioningData> provisioning;
    bool startHidden = false;
    // Extra window size for the shortcut buttons, as laid out at creation (pixels).
    int shortcutPanelWidth = 0;
    int shortcutPanelHeight = 0;
    quint8 currentTab = 255; // the tab selected before the current change
    QString pendingDialString; // dialled once the account registers
    bool missedCallsPending = false;
    // An instant message came while the window was away: its next show opens the conversation.
    bool unreadMessagePending = false;
    bool voicemailWaiting = false; // the last message-waiting state reported
    int currentStatusIcon = -1; // the picture of the status pane
    // A registration result came while a failed call's reason was shown.
    bool heldRegistrationResult = false;
    IdleDetector idle;
    // The pages; null until the program has made them.
    QPointer<QWidget> dialer;
    QPointer<QWidget> callsPage;
    QPointer<QWidget> contactsPage;
    // The tick of the session's last input; false when it cannot be told.
    std::function<bool(quint64& tick)> lastInputSource;

Q_SIGNALS:
    // The account dialog is wanted (on its password field when focusPassword is set).
    void accountDialogRequested(bool focusPassword);
    void settingsRequested();
    void voicemailIndicatorChanged(bool waiting);

public:
    // ---- main menu and its commands (CmainDlgMenu.cpp)
    // The items for the current state; MainMenu shows them at the button or at the cursor.
    QList<MainMenuItem> mainMenuItems() const;
    void MainMenu(bool atButton);
    void OnMenuButton();
    // The bottom 16 pixels (at 96 per inch) of the client area, where the status bar lies, open
    // the main menu on a right click.
    static bool inStatusBarZone(int y, int clientHeight, int dpi);
    // False for a command that is not the menu's.
    bool onMenuCommand(int command);
    void OnMenuAccountChange(int command);
    void OnMenuAccountEdit(int command);
    void OnMenuAccountAdd();
    void OnMenuAccountLocalEdit();
    void OnMenuShortcuts();
    void OnMenuAlwaysOnTop();
    void OnMenuLog();
    void OnMenuWebsite();
    void OnMenuHelp();
    void ToggleDoNotDisturb();
    bool CopyToClipboard(const QString& text);
    // A tray that appeared after the start gets the icon.
    void OnTaskbarCreated();
    AccountDlg* accountDlg() const;
    SettingsDlg* settingsDlg() const;
    ShortcutsDlg* shortcutsDlg() const;
    // Tests look at the open menu (and close it) here.
    std::function<void(QMenu& menu)> menuAboutToShow;
    // Tests make the next dialog creation fail here.
    std::function<bool()> dialogCreationFault;
    bool queueLoggedInBeforeDnd = false;

    // ---- geometry, restart and the end of the program (CmainDlgWindow.cpp)
    // Puts the window where the settings say, inside the screen.
    void restoreGeometry();
    void OnRestartApp() override;
    // UM_NETWORK_CHANGE.
    void OnNetworkChange();
    // A restart asked for: main() runs the program again once this copy has ended.
    static bool restartRequested();

protected:
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The caption's close button only hides the window; the program ends through "Exit".
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The messages posted to the main window (MainMessage): all go through the engine's one entry.
    void customEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnCreate();
    void OnInitDialog();
    void OnDestroy();
    void onIdleTimer();
    QWidget* pageAt(int index) const;
    // Brings the window to the front with the desktop's token when a second start gave one.
    void activateWithToken();
    // What the windows that do not exist yet would do: logged, nothing else.
    void stubDialer(const QString& action);

    void updateRingback(const CallInfo& info);
    // A ringing incoming call as any other: its ringing window, 180, and the ring tone unless
    // another call is up.
    void RingIncomingCall(const CallInfo& info, const QString& callerUser, bool otherCall);
    // When the call-waiting beep has ended: answered, or left ringing when the rule no longer lets
    // it be answered.
    void AnswerAfterBeep(int callId);
    // Calls whose automatic answer is posted and not handled yet: they count as calls.
    QList<int> m_answersPosted;
    void closeRingingWindow(const CallInfo& info);

    template <class Dialog, class... Args> Dialog* createDialog(const char* failureText, Args&&... args);
    void dialogCreationFailed(const char* text);
    void openAccountDlg(int n, bool focusPassword);
    void applyAlwaysOnTop();
    void rememberGeometry();
    // The tray is absent (or gone): the window is minimised instead of hidden.
    void hideOrMinimize();
    void installSignalHandlers();
    // Places the anchored controls (tab strip, menu button, pages) for the client size: each moves
    // and grows by its share of the growth since the window was made.
    void layoutControls();
    // Anchors a page below the tab strip: the keypad centred, the lists at the left edge.
    void anchorPage(QWidget* page, bool centred);
    // The saved tab, or the first one when the saved value names none.
    void restoreActiveTab();

public:
    // The page in a tab (0 "Phone", 1 "Logs", 2 "Contacts"), or nullptr.
    QWidget* pageAtSlot(int index) const
    {
        return pageAt(index);
    }

private:
    QPointer<AccountDlg> m_accountDlg;
    QPointer<SettingsDlg> m_settingsDlg;
    QPointer<ShortcutsDlg> m_shortcutsDlg;
    UnixSignals* m_signals = nullptr;
    bool m_geometryRestored = false;

    std::unique_ptr<SipEngine> m_engine;
    std::unique_ptr<Calls> m_history;
    Calls* m_sharedHistory = nullptr; // not owned
    QHash<QString, QString> m_reverseNames; // numeric peer hosts and their names, as looked up
    std::unique_ptr<KeepAwake> m_keepAwake;
    RingingNotification* m_ringingNotification = nullptr;
    QPointer<MessagesDlg> m_messagesDlg;
    QPointer<frmCrmWeb> m_crmWeb;
    PageHooks m_pageHooks;
    SessionIdle m_sessionIdle;
    QTabBar* m_tabCtrl = nullptr;
    QPushButton* m_menuButton = nullptr;
    StatusBar* m_statusBar = nullptr;
    NotificationIcon* m_trayIcon = nullptr;
    WindowTimers* m_timers = nullptr;
    SystemWatch* m_systemWatch = nullptr; // child
    QList<QPointer<QWidget>> m_pages;
    QList<ControlAnchor> m_anchors;
    QSize m_initialClientSize;
    std::unique_ptr<CommandLineActions> m_commands;
    KeyboardFilter* m_keyboard = nullptr;
    MprisPlayer* m_mediaKeys = nullptr;
    UpdateCheck* m_updateCheck = nullptr;
    QString m_activationToken;
    int m_shownTab = -1;
    bool m_destroyed = false;
};

template <class Dialog, class... Args> Dialog* CmainDlg::createDialog(const char* failureText, Args&&... args)
{
    try {
        if (dialogCreationFault && dialogCreationFault()) {
            throw std::runtime_error(failureText);
        }
        return new Dialog(std::forward<Args>(args)...);
    } catch (const std::exception&) {
        dialogCreationFailed(failureText);
        return nullptr;
    }
}

// The one main window while it exists.
extern QPointer<CmainDlg> theMainDlg;
