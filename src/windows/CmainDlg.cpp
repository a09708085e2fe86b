#include "windows/CmainDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QLoggingCategory>
#include <QPushButton>
#include <QResizeEvent>
#include <QTabBar>

#include "engine/CallServices.h"
#include "engine/CallUserData.h"
#include "engine/HidHeadset.h"
#include "engine/MainMessage.h"
#include "engine/StatusLine.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/LanguagePack.h"
#include "foundation/ProvisioningData.h"
#include "foundation/Shortcut.h"
#include "foundation/StackState.h"
#include "windows/MessageBox.h"
#include "windows/MprisPlayer.h"
#include "windows/NotificationIcon.h"
#include "windows/StatusBar.h"
#include "windows/StatusIcons.h"
#include "windows/SystemWatch.h"
#include "windows/UpdateCheck.h"
#include "windows/WidgetTranslation.h"
#include "windows/WindowTimers.h"

namespace {
Q_LOGGING_CATEGORY(lcMainDlg, "velmarodin.mainwindow")
// Every status change, the call timer's included: off unless asked for.
Q_LOGGING_CATEGORY(lcStatus, "velmarodin.mainwindow.status", QtInfoMsg)
} // namespace

QPointer<CmainDlg> theMainDlg;

namespace {

const QString kProduct = QStringLiteral("Velmarodin");

// Power events.
constexpr int PBT_APMSUSPEND = 4;
constexpr int PBT_APMRESUMEAUTOMATIC = 18;

// Dialog units of the window's font to pixels, with the rounding of MulDiv.
struct DialogUnits
{
    int baseX;
    int baseY;

    explicit DialogUnits(const QFont& font)
    {
        const QFontMetrics metrics(font);
        const int width =
            metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        baseX = (width / 26 + 1) / 2;
        baseY = metrics.height();
    }
    int x(int units) const
    {
        return (units * baseX + 2) / 4;
    }
    int y(int units) const
    {
        return (units * baseY + 4) / 8;
    }
};

} // namespace

CmainDlg::CmainDlg()
    : QWidget(nullptr, Qt::Window)
    , m_engine(std::make_unique<SipEngine>(appSettings, this))
{
    theMainDlg = this;
    setObjectName(QString::number(IDD));
    FindLanguagePack();
    OnCreate();
    OnInitDialog();
}

CmainDlg::~CmainDlg()
{
    DestroyWindow();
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
}

void CmainDlg::OnInitDialog()
{
    const DialogUnits du(font());
    resize(du.x(162), du.y(327));
    SetMainMessageReceiver(this);
    m_timers = new WindowTimers([this](int id) { OnTimer(id); }, this);
    m_systemWatch = new SystemWatch(*this);
    m_systemWatch->start();

    m_tabCtrl = new QTabBar(this);
    m_tabCtrl->setObjectName(QString::number(IDC_MAIN_TAB));
    m_tabCtrl->setExpanding(false);
    m_tabCtrl->setGeometry(0, du.y(3), du.x(164), du.y(16));
    connect(m_tabCtrl, &QTabBar::currentChanged, this, [this] {
        OnTcnSelchangingTab();
        OnTcnSelchangeTab();
    });

    m_menuButton = new QPushButton(QStringLiteral("Menu"), this);
    m_menuButton->setObjectName(QString::number(IDC_MAIN_MENU));
    m_menuButton->setGeometry(du.x(143), du.y(3), du.x(16), du.y(11));

    setWindowIcon(StatusIcons::icon(TrayNormal));
    TranslateDialog(this);

    // Commands, keys, media keys and the update check (CmainDlgActions.cpp).
    m_commands = std::make_unique<CommandLineActions>(*this);
    m_keyboard = new KeyboardFilter(this, *this, this);
    m_mediaKeys = new MprisPlayer([this](int command) { OnMediaCommand(command); }, this);
    connect(m_mediaKeys, &MprisPlayer::raiseRequested, this, &CmainDlg::ShowRunningWindow);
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

    m_statusBar = new StatusBar(this);
    m_statusBar->setMinimumHeight(du.y(12));
    m_statusBar->show();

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
}

int CmainDlg::AddPage(QWidget* page, const QString& caption)
{
    page->setParent(this);
    page->hide();
    m_pages.append(page);
    const QSignalBlocker block(m_tabCtrl);
    return m_tabCtrl->addTab(LookupTranslation(caption));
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
    }
    m_engine->setProvisioning(provisioning.get());
    ApplyMediaButtons();
    m_engine->StartSip();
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
        return RunUrlCommand(text);
    case 2: {
        PostMainMessage(CommandLineMessage{text});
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

void CmainDlg::ShowRunningWindow()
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
        hide();
    }
}

void CmainDlg::customEvent(QEvent* event)
{
    if (event->type() != MainMessage::eventType()) {
        QWidget::customEvent(event);
        return;
    }
    m_engine->OnMainMessage(*static_cast<MainMessage*>(event));
}

void CmainDlg::ShowVoicemailIndicator(bool waiting)
{
    voicemailWaiting = waiting;
    Q_EMIT voicemailIndicatorChanged(voicemailWaiting);
}

void CmainDlg::OnCallState(const CallStateMessage& message)
{
    switch (message.info.state) {
    case CallState::Confirmed:
        // An immediate first tick, then one a second.
        m_timers->PostTimer(TIMER_CALL);
        m_timers->SetTimer(TIMER_CALL, CallIntervalMs);
        break;
    case CallState::Disconnected:
        // Without a conversation window nothing else ends the call's line: the account's state
        // comes back once no call is left.
        if (CallsCount() == 0) {
            ShowStatus(QStringLiteral("-"), IconNeutral, false);
        }
        break;
    default:
        break;
    }
}

void CmainDlg::OnPager(const QString& from, const QString& body)
{
    Q_UNUSED(body)
    qCInfo(lcMainDlg).noquote() << "message from" << from << "not shown: no conversation window yet";
}

void CmainDlg::OnPagerStatus(const QString& to, const QString& reason, int code)
{
    qCInfo(lcMainDlg).noquote() << "message to" << to << "failed:" << code << reason;
}

// The conversation and ringing windows take these over; until they exist the calls are only logged.

void CmainDlg::OnIncomingCall(const IncomingCallMessage& message, bool forwardNow, bool autoAnswerNow)
{
    qCInfo(lcMainDlg).noquote() << "incoming call" << message.info.id << "not shown: no ringing window yet"
                                << "(forward now" << forwardNow << ", answer now" << autoAnswerNow << ')';
}

void CmainDlg::OnCallMediaState(const CallMediaStateMessage& message)
{
    qCInfo(lcMainDlg) << "media of call" << message.info.id << "changed: no conversation window yet";
}

void CmainDlg::OnCallTransfer(const CallTransferMessage& message)
{
    qCInfo(lcMainDlg).noquote() << "transfer of call" << message.info.id << message.info.lastStatus << message.text
                                << "not shown: no conversation window yet";
}

void CmainDlg::OnCallAnswer(int callId, int mode)
{
    qCInfo(lcMainDlg) << "call" << callId << "not answered (mode" << mode << "): no ringing window yet";
}

void CmainDlg::OnCallTabUpdate(int callId)
{
    qCInfo(lcMainDlg) << "tab of call" << callId << "not updated: no conversation window yet";
}

// ---- status line and notification icon

void CmainDlg::ShowStatus(const QString& text, int icon, bool registrationResult)
{
    ApplyStatus(m_engine->StatusDecision(
        text, icon, registrationResult, isVisible() && !isMinimized(), missedCallsPending, m_trayIcon->iconId()));
}

void CmainDlg::ApplyStatus(const StatusOutcome& out)
{
    if (out.unchanged) {
        return;
    }
    if (out.dialPending && !pendingDialString.isEmpty()) {
        const QString dial = pendingDialString;
        pendingDialString.clear();
        DialFromCommandLine(dial);
    }
    if (out.passwordBalloon) {
        ShowBalloon(QString(), out.text, NotificationIcon::BalloonWarning);
    }
    qCDebug(lcStatus).noquote() << "status:" << out.text << out.icon;
    m_statusBar->SetPaneText(0, out.text);
    if (out.icon != IconNone) {
        m_statusBar->SetPaneIcon(0, out.icon);
        currentStatusIcon = out.icon;
    }
    // The balloon above shows the normal picture: compare with what the icon shows now.
    if (out.trayIcon != m_trayIcon->iconId()) {
        m_trayIcon->SetIcon(out.trayIcon);
    }
    if (out.openAccountDialog) {
        PostMainMessage(AccountDialogMessage{true});
    }
}

void CmainDlg::UpdateCallTimer()
{
    CallTimerInputs in;
    std::shared_ptr<CallUserData> single; // the record of the one confirmed call
    if (SipStack* stack = m_engine->stack()) {
        for (int id = 0; id < SipStack::MaxCalls; ++id) {
            CallInfo info;
            if (!stack->callValid(id) || stack->callInfo(id, info) != Status::Success
                || info.state != CallState::Confirmed) {
                continue;
            }
            ++in.confirmedCalls;
            in.seconds = RoundedSeconds(info.connectDurationMs);
            in.holdStart = -1;
            in.encrypted = false;
            single = std::static_pointer_cast<CallUserData>(stack->callUserData(id));
            if (single) {
                in.holdStart = single->holdStart;
                in.encrypted = single->srtpState == 1;
            }
        }
    }
    // The estimate takes the record's lock itself.
    float mos = 0;
    if (in.confirmedCalls == 1 && in.seconds > 0 && single && m_engine->calls().EstimateMos(single, mos)) {
        in.qualityKnown = true;
        in.quality = mos;
    }
    const CallTimerOutcome out = DecideCallTimer(in);
    if (out.stopTimer) {
        m_timers->KillTimer(TIMER_CALL);
        return;
    }
    ShowStatus(out.text, out.icon, false);
}

void CmainDlg::TrayIconUpdateTip(bool skipButtonRebuild)
{
    Q_UNUSED(skipButtonRebuild) // the keypad's bottom buttons come with the keypad page
    const Account& account = appSettings.account;
    m_trayIcon->SetTip(TrayTip(appSettings.accountId, account.label, account.username, account.displayName));
}

void CmainDlg::ShowBalloon(const QString& title, const QString& text, int icon)
{
    m_trayIcon->ShowBalloon(title, text, icon);
}

void CmainDlg::OnTrayNotify(qintptr wParam, qintptr lParam)
{
    if (lParam == NIN_BALLOONUSERCLICK) {
        wParam = 0;
        lParam = WM_LBUTTONUP;
    }
    if (lParam == WM_RBUTTONUP) {
        qCInfo(lcMainDlg) << "no main menu yet";
        return;
    }
    if (lParam != WM_LBUTTONUP) {
        return;
    }
    if (isVisible() && !isMinimized()) {
        if (wParam == 0) {
            raise();
            activateWithToken();
        } else {
            hide();
        }
        return;
    }
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWithToken();
    if (missedCallsPending) {
        missedCallsPending = false;
        ShowStatus(QString(), IconNeutral, false);
    }
    FocusCurrentTab();
}

void CmainDlg::SetStatusPaneText(const QString& text)
{
    m_statusBar->SetPaneText(1, text);
}

void CmainDlg::SetWindowTitle(const QString& title)
{
    setWindowTitle(title);
}

// ---- timers

void CmainDlg::OnTimer(int id)
{
    switch (id) {
    case TIMER_SAVE_SETTINGS:
        m_timers->KillTimer(id);
        appSettings.Save();
        break;
    case TIMER_CALL:
        UpdateCallTimer();
        break;
    case TIMER_IDLE:
        OnIdleTimer();
        break;
    default:
        // The local ring-back comes with the tone player.
        break;
    }
}

void CmainDlg::OnIdleTimer()
{
    if (!sipReady || m_engine->presenceState == 2) {
        return;
    }
    quint64 tick = 0;
    const bool known = lastInputSource ? lastInputSource(tick) : m_sessionIdle.LastInputTick(tick);
    if (!known) {
        return;
    }
    switch (idle.Tick(tick, m_engine->presenceState)) {
    case IdleDetector::Action::PublishAway:
        m_engine->PublishStatus(false, false);
        break;
    case IdleDetector::Action::PublishOnline:
        m_engine->PublishStatus(true, false);
        break;
    case IdleDetector::Action::None:
        break;
    }
}

void CmainDlg::StartIdleTimer()
{
    m_timers->SetTimer(TIMER_IDLE, IdleIntervalMs);
}

void CmainDlg::StopSipTimers()
{
    m_timers->KillTimer(TIMER_IDLE);
    m_timers->KillTimer(TIMER_CALL);
}

void CmainDlg::StopLocalTones()
{
    m_timers->KillTimer(TIMER_RINGBACK);
}

void CmainDlg::OnPowerBroadcast(int event)
{
    if (event == PBT_APMRESUMEAUTOMATIC) {
        m_engine->StartSip();
        m_engine->AccountRegister();
    } else if (event == PBT_APMSUSPEND) {
        m_engine->StopSip();
    }
}

// ---- what the engine asks of the window

void CmainDlg::SaveSettings()
{
    appSettings.Save();
}

bool CmainDlg::AskRetryStart()
{
    return MessageBox::askRetry(LookupTranslation(QStringLiteral("Unable to initialize network sockets.")), this);
}

void CmainDlg::OnMenuSettings()
{
    qCInfo(lcMainDlg) << "settings requested";
    Q_EMIT settingsRequested();
}

void CmainDlg::OnAccountDialog(bool focusPassword)
{
    qCInfo(lcMainDlg) << "account dialog requested";
    Q_EMIT accountDialogRequested(focusPassword);
}

void CmainDlg::SubscribeAllPresence()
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

bool CmainDlg::IsPresenceKeyInUse(const QString& key)
{
    return m_pageHooks.presenceKeyInUse && m_pageHooks.presenceKeyInUse(key);
}

void CmainDlg::PresenceReceived(const QString& key, int image, bool ringing, const QString& text)
{
    if (m_pageHooks.presenceReceived) {
        m_pageHooks.presenceReceived(key, image, ringing, text);
    }
}

bool CmainDlg::HasContactNumber(const QString& number)
{
    // Without an address book there is nowhere to add a contact.
    return !m_pageHooks.hasContactNumber || m_pageHooks.hasContactNumber(number);
}

void CmainDlg::AddPresenceContact(const QString& name, const QString& number)
{
    if (m_pageHooks.addPresenceContact) {
        m_pageHooks.addPresenceContact(name, number);
    }
}

int CmainDlg::CallsCount()
{
    // The calls of the stack stand for the conversation window's until it exists.
    SipStack* stack = m_engine->stack();
    int count = 0;
    for (int id = 0; stack != nullptr && id < SipStack::MaxCalls; ++id) {
        CallInfo info;
        if (stack->callValid(id) && stack->callInfo(id, info) == Status::Success
            && info.state != CallState::Disconnected) {
            ++count;
        }
    }
    return count;
}

void CmainDlg::DestroyWindow()
{
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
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
    SetMainMessageReceiver(nullptr);
    m_mediaKeys->setEnabled(false);
    // The watcher threads end (within 2 s each) before what they report to goes.
    m_systemWatch->stop();
    m_engine->StopSip();
    appSettings.Save();
    m_trayIcon->Remove();
    FreeLanguageTable();
}
