#include "windows/CmainDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLoggingCategory>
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
#include "windows/StatusBar.h"
#include "windows/StatusIcons.h"
#include "windows/SystemWatch.h"
#include "windows/UpdateCheck.h"
#include "windows/WidgetTranslation.h"
#include "windows/WindowTimers.h"
#include "windows/controls/DialogUnits.h"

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
}

void CmainDlg::OnInitDialog()
{
    const DialogUnits du(font());
    resize(du.x(162), du.y(327));
    setMainMessageReceiver(this);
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
    connect(m_menuButton, &QPushButton::clicked, this, &CmainDlg::OnMenuButton);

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
    m_engine->tonePlayer.answerCall = [this](int callId) { AutoAnswerCall(callId, true); };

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
    layoutPages();
}

int CmainDlg::addPage(QWidget* page, const QString& caption)
{
    page->setParent(this);
    page->hide();
    m_pages.append(page);
    const QSignalBlocker block(m_tabCtrl);
    const int index = m_tabCtrl->addTab(LookupTranslation(caption));
    layoutPages();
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

// ---- calls in the windows

MessagesDlg* CmainDlg::messagesDlg() const
{
    return m_messagesDlg.data();
}

Calls& CmainDlg::callHistory()
{
    if (!m_history) {
        m_history = std::make_unique<Calls>(appSettings.ini(), &appSettings.account);
        m_history->LoadHistory();
    }
    return *m_history;
}

bool CmainDlg::callFromOwnServer(int callId) const
{
    SipStack* stack = m_engine->stack();
    TappedMessage invite;
    return stack != nullptr && stack->callRequest(callId, QStringLiteral("INVITE"), invite)
           && m_engine->trustedIdentitySource(invite.sourceHost);
}

QString
CmainDlg::CallerName(const ParsedSipAddress& party, const std::shared_ptr<CallUserData>& record, const QString& extra)
{
    if (record && !record->callerName.isEmpty()) {
        return record->callerName;
    }
    QString name;
    if (!appSettings.disableNameLookup && m_pageHooks.contactName) {
        name = m_pageHooks.contactName(party.user.isEmpty() ? party.domain : party.user);
    }
    if (name.isEmpty()) {
        name = party.displayName;
    }
    if (name.isEmpty() && !extra.isEmpty()) {
        name = extra.section(u',', 0, 0);
    }
    if (name.isEmpty()) {
        name = party.user.isEmpty() ? party.domain : party.user;
    }
    if (record) {
        record->callerName = name;
    }
    return name;
}

bool CmainDlg::MessagesOpen(const QString& number, bool inCall, bool raw, const QString& name)
{
    QString postDial;
    const QString uri = NumberToSipUri(m_engine->addressing(), number, &postDial, raw);
    if (const int code = m_engine->CheckSipAddress(uri); code != 0) {
        ShowStatusError(code);
        return false;
    }
    ConversationTab* tab =
        m_messagesDlg->AddTab(uri, true, nullptr, nullptr, inCall && appSettings.singleMode, false, number, name);
    if (tab == nullptr) {
        return false;
    }
    tab->postDial = postDial;
    return true;
}

bool CmainDlg::MakeCall(const QString& number, bool video, bool raw, const QString& name)
{
    if (appSettings.singleMode && m_messagesDlg->CallsCount() > 0) {
        SelectTab(0);
        return false;
    }
    if (!MessagesOpen(number, true, raw, name)) {
        return false;
    }
    if (appSettings.singleMode && m_messagesDlg->CallsCount() > 0) {
        SelectTab(0);
        return true;
    }
    ConversationTab* tab = m_messagesDlg->GetTab();
    if (tab != nullptr && tab->callId != -1) {
        return true;
    }
    m_messagesDlg->CallStart(video, std::make_shared<CallUserData>(-1));
    return true;
}

bool CmainDlg::AutoAnswerCall(int callId, bool noBeep)
{
    int count = 0;
    if (appSettings.autoAnswerCalls == u"hold") {
        count = m_messagesDlg->CallsCount(true);
    } else if (appSettings.autoAnswerCalls != u"all") {
        count = m_messagesDlg->CallsCount();
    }
    if (count != 0) {
        return false;
    }
    if (!noBeep && appSettings.localDTMF) {
        m_engine->tonePlayer.pendingAnswerCallId = callId;
        m_engine->tonePlayer.PlayTone(6);
        return true;
    }
    SipStack* stack = m_engine->stack();
    CallInfo info;
    if (stack == nullptr || stack->callInfo(callId, info) != Status::Success
        || (info.state != CallState::Incoming && info.state != CallState::Early)) {
        return false;
    }
    if (auto record = m_engine->callRecord(callId)) {
        record->autoAnswerNow = true;
    }
    postMainMessage(CallAnswerMessage{callId, info.remoteVideo ? 1 : 0});
    return true;
}

void CmainDlg::OnIncomingCall(const IncomingCallMessage& message, bool forwardNow, bool autoAnswerNow)
{
    const CallInfo& info = message.info;
    const auto& record = message.record;
    ParsedSipAddress caller;
    ResolveRemotePartyPj(info, record.get(), caller);
    CallerName(caller, record, QString());
    appSettings.lastCallNumber = caller.user;
    appSettings.lastCallHasVideo = false;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(caller.user);
    }
    if (record) {
        record->autoAnswerNow = false;
    }
    bool otherCall = false;
    bool done = false;
    if (forwardNow) {
        done = m_messagesDlg->CallAction(3, QString(), info.id);
    }
    if (!done && autoAnswerNow) {
        done = AutoAnswerCall(info.id, false);
    }
    if (!done) {
        postMainMessage(CreateRingingDlgMessage{info.id});
        if (SipStack* stack = m_engine->stack()) {
            (void)stack->answerCall(info.id, 180);
        }
        if (m_messagesDlg->CallsCount() > 0) {
            otherCall = true;
        } else if (!appSettings.ringingSound.isEmpty()) {
            m_engine->tonePlayer.PlayTone(0, appSettings.ringingSound);
        } else {
            m_engine->tonePlayer.PlayTone(5);
        }
        if (!appSettings.cmdCallRing.isEmpty()) {
            RunCommandLine(appSettings.cmdCallRing, caller.user, true);
        }
    }
    if (appSettings.localDTMF && otherCall) {
        m_engine->tonePlayer.PlayTone(6);
    }
}

void CmainDlg::OnCreateRingingDlg(int callId)
{
    SipStack* stack = m_engine->stack();
    CallInfo info;
    if (stack == nullptr || stack->callInfo(callId, info) != Status::Success) {
        if (ringinDlgs.isEmpty()) {
            m_engine->tonePlayer.StopTone();
        }
        return;
    }
    const auto record = std::static_pointer_cast<CallUserData>(stack->callUserData(callId));
    if (!record) {
        return;
    }
    auto* dlg = new RinginDlg(this);
    dlg->setCall(callId, info.remoteVideo);
    dlg->setCallerName(record->callerName);
    RingingInfoInput in;
    in.callerName = record->callerName;
    ResolveRemotePartyPj(info, record.get(), in.caller);
    in.remoteUserAgent = record->remoteUserAgent;
    SplitSipAddress(info.localInfo, in.called);
    in.diversion = record->diversion;
    dlg->setInfoText(RingingInfoText(in));
    RinginDlg* last = ringinDlgs.isEmpty() ? nullptr : ringinDlgs.last();
    ringinDlgs.append(dlg);
    dlg->Place(last);
    if (notifyRinging) {
        m_ringingNotification->show(callId, LookupTranslation(QStringLiteral("Incoming Call")), record->callerName);
    }
    if (!appSettings.bringToFrontOnIncoming && !isActiveWindow()) {
        ShowBalloon(LookupTranslation(QStringLiteral("Incoming Call")), record->callerName, 1);
    }
    if (provisioning) {
        provisioning->ringingRemote = info.remoteInfo;
    }
    // An intercom call of the user's own server answers at once: judged on the display name
    // itself, and only for a call that came through that server.
    ParsedSipAddress remote;
    SplitSipAddress(info.remoteInfo, remote);
    if (AutoAnswerByDisplayName(remote.displayName, callFromOwnServer(callId))) {
        OnCallAnswer(callId, 0);
        hide();
        m_messagesDlg->hide();
    }
}

KeepAwake* CmainDlg::keepAwake() const
{
    return m_keepAwake.get();
}

RingingNotification* CmainDlg::ringingNotification() const
{
    return m_ringingNotification;
}

bool CmainDlg::DeclineLastRinging()
{
    if (ringinDlgs.isEmpty()) {
        return false;
    }
    ringinDlgs.last()->OnBnClickedDecline();
    return true;
}

void CmainDlg::OnCallAnswer(int callId, int mode)
{
    SipStack* stack = m_engine->stack();
    CallInfo info;
    if (stack == nullptr || stack->callInfo(callId, info) != Status::Success || info.outgoing
        || (info.state != CallState::Incoming && info.state != CallState::Early)) {
        return;
    }
    if (mode < 0) {
        (void)stack->answerCall(callId, -mode);
        return;
    }
    if (appSettings.singleMode) {
        m_engine->calls().HangupAllCalls(false);
    }
    m_engine->SelectPlaybackDevice(m_engine->ids().audioOutputDeviceId, false);
    const bool video = mode >= 1 && !appSettings.disableVideo;
    if (stack->answerCallMedia(callId, video) == Status::Success) {
        m_engine->lastHandledCallId = info.callId;
    }
    m_engine->tonePlayer.StopTone();
    const auto record = std::static_pointer_cast<CallUserData>(stack->callUserData(callId));
    if (record && record->autoAnswerNow && !appSettings.bringToFrontOnIncoming) {
        if (!isActiveWindow()) {
            ParsedSipAddress party;
            ResolveRemotePartyPj(info, record.get(), party);
            ShowBalloon(LookupTranslation(QStringLiteral("Auto Answer")), CallerName(party, record, QString()), 1);
        }
        return;
    }
    OnTrayNotify(0, WM_LBUTTONUP);
}

void CmainDlg::OnCallTabUpdate(int callId)
{
    ConversationTab* tab = m_messagesDlg->tabOfCall(callId);
    CallInfo info;
    if (tab != nullptr && m_engine->stack() != nullptr
        && m_engine->stack()->callInfo(callId, info) == Status::Success) {
        m_messagesDlg->UpdateTabIcon(tab, -1, &info);
    }
}

void CmainDlg::OnEndCall(const CallInfo& info, const std::shared_ptr<CallUserData>& record)
{
    if (m_messagesDlg) {
        m_messagesDlg->OnEndCall(info, record);
    }
}

void CmainDlg::updateRingback(const CallInfo& info)
{
    if (!info.outgoing) {
        return;
    }
    // 180 without early media rings here; 183, the answer or the end stop it.
    if (info.state == CallState::Early && info.lastStatus == 180) {
        if (ringbackCalls.isEmpty()) {
            m_timers->PostTimer(TIMER_RINGBACK);
            m_timers->SetTimer(TIMER_RINGBACK, RingbackIntervalMs);
        }
        if (!ringbackCalls.contains(info.id)) {
            ringbackCalls.append(info.id);
        }
        return;
    }
    if (ringbackCalls.removeAll(info.id) > 0 && ringbackCalls.isEmpty()) {
        m_timers->KillTimer(TIMER_RINGBACK);
        postMainMessage(StopToneMessage{0});
    }
}

void CmainDlg::closeRingingWindow(const CallInfo& info)
{
    if (info.outgoing || info.state == CallState::Incoming || info.state == CallState::Early) {
        return;
    }
    if (ringinDlgs.isEmpty()) {
        if (!(info.state == CallState::Disconnected && info.connectDurationMs != 0)) {
            m_engine->tonePlayer.StopTone();
        }
        return;
    }
    for (RinginDlg* dlg : ringinDlgs) {
        if (dlg->callId() == info.id) {
            dlg->CloseRinging();
            break;
        }
    }
}

void CmainDlg::OnCallState(const CallStateMessage& message)
{
    CallInfo info = message.info;
    // The stack keeps no status for provisional answers: read where the call stands.
    if (info.state == CallState::Early && info.outgoing && info.lastStatus == 0 && m_engine->stack() != nullptr) {
        info.lastStatus = m_engine->stack()->earlyStatus(info.id);
        info.lastStatusText = info.lastStatus == 180   ? QStringLiteral("Ringing")
                              : info.lastStatus == 183 ? QStringLiteral("Session Progress")
                                                       : QString();
    }
    const auto& record = message.record;
    ParsedSipAddress party;
    ResolveRemotePartyPj(info, record.get(), party);
    const QString peer = party.user.isEmpty() ? party.domain : party.user + u'@' + party.domain;

    QString details;
    if (info.state != CallState::Disconnected && info.state != CallState::Connecting && !info.remoteContact.isEmpty()) {
        QString host = StripPort(party.domain);
        if (IsIpAddress(host)) {
            // The name is looked up on a worker: this report shows the address, later ones the name.
            if (const auto known = m_reverseNames.constFind(host); known != m_reverseNames.cend()) {
                host = *known;
            } else {
                if (m_reverseNames.size() >= 64) {
                    m_reverseNames.clear(); // callers cannot grow it without end
                }
                m_reverseNames.insert(host, host);
                runOffThread(
                    this,
                    [host] { return ReverseLookupHost(host); },
                    [this, host](QString name) { m_reverseNames.insert(host, name); });
            }
        }
        details = host + QStringLiteral("; ");
    }
    if (info.state == CallState::Connecting || info.state == CallState::Confirmed) {
        if (m_engine->autoAnswerCallId != -1) {
            m_engine->killAutoAnswerTimer();
        }
        if (m_engine->forwardCallId != -1) {
            m_engine->killForwardTimer();
        }
    }
    QString status;
    switch (info.state) {
    case CallState::Calling:
        status = LookupTranslation(QStringLiteral("Calling")) + u' '
                 + (party.user.isEmpty() ? party.domain : party.user) + QStringLiteral(" ...");
        break;
    case CallState::Incoming:
        status = LookupTranslation(QStringLiteral("Incoming Call"));
        break;
    case CallState::Early:
        status = LookupTranslation(info.lastStatusText);
        break;
    case CallState::Connecting:
        status = LookupTranslation(QStringLiteral("Connecting")) + QStringLiteral("...");
        break;
    case CallState::Confirmed: {
        status = LookupTranslation(QStringLiteral("Connected"));
        if (SipStack* stack = m_engine->stack()) {
            const CallMediaDetails media = stack->callMediaDetails(info.id);
            const bool tls = m_engine->ids().transportTls != -1;
            const QString ownAddress = ::accountAddress(m_engine->addressing(), appSettings.account);
            details += CallMediaDetailsText(media, tls, ownAddress);
            if (record) {
                record->srtpState = CallMediaSecure(media, tls, ownAddress) ? 1 : 0;
            }
        }
        break;
    }
    default:
        break;
    }
    if (!status.isEmpty() && !details.isEmpty()) {
        status += QStringLiteral(" (%1)").arg(details.chopped(2));
    }
    if (info.state == CallState::Calling && !appSettings.cmdOutgoingCall.isEmpty()) {
        RunCommandLine(appSettings.cmdOutgoingCall, party.user, true);
    }
    if (info.state == CallState::Confirmed) {
        // An immediate first tick, then one a second.
        m_timers->PostTimer(TIMER_CALL);
        m_timers->SetTimer(TIMER_CALL, CallIntervalMs);
        if (!info.outgoing && !appSettings.cmdCallAnswer.isEmpty()) {
            RunCommandLine(appSettings.cmdCallAnswer, party.user, true);
        }
        if (!appSettings.cmdCallStart.isEmpty()) {
            RunCommandLine(appSettings.cmdCallStart, party.user, true);
        }
    }
    if (!appSettings.singleMode && info.state != CallState::Confirmed && info.state != CallState::Disconnected) {
        ShowStatus(status, info.outgoing ? IconOutgoing : IconIncoming, false);
    }
    updateRingback(info);

    const bool ringingState = info.state == CallState::Incoming || info.state == CallState::Early;
    const bool autoAnswered = record && record->autoAnswerNow && !appSettings.bringToFrontOnIncoming;
    const bool stayHidden =
        ringingState || info.state == CallState::Disconnected || appSettings.singleMode || autoAnswered;
    bool activate = false;
    if (!appSettings.singleMode) {
        activate = info.state == CallState::Connecting || info.state == CallState::Confirmed;
    } else {
        activate = info.outgoing ? info.state != CallState::Disconnected
                                 : info.state == CallState::Connecting || info.state == CallState::Confirmed;
    }
    ConversationTab* tab = m_messagesDlg->AddTab(
        peer, activate, &info, record, stayHidden, info.state == CallState::Disconnected, QString(), QString());
    if (info.state == CallState::Confirmed && !appSettings.singleMode && appSettings.AC) {
        m_messagesDlg->OnMergeAll();
    }
    if (info.state == CallState::Disconnected && !info.outgoing && info.connectDurationMs == 0
        && info.lastStatus != 486) {
        missedCallsPending = true;
    }
    if (tab != nullptr) {
        const QString number = tab->number + tab->uriParameters + tab->postDial;
        if (info.state == CallState::Disconnected) {
            tab->lastMediaStatus = 4;
            if (!info.outgoing && info.lastStatus == 486) {
                callHistory().Add(number, tab->name, 2, info.callId);
            }
        } else {
            callHistory().Add(number, tab->name, info.outgoing ? 0 : 1, info.callId);
        }
    }
    if (appSettings.singleMode && info.state != CallState::Disconnected) {
        if (info.state != CallState::Confirmed) {
            ShowStatus(status, info.outgoing ? IconOutgoing : IconIncoming, false);
        }
        SelectTab(0);
        m_messagesDlg->OnChangeTab(&info, record);
    }
    if (info.state == CallState::Disconnected) {
        popCrmAtHangup(info.remoteInfo);
        m_messagesDlg->OnEndCall(info, record);
    } else if (tab != nullptr && !status.isEmpty()) {
        m_messagesDlg->AddMessage(tab, status, MessageSystem, ringingState);
    }
    closeRingingWindow(info);
    const bool active = m_messagesDlg->CallsCount() > 0;
    if (info.state == CallState::Disconnected && !active && CallsCount() == 0) {
        ShowStatus(QStringLiteral("-"), IconNeutral, false);
    }
    m_keepAwake->setActive(active);
}

void CmainDlg::OnCallMediaState(const CallMediaStateMessage& message)
{
    const CallInfo& info = message.info;
    m_messagesDlg->UpdateHoldButton(&info);
    ConversationTab* tab =
        m_messagesDlg->AddTab(info.remoteInfo, false, &info, message.record, true, true, QString(), QString());
    if (tab == nullptr) {
        return;
    }
    QString text;
    switch (info.mediaStatus) {
    case MediaStatus::RemoteHold:
        text = QStringLiteral("Call on Remote Hold");
        break;
    case MediaStatus::LocalHold:
        text = QStringLiteral("Call on Local Hold");
        break;
    case MediaStatus::None:
        text = QStringLiteral("Call on Hold");
        break;
    case MediaStatus::Active:
        if (tab->lastMediaStatus != 4 && tab->lastMediaStatus != 1) {
            text = QStringLiteral("Call is Active");
        }
        break;
    default:
        break;
    }
    if (!text.isEmpty()) {
        m_messagesDlg->AddMessage(tab, LookupTranslation(text), MessageSystem, true);
    }
    tab->lastMediaStatus = int(info.mediaStatus);
}

void CmainDlg::OnCallTransfer(const CallTransferMessage& message)
{
    ConversationTab* tab = m_messagesDlg->tabOfCall(message.info.id);
    if (tab != nullptr && !message.text.isEmpty()) {
        m_messagesDlg->AddMessage(tab, message.text, MessageSystem, true);
    }
}

// ---- status line and notification icon

void CmainDlg::ShowStatus(const QString& text, int icon, bool registrationResult)
{
    applyStatus(m_engine->statusDecision(
        text, icon, registrationResult, isVisible() && !isMinimized(), missedCallsPending, m_trayIcon->iconId()));
}

void CmainDlg::applyStatus(const StatusOutcome& out)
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
        postMainMessage(AccountDialogMessage{true});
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
            in.seconds = roundedSeconds(info.connectDurationMs);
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

void CmainDlg::UsersDirectoryGet(bool refresh)
{
    if (m_pageHooks.usersDirectoryGet) {
        m_pageHooks.usersDirectoryGet(refresh);
    }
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
        MainMenu(false);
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
            hideOrMinimize();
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
        // The missed call is on the "Logs" page.
        if (const qsizetype logs = callsPage ? m_pages.indexOf(callsPage) : -1; logs >= 0) {
            SelectTab(static_cast<int>(logs));
        }
        missedCallsPending = false;
        ShowStatus(QString(), IconNeutral, false);
    }
    for (RinginDlg* dlg : ringinDlgs) {
        dlg->show();
    }
    if (!appSettings.singleMode && m_messagesDlg && m_messagesDlg->CallsCount() > 0) {
        m_messagesDlg->show();
    }
    FocusCurrentTab();
}

void CmainDlg::SetStatusPaneText(const QString& text)
{
    m_statusBar->SetPaneText(1, text);
}

void CmainDlg::setMainWindowTitle(const QString& title)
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
    case TIMER_RINGBACK:
        m_engine->tonePlayer.PlayTone(7);
        break;
    case TIMER_AUTO_ANSWER:
        if (const int callId = m_engine->autoAnswerCallId; callId != -1) {
            m_engine->autoAnswerCallId = -1;
            AutoAnswerCall(callId, false);
        }
        break;
    case TIMER_FORWARD:
        if (const int callId = m_engine->forwardCallId; callId != -1) {
            m_engine->forwardCallId = -1;
            m_messagesDlg->CallAction(3, QString(), callId);
        }
        break;
    case TIMER_IDLE:
        onIdleTimer();
        break;
    default:
        // Any other id that reaches here plays the ring-back once.
        m_engine->tonePlayer.PlayTone(7);
        break;
    }
}

void CmainDlg::onIdleTimer()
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

void CmainDlg::startIdleTimer()
{
    m_timers->SetTimer(TIMER_IDLE, IdleIntervalMs);
}

void CmainDlg::stopSipTimers()
{
    m_timers->KillTimer(TIMER_IDLE);
    m_timers->KillTimer(TIMER_CALL);
}

void CmainDlg::stopLocalTones()
{
    ringbackCalls.clear();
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

void CmainDlg::saveSettings()
{
    appSettings.Save();
}

bool CmainDlg::askRetryStart()
{
    return MessageBox::askRetry(LookupTranslation(QStringLiteral("Unable to initialize network sockets.")), this);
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
