#include "windows/CmainDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QTabBar>
#include <QTimer>
#include <clocale>

#include "engine/AccountSetup.h"
#include "engine/CallServices.h"
#include "engine/CallUserData.h"
#include "engine/HidHeadset.h"
#include "engine/MainMessage.h"
#include "engine/SipUri.h"
#include "engine/StatusLine.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/ExternalCommands.h"
#include "foundation/LanguagePack.h"
#include "foundation/OffThread.h"
#include "foundation/ParsedSipAddress.h"
#include "foundation/ProvisioningData.h"
#include "foundation/Shortcut.h"
#include "foundation/StackState.h"
#include "foundation/StatusText.h"
#include "foundation/StringFunctions.h"
#include "phonebook/Calls.h"
#include "windows/ConversationRules.h"
#include "windows/KeepAwake.h"
#include "windows/MessageBox.h"
#include "windows/MessagesDlg.h"
#include "windows/MprisPlayer.h"
#include "windows/NotificationIcon.h"
#include "windows/RinginDlg.h"
#include "windows/RingingNotification.h"
#include "windows/ShortcutPanel.h"
#include "windows/StatusBar.h"
#include "windows/StatusIcons.h"
#include "windows/SystemWatch.h"
#include "windows/UpdateCheck.h"
#include "windows/WidgetTranslation.h"
#include "windows/WindowTimers.h"
#include "windows/controls/DialogUnits.h"
#include "windows/controls/IconButton.h"

namespace {
Q_LOGGING_CATEGORY(lcMainDlg, "velmarodin.mainwindow")
} // namespace

QPointer<CmainDlg> theMainDlg;

namespace {

const QString kProduct = QStringLiteral("Velmarodin");
constexpr int MenuIcon = 165;

// The main window's tab strip: every tab the same size, whatever its caption.
class FixedTabBar : public QTabBar
{
public:
    FixedTabBar(const QSize& tabSize, QWidget* parent)
        : QTabBar(parent)
        , m_tabSize(tabSize)
    {
    }

protected:
    QSize tabSizeHint(int) const override
    {
        return m_tabSize;
    }
    QSize minimumTabSizeHint(int) const override
    {
        return m_tabSize;
    }

private:
    QSize m_tabSize;
};

} // namespace

CmainDlg::CmainDlg()
    : QWidget(nullptr, Qt::Window)
    , m_engine(std::make_unique<SipEngine>(appSettings, this))
{
    theMainDlg = this;
    setObjectName(QString::number(IDD));
    // Numbers in files and in the stack's configuration are read and written with a point,
    // whatever the user's locale (the application object took the user's one for everything).
    std::setlocale(LC_NUMERIC, "C");
    FindLanguagePack();
    OnCreate();
    OnInitDialog();
}

CmainDlg::~CmainDlg()
{
    destroyWindow();
    // The engine outlives nothing of this window: it stops asking it before the members go.
    m_engine->setHost(nullptr);
    m_engine.reset();
}

SipEngine& CmainDlg::engine()
{
    return *m_engine;
}

void CmainDlg::setPageHooks(PageHooks hooks)
{
    m_pageHooks = std::move(hooks);
}

void CmainDlg::OnCreate()
{
    // The whole program follows a right-to-left pack, every later window included.
    ApplyLanguageLayout();
    setWindowTitle(kProduct);
    LoadShortcuts();
    const QSize panel = ShortcutPanel::extra(appSettings.enableShortcuts,
                                             appSettings.shortcutsBottom,
                                             int(shortcuts.size()),
                                             logicalDpiY() > 0 ? logicalDpiY() : 96);
    shortcutPanelWidth = panel.width();
    shortcutPanelHeight = panel.height();
}

void CmainDlg::OnInitDialog()
{
    const DialogUnits du(font());
    resize(du.rect(0, 0, 162, 327).size() + QSize(shortcutPanelWidth, shortcutPanelHeight));
    m_initialClientSize = size();
    // No smaller than made: below that the keypad's keys would be cut.
    setMinimumSize(m_initialClientSize);
    setMainMessageReceiver(this);
    m_timers = new WindowTimers([this](int id) { OnTimer(id); }, this);
    m_systemWatch = new SystemWatch(*this);
    m_systemWatch->start();

    // Tabs of one fixed size, so that the menu button beside them never covers one.
    m_tabCtrl = new FixedTabBar(du.rect(0, 0, 47, 16 - 5).size(), this);
    m_tabCtrl->setObjectName(QString::number(IDC_MAIN_TAB));
    m_tabCtrl->setExpanding(false);
    m_tabCtrl->setDrawBase(false);
    // Wider than the window in the template: the part beyond the edge would only be cut off.
    m_tabCtrl->setGeometry(du.rect(0, 3, 164, 16).adjusted(0, 0, shortcutPanelWidth, 0).intersected(rect()));
    connect(m_tabCtrl, &QTabBar::currentChanged, this, [this] {
        OnTcnSelchangingTab();
        OnTcnSelchangeTab();
    });

    // The button shows its icon; "Menu" stays its text (translated, the tool tip).
    m_menuButton = new IconButton(QStringLiteral("Menu"), StatusIcons::icon(MenuIcon), this);
    m_menuButton->setObjectName(QString::number(IDC_MAIN_MENU));
    m_menuButton->setGeometry(du.rect(143, 3, 16, 11).translated(shortcutPanelWidth, 0));
    connect(m_menuButton, &QPushButton::clicked, this, &CmainDlg::OnMenuButton);
    m_anchors.append(ControlAnchor::fromPercent(m_tabCtrl, 0, 0, 100, 0, m_tabCtrl->geometry()));
    m_anchors.append(ControlAnchor::fromPercent(m_menuButton, 100, 0, 0, 0, m_menuButton->geometry()));

    setWindowIcon(StatusIcons::icon(TrayNormal));
    TranslateDialog(this);

    // Commands, keys, media keys and the update check (CmainDlgActions.cpp).
    m_commands = std::make_unique<CommandLineActions>(*this);
    m_keyboard = new KeyboardFilter(this, *this, this);
    m_mediaKeys = new MprisPlayer([this](int command) { onMediaCommand(command); }, this);
    connect(m_mediaKeys, &MprisPlayer::raiseRequested, this, &CmainDlg::showRunningWindow);
    m_updateCheck = new UpdateCheck(this);

    m_trayIcon = new NotificationIcon(this);
    m_trayIcon->Add(TrayOffline);
    connect(m_trayIcon, &NotificationIcon::clicked, this, [this] { OnTrayNotify(NotificationIcon::ID, WM_LBUTTONUP); });
    connect(m_trayIcon, &NotificationIcon::rightClicked, this, [this] {
        OnTrayNotify(NotificationIcon::ID, WM_RBUTTONUP);
    });
    connect(m_trayIcon, &NotificationIcon::balloonClicked, this, [this] {
        OnTrayNotify(NotificationIcon::ID, NIN_BALLOONUSERCLICK);
    });

    m_keepAwake = std::make_unique<KeepAwake>();
    m_ringingNotification = new RingingNotification(this);
    notifyRinging = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    m_ringingNotification->onAction = [this](int callId, bool answer) {
        // The window may have acted already: each path checks that the call still rings.
        if (answer) {
            OnCallAnswer(callId, 0);
            return;
        }
        for (RinginDlg* dlg : ringinDlgs) {
            if (dlg->callId() == callId) {
                dlg->OnBnClickedDecline();
                return;
            }
        }
    };
    m_messagesDlg = new MessagesDlg(this);
    m_engine->tonePlayer.answerCall = [this](int callId) { AnswerAfterBeep(callId); };

    m_statusBar = new StatusBar(this);
    m_statusBar->setMinimumHeight(du.y(12));
    m_statusBar->show();
    m_statusBar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_statusBar, &QWidget::customContextMenuRequested, this, [this] { MainMenu(false); });
    installSignalHandlers();
    restoreGeometry();

    if (!m_pages.isEmpty()) {
        SelectTab(appSettings.activeTab);
    }

    // "/minimized" is the autostart's switch; on the very first run the window shows anyway.
    const bool minimizedSwitch = appCommandLine == u"/minimized";
    if (minimizedSwitch) {
        appCommandLine.clear();
    }
    startHidden = (!firstRun && minimizedSwitch) || appSettings.minimized;
    ResetAccountUi();
    TrayIconUpdateTip();
}

void CmainDlg::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_statusBar != nullptr) {
        const int h = qMax(m_statusBar->minimumHeight(), m_statusBar->sizeHint().height());
        m_statusBar->setGeometry(0, height() - h, width(), h);
    }
    layoutControls();
    rememberGeometry();
}

int CmainDlg::addPage(QWidget* page, const QString& caption)
{
    page->setParent(this);
    page->hide();
    m_pages.append(page);
    const QSignalBlocker block(m_tabCtrl);
    const int index = m_tabCtrl->addTab(LookupTranslation(caption));
    // The first page is the keypad, which sits centred; the lists fill the window.
    anchorPage(page, m_pages.size() == 1);
    layoutControls();
    return index;
}

void CmainDlg::setPages(QWidget* dialerPage, QWidget* callsPage, QWidget* contactsPage)
{
    dialer = dialerPage;
    this->callsPage = callsPage;
    this->contactsPage = contactsPage;
    addPage(dialerPage, QStringLiteral("Phone"));
    addPage(callsPage, QStringLiteral("Logs"));
    addPage(contactsPage, QStringLiteral("Contacts"));
    restoreActiveTab();
}

QTabBar* CmainDlg::tabControl() const
{
    return m_tabCtrl;
}

StatusBar* CmainDlg::statusBar() const
{
    return m_statusBar;
}

NotificationIcon* CmainDlg::trayIcon() const
{
    return m_trayIcon;
}

WindowTimers* CmainDlg::timers() const
{
    return m_timers;
}

SystemWatch* CmainDlg::systemWatch() const
{
    return m_systemWatch;
}

void CmainDlg::HidOpenDevice()
{
    m_systemWatch->headset().HidOpenDevice();
}

void CmainDlg::HidCloseDevice(bool lampsOff)
{
    m_systemWatch->headset().HidCloseDevice(lampsOff);
}

QWidget* CmainDlg::pageAt(int index) const
{
    return index >= 0 && index < m_pages.size() ? m_pages[index].data() : nullptr;
}

void CmainDlg::PostCreate()
{
    OnTcnSelchangeTab();
    if (!startHidden) {
        show();
        FocusCurrentTab();
        qCInfo(lcMainDlg) << "main window shown";
    } else if (!m_trayIcon->shown()) {
        // Hidden with no tray to bring it back: on the task bar instead.
        showMinimized();
        qCInfo(lcMainDlg) << "main window minimised: no notification area";
    }
    m_engine->setProvisioning(provisioning.get());
    applyMediaButtons();
    m_engine->StartSip();
    // A termination signal at the start's Retry box: the shut-down has run.
    if (m_destroyed) {
        return;
    }
    if (!appCommandLine.isEmpty()) {
        const QString command = appCommandLine;
        appCommandLine.clear();
        RunUrlCommand(command);
    }
    m_engine->AccountRegister();
    if (provisioning && !provisioning->queueManagementCode.isEmpty()) {
        qCInfo(lcMainDlg) << "queue management code not dialled: no calls from the main window yet";
    }
}

bool CmainDlg::SelectTab(int index)
{
    const int count = m_tabCtrl->count();
    if (count == 0) {
        return false;
    }
    const int current = m_tabCtrl->currentIndex();
    int target = index;
    if (index == -1) {
        target = current + 1 >= count ? 0 : current + 1;
    } else if (index < 0) {
        target = current - 1 < 0 ? count - 1 : current - 1;
    }
    if (target == current || target < 0 || target >= count) {
        return false;
    }
    OnTcnSelchangingTab();
    const QSignalBlocker block(m_tabCtrl);
    m_tabCtrl->setCurrentIndex(target);
    OnTcnSelchangeTab();
    return true;
}

void CmainDlg::FocusCurrentTab()
{
    if (QWidget* page = pageAt(m_tabCtrl->currentIndex())) {
        page->setFocus();
    }
}

void CmainDlg::OnTcnSelchangingTab()
{
    // The tab bar reports a change after it happened; the page shown last is the one being left.
    currentTab = static_cast<quint8>(m_shownTab < 0 ? 255 : m_shownTab);
}

void CmainDlg::OnTcnSelchangeTab()
{
    const int selected = m_tabCtrl->currentIndex();
    QWidget* page = pageAt(selected);
    if (!page) {
        return;
    }
    if (QWidget* previous = pageAt(currentTab); previous && previous != page) {
        previous->hide();
    }
    page->show();
    m_shownTab = selected;
    if (isVisible()) {
        page->setFocus();
    }
    if (selected != appSettings.activeTab) {
        appSettings.activeTab = selected;
        m_timers->SetTimer(TIMER_SAVE_SETTINGS, SaveSettingsDelayMs);
    }
}

void CmainDlg::ResetAccountUi()
{
    if (voicemailWaiting) {
        voicemailWaiting = false;
        Q_EMIT voicemailIndicatorChanged(false);
    }
    SetStatusPaneText(QString());
    setWindowTitle(kProduct);
    ShowStatus(QString(), IconNeutral, false);
}

bool CmainDlg::OnCopyData(quint32 kind, const QString& text)
{
    qCInfo(lcMainDlg).noquote() << "copy data kind" << kind << "text" << '"' + RedactedCommandLine(text) + '"';
    if (!sipReady) {
        return true;
    }
    switch (kind) {
    case 1:
        // The second start waits for this answer: the command runs right after it, so that a
        // message box it may show never holds the other copy.
        QTimer::singleShot(0, this, [this, text] { RunUrlCommand(text); });
        return false;
    case 2: {
        postMainMessage(CommandLineMessage{text});
        return false;
    }
    default:
        return true;
    }
}

void CmainDlg::OnCommandLineMessage(const QString& text)
{
    RunUrlCommand(text);
}

bool CmainDlg::RunUrlCommand(const QString& text)
{
    qCInfo(lcMainDlg).noquote() << "command" << '"' + RedactedCommandLine(text) + '"';
    m_commands->RunUrlCommand(text);
    return false;
}

void CmainDlg::DialFromCommandLine(const QString& text)
{
    m_commands->DialFromCommandLine(text);
}

void CmainDlg::showRunningWindow()
{
    show();
    raise();
    activateWithToken();
    qCInfo(lcMainDlg) << "main window raised";
}

void CmainDlg::closeEvent(QCloseEvent* event)
{
    if (!m_destroyed) {
        event->ignore();
        hideOrMinimize();
    }
}

void CmainDlg::customEvent(QEvent* event)
{
    if (event->type() != MainMessage::eventType()) {
        QWidget::customEvent(event);
        return;
    }
    m_engine->handleMainMessage(*static_cast<MainMessage*>(event));
}

void CmainDlg::ShowVoicemailIndicator(bool waiting)
{
    voicemailWaiting = waiting;
    Q_EMIT voicemailIndicatorChanged(voicemailWaiting);
}

// ---- what the engine asks of the window

void CmainDlg::saveSettings()
{
    appSettings.Save();
}

bool CmainDlg::askRetryStart()
{
    const bool retry =
        MessageBox::askRetry(LookupTranslation(QStringLiteral("Unable to initialize network sockets.")), this);
    return retry && !m_destroyed;
}

void CmainDlg::subscribeAllPresence()
{
    if (m_pageHooks.subscribeAll) {
        m_pageHooks.subscribeAll();
    }
}

void CmainDlg::ResetPresence()
{
    if (m_pageHooks.resetPresence) {
        m_pageHooks.resetPresence();
    }
}

bool CmainDlg::isPresenceKeyInUse(const QString& key)
{
    return m_pageHooks.presenceKeyInUse && m_pageHooks.presenceKeyInUse(key);
}

void CmainDlg::PresenceReceived(const QString& key, int image, bool ringing, const QString& text)
{
    if (m_pageHooks.presenceReceived) {
        m_pageHooks.presenceReceived(key, image, ringing, text);
    }
}

void CmainDlg::setQueueLoggedIn(bool loggedIn)
{
    if (m_pageHooks.queueLoggedIn) {
        m_pageHooks.queueLoggedIn(loggedIn);
    }
}

bool CmainDlg::microphoneMuted()
{
    return m_pageHooks.microphoneMuted && m_pageHooks.microphoneMuted();
}

bool CmainDlg::hasContactNumber(const QString& number)
{
    // Without an address book there is nowhere to add a contact.
    return !m_pageHooks.hasContactNumber || m_pageHooks.hasContactNumber(number);
}

void CmainDlg::addPresenceContact(const QString& name, const QString& number)
{
    if (m_pageHooks.addPresenceContact) {
        m_pageHooks.addPresenceContact(name, number);
    }
}

int CmainDlg::CallsCount()
{
    return m_messagesDlg ? m_messagesDlg->CallsCount() : 0;
}

void CmainDlg::destroyWindow()
{
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    // A box waiting for an answer (the start's Retry box, say) would hold the shut-down inside
    // its own loop, also before the program's event loop has begun: it is closed unanswered.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
            box->reject();
        }
    }
    OnDestroy();
    hide();
    qCInfo(lcMainDlg) << "main window destroyed";
    if (QCoreApplication::instance()) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

void CmainDlg::OnDestroy()
{
    // Nothing is posted to a window that is going away.
    setMainMessageReceiver(nullptr);
    m_mediaKeys->setEnabled(false);
    // The watcher threads end (within 2 s each) before what they report to goes.
    m_systemWatch->stop();
    for (RinginDlg* dlg : ringinDlgs) {
        delete dlg;
    }
    ringinDlgs.clear();
    m_engine->StopSip();
    delete m_messagesDlg.data();
    m_keepAwake->setActive(false);
    appSettings.Save();
    m_trayIcon->Remove();
    FreeLanguageTable();
}
