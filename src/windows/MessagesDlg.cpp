#include "windows/MessagesDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>

#include "engine/CallServices.h"
#include "engine/CallTransfer.h"
#include "engine/CallUserData.h"
#include "engine/MainMessage.h"
#include "engine/SipEngine.h"
#include "engine/SipUri.h"
#include "engine/StackDtmf.h"
#include "engine/TransferAction.h"
#include "foundation/AppSettings.h"
#include "foundation/ExternalCommands.h"
#include "foundation/LanguagePack.h"
#include "foundation/StackState.h"
#include "foundation/StatusText.h"
#include "foundation/StringFunctions.h"
#include "phonebook/Calls.h"
#include "windows/CmainDlg.h"
#include "windows/MessageBox.h"
#include "windows/StatusIcons.h"
#include "windows/Transfer.h"
#include "windows/controls/CClosableTabCtrl.h"

MessagesDlg::MessagesDlg(CmainDlg* main)
    : CBaseDialog(IDD, nullptr, Qt::Window)
    , m_main(main)
{
    setWindowTitle(LookupTranslation(QStringLiteral("Messages")));
    m_tabCtrl = placeControl(new CClosableTabCtrl(this), IDC_TAB, 0, 0, 318, 16);
    m_tabCtrl->setClosable(true);
    m_lastCall = placeControl(
        new QPushButton(LookupTranslation(QStringLiteral("Last Call")), this), IDC_LAST_CALL, 7, 20, 50, 14);
    m_closeAll = placeControl(
        new QPushButton(LookupTranslation(QStringLiteral("Close All")), this), IDC_CLOSE_ALL, 60, 20, 50, 14);
    m_call = placeControl(new QPushButton(LookupTranslation(QStringLiteral("Call")), this), IDC_CALL, 113, 20, 40, 14);
    m_videoCall = placeControl(
        new QPushButton(LookupTranslation(QStringLiteral("Video Call")), this), IDC_VIDEO_CALL, 156, 20, 45, 14);
    m_hold = placeControl(new QCheckBox(LookupTranslation(QStringLiteral("Hold")), this), IDC_HOLD, 156, 20, 36, 14);
    m_transfer = placeControl(
        new QPushButton(LookupTranslation(QStringLiteral("Transfer")), this), IDC_TRANSFER, 194, 20, 40, 14);
    m_conference = placeControl(
        new QPushButton(LookupTranslation(QStringLiteral("Conference")), this), IDC_CONFERENCE, 236, 20, 40, 14);
    m_end = placeControl(new QPushButton(LookupTranslation(QStringLiteral("End")), this), IDC_END, 278, 20, 33, 14);
    m_log = placeControl(new QTextBrowser(this), IDC_LOG, 0, 37, 318, 150);
    m_input = placeControl(new QLineEdit(this), IDC_INPUT, 0, 190, 318, 20);

    m_log->setReadOnly(true);
    m_log->setOpenLinks(false);
    m_log->setOpenExternalLinks(false);
    m_log->setUndoRedoEnabled(false);
    QFont logFont = font();
    logFont.setPixelSize(13 * logicalDpiY() / 96);
    m_log->setFont(logFont);
    QFont inputFont = font();
    inputFont.setPixelSize(14 * logicalDpiY() / 96);
    m_input->setFont(inputFont);

    AddAnchor(IDC_TAB, 0, 0, 100, 0);
    for (const int id : {IDC_LAST_CALL, IDC_CLOSE_ALL, IDC_CONFERENCE, IDC_TRANSFER, IDC_HOLD, IDC_END}) {
        AddAnchor(id, 100, 0, 0, 0);
    }
    AddAnchor(IDC_LOG, 0, 0, 100, 80);
    AddAnchor(IDC_INPUT, 0, 80, 100, 20);

    m_tabCtrl->hide();
    m_lastCall->setEnabled(false);
    m_closeAll->setEnabled(false);
    m_input->setEnabled(false);
    m_call->hide();
    m_videoCall->hide();
    m_hold->hide();
    m_transfer->hide();
    m_conference->hide();
    m_end->hide();

    connect(m_tabCtrl, &QTabBar::tabCloseRequested, this, &MessagesDlg::OnTabClose);
    connect(m_tabCtrl, &QTabBar::currentChanged, this, [this] {
        OnChangeTab();
        if (m_hold->isVisible() && m_hold->isChecked()) {
            OnBnClickedHold();
        }
    });
    connect(m_lastCall, &QPushButton::clicked, this, &MessagesDlg::OnMenuLastCall);
    connect(m_closeAll, &QPushButton::clicked, this, &MessagesDlg::OnMenuCloseAll);
    connect(m_call, &QPushButton::clicked, this, &MessagesDlg::OnBnClickedCall);
    connect(m_videoCall, &QPushButton::clicked, this, &MessagesDlg::OnBnClickedVideoCall);
    connect(m_hold, &QCheckBox::clicked, this, [this] {
        // The box follows the call's media, not the click.
        m_hold->setChecked(!m_hold->isChecked());
        OnBnClickedHold();
    });
    connect(m_transfer, &QPushButton::clicked, this, &MessagesDlg::OnBnClickedTransfer);
    connect(m_conference, &QPushButton::clicked, this, &MessagesDlg::OnBnClickedConference);
    connect(m_end, &QPushButton::clicked, this, &MessagesDlg::OnBnClickedEnd);
    connect(m_input, &QLineEdit::returnPressed, this, &MessagesDlg::onInputReturn);
    connect(m_log, &QTextBrowser::anchorClicked, this, &MessagesDlg::onLinkClicked);

    const AppSettings& s = m_main->engine().settings();
    if (s.messagesW > 0 && s.messagesH > 0) {
        resize(s.messagesW, s.messagesH);
    }
    OnInitDialog();
}

MessagesDlg::~MessagesDlg() = default;

bool MessagesDlg::callInfo(int callId, CallInfo& info) const
{
    SipStack* stack = m_main->engine().stack();
    return stack != nullptr && callId >= 0 && stack->callInfo(callId, info) == Status::Success;
}

std::shared_ptr<CallUserData> MessagesDlg::recordOf(int callId) const
{
    SipStack* stack = m_main->engine().stack();
    if (stack == nullptr || callId < 0) {
        return nullptr;
    }
    return std::static_pointer_cast<CallUserData>(stack->callUserData(callId));
}

bool MessagesDlg::callFromOwnServer(int callId) const
{
    return m_main->callFromOwnServer(callId);
}

ConversationTab* MessagesDlg::GetTab(int index) const
{
    if (index == -1) {
        index = m_tabCtrl->currentIndex();
    }
    return index >= 0 && size_t(index) < m_tabs.size() ? m_tabs[size_t(index)].get() : nullptr;
}

int MessagesDlg::tabCount() const
{
    return int(m_tabs.size());
}

int MessagesDlg::indexOfTab(const ConversationTab* tab) const
{
    for (size_t i = 0; i < m_tabs.size(); ++i) {
        if (m_tabs[i].get() == tab) {
            return int(i);
        }
    }
    return -1;
}

ConversationTab* MessagesDlg::tabOfCall(int callId) const
{
    for (const auto& tab : m_tabs) {
        if (callId != -1 && tab->callId == callId) {
            return tab.get();
        }
    }
    return nullptr;
}

ConversationTab* MessagesDlg::AddTab(const QString& number,
                                     bool activate,
                                     const CallInfo* info,
                                     const std::shared_ptr<CallUserData>& record,
                                     bool stayHidden,
                                     bool onlyIfExists,
                                     const QString& dialString,
                                     const QString& name)
{
    const AppSettings& s = m_main->engine().settings();
    TabKeyInput key;
    ResolveRemoteParty(number, record.get(), key.party);
    key.incoming = info != nullptr && !info->outgoing;
    key.viaOwnServer = info != nullptr && callFromOwnServer(info->id);
    key.accountId = s.accountId;
    key.accountDomain = s.account.domain;
    const QString tabKey = ConversationTabKey(key);

    int index = -1;
    for (size_t i = 0; i < m_tabs.size(); ++i) {
        if (m_tabs[i]->number == tabKey) {
            index = int(i);
            break;
        }
    }
    ConversationTab* tab = index >= 0 ? m_tabs[size_t(index)].get() : nullptr;
    QString newName = name;
    if (tab != nullptr && info != nullptr) {
        if (tab->callId != -1 && tab->callId != info->id) {
            if (!info->outgoing && (info->state == CallState::Incoming || info->state == CallState::Early)) {
                postMainMessage(CallAnswerMessage{info->id, -486});
            }
            return nullptr;
        }
    }
    const bool keepsName = tab != nullptr && (info == nullptr || tab->callId == info->id);
    if (newName.isEmpty() && !keepsName) {
        newName = m_main->CallerName(key.party, record, dialString);
    }
    if (tab == nullptr && onlyIfExists) {
        if (info != nullptr && !info->outgoing && info->state == CallState::Disconnected && info->lastStatus == 486) {
            m_main->callHistory().Add(tabKey, newName, 2, info->callId);
        }
        return nullptr;
    }
    const bool created = tab == nullptr;
    if (created) {
        m_tabs.push_back(std::make_unique<ConversationTab>());
        tab = m_tabs.back().get();
        tab->number = tabKey;
    }
    if (!newName.isEmpty() && newName != tab->name) {
        tab->name = newName;
        if (!created && indexOfTab(tab) == m_tabCtrl->currentIndex()) {
            setWindowTitle(tab->name);
        }
    }
    if (info != nullptr && info->state != CallState::Disconnected) {
        tab->callId = info->id;
        tab->sipCallId = info->callId;
    }
    if (tab->callId == -1) {
        tab->dialString = dialString;
        tab->uriParameters = key.party.parameters;
    }
    QString label = tab->name;
    if (record && !record->diversion.isEmpty()) {
        label = QStringLiteral("%1 -> %2").arg(record->diversion, tab->name);
    }
    label = QStringLiteral("   %1  ").arg(label);
    index = indexOfTab(tab);
    if (created) {
        if (m_tabs.size() == 1) {
            m_tabCtrl->show();
            m_lastCall->setEnabled(true);
            m_closeAll->setEnabled(true);
            m_input->setEnabled(!s.disableMessaging);
        }
        const QSignalBlocker block(m_tabCtrl);
        m_tabCtrl->addTab(label);
        if (m_tabCtrl->currentIndex() == index) {
            OnChangeTab(info, record);
        }
        if (info != nullptr) {
            UpdateTabIcon(tab, index, info, record);
        }
    } else {
        m_tabCtrl->setTabText(index, label);
        if (info != nullptr) {
            if (index == m_tabCtrl->currentIndex()) {
                UpdateCallButton(tab->callId != -1, info, record);
            }
            UpdateTabIcon(tab, index, info, record);
        }
    }
    if (activate && index != m_tabCtrl->currentIndex()) {
        selectTab(index);
        OnChangeTab(info, record);
    }
    if (isHidden() && !stayHidden) {
        show();
        m_input->setFocus();
    }
    return tab;
}

void MessagesDlg::saveDraft()
{
    if (ConversationTab* tab = GetTab()) {
        tab->inputDraft = m_input->text();
    }
}

void MessagesDlg::selectTab(int index)
{
    saveDraft();
    const QSignalBlocker block(m_tabCtrl);
    m_tabCtrl->setCurrentIndex(index);
}

void MessagesDlg::showLog(const ConversationTab* tab)
{
    m_log->setHtml(tab->log);
    QTimer::singleShot(0, m_log, [log = QPointer<QTextBrowser>(m_log)] {
        if (log) {
            log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
        }
    });
}

void MessagesDlg::OnChangeTab(const CallInfo* info, const std::shared_ptr<CallUserData>& record)
{
    ConversationTab* tab = GetTab();
    if (tab == nullptr) {
        return;
    }
    CallInfo fetched;
    if (tab->callId != -1 && info == nullptr && sipReady && callInfo(tab->callId, fetched)) {
        info = &fetched;
    }
    if (tab->unread) {
        tab->unread = false;
        UpdateTabIcon(tab, -1, info, record);
    }
    setWindowTitle(tab->name);
    UpdateCallButton(tab->callId != -1, info, record ? record : recordOf(tab->callId));
    showLog(tab);
    m_input->setText(tab->inputDraft);
    m_input->end(false);
}

bool MessagesDlg::CloseTab(int index, bool keepIfCall)
{
    ConversationTab* tab = GetTab(index);
    if (tab == nullptr) {
        return true;
    }
    if (tab->callId != -1) {
        if (keepIfCall) {
            return false;
        }
        // Detached first: the end of its call finds no tab, so no rule closes it a second time.
        const int callId = tab->callId;
        tab->callId = -1;
        CallInfo info;
        if (callInfo(callId, info)) {
            (void)m_main->engine().calls().HangupCall(callId, &info);
        }
    }
    if (lastCallTab == tab) {
        lastCallTab = nullptr;
    }
    {
        const QSignalBlocker block(m_tabCtrl);
        m_tabCtrl->setCurrentIndex(0);
        m_tabCtrl->removeTab(index);
    }
    m_tabs.erase(m_tabs.begin() + index);
    if (m_tabs.empty()) {
        m_log->clear();
        m_input->clear();
        m_call->hide();
        m_videoCall->hide();
        m_hold->hide();
        m_transfer->hide();
        m_conference->hide();
        m_end->hide();
        m_tabCtrl->hide();
        m_lastCall->setEnabled(false);
        m_closeAll->setEnabled(false);
        m_input->setEnabled(false);
        hideAndShowMain();
        return true;
    }
    if (m_tabCtrl->currentIndex() < 0 || m_tabCtrl->currentIndex() >= tabCount() || index == 0) {
        const QSignalBlocker block(m_tabCtrl);
        m_tabCtrl->setCurrentIndex(index == 0 ? tabCount() - 1 : 0);
    }
    OnChangeTab();
    return true;
}

void MessagesDlg::hideAndShowMain()
{
    m_main->engine().calls().HangupAllCalls(false);
    hide();
    postMainMessage(TrayNotifyMessage{0, CmainDlg::WM_LBUTTONUP});
}

void MessagesDlg::OnTabClose(int index)
{
    CloseTab(index, false);
}

void MessagesDlg::OnMenuCloseAll()
{
    int i = 0;
    while (i < tabCount()) {
        const int before = tabCount();
        CloseTab(i, true);
        if (tabCount() < before) {
            i = 0;
        } else {
            ++i;
        }
    }
}

bool MessagesDlg::GotoTab(int index)
{
    const int count = tabCount();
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
    selectTab(target);
    OnChangeTab();
    if (m_hold->isVisible() && m_hold->isChecked()) {
        OnBnClickedHold();
    }
    return true;
}

void MessagesDlg::FocusCurrentTab()
{
    m_input->setFocus();
}

void MessagesDlg::UpdateTabIcon(ConversationTab* tab,
                                int index,
                                const CallInfo* info,
                                const std::shared_ptr<CallUserData>& record)
{
    if (index == -1) {
        index = indexOfTab(tab);
    }
    if (index < 0) {
        return;
    }
    TabIconInput in;
    in.unread = tab->unread;
    in.hasInfo = info != nullptr;
    if (info != nullptr) {
        in.state = info->state;
        in.incoming = !info->outgoing;
        in.connectDurationMs = info->connectDurationMs;
        in.media = info->mediaStatus;
        const auto rec = record ? record : recordOf(info->id);
        in.hasRecord = rec != nullptr;
        if (rec) {
            in.inConference = rec->inConference;
            in.encrypted = rec->srtpState == 1;
        }
    }
    // Resource ids of the tab images, by index.
    static const int icons[] = {137, 134, 135, 130, 162, 164, 163, 166, 167, 168, 169};
    const int image = TabIconIndex(in);
    m_tabCtrl->setTabIcon(index, image < 0 ? QIcon() : StatusIcons::icon(icons[image]));
    m_tabCtrl->setTabData(index, image);
}

int MessagesDlg::CallsCount(bool activeOnly) const
{
    int count = 0;
    for (const auto& tab : m_tabs) {
        if (tab->callId == -1) {
            continue;
        }
        if (activeOnly) {
            count += tab->lastMediaStatus == 1 ? 1 : 0;
            continue;
        }
        CallInfo info;
        if (sipReady && callInfo(tab->callId, info)
            && !(!info.outgoing && (info.state == CallState::Incoming || info.state == CallState::Early))) {
            ++count;
        }
    }
    return count;
}

void MessagesDlg::OnMenuLastCall()
{
    const int current = m_tabCtrl->currentIndex();
    bool anyCall = false;
    for (int i = 0; i < tabCount(); ++i) {
        if (m_tabs[size_t(i)]->callId == -1) {
            continue;
        }
        anyCall = true;
        if (i != current) {
            selectTab(i);
            OnChangeTab();
            return;
        }
    }
    if (anyCall || lastCallTab == nullptr) {
        return;
    }
    const int last = indexOfTab(lastCallTab);
    if (last >= 0 && last != current) {
        selectTab(last);
        OnChangeTab();
    }
}

void MessagesDlg::AddMessage(
    ConversationTab* tab, const QString& text, MessageKind kind, bool noForeground, std::optional<qint64> time)
{
    if (tab == nullptr) {
        return;
    }
    const qint64 now = time.value_or(QDateTime::currentSecsSinceEpoch());
    if (kind == MessageSystem) {
        if (!SystemLineDue(tab->lastSystemLine, tab->lastSystemTime, text, now)) {
            return;
        }
    } else {
        tab->lastSystemLine.clear();
    }
    if (isVisible() && !noForeground) {
        raise();
        activateWindow();
    }
    QString name;
    if (kind == MessageOwn) {
        name = m_main->engine().settings().account.displayName;
    } else if (kind == MessageRemote) {
        name = RemoteLineName(tab->name);
    }
    const QString line = ChatLineHtml(FormatStampTime(std::time_t(now)), name, text, kind);
    // Each line is a paragraph of its own: the log is rebuilt from escaped lines only.
    tab->log +=
        QStringLiteral("<p style=\"margin-left:5px;margin-top:5px;margin-bottom:0\">") + line + QStringLiteral("</p>");
    const int index = indexOfTab(tab);
    if (index == m_tabCtrl->currentIndex()) {
        showLog(tab);
    } else if (kind == MessageRemote) {
        tab->unread = true;
        UpdateTabIcon(tab, index, nullptr);
    }
}

bool MessagesDlg::SendInstantMessage(ConversationTab* tab, const QString& text, const QString& number)
{
    const QString body = text.trimmed();
    if (body.isEmpty()) {
        return false;
    }
    const QString to = tab != nullptr ? tab->number + tab->uriParameters : number;
    const Status status = m_main->engine().sendMessage(to, body);
    if (status == Status::Success) {
        return true;
    }
    if (tab != nullptr) {
        AddMessage(tab, StatusText(status), MessageSystem);
    }
    return false;
}

void MessagesDlg::onInputReturn()
{
    ConversationTab* tab = GetTab();
    const QString text = m_input->text().trimmed();
    if (tab == nullptr || text.isEmpty()) {
        return;
    }
    if (SendInstantMessage(tab, text)) {
        m_input->clear();
        m_input->setFocus();
        AddMessage(tab, text, MessageOwn);
        if (m_main->engine().settings().localDTMF) {
            m_main->engine().tonePlayer.PlayTone(3);
        }
    }
}

void MessagesDlg::onLinkClicked(const QUrl& url)
{
    if (!LogLinkAllowed(url)) {
        return;
    }
    if (openLink) {
        openLink(url);
    } else {
        OpenInBrowser(url.toString());
    }
}

// ---- calls

int MessagesDlg::MakeCall(const QString& number, bool video, Status* status, std::shared_ptr<CallUserData> record)
{
    SipEngine& engine = m_main->engine();
    int accountId = -1;
    QString uri;
    if (!PickAccountForUri(engine.addressing(), number, accountId, &uri)) {
        if (status != nullptr) {
            *status = Status::AuthAccountNotFound;
        }
        return -1;
    }
    if (engine.settings().singleMode && !(record && record->inConference)) {
        engine.calls().HangupAllCalls(false);
    }
    SipStack* stack = engine.stack();
    if (stack == nullptr) {
        if (status != nullptr) {
            *status = Status::NotInitialized;
        }
        return -1;
    }
    SipStack::OutgoingCall call;
    call.video = video;
    if (record && record->inConference) {
        // The conference server learns which calls the new one joins.
        for (int id = 0; id < SipStack::MaxCalls; ++id) {
            CallInfo member;
            const auto memberRecord = recordOf(id);
            if (memberRecord && memberRecord->inConference && callInfo(id, member)) {
                call.headers.append({QStringLiteral("X-Conf-Call-ID"), member.callId});
            }
        }
    }
    const AppSettings& s = engine.settings();
    call.anonymous = accountId == engine.ids().sipAccountId ? s.account.hideCID : s.localAccount.hideCID;
    int callId = -1;
    const Status result = stack->makeCall(accountId, uri, callId, call);
    if (status != nullptr) {
        *status = result;
    }
    if (result != Status::Success) {
        return -1;
    }
    if (!record) {
        record = std::make_shared<CallUserData>(callId);
    }
    record->callId = callId;
    stack->setCallUserData(callId, record);
    CallInfo info;
    if (stack->callInfo(callId, info) == Status::Success) {
        if (ConversationTab* tab =
                AddTab(number, engine.settings().singleMode, &info, record, true, false, QString(), QString())) {
            m_main->callHistory().Add(
                tab->dialString.isEmpty() ? tab->number : tab->dialString, tab->name, 0, info.callId);
        }
    }
    return callId;
}

void MessagesDlg::CallStart(bool video, std::shared_ptr<CallUserData> record)
{
    ConversationTab* tab = GetTab();
    if (tab == nullptr) {
        return;
    }
    if (!record) {
        record = std::make_shared<CallUserData>(-1);
    }
    record->callerName = tab->name;
    record->postDialDigits = tab->postDial.mid(1);
    Status status = Status::Success;
    const int callId = MakeCall(tab->number + tab->uriParameters, video, &status, record);
    AppSettings& s = m_main->engine().settings();
    ParsedSipAddress split;
    SplitSipAddress(tab->number, split);
    QString last = split.user.isEmpty() ? split.domain : split.user;
    if (!split.user.isEmpty() && (split.domain != s.account.domain || !tab->uriParameters.isEmpty())) {
        last += u'@' + split.domain;
    }
    s.lastCallNumber = last + tab->uriParameters + tab->postDial;
    s.lastCallHasVideo = video;
    if (callId != -1) {
        record->callId = callId;
        tab->callId = callId;
        m_call->hide();
        m_videoCall->hide();
        m_end->show();
        CallInfo info;
        UpdateHoldButton(callInfo(callId, info) ? &info : nullptr);
        return;
    }
    if (int(status) == 70018) {
        return;
    }
    QString text = StatusText(status);
    if (text.isEmpty() || int(status) == 120087) {
        text = QStringLiteral("Allow access to the microphone in your antivirus settings.");
    } else if (int(status) == 420006) {
        text = QStringLiteral("Speakers and microphone both are required. To make calls you must have input and "
                              "output sound device in your system.");
    }
    text = LookupTranslation(text);
    AddMessage(tab, text, MessageSystem);
    UserMessage::Box box;
    box.text = text;
    MessageBox::show(box, this);
}

void MessagesDlg::OnEndCall(const CallInfo& info, const std::shared_ptr<CallUserData>& record)
{
    SipEngine& engine = m_main->engine();
    const AppSettings& s = engine.settings();
    ParsedSipAddress party;
    ResolveRemoteParty(info.remoteInfo, record.get(), party);
    const QString displayNumber = party.user.isEmpty() ? party.domain : party.user;

    CallEndInput in;
    in.disconnected = info.state == CallState::Disconnected;
    in.status = info.lastStatus;
    in.statusText = info.lastStatusText;
    in.incoming = !info.outgoing;
    in.connectDurationMs = info.connectDurationMs;
    in.stackAccountId = info.accountId;
    if (record) {
        in.hangupCause = record->hangupCause;
        in.cancelReason = record->cancelReason;
        in.handled = record->handled;
        in.localHangup = record->localHangup;
    }
    const CallEndOutcome out = DecideCallEnd(in);

    ConversationTab* tab = tabOfCall(info.id);
    if (tab != nullptr) {
        lastCallTab = tab;
        tab->callId = -1;
        const int index = indexOfTab(tab);
        UpdateTabIcon(tab, index, nullptr);
        if (index == m_tabCtrl->currentIndex()) {
            UpdateCallButton(false, nullptr, nullptr);
        }
        if (!s.queuesCode.isEmpty() && tab->number.contains(s.queuesCode)) {
            if (tabCount() == 1) {
                hideAndShowMain();
            } else {
                // The queue tab goes alone: the calls of the other tabs stay as they are.
                CloseTab(index, true);
                tab = GetTab(index > 0 ? index - 1 : -1);
                hide();
                postMainMessage(TrayNotifyMessage{0, CmainDlg::WM_LBUTTONUP});
                if (tab != nullptr && tab->callId != -1) {
                    CallInfo held;
                    if (callInfo(tab->callId, held) && held.state == CallState::Confirmed
                        && (held.mediaStatus == MediaStatus::None || held.mediaStatus == MediaStatus::LocalHold)) {
                        engine.calls().HoldOtherCalls(tab->callId);
                    }
                }
            }
        }
    }
    const QString historyNumber = tab != nullptr ? tab->number : displayNumber;
    const QString historyName = tab != nullptr ? tab->name : m_main->CallerName(party, record, QString());
    Calls& history = m_main->callHistory();
    if (out.historyType != -1) {
        history.Add(historyNumber, historyName, out.historyType, info.callId);
    }
    if (const int row = history.FindRow(info.callId); row >= 0) {
        CallRecord& entry = history.rowRecord(row);
        entry.duration = out.duration;
        entry.info = out.text;
        history.UpdateRow(row);
    }
    if (record) {
        record->finalDuration = out.duration;
    }
    if (tab == nullptr) {
        return;
    }
    if (engine.autoAnswerCallId != -1) {
        engine.killAutoAnswerTimer();
    }
    if (engine.forwardCallId != -1) {
        engine.killForwardTimer();
    }
    if (record) {
        engine.calls().LeaveConference(info.id, record, false);
        engine.calls().StopRecording(record, false);
        engine.cancelDurationTimer(*record);
    }
    if (s.localDTMF && out.hangupSound) {
        engine.tonePlayer.PlayTone(4);
    }
    AddMessage(tab, out.text, MessageSystem, true);
    m_main->ShowStatus(QStringLiteral("-"), IconNeutral, false);
    if (out.balloon && s.singleMode) {
        m_main->ShowBalloon(out.text, tab->name, 1);
    }
    const QString& command = out.busyCommand ? s.cmdCallBusy : s.cmdCallEnd;
    if (!command.isEmpty()) {
        RunCommandLine(command, displayNumber, true);
    }
    if (s.singleMode) {
        OnMenuLastCall();
    }
}

void MessagesDlg::UpdateCallButton(bool hasCall, const CallInfo* info, const std::shared_ptr<CallUserData>& record)
{
    Q_UNUSED(record);
    const CallControls c = CallControlsFor(hasCall, info, m_main->engine().settings().disableVideo);
    m_call->setText(LookupTranslation(c.answer ? QStringLiteral("Answer") : QStringLiteral("Call")));
    m_call->setVisible(c.callVisible);
    m_videoCall->setVisible(c.videoVisible);
    m_end->setVisible(c.endVisible);
    UpdateHoldButton(info);
    if (!hasCall && m_callMenu) {
        m_callMenu->close();
    }
    // A transfer dialog for this window's call goes with the call; a redirect belongs to its
    // ringing window.
    // It may be running the action that got here: it closes, and goes once back in the event loop.
    if (!hasCall && m_main->transferDlg && m_main->transferDlg->action() != 3) {
        m_main->transferDlg->close();
    }
}

void MessagesDlg::UpdateHoldButton(const CallInfo* info)
{
    ConversationTab* tab = GetTab();
    if (tab == nullptr) {
        return;
    }
    if (tab->callId != -1 && info != nullptr && info->id != tab->callId) {
        return;
    }
    const CallControls c = CallControlsFor(tab->callId != -1, tab->callId != -1 ? info : nullptr, true);
    m_transfer->setVisible(c.transferVisible);
    m_conference->setVisible(c.transferVisible);
    m_hold->setVisible(c.holdVisible);
    m_hold->setChecked(c.held);
}

void MessagesDlg::OnBnClickedCall()
{
    ConversationTab* tab = GetTab();
    if (tab == nullptr) {
        return;
    }
    if (tab->callId == -1) {
        CallStart(false);
    } else {
        m_main->OnCallAnswer(tab->callId, 0);
    }
}

void MessagesDlg::OnBnClickedVideoCall()
{
    CallStart(true);
}

void MessagesDlg::OnBnClickedHold()
{
    ConversationTab* tab = GetTab();
    CallInfo info;
    if (tab == nullptr || !sipReady || !callInfo(tab->callId, info) || info.state != CallState::Confirmed) {
        return;
    }
    if (info.mediaStatus == MediaStatus::None || info.mediaStatus == MediaStatus::LocalHold) {
        m_main->engine().calls().HoldOtherCalls(tab->callId);
    } else if (const auto rec = recordOf(tab->callId); rec && rec->inConference) {
        m_main->engine().calls().HoldConference(tab->callId);
    } else if (SipStack* stack = m_main->engine().stack()) {
        (void)stack->holdCall(tab->callId);
    }
}

void MessagesDlg::OnBnClickedTransfer()
{
    const AppSettings& s = m_main->engine().settings();
    if (s.enableFeatureCodeAT && !s.featureCodeAT.isEmpty()) {
        m_main->OpenTransferDlg(this, 0, -1, QString());
    } else {
        ShowCallMenu(false);
    }
}

void MessagesDlg::OnBnClickedConference()
{
    ShowCallMenu(true);
}

QMenu* MessagesDlg::callMenu() const
{
    return m_callMenu;
}

void MessagesDlg::ShowCallMenu(bool conference)
{
    ConversationTab* tab = GetTab();
    CallInfo info;
    if (tab == nullptr || tab->callId == -1 || !callInfo(tab->callId, info)) {
        return;
    }
    const auto labelOf = [this](const CallInfo& call) {
        ParsedSipAddress party;
        ResolveRemoteParty(call.remoteInfo, recordOf(call.id).get(), party);
        return !party.displayName.isEmpty() ? party.displayName : !party.user.isEmpty() ? party.user : party.domain;
    };
    MenuCall current;
    current.callId = info.id;
    current.incoming = !info.outgoing;
    current.state = info.state;
    const auto own = recordOf(info.id);
    current.inConference = own && own->inConference;
    QList<MenuCall> others;
    for (int id = 0; id < SipStack::MaxCalls; ++id) {
        CallInfo other;
        if (id == info.id || !callInfo(id, other)) {
            continue;
        }
        MenuCall entry;
        entry.callId = id;
        entry.incoming = !other.outgoing;
        entry.state = other.state;
        const auto rec = recordOf(id);
        entry.inConference = rec && rec->inConference;
        entry.label = labelOf(other);
        others.append(entry);
    }
    const CallMenuModel model = BuildCallMenu(current, others, !conference);
    delete m_callMenu.data();
    m_callMenu = new QMenu(this);
    m_callMenu->setAttribute(Qt::WA_DeleteOnClose);
    const auto addItem = [this](QMenu* menu, const QString& text, int command, bool enabled, auto action) {
        QAction* item = menu->addAction(LookupTranslation(text), this, action);
        item->setObjectName(QString::number(command));
        item->setEnabled(enabled);
        return item;
    };
    const int callId = info.id;
    if (!conference) {
        if (!model.transferTo.isEmpty()) {
            QMenu* to = m_callMenu->addMenu(LookupTranslation(QStringLiteral("Transfer Call To")));
            for (int i = 0; i < model.transferTo.size(); ++i) {
                const int other = model.transferTo[i].second;
                QAction* item = to->addAction(model.transferTo[i].first, this, [this, callId, other] {
                    (void)m_main->engine().transferCallToCall(callId, other);
                });
                item->setObjectName(QString::number(40200 + i));
            }
        }
        addItem(m_callMenu, QStringLiteral("Blind Transfer"), 32792, model.transferEnabled, [this] {
            m_main->OpenTransferDlg(this, 0, -1, QString());
        });
        addItem(m_callMenu, QStringLiteral("Attended Transfer"), 32793, model.transferEnabled, [this] {
            m_main->OpenTransferDlg(this, 1, -1, QString());
        });
    } else {
        addItem(m_callMenu, QStringLiteral("Add"), 32794, model.addEnabled, [this] {
            m_main->OpenTransferDlg(this, 2, -1, QString());
        });
        QMenu* merge = m_callMenu->addMenu(LookupTranslation(QStringLiteral("Merge")));
        merge->menuAction()->setObjectName(QStringLiteral("32796"));
        merge->setEnabled(!model.merge.isEmpty());
        for (int i = 0; i < model.merge.size(); ++i) {
            const int other = model.merge[i].second;
            QAction* item = merge->addAction(model.merge[i].first, this, [this, other] { MergeCall(other); });
            item->setObjectName(QString::number(40300 + i));
        }
        addItem(m_callMenu, QStringLiteral("Merge All"), 32807, !model.merge.isEmpty(), [this] { OnMergeAll(); });
        addItem(m_callMenu, QStringLiteral("Separate"), 32795, model.separateEnabled, [this, callId] {
            SipEngine& engine = m_main->engine();
            engine.calls().LeaveConference(callId, recordOf(callId), false);
            engine.calls().HoldOtherCalls(callId);
        });
        addItem(m_callMenu, QStringLiteral("Separate All"), 32806, model.separateEnabled, [this, callId] {
            SipEngine& engine = m_main->engine();
            engine.calls().HoldConference(callId);
            for (int id = 0; id < SipStack::MaxCalls; ++id) {
                if (id != callId && recordOf(id)) {
                    engine.calls().LeaveConference(id, recordOf(id), false);
                }
            }
        });
        addItem(m_callMenu, QStringLiteral("Disconnect"), 32797, model.separateEnabled, [this, callId] {
            (void)m_main->engine().calls().HangupCall(callId);
        });
    }
    m_callMenu->popup(QCursor::pos());
}

void MessagesDlg::OnBnClickedEnd()
{
    ConversationTab* tab = GetTab();
    if (tab != nullptr && tab->callId != -1) {
        m_main->engine().calls().HangupWithConference(tab->callId);
    }
}

void MessagesDlg::MergeCall(int callId)
{
    ConversationTab* tab = GetTab();
    CallInfo info;
    if (tab == nullptr || tab->callId == -1 || tab->callId == callId || !callInfo(callId, info)) {
        return;
    }
    SipEngine& engine = m_main->engine();
    for (const int id : {tab->callId, callId}) {
        if (auto rec = engine.callRecord(id)) {
            rec->inConference = true;
        }
    }
    (void)engine.calls().JoinConferenceMedia(callId);
    engine.calls().HoldOtherCalls(callId);
}

void MessagesDlg::OnMergeAll()
{
    ConversationTab* tab = GetTab();
    if (tab == nullptr || tab->callId == -1) {
        return;
    }
    for (int id = 0; id < SipStack::MaxCalls; ++id) {
        CallInfo info;
        if (id != tab->callId && callInfo(id, info) && info.state == CallState::Confirmed) {
            MergeCall(id);
        }
    }
}

bool MessagesDlg::CallAction(int action, const QString& number, int callId)
{
    SipEngine& engine = m_main->engine();
    QString target = number.trimmed();
    if (action == 3) {
        if (callId == -1) {
            return false;
        }
        if (target.isEmpty()) {
            target = engine.settings().forwardingNumber;
        }
        if (target.isEmpty() || engine.stack() == nullptr) {
            return false;
        }
        const QString uri = NumberToSipUri(engine.addressing(), target);
        return engine.redirectCall(callId, u'<' + uri + u'>') == Status::Success;
    }
    ConversationTab* tab = GetTab();
    if (tab == nullptr || tab->callId == -1) {
        return false;
    }
    const auto rec = recordOf(tab->callId);
    if (action == 0 || action == 1) {
        if (rec && rec->inConference) {
            return false;
        }
        const QString uri = NumberToSipUri(engine.addressing(), target);
        // With the server's feature code the server transfers: it gets the code and the user part.
        const QString digits = TransferFeatureDigits(action == 1, uri, engine.settings());
        if (!digits.isEmpty()) {
            engine.dtmf().SendDtmfString(digits.toUtf8(), tab->callId);
            return true;
        }
        if (action == 0) {
            const Status status = engine.transferCall(tab->callId, uri);
            if (status != Status::Success) {
                AddMessage(tab, TransferProgressText(StatusText(status), true), MessageSystem, true);
                return false;
            }
            return true;
        }
        if (engine.settings().singleMode) {
            UserMessage::Box box;
            box.text = QStringLiteral("Attended transfer is not supported in single call mode. Disable single call "
                                      "mode or use feature codes.");
            MessageBox::show(box, this);
            return true;
        }
        // The consultation call goes to the whole address typed (bob@otherhost), not only its user
        // part at our own domain; the user completes the transfer from "Transfer Call To".
        return m_main->MakeCall(target, false, false, QString());
    }
    if (action == 2) {
        const int first = tab->callId;
        if (!m_main->MessagesOpen(target, true, false, QString())) {
            return false;
        }
        ConversationTab* invited = GetTab();
        if (invited == nullptr || invited->callId != -1) {
            return false;
        }
        engine.calls().HoldOtherCalls(first);
        auto firstRecord = engine.callRecord(first);
        if (firstRecord) {
            firstRecord->inConference = true;
        }
        auto record = std::make_shared<CallUserData>(-1);
        record->inConference = true;
        CallStart(false, record);
        if (invited->callId == -1) {
            if (firstRecord) {
                firstRecord->inConference = false;
            }
            return false;
        }
        return true;
    }
    return false;
}

void MessagesDlg::OnCancel()
{
    ConversationTab* tab = GetTab();
    if (tab != nullptr && tab->callId != -1) {
        OnBnClickedEnd();
        return;
    }
    const int before = m_tabCtrl->currentIndex();
    OnMenuLastCall();
    if (m_tabCtrl->currentIndex() != before) {
        return;
    }
    hideAndShowMain();
}

void MessagesDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
    OnCancel();
}

void MessagesDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        OnCancel();
        return;
    }
    CBaseDialog::keyPressEvent(event);
}
