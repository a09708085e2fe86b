/*
 * Drives the calls of the conversation window, from dialling through hold, transfer and conference
 * to the clean-up after a call ends. CallStart dials for the current tab through MakeCall, which
 * picks the account, starts the call in the stack and opens its tab and history row. OnEndCall
 * later detaches the tab and completes that row. A tab and its call are tied by the tab's callId,
 * where -1 means idle, and a shared CallUserData record carries the conference, recording and
 * hangup state. The button handlers, the call menu and CallAction read both before they act.
 */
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
#include "windows/KeypadMirror.h"
#include "windows/MessageBox.h"
#include "windows/MessagesDlg.h"
#include "windows/Preview.h"
#include "windows/StatusIcons.h"
#include "windows/Transfer.h"
#include "windows/controls/CClosableTabCtrl.h"
#include "windows/controls/IconButton.h"

// ---- calls

int MessagesDlg::MakeCall(const QString& number, bool video, Status* status, std::shared_ptr<CallUserData> record)
{
    SipEngine& engine = m_main->engine();
    int accountId = -1;
    QString uri;
    // Account and address are settled first, so a number without a usable account returns before
    // any running call is touched.
    if (!PickAccountForUri(engine.addressing(), number, accountId, &uri)) {
        if (status != nullptr) {
            *status = Status::AuthAccountNotFound;
        }
        return -1;
    }
    // Single call mode drops the running calls before a new one. A conference leg is exempt,
    // because hanging up would end the very calls it is meant to join.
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
    if (video) {
        m_main->PreviewWindow();
    }
    // The call uses the configured devices, whatever a tone or another call left set.
    engine.SelectPlaybackDevice(engine.ids().audioOutputDeviceId, false);
    SipStack::OutgoingCall call;
    call.video = video;
    if (record && record->inConference) {
        // The conference server learns which calls the new one joins.
        for (int id = 0; id < SipStack::MaxCalls; ++id) {
            CallInfo member;
            const auto memberRecord = recordOf(id);
            if (memberRecord && memberRecord->inConference && callInfo(id, member)) {
                // One header is added per member, so conference calls in slots 0 and 2 give two
                // headers. The new call is not listed itself: its record reaches the stack only
                // after makeCall.
                call.headers.append({QStringLiteral("X-Conf-Call-ID"), member.callId});
            }
        }
    }
    const AppSettings& s = engine.settings();
    // The caller ID setting follows the account that was picked: an account other than the
    // configured SIP account takes the local account's setting.
    call.anonymous = accountId == engine.ids().sipAccountId ? s.account.hideCID : s.localAccount.hideCID;
    int callId = -1;
    const Status result = stack->makeCall(accountId, uri, callId, call);
    // The status is written on success too, so a caller that passes a pointer can rely on it once
    // the stack was asked.
    if (status != nullptr) {
        *status = result;
    }
    if (result != Status::Success) {
        return -1;
    }
    // A record handed in by the caller is kept, so its flags and digits stay with the call.
    // Without one a fresh record is made, and either way it is attached to the stack's call below.
    if (!record) {
        record = std::make_shared<CallUserData>(callId);
    }
    record->callId = callId;
    stack->setCallUserData(callId, record);
    CallInfo info;
    // Tab and history row need the call's details. If they cannot be read, both are skipped, yet
    // the call id is still returned because the call was started.
    if (stack->callInfo(callId, info) == Status::Success) {
        if (ConversationTab* tab =
                AddTab(number, engine.settings().singleMode, &info, record, true, false, QString(), QString())) {
            // The row is stored under info.callId, the text by which OnEndCall finds it again to
            // fill in duration and result.
            m_main->callHistory().Add(
                tab->dialString.isEmpty() ? tab->number : tab->dialString, tab->name, 0, info.callId);
        }
    }
    return callId;
}

// Dials the number of the current tab. A missing record is created here, so the name and the
// digits to send later travel with the call. On success the buttons switch to the running call; on
// failure the reason goes into the tab and a message box.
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
    // The first character is cut off, so a postDial of ",12" leaves "12" in the record, and an
    // empty one stays empty.
    record->postDialDigits = tab->postDial.mid(1);
    Status status = Status::Success;
    const int callId = MakeCall(tab->number + tab->uriParameters, video, &status, record);
    AppSettings& s = m_main->engine().settings();
    ParsedSipAddress split;
    SplitSipAddress(tab->number, split);
    QString last = split.user.isEmpty() ? split.domain : split.user;
    // The domain is kept only where the user part would not be enough: user 100 on the account's
    // own domain is stored as "100", but on otherhost as "100@otherhost". URI parameters also
    // force the domain in. An address without a user part is stored as its domain alone.
    if (!split.user.isEmpty() && (split.domain != s.account.domain || !tab->uriParameters.isEmpty())) {
        last += u'@' + split.domain;
    }
    // The last number is saved before the result is looked at, so a failed attempt is remembered
    // as well.
    s.lastCallNumber = last + tab->uriParameters + tab->postDial;
    s.lastCallHasVideo = video;
    if (callId != -1) {
        record->callId = callId;
        // This makes the tab busy: from here the call button answers instead of dialling, and End
        // and Hold have a call to act on.
        tab->callId = callId;
        m_call->hide();
        m_videoCall->hide();
        m_end->show();
        CallInfo info;
        UpdateHoldButton(callInfo(callId, info) ? &info : nullptr);
        return;
    }
    // This status ends the attempt quietly, with neither a tab message nor a box.
    if (int(status) == 70018) {
        return;
    }
    QString text = StatusText(status);
    // A status without a text of its own falls back to the microphone hint, so the user still gets
    // something to act on.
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

// Winds up a finished call. The facts from the stack and the record go into DecideCallEnd, and its
// outcome then feeds the tab, history, sounds, status line and external command. History and the
// final duration are handled even for a call without a tab; everything after the later tab check
// is skipped for it.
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
    in.noResponse = info.noResponse;
    in.incoming = !info.outgoing;
    in.connectDurationMs = info.connectDurationMs;
    in.stackAccountId = info.accountId;
    // The record may be null. The four fields below then keep the defaults of CallEndInput.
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
        // The tab must be idle before the buttons are refreshed, because UpdateHoldButton reads
        // this field to decide whether there is a call to show controls for.
        tab->callId = -1;
        const int index = indexOfTab(tab);
        UpdateTabIcon(tab, index, nullptr);
        // The buttons belong to the selected tab, so a call that ends in a background tab leaves
        // them alone.
        if (index == m_tabCtrl->currentIndex()) {
            UpdateCallButton(false, nullptr, nullptr);
        }
        // The code may stand anywhere in the number: with the code "50" both "501" and "1502"
        // count as queue tabs.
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
                    // The same test and the same call as OnBnClickedHold uses for a held call,
                    // applied here to the tab that comes forward.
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
    // A type of -1 adds no row. A call placed by MakeCall already has one, which the lookup below
    // finds.
    if (out.historyType != -1) {
        history.Add(historyNumber, historyName, out.historyType, info.callId);
    }
    // The row is looked up by call-ID text, so it does not matter whether it was added just above
    // or when the call was placed. A negative result means there is no row to complete.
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
    engine.dtmf().ReleaseToneGenerator(info.id);
    // The tone needs both the user's setting and an outcome that asks for it.
    if (s.localDTMF && out.hangupSound) {
        engine.tonePlayer.PlayTone(4);
    }
    AddMessage(tab, out.text, MessageSystem, true);
    if (KeypadMirror* pad = m_main->keypad()) {
        pad->clearNumberSelection();
        if (!s.singleMode) {
            // In single call mode the keypad is reset only if the current tab is idle or still
            // shows this call. If call 1 ends while the tab already holds call 2, the buttons of
            // call 2 stay.
            pad->UpdateCallButtons(false, -1);
        } else if (const ConversationTab* current = GetTab();
                   current == nullptr || current->callId == -1 || current->callId == info.id) {
            pad->UpdateCallButtons(false, 0);
        }
    }
    // The preview is shared by the calls, so it closes only when none is left.
    if (m_main->previewWin && CallsCount() == 0) {
        m_main->previewWin->close();
    }
    if (out.balloon && !in.incoming) {
        // Where the user looks when the conversation window stays hidden.
        m_main->showCallEndStatus(out.text);
    } else {
        m_main->ShowStatus(QStringLiteral("-"), IconNeutral, false);
    }
    // The balloon is limited to single call mode and, unlike the status line text above, is shown
    // for incoming calls too.
    if (out.balloon && s.singleMode) {
        m_main->ShowBalloon(out.text, tab->name, 1);
    }
    // One of the two commands runs, not both. It receives the number taken from the call's remote
    // address, not the text of the tab.
    const QString& command = out.busyCommand ? s.cmdCallBusy : s.cmdCallEnd;
    if (!command.isEmpty()) {
        RunCommandLine(command, displayNumber, true);
    }
    if (s.singleMode) {
        OnMenuLastCall();
    }
}

// Matches the window's buttons to the state CallControlsFor works out, then passes on to the hold,
// transfer and keypad buttons. OnEndCall calls it with false and null pointers to show the idle
// set.
void MessagesDlg::UpdateCallButton(bool hasCall, const CallInfo* info, const std::shared_ptr<CallUserData>& record)
{
    const CallControls c = CallControlsFor(hasCall, info, m_main->engine().settings().disableVideo);
    m_call->setText(LookupTranslation(c.answer ? QStringLiteral("Answer") : QStringLiteral("Call")));
    m_call->setVisible(c.callVisible);
    m_videoCall->setVisible(c.videoVisible);
    m_end->setVisible(c.endVisible);
    UpdateHoldButton(info);
    UpdateMediaButtons(record);
    // The entries of an open menu hold the ids of calls from the moment it was opened, so it must
    // not outlive the call.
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

// Shows or hides transfer, conference and hold for the current tab and copies the same state to
// the keypad, so that both places agree. A null info is allowed and is what an idle tab gets.
void MessagesDlg::UpdateHoldButton(const CallInfo* info)
{
    ConversationTab* tab = GetTab();
    if (tab == nullptr) {
        return;
    }
    // Details of another call are ignored: with call 1 on the current tab, news about call 2 must
    // not change the buttons.
    if (tab->callId != -1 && info != nullptr && info->id != tab->callId) {
        return;
    }
    // Video is passed as disabled because only the transfer and hold results are used here.
    const CallControls c = CallControlsFor(tab->callId != -1, tab->callId != -1 ? info : nullptr, true);
    m_transfer->setVisible(c.transferVisible);
    m_conference->setVisible(c.transferVisible);
    m_hold->setVisible(c.holdVisible);
    m_hold->setChecked(c.held);
    if (KeypadMirror* pad = m_main->keypad()) {
        pad->setTransferEnabled(c.transferVisible);
        pad->setHoldState(c.holdVisible, c.held);
    }
}

void MessagesDlg::UpdateMediaButtons(const std::shared_ptr<CallUserData>& record)
{
    KeypadMirror* pad = m_main->keypad();
    if (pad == nullptr) {
        return;
    }
    const ConversationTab* tab = GetTab();
    // An idle tab has no record, even if one was passed in, so its recording mark is cleared.
    // Otherwise the given record wins over a lookup.
    const auto own = tab == nullptr || tab->callId == -1 ? nullptr : record ? record : recordOf(tab->callId);
    pad->setRecordingChecked(own && own->recorderId != -1);
}

void MessagesDlg::OnBnClickedCall()
{
    ConversationTab* tab = GetTab();
    if (tab == nullptr) {
        return;
    }
    // One button serves both cases, in step with the Answer or Call label set by UpdateCallButton.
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

// Toggles hold for the current tab's call. Only a confirmed call qualifies; a ringing or finished
// one is left as it is.
void MessagesDlg::OnBnClickedHold()
{
    ConversationTab* tab = GetTab();
    CallInfo info;
    if (tab == nullptr || !sipReady || !callInfo(tab->callId, info) || info.state != CallState::Confirmed) {
        return;
    }
    // Three cases: a call that is locally held or has no media goes through HoldOtherCalls, an
    // active conference member is held through HoldConference, and a plain call is held alone in
    // the stack.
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
    // With a feature code set for attended transfer the dialog opens at once with action 0, and
    // the menu with its choice of transfers is skipped.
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

// Builds the menu anew on each click from the current call and the other calls in the stack. The
// flag chooses between the conference entries and the transfer entries; an idle tab gets no menu.
void MessagesDlg::ShowCallMenu(bool conference)
{
    ConversationTab* tab = GetTab();
    CallInfo info;
    if (tab == nullptr || tab->callId == -1 || !callInfo(tab->callId, info)) {
        return;
    }
    // The label falls back from display name to user part to domain, so an anonymous or bare
    // address still has a readable entry.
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
    // Slots are tried one by one, and a slot whose details cannot be read is passed over. The
    // current call is left out, as it cannot be merged with or transferred to itself.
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
    // The command number becomes the object name, which identifies an entry whatever language its
    // text is shown in.
    const auto addItem = [this](QMenu* menu, const QString& text, int command, bool enabled, auto action) {
        QAction* item = menu->addAction(LookupTranslation(text), this, action);
        item->setObjectName(QString::number(command));
        item->setEnabled(enabled);
        return item;
    };
    // The entries run after this function has returned, when another tab may be current. They
    // therefore capture the id by value instead of asking for the tab again.
    const int callId = info.id;
    if (!conference) {
        if (!model.transferTo.isEmpty()) {
            QMenu* to = m_callMenu->addMenu(LookupTranslation(QStringLiteral("Transfer Call To")));
            for (int i = 0; i < model.transferTo.size(); ++i) {
                const int other = model.transferTo[i].second;
                QAction* item = to->addAction(model.transferTo[i].first, this, [this, callId, other] {
                    (void)m_main->engine().transferCallToCall(callId, other);
                });
                // Names count up from 40200, so the third target is "40202". Merge entries do the
                // same from 40300.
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
        // The call leaves the conference first, and only then are the other calls put on hold.
        addItem(m_callMenu, QStringLiteral("Separate"), 32795, model.separateEnabled, [this, callId] {
            SipEngine& engine = m_main->engine();
            engine.calls().LeaveConference(callId, recordOf(callId), false);
            engine.calls().HoldOtherCalls(callId);
        });
        addItem(m_callMenu, QStringLiteral("Separate All"), 32806, model.separateEnabled, [this, callId] {
            SipEngine& engine = m_main->engine();
            // The conference is held before the loop takes its other members out one by one. The
            // loop passes over the current call and slots without a record.
            engine.calls().HoldConference(callId);
            for (int id = 0; id < SipStack::MaxCalls; ++id) {
                if (id != callId && recordOf(id)) {
                    engine.calls().LeaveConference(id, recordOf(id), false);
                }
            }
        });
        // Ends this one call through HangupCall, whereas the End button goes through
        // HangupWithConference.
        addItem(m_callMenu, QStringLiteral("Disconnect"), 32797, model.separateEnabled, [this, callId] {
            (void)m_main->engine().calls().HangupCall(callId);
        });
    }
    // popup returns at once, so the menu lives on after this function and deletes itself when
    // closed.
    m_callMenu->popup(QCursor::pos());
}

void MessagesDlg::OnBnClickedEnd()
{
    ConversationTab* tab = GetTab();
    if (tab != nullptr && tab->callId != -1) {
        m_main->engine().calls().HangupWithConference(tab->callId);
    }
}

// Joins the given call with the current tab's call into a conference. It does nothing for an idle
// tab, for the tab's own call or for a call that no longer exists.
void MessagesDlg::MergeCall(int callId)
{
    ConversationTab* tab = GetTab();
    CallInfo info;
    if (tab == nullptr || tab->callId == -1 || tab->callId == callId || !callInfo(callId, info)) {
        return;
    }
    SipEngine& engine = m_main->engine();
    // Both sides get the flag, the tab's call included, since it may not have been in a conference
    // yet. The flag later makes hold act on the conference and bars a transfer.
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
        // Ringing calls stay out. With call 0 on the tab, 1 and 3 confirmed and 2 ringing,
        // MergeCall runs for 1 and then for 3.
        if (id != tab->callId && callInfo(id, info) && info.state == CallState::Confirmed) {
            MergeCall(id);
        }
    }
}

// Carries out the action chosen for a call: 0 transfers blind, 1 transfers after a consultation
// call, 2 adds a party to a conference and 3 redirects the call given by callId. False means the
// action was not carried out. True is weaker: it can also mean that digits were sent or a notice
// was shown.
bool MessagesDlg::CallAction(int action, const QString& number, int callId)
{
    SipEngine& engine = m_main->engine();
    QString target = number.trimmed();
    // A redirect names its call by id, so it is settled before the current tab is looked at and
    // works without one. An empty target falls back to the configured forwarding number.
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
        // In SIP the angle brackets keep parameters inside the address instead of making them
        // parameters of the header.
        return engine.redirectCall(callId, u'<' + uri + u'>') == Status::Success;
    }
    ConversationTab* tab = GetTab();
    if (tab == nullptr || tab->callId == -1) {
        return false;
    }
    const auto rec = recordOf(tab->callId);
    if (action == 0 || action == 1) {
        // A conference member cannot be transferred while its flag is set.
        if (rec && rec->inConference) {
            return false;
        }
        const QString uri = NumberToSipUri(engine.addressing(), target);
        // With the server's feature code the server transfers: it gets the code and the user part.
        const QString digits = TransferFeatureDigits(action == 1, uri, engine.settings());
        // Digits are sent inside the running call, and the function returns without waiting for
        // the server's answer. An empty string means that the stack has to do the transfer.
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
        // Single call mode hangs up the running call before dialling, so a consultation call would
        // leave nothing to transfer.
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
        // The id is kept because opening the target can change the current tab, which is why
        // GetTab is asked again below.
        const int first = tab->callId;
        if (!m_main->MessagesOpen(target, true, false, QString())) {
            return false;
        }
        ConversationTab* invited = GetTab();
        // The invited party needs an idle tab; one that is already in a call is refused before
        // anything is held or flagged.
        if (invited == nullptr || invited->callId != -1) {
            return false;
        }
        engine.calls().HoldOtherCalls(first);
        auto firstRecord = engine.callRecord(first);
        if (firstRecord) {
            // The flag must be set before CallStart, because MakeCall lists flagged calls in the
            // headers of the new one.
            firstRecord->inConference = true;
        }
        auto record = std::make_shared<CallUserData>(-1);
        // This flag also keeps MakeCall from hanging up the first call in single call mode.
        record->inConference = true;
        CallStart(false, record);
        // CallStart returns nothing, so a tab that is still idle is the sign that dialling failed.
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

// Serves both Escape and the close button. A running call is ended and the window stays. Without a
// call OnMenuLastCall gets its turn first, and the window is hidden only if that left the selected
// tab unchanged.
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
    // The event is refused so that Qt does not close the window; OnCancel decides what happens to
    // it.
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
