/*
 * Keeps one conversation per peer in m_tabs, in parallel with the tab control, and shows the
 * current one through a single log, a single input line and one set of call buttons. AddTab finds
 * or makes a conversation and ties a call to it; AddMessage adds lines to its stored log, and
 * OnChangeTab loads title, buttons, log and draft into the shared controls. Code that changes the
 * tab control itself blocks its signals and then calls OnChangeTab, so that call data can be
 * passed along and no handler runs while the two lists differ. A conversation has at most one
 * call, with callId -1 for none. CloseTab ends the call, if any, and drops the raw pointers to the
 * tab before it is freed.
 */
#include "windows/MessagesDlg.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDateTime>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>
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
#include "foundation/ParsedSipAddress.h"
#include "foundation/StackState.h"
#include "foundation/StatusText.h"
#include "foundation/StringFunctions.h"
#include "phonebook/Calls.h"
#include "windows/CmainDlg.h"
#include "windows/KeypadMirror.h"
#include "windows/MessageBox.h"
#include "windows/StatusIcons.h"
#include "windows/Transfer.h"
#include "windows/WindowTimers.h"
#include "windows/controls/CClosableTabCtrl.h"
#include "windows/controls/IconButton.h"

MessagesDlg::MessagesDlg(CmainDlg* main)
    : CBaseDialog(IDD, nullptr, Qt::Window)
    , m_main(main)
{
    setWindowTitle(LookupTranslation(QStringLiteral("Messages")));
    resize(dialogUnits().rect(0, 0, 300, 210).size());
    m_tabCtrl = placeControl(new CClosableTabCtrl(this), IDC_TAB, 0, 0, 300, 16);
    m_tabCtrl->setClosable(true);
    // Call and Video Call stay at the left; the call controls and the tab commands keep to the
    // right edge. The ones that show together never share a place (Answer, in Call's place, goes
    // with Transfer, never with Hold).
    m_call = placeControl(new QPushButton(LookupTranslation(QStringLiteral("Call")), this), IDC_CALL, 7, 20, 40, 14);
    m_videoCall = placeControl(
        new QPushButton(LookupTranslation(QStringLiteral("Video Call")), this), IDC_VIDEO_CALL, 50, 20, 46, 14);
    m_hold =
        placeControl(IconButton::holdButton(LookupTranslation(QStringLiteral("Hold")), this), IDC_HOLD, 32, 20, 36, 14);
    m_transfer = placeControl(
        new QPushButton(LookupTranslation(QStringLiteral("Transfer")), this), IDC_TRANSFER, 71, 20, 42, 14);
    m_conference = placeControl(
        new QPushButton(LookupTranslation(QStringLiteral("Conference")), this), IDC_CONFERENCE, 116, 20, 50, 14);
    m_end = placeControl(new QPushButton(LookupTranslation(QStringLiteral("End")), this), IDC_END, 169, 20, 30, 14);
    m_lastCall = placeControl(
        new QPushButton(LookupTranslation(QStringLiteral("Last Call")), this), IDC_LAST_CALL, 202, 20, 44, 14);
    m_closeAll = placeControl(
        new QPushButton(LookupTranslation(QStringLiteral("Close All")), this), IDC_CLOSE_ALL, 249, 20, 44, 14);
    m_log = placeControl(new QTextBrowser(this), IDC_LOG, 0, 37, 300, 150);
    m_input = placeControl(new QLineEdit(this), IDC_INPUT, 0, 190, 300, 20);

    m_log->setReadOnly(true);
    // With links left to the browser, a click would load the target into the log itself. This way
    // it only emits anchorClicked, and onLinkClicked decides.
    m_log->setOpenLinks(false);
    m_log->setOpenExternalLinks(false);
    m_log->setUndoRedoEnabled(false);
    QFont logFont = font();
    // 13 pixels at 96 dpi, scaled to the screen with integer division: at 144 dpi 13 * 144 / 96
    // gives 19.
    logFont.setPixelSize(13 * logicalDpiY() / 96);
    m_log->setFont(logFont);
    QFont inputFont = font();
    inputFont.setPixelSize(14 * logicalDpiY() / 96);
    m_input->setFont(inputFont);

    AddAnchor(IDC_TAB, 0, 0, 100, 0);
    for (const int id : {IDC_LAST_CALL, IDC_CLOSE_ALL, IDC_CONFERENCE, IDC_TRANSFER, IDC_HOLD, IDC_END}) {
        AddAnchor(id, 100, 0, 0, 0);
    }
    // The log and the input share the added height, 80 and 20 percent; the input also moves down
    // by the log's 80, so the two keep their distance at any size.
    AddAnchor(IDC_LOG, 0, 0, 100, 80);
    AddAnchor(IDC_INPUT, 0, 80, 100, 20);

    // The state without a tab. AddTab undoes it for the first tab, and CloseTab restores it after
    // the last one, so a control added here belongs in those places too.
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
    // Reached when the user picks a tab; selectTab, AddTab and CloseTab block this signal.
    // OnChangeTab has to come first, because it sets the Hold button for the new tab's call, and
    // only then does the button tell whether the hold command is to run.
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
    connect(m_hold, &QPushButton::clicked, this, [this] {
        // The box follows the call's media, not the click.
        m_hold->setChecked(!m_hold->isChecked());
        OnBnClickedHold();
    });
    connect(m_transfer, &QPushButton::clicked, this, &MessagesDlg::OnBnClickedTransfer);
    connect(m_conference, &QPushButton::clicked, this, &MessagesDlg::OnBnClickedConference);
    connect(m_end, &QPushButton::clicked, this, &MessagesDlg::OnBnClickedEnd);
    connect(m_input, &QLineEdit::returnPressed, this, &MessagesDlg::onInputReturn);
    connect(m_log, &QTextBrowser::anchorClicked, this, &MessagesDlg::onLinkClicked);
    // The log has no menu of its own: the window's shows over it.
    m_log->setContextMenuPolicy(Qt::NoContextMenu);

    OnInitDialog();
    // After the anchors took the template size as their start.
    const AppSettings& s = m_main->engine().settings();
    if (s.messagesW > 0 && s.messagesH > 0) {
        resize(s.messagesW, s.messagesH);
    }
}

MessagesDlg::~MessagesDlg() = default;

// False without a stack, for a negative id or when the stack does not know the call; info may be
// used only after true.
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
    // The cast is not checked at run time: whatever is attached to a call as its user data must be
    // a CallUserData.
    return std::static_pointer_cast<CallUserData>(stack->callUserData(callId));
}

bool MessagesDlg::callFromOwnServer(int callId) const
{
    return m_main->callFromOwnServer(callId);
}

ConversationTab* MessagesDlg::GetTab(int index) const
{
    // The tab control reports -1 as well when it has no tabs, so the result is then null.
    if (index == -1) {
        index = m_tabCtrl->currentIndex();
    }
    return index >= 0 && size_t(index) < m_tabs.size() ? m_tabs[size_t(index)].get() : nullptr;
}

int MessagesDlg::tabCount() const
{
    return int(m_tabs.size());
}

// Compares addresses only and never reads through the pointer, so it can also tell whether a
// remembered tab still exists.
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
        // Without the test for -1, a search for no call would find the first tab that has no call.
        if (callId != -1 && tab->callId == callId) {
            return tab.get();
        }
    }
    return nullptr;
}

// The tab is looked up by a key made from the peer, the call's direction and the account. info is
// null when there is no call, as for a message. Null is returned when the tab is busy with another
// call, or when onlyIfExists is set and there is no tab; callers have to expect both. A tab just
// made becomes current only if it is the first or activate is set.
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
        // One call per tab. If the tab holds call 3 and call 5 comes in from the same peer, -486
        // is posted for call 5, 486 being SIP's Busy Here, and the tab stays with call 3. A second
        // outgoing call is only refused; ending it is left to the caller.
        if (tab->callId != -1 && tab->callId != info->id) {
            if (!info->outgoing && (info->state == CallState::Incoming || info->state == CallState::Early)) {
                postMainMessage(CallAnswerMessage{info->id, -486});
            }
            return nullptr;
        }
    }
    // The name is looked up for a new tab and when a tab takes on a call. Messages and later
    // events of the same call keep the name the tab has, unless the caller gives one.
    const bool keepsName = tab != nullptr && (info == nullptr || tab->callId == info->id);
    if (newName.isEmpty() && !keepsName) {
        newName = m_main->CallerName(key.party, record, dialString);
    }
    if (tab == nullptr && onlyIfExists) {
        // An incoming call that ended with 486 and has no tab still gets its entry in the call
        // history here, as there is no conversation to show it.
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
        // A new tab is not in the tab control yet; its title is set by OnChangeTab once it is
        // current.
        if (!created && indexOfTab(tab) == m_tabCtrl->currentIndex()) {
            setWindowTitle(tab->name);
        }
    }
    // A call that has ended is not tied to the tab again, or the tab would count as busy and
    // refuse the peer's next call.
    if (info != nullptr && info->state != CallState::Disconnected) {
        tab->callId = info->id;
        tab->sipCallId = info->callId;
    }
    // Kept for later use without a call: SendInstantMessage appends the URI parameters to the
    // number. While a call is on the tab, the earlier values stay.
    if (tab->callId == -1) {
        tab->dialString = dialString;
        tab->uriParameters = key.party.parameters;
    }
    // A diverted call shows both parties: diversion 200 and name Bob give "200 -> Bob". Only the
    // label changes, not the tab's name. The spaces added below pad the text inside the tab.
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
        // The first tab added to an empty tab bar becomes current and would emit currentChanged,
        // running OnChangeTab without the call. It is called below with info and record instead.
        // Both lists append at the end, which keeps their indexes equal.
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
            // The call buttons are shared by all tabs, so an event of a call in the background may
            // change only its own tab's text and icon.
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
    // A window that is already open keeps its focus where it is; only one that was hidden is shown
    // with the cursor in the input.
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
    // Must come before the index changes: saveDraft writes to the current tab, and afterwards the
    // old tab's text would land in the new one.
    saveDraft();
    const QSignalBlocker block(m_tabCtrl);
    m_tabCtrl->setCurrentIndex(index);
}

void MessagesDlg::showLog(const ConversationTab* tab)
{
    m_log->setHtml(tab->log);
    // AddMessage relies on this to append a single line instead of setting the whole log again.
    m_logShown = tab;
    scrollLogToEnd();
}

void MessagesDlg::scrollLogToEnd()
{
    QTimer::singleShot(0, m_log, [log = QPointer<QTextBrowser>(m_log)] {
        if (log) {
            log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
        }
    });
}

// Brings the shared controls in line with the current tab. Callers that already hold the call's
// info and record pass them; otherwise they are fetched from the stack, if it is ready and the tab
// has a call. It does not save the old tab's draft, which is selectTab's part.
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
    // Cleared before the icon is worked out, since the icon depends on it.
    if (tab->unread) {
        tab->unread = false;
        UpdateTabIcon(tab, -1, info, record);
    }
    setWindowTitle(tab->name);
    UpdateCallButton(tab->callId != -1, info, record ? record : recordOf(tab->callId));
    if (m_main->engine().settings().singleMode) {
        mirrorNumberOnKeypad(*tab, info);
    }
    // Laying the whole log out again costs as much as the log is long: only for another tab.
    if (tab != m_logShown) {
        showLog(tab);
    } else {
        scrollLogToEnd();
    }
    m_input->setText(tab->inputDraft);
    m_input->end(false);
}

void MessagesDlg::mirrorNumberOnKeypad(const ConversationTab& tab, const CallInfo* info)
{
    KeypadMirror* pad = m_main->keypad();
    if (pad == nullptr) {
        return;
    }
    if (tab.callId == -1) {
        // Posted, as the keypad's "C" command: a dial from the box finishes with it first.
        QTimer::singleShot(0, this, [this] {
            // Asked for again, as the keypad may be gone by the time this runs.
            if (KeypadMirror* later = m_main->keypad()) {
                later->clearNumber();
            }
        });
        return;
    }
    // A ringing call does not take the box: the user may be typing.
    if (info == nullptr
        || !(info->outgoing || info->state == CallState::Connecting || info->state == CallState::Confirmed)) {
        return;
    }
    ParsedSipAddress split;
    SplitSipAddress(tab.number, split);
    // A peer address without a user part is shown by its domain.
    pad->SetNumber(split.user.isEmpty() ? split.domain : split.user, -1);
}

// Returns false only when keepIfCall is set and the tab has a call; an index without a tab counts
// as closed. Pass a real index, not -1 for the current tab, because the removal below uses the
// number as it stands.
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
        // Between removeTab and the erase below the two lists differ by one entry. With the
        // signals blocked, no handler looks up a tab by a shifted index in that time.
        const QSignalBlocker block(m_tabCtrl);
        m_tabCtrl->setCurrentIndex(0);
        m_tabCtrl->removeTab(index);
    }
    // A later tab could be allocated at the same address; OnChangeTab would then take its log as
    // already shown and leave the old text standing.
    if (m_logShown == tab) {
        m_logShown = nullptr;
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
    // The current index was set to 0 above, so closing any other tab leads to the first one.
    // Closing the first leads to the last: of A, B and C, closing A leaves two tabs and selects
    // index 1, C.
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
    // Posts what a left click on the tray icon sends, so the main window comes up by the same
    // path, after this call has returned.
    postMainMessage(TrayNotifyMessage{0, CmainDlg::WM_LBUTTONUP});
}

void MessagesDlg::OnTabClose(int index)
{
    CloseTab(index, false);
}

void MessagesDlg::OnMenuCloseAll()
{
    // Tabs with a call stay. Each removal shifts the indexes, so the search starts over: with A in
    // a call, A is kept, B is closed at 1, A is passed again and C is closed at 1. The loop ends
    // once a full pass closes nothing.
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

// -1 goes to the next tab and any other negative value to the previous one, both wrapping round:
// of three tabs, -1 at index 2 gives 0 and -2 at index 0 gives 2. Returns false when nothing
// changes, as with a single tab or an index out of range.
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
    // Repeated from the currentChanged handler, which selectTab keeps from running.
    if (m_hold->isVisible() && m_hold->isChecked()) {
        OnBnClickedHold();
    }
    return true;
}

void MessagesDlg::FocusCurrentTab()
{
    m_input->setFocus();
}

// An index of -1 is looked up from the tab. Without info the icon is chosen from the unread mark
// alone; with info but no record, the call's own record is fetched for the conference and
// encryption marks.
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
    // The index picks from the table above, so its order and length must match what TabIconIndex
    // returns; a negative value means no icon.
    const int image = TabIconIndex(in);
    m_tabCtrl->setTabIcon(index, image < 0 ? QIcon() : StatusIcons::icon(icons[image]));
    m_tabCtrl->setTabData(index, image);
}

// With activeOnly the tabs' own stored media status decides and the stack is not asked. Otherwise
// calls the stack still knows are counted, except incoming ones not yet answered: one ringing out,
// one ringing in and one confirmed give 2.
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

void MessagesDlg::OnMenuCopy()
{
    m_log->copy();
}

void MessagesDlg::OnMenuSelectAll()
{
    m_log->selectAll();
}

QMenu* MessagesDlg::contextMenu() const
{
    return m_contextMenu;
}

void MessagesDlg::OnContextMenu(const QPoint& globalPos)
{
    // The pointer is a QPointer: it turns null by itself once a closed menu has been deleted, and
    // deleting null does nothing. The menu lives on the heap because popup() returns at once,
    // while the menu is still open.
    delete m_contextMenu.data();
    m_contextMenu = new QMenu(this);
    m_contextMenu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* last =
        m_contextMenu->addAction(LookupTranslation(QStringLiteral("Last Call")), this, &MessagesDlg::OnMenuLastCall);
    last->setObjectName(QStringLiteral("32785"));
    QAction* all =
        m_contextMenu->addAction(LookupTranslation(QStringLiteral("Close All")), this, &MessagesDlg::OnMenuCloseAll);
    all->setObjectName(QStringLiteral("32780"));
    m_contextMenu->popup(globalPos);
}

void MessagesDlg::contextMenuEvent(QContextMenuEvent* event)
{
    // A menu opened by key has no pointer position to go by, so it is placed just inside the
    // control at the event's position, or inside the window if there is none.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        QWidget* target = childAt(event->pos());
        OnContextMenu((target != nullptr ? target : this)->mapToGlobal(QPoint(9, 9)));
    } else {
        OnContextMenu(event->globalPos());
    }
    event->accept();
}

void MessagesDlg::rememberGeometry()
{
    // Only a size and place of the normal window are worth keeping. This also skips the resizes in
    // the constructor, which come before the window is shown.
    if (!isVisible() || isMaximized() || isMinimized() || isFullScreen()) {
        return;
    }
    AppSettings& s = m_main->engine().settings();
    const QRect frame = frameGeometry();
    s.messagesX = frame.x();
    s.messagesY = frame.y();
    // The place is the frame's, the size the client's, as the main window keeps its own.
    s.messagesW = width();
    s.messagesH = height();
    // Moving and resizing send many events in a row, so only the values in memory change here and
    // the saving is left to the timer.
    if (WindowTimers* timers = m_main->timers()) {
        timers->SetTimer(CmainDlg::TIMER_SAVE_SETTINGS, CmainDlg::SaveSettingsDelayMs);
    }
}

void MessagesDlg::moveEvent(QMoveEvent* event)
{
    CBaseDialog::moveEvent(event);
    rememberGeometry();
}

void MessagesDlg::resizeEvent(QResizeEvent* event)
{
    CBaseDialog::resizeEvent(event);
    rememberGeometry();
}

// Goes to the first tab in tab order, other than the current, that has a call: with calls in tabs
// 0 and 2, repeated use switches between them. If the only call is in the current tab, nothing
// happens. lastCallTab counts only when no tab has a call.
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
        // Judged by the tab's previous system line and its time, which keeps repeated status lines
        // out of the log. A chat message clears that line, so the next system line is judged
        // without it.
        if (!SystemLineDue(tab->lastSystemLine, tab->lastSystemTime, text, now)) {
            return;
        }
    } else {
        tab->lastSystemLine.clear();
    }
    // A hidden window is not opened from here; showing it is AddTab's part.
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
    const QString paragraph =
        QStringLiteral("<p style=\"margin-left:5px;margin-top:5px;margin-bottom:0\">") + line + QStringLiteral("</p>");
    tab->log += paragraph;
    const bool trimmed = TrimChatLog(tab->log);
    const int index = indexOfTab(tab);
    if (index == m_tabCtrl->currentIndex()) {
        // After trimming, the control still holds lines that the stored log has lost, so it is
        // filled again. The same goes for an empty control or one showing another tab's log.
        if (trimmed || m_log->document()->isEmpty() || m_logShown != tab) {
            showLog(tab);
        } else {
            // Only the new line is laid out, not the whole log again.
            m_log->append(paragraph);
            scrollLogToEnd();
        }
    } else if (kind == MessageRemote) {
        tab->unread = true;
        UpdateTabIcon(tab, index, nullptr);
    }
}

// Sends to the tab's peer, or to number when there is no tab. True means that the engine took the
// message, not that it arrived. A failure is written to the tab as a system line; without a tab
// only the result tells of it. The sent text itself is not logged here.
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
    // The input is cleared only after a successful send, so a text that failed stays there to be
    // sent again.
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
    // The log contains text from the peer, so a link is checked before it leaves the program, and
    // also before a test's own handler gets it.
    if (!LogLinkAllowed(url)) {
        return;
    }
    if (openLink) {
        openLink(url);
    } else {
        OpenInBrowser(url.toString());
    }
}
