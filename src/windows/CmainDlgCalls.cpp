/*
 * Takes calls through the windows from the first ring or dialled number to the end. Outgoing calls
 * pass from MakeCall through MessagesOpen to a conversation tab; incoming ones enter at
 * OnIncomingCall, are forwarded, answered automatically or rung, and are taken in OnCallAnswer.
 * OnCallState then turns each reported state into status text, tabs, history, timers and external
 * commands. Each call's CallUserData record carries its caller name and marks between these steps,
 * while ringinDlgs, ringbackCalls and m_answersPosted track calls in passing states. Because some
 * steps are posted as messages, their handlers ask the stack again, as the call may have ended
 * meanwhile.
 */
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
#include <algorithm>
#include <clocale>

#include "engine/AccountSetup.h"
#include "engine/CallServices.h"
#include "engine/CallTransfer.h"
#include "engine/CallUserData.h"
#include "engine/HidHeadset.h"
#include "engine/MainMessage.h"
#include "engine/SipUri.h"
#include "engine/StackDtmf.h"
#include "engine/StatusLine.h"
#include "engine/UrlTemplates.h"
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
#include "windows/CmainDlg.h"
#include "windows/CommandIds.h"
#include "windows/ConversationRules.h"
#include "windows/KeepAwake.h"
#include "windows/KeypadMirror.h"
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
Q_LOGGING_CATEGORY(lcCalls, "velmarodin.mainwindow.calls")
} // namespace

// ---- calls in the windows

MessagesDlg* CmainDlg::messagesDlg() const
{
    return m_messagesDlg.data();
}

// Null when there is no dialer or when it is not a KeypadMirror, so callers test the result.
KeypadMirror* CmainDlg::keypad() const
{
    return dynamic_cast<KeypadMirror*>(dialer.data());
}

// A history set from outside wins. Otherwise an own one is made and loaded on first use, then kept
// for later calls.
Calls& CmainDlg::callHistory()
{
    if (m_sharedHistory != nullptr) {
        return *m_sharedHistory;
    }
    if (!m_history) {
        m_history = std::make_unique<Calls>(appSettings.ini(), &appSettings.account);
        m_history->LoadHistory();
    }
    return *m_history;
}

// Only the pointer is kept, so the history must outlive its use here. Null goes back to the
// window's own history.
void CmainDlg::setCallHistory(Calls* history)
{
    m_sharedHistory = history;
}

// Judges by the host the INVITE came from, not by the names written in it. Without a stack or a
// stored INVITE the answer is no.
bool CmainDlg::callFromOwnServer(int callId) const
{
    SipStack* stack = m_engine->stack();
    TappedMessage invite;
    return stack != nullptr && stack->callRequest(callId, QStringLiteral("INVITE"), invite)
           && m_engine->trustedIdentitySource(invite.sourceHost);
}

// Tries the remembered name, the contact lookup, the name sent by the caller, the extra text and
// finally the number or domain. Only the part of the extra text before the first comma counts:
// "Ann,home" gives "Ann".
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
        // Remembered even when it is only the number, so later steps show the same name and skip
        // the lookup.
        record->callerName = name;
    }
    return name;
}

// Opens a tab for a number without starting a call. Returns false for an address that fails the
// check, after showing the error, and when no tab could be had.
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
    // Set also when empty, so the tab holds no digits from an earlier number. MakeCall starts the
    // call only after this.
    tab->postDial = postDial;
    return true;
}

// True means that the call was handed to the messages window or that an existing call is shown
// instead. It does not promise that the stack accepted the call.
bool CmainDlg::MakeCall(const QString& number, bool video, bool raw, const QString& name)
{
    // Single mode allows one call: a second is refused and the first page is shown.
    if (appSettings.singleMode && m_messagesDlg->CallsCount() > 0) {
        SelectTab(0);
        return false;
    }
    SipStack* stack = m_engine->stack();
    const bool accountValid = stack != nullptr && stack->accountValid(m_engine->ids().sipAccountId);
    // Applies only when neither a valid account nor the local account can carry the call. An IP
    // address is let through because it can be reached without a server.
    if (!accountValid && !appSettings.enableLocalAccount && IsPhoneNumber(number) && !IsIpAddress(number)) {
        // A number needs a server: the first account, or the account dialog to make one.
        Account first;
        if (!appSettings.AccountLoad(1, first)) {
            ShowStatusError(int(Status::AuthAccountNotFound));
            OnAccountDialog(false);
            return false;
        }
        // Made active once; the command would switch an already active first account off.
        if (appSettings.accountId != 1) {
            OnMenuAccountChange(CMD_ACCOUNT_MAKE_ACTIVE);
        }
    }
    if (!MessagesOpen(number, true, raw, name)) {
        return false;
    }
    // Tested a second time: a call that has appeared since the first test is shown, and no other
    // is started.
    if (appSettings.singleMode && m_messagesDlg->CallsCount() > 0) {
        SelectTab(0);
        return true;
    }
    ConversationTab* tab = m_messagesDlg->GetTab();
    // The opened tab may already hold a call to this number; starting another in it would give one
    // tab two calls.
    if (tab != nullptr && tab->callId != -1) {
        return true;
    }
    m_messagesDlg->CallStart(video, std::make_shared<CallUserData>(-1));
    return true;
}

// True means the answer is on its way, either posted or waiting for the beep to end. On false the
// caller has to let the call ring.
bool CmainDlg::AutoAnswerCall(int callId, bool noBeep)
{
    int count = 0;
    if (appSettings.autoAnswerCalls == u"hold") {
        count = m_messagesDlg->CallsCount(true);
    } else if (appSettings.autoAnswerCalls != u"all") {
        count = m_messagesDlg->CallsCount();
    }
    // Such a call may not show in CallsCount yet. The call itself is left out: with 4 posted, call
    // 5 counts one and is refused, while call 4 counts none and is not blocked by its own entry.
    if (appSettings.autoAnswerCalls != u"all") {
        // Two calls whose beep ended together: the first one's answer is on its way.
        count += int(std::count_if(
            m_answersPosted.cbegin(), m_answersPosted.cend(), [callId](int posted) { return posted != callId; }));
    }
    if (count != 0) {
        return false;
    }
    // First half of the answer: the id is left with the tone player before the beep starts.
    // AnswerAfterBeep makes the second half with noBeep set, which skips this branch and prevents
    // an endless round of beeps.
    if (!noBeep && appSettings.localDTMF) {
        m_engine->tonePlayer.addPendingAnswer(callId);
        m_engine->tonePlayer.PlayTone(6);
        return true;
    }
    SipStack* stack = m_engine->stack();
    CallInfo info;
    // Only a call that still rings can be answered; it may have ended while the beep played.
    if (stack == nullptr || stack->callInfo(callId, info) != Status::Success
        || (info.state != CallState::Incoming && info.state != CallState::Early)) {
        return false;
    }
    if (auto record = m_engine->callRecord(callId)) {
        // OnCallAnswer and OnCallState read this mark to leave the window in the background.
        record->autoAnswerNow = true;
    }
    // Kept free of duplicates, and cleared by OnCallAnswer when the posted message arrives.
    if (!m_answersPosted.contains(callId)) {
        m_answersPosted.append(callId);
    }
    postMainMessage(CallAnswerMessage{callId, info.remoteVideo ? 1 : 0});
    return true;
}

// Decides afresh once the beep is over, because another call may have started meanwhile. If the
// automatic answer is refused now, the call rings instead of being lost.
void CmainDlg::AnswerAfterBeep(int callId)
{
    if (AutoAnswerCall(callId, true)) {
        return;
    }
    SipStack* stack = m_engine->stack();
    CallInfo info;
    // A call that has ended or been answered during the beep must not open a ringing window.
    if (stack == nullptr || stack->callInfo(callId, info) != Status::Success || info.outgoing
        || (info.state != CallState::Incoming && info.state != CallState::Early)) {
        return;
    }
    ParsedSipAddress caller;
    ResolveRemotePartyPj(info, m_engine->callRecord(callId).get(), caller);
    // Its beep has just played: no ring tone while another call is being answered.
    RingIncomingCall(info, caller.user, m_messagesDlg->CallsCount() > 0 || !m_answersPosted.isEmpty());
}

// Tries forwarding, then the automatic answer, then ringing; each step runs only if the ones
// before it did not take the call.
void CmainDlg::OnIncomingCall(const IncomingCallMessage& message, bool forwardNow, bool autoAnswerNow)
{
    const CallInfo& info = message.info;
    const auto& record = message.record;
    ParsedSipAddress caller;
    ResolveRemotePartyPj(info, record.get(), caller);
    // Called for its side effect: it stores the name in the record, from which the ringing window
    // reads it.
    CallerName(caller, record, QString());
    appSettings.lastCallNumber = caller.user;
    appSettings.lastCallHasVideo = false;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(caller.user);
    }
    if (record) {
        // Starts cleared, and only AutoAnswerCall sets it. A mark left over would keep the window
        // in the background when the user answers by hand.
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
        otherCall = m_messagesDlg->CallsCount() > 0;
        RingIncomingCall(info, caller.user, otherCall);
    }
    // otherCall can be true only if this call really rings, so a forwarded or automatically
    // answered one gives no tone here. RingIncomingCall leaves out the ring tone in that case, and
    // this short tone takes its place.
    if (appSettings.localDTMF && otherCall) {
        m_engine->tonePlayer.PlayTone(6);
    }
}

// Starts everything that tells of a waiting call. otherCall silences just the ring tone; the
// window, the headset and the external command come regardless.
void CmainDlg::RingIncomingCall(const CallInfo& info, const QString& callerUser, bool otherCall)
{
    // The window opens only after this method has returned, so OnCreateRingingDlg must cope with a
    // call that is already over.
    postMainMessage(CreateRingingDlgMessage{info.id});
    // 180 is SIP's Ringing: it tells the caller that the phone rings, and the call stays
    // unanswered.
    if (SipStack* stack = m_engine->stack()) {
        (void)stack->answerCall(info.id, 180);
    }
    if (!otherCall) {
        // A sound chosen by the user goes with tone 0 and its file; without one, tone 5 plays.
        if (!appSettings.ringingSound.isEmpty()) {
            m_engine->tonePlayer.PlayTone(0, appSettings.ringingSound);
        } else {
            m_engine->tonePlayer.PlayTone(5);
        }
    }
    headsetRinging();
    if (!appSettings.cmdCallRing.isEmpty()) {
        RunCommandLine(appSettings.cmdCallRing, callerUser, true);
    }
}

// Builds the window from the stack's current data, since the posted message carries only the call
// id.
void CmainDlg::OnCreateRingingDlg(int callId)
{
    SipStack* stack = m_engine->stack();
    CallInfo info;
    if (stack == nullptr || stack->callInfo(callId, info) != Status::Success) {
        // The caller gave up before the window opened, so no window will end the ring tone. It is
        // stopped here unless another ringing window still needs it.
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
    // Taken before the new window joins the list; afterwards last() would be the new window itself
    // and Place would have no neighbour to go by.
    RinginDlg* last = ringinDlgs.isEmpty() ? nullptr : ringinDlgs.last();
    ringinDlgs.append(dlg);
    dlg->Place(last);
    qCInfo(lcCalls) << "ringing window opened for call" << callId;
    if (notifyRinging) {
        m_ringingNotification->show(callId, LookupTranslation(QStringLiteral("Incoming Call")), record->callerName);
    }
    // The balloon is needed only when the main window neither comes to the front nor is active
    // already.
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
        // Must follow OnCallAnswer, which can bring the main window up.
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

// Declines the newest ringing call, whereas the media keys act on the oldest. False tells the
// caller that nothing was ringing.
bool CmainDlg::DeclineLastRinging()
{
    if (ringinDlgs.isEmpty()) {
        return false;
    }
    ringinDlgs.last()->OnBnClickedDecline();
    return true;
}

// A negative mode refuses with that SIP status, so -486 sends 486. Zero answers with sound only,
// and 1 or more asks for video as well.
void CmainDlg::OnCallAnswer(int callId, int mode)
{
    // Removed before any test, since an entry left by a call that has ended would block later
    // automatic answers.
    m_answersPosted.removeAll(callId);
    SipStack* stack = m_engine->stack();
    CallInfo info;
    // Also makes a repeated answer harmless: once the call has left the ringing states, nothing
    // happens.
    if (stack == nullptr || stack->callInfo(callId, info) != Status::Success || info.outgoing
        || (info.state != CallState::Incoming && info.state != CallState::Early)) {
        return;
    }
    // A refusal ends here, before the steps below that hang up other calls or touch devices and
    // windows.
    if (mode < 0) {
        (void)stack->answerCall(callId, -mode);
        return;
    }
    // Makes room before answering. This call is still ringing, and HangupAllCalls(false) leaves
    // ringing ones out.
    if (appSettings.singleMode) {
        m_engine->calls().HangupAllCalls(false);
    }
    m_engine->SelectPlaybackDevice(m_engine->ids().audioOutputDeviceId, false);
    // The setting overrides the request: mode 1 with video disabled is answered with sound only.
    const bool video = mode >= 1 && !appSettings.disableVideo;
    if (video) {
        PreviewWindow();
    }
    if (stack->answerCallMedia(callId, video) == Status::Success) {
        // Stores the SIP Call-ID, not the stack's call number, and only if the answer succeeded.
        m_engine->lastHandledCallId = info.callId;
    }
    m_engine->tonePlayer.StopTone();
    const auto record = std::static_pointer_cast<CallUserData>(stack->callUserData(callId));
    // An automatic answer should not pull the window to the front. A balloon names the caller
    // instead, unless the window is active anyway.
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

// Does nothing if the tab or the call has gone by the time the update arrives.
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

// Keeps one ringback timer for all outgoing calls. With calls 1 and 2 ringing, an answer to 1
// leaves 2 in the list and the tone goes on; when 2 stops ringing too, the list is empty and the
// timer ends.
void CmainDlg::updateRingback(const CallInfo& info)
{
    if (!info.outgoing) {
        return;
    }
    // 180 without early media rings here; 183, the answer or the end stop it.
    if (info.state == CallState::Early && info.lastStatus == 180) {
        // Only the first ringing call starts the timer. PostTimer gives the first tone at once
        // instead of after a full interval.
        if (ringbackCalls.isEmpty()) {
            m_timers->PostTimer(TIMER_RINGBACK);
            m_timers->SetTimer(TIMER_RINGBACK, RingbackIntervalMs);
        }
        if (!ringbackCalls.contains(info.id)) {
            ringbackCalls.append(info.id);
        }
        return;
    }
    // The removal count matters: a call that never rang back must not stop a tone that belongs to
    // something else.
    if (ringbackCalls.removeAll(info.id) > 0 && ringbackCalls.isEmpty()) {
        m_timers->KillTimer(TIMER_RINGBACK);
        postMainMessage(StopToneMessage{0});
    }
}

// Acts once an incoming call has left the ringing states, whether by an answer or by its end.
void CmainDlg::closeRingingWindow(const CallInfo& info)
{
    if (info.outgoing || info.state == CallState::Incoming || info.state == CallState::Early) {
        return;
    }
    if (ringinDlgs.isEmpty()) {
        // With no window open, an automatic answer or an early end still has to stop the tone. The
        // end of a call that was connected is left out, since its ringing was over long before.
        if (!(info.state == CallState::Disconnected && info.connectDurationMs != 0)) {
            m_engine->tonePlayer.StopTone();
        }
        return;
    }
    for (RinginDlg* dlg : ringinDlgs) {
        if (dlg->callId() == info.id) {
            dlg->CloseRinging();
            // Leaves the loop at once, so the list is not walked further should CloseRinging
            // change it.
            break;
        }
    }
}

// Runs for every state change. The order matters: the status text is built first, then the tab is
// found or made, then history and end of call use that tab, and the counts at the bottom come
// last.
void CmainDlg::OnCallState(const CallStateMessage& message)
{
    // A copy, because the status, its text and the Call-ID may be filled in below.
    CallInfo info = message.info;
    // The stack keeps no status for provisional answers: read where the call stands, with the
    // peer's own phrase when it was read.
    if (info.state == CallState::Early && info.outgoing && info.lastStatus == 0 && m_engine->stack() != nullptr) {
        QString phrase;
        info.lastStatus = m_engine->stack()->earlyStatus(info.id, &phrase);
        info.lastStatusText = !phrase.isEmpty()        ? phrase
                              : info.lastStatus == 180 ? QStringLiteral("Ringing")
                              : info.lastStatus == 183 ? QStringLiteral("Session Progress")
                                                       : QString();
    }
    const auto& record = message.record;
    ParsedSipAddress party;
    ResolveRemotePartyPj(info, record.get(), party);
    // User 200 at domain pbx gives "200@pbx"; without a user only the domain is left.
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
                // The address stands in for the name until the lookup is done. It also keeps
                // further reports from starting the same lookup again.
                m_reverseNames.insert(host, host);
                runOffThread(
                    this,
                    [host] { return ReverseLookupHost(host); },
                    [this, host](QString name) { m_reverseNames.insert(host, name); });
            }
        }
        details = host + QStringLiteral("; ");
    }
    // Once a call connects, a pending automatic answer or forward is called off; -1 means none is
    // pending.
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
        // May be empty when the phrase is unknown; then neither details nor a system message are
        // added.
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
                // Remembers in the record whether the media counts as secure: 1 for yes, 0 for no.
                record->srtpState = CallMediaSecure(media, tls, ownAddress) ? 1 : 0;
            }
        }
        break;
    }
    default:
        break;
    }
    // Each piece of details ends in a two-character separator, and chopped(2) drops the last one:
    // "pbx; " becomes "Connected (pbx)". A new piece must end the same way.
    if (!status.isEmpty() && !details.isEmpty()) {
        status += QStringLiteral(" (%1)").arg(details.chopped(2));
    }
    // The mark in the record keeps the command to one run per call, even if Calling is reported
    // again.
    if (info.state == CallState::Calling && !appSettings.cmdOutgoingCall.isEmpty() && record
        && !record->outgoingCommandRun) {
        record->outgoingCommandRun = true;
        // "Calling" is reported before the INVITE is made; by now it has gone out with its Call-ID.
        CallInfo sent;
        if (info.callId.isEmpty() && m_engine->stack() != nullptr
            && m_engine->stack()->callInfo(info.id, sent) == Status::Success) {
            info.callId = sent.callId;
        }
        const QString command = ExpandCallUrl(appSettings, appSettings.cmdOutgoingCall, record.get(), &info, &party);
        RunCommandLine(command, party.user, true);
    }
    if (info.state == CallState::Confirmed) {
        // An immediate first tick, then one a second.
        m_timers->PostTimer(TIMER_CALL);
        m_timers->SetTimer(TIMER_CALL, CallIntervalMs);
        if (!info.outgoing && !appSettings.cmdCallAnswer.isEmpty()) {
            RunCommandLine(appSettings.cmdCallAnswer, party.user, true);
        }
        // Runs in addition to the plain answer command, so an incoming video call can start both.
        if (!info.outgoing && info.remoteVideo && !appSettings.cmdCallAnswerVideo.isEmpty()) {
            RunCommandLine(appSettings.cmdCallAnswerVideo, party.user, true);
        }
        if (!appSettings.cmdCallStart.isEmpty()) {
            RunCommandLine(appSettings.cmdCallStart, party.user, true);
        }
        // Digits meant to follow the number can be sent only now that the call is connected.
        if (record && !record->postDialDigits.isEmpty()) {
            m_engine->dtmf().startPostDialTimer(info.id);
        }
    }
    // Single mode shows its status further down, after the tab has been found or made.
    if (!appSettings.singleMode && info.state != CallState::Confirmed && info.state != CallState::Disconnected) {
        ShowStatus(status, info.outgoing ? IconOutgoing : IconIncoming, false);
    }
    updateRingback(info);

    // True for an outgoing call in Early as well, not just for calls ringing here.
    const bool ringingState = info.state == CallState::Incoming || info.state == CallState::Early;
    const bool autoAnswered = record && record->autoAnswerNow && !appSettings.bringToFrontOnIncoming;
    const bool stayHidden =
        ringingState || info.state == CallState::Disconnected || appSettings.singleMode || autoAnswered;
    bool activate = false;
    // With several calls allowed, a tab comes forward only when its call connects. In single mode
    // an outgoing call shows at once: in Calling, activate is false in the first case and true in
    // the second.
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
    // Missed means incoming, never connected and not ended with 486, the SIP status for busy. A
    // call refused that way was dealt with by the user.
    if (info.state == CallState::Disconnected && !info.outgoing && info.connectDurationMs == 0
        && info.lastStatus != 486) {
        missedCallsPending = true;
    }
    if (tab != nullptr) {
        const QString number = tab->number + tab->uriParameters + tab->postDial;
        if (info.state == CallState::Disconnected) {
            // While this is 4, OnCallMediaState writes no "Call is Active", so the next call in
            // this tab begins without that line.
            tab->lastMediaStatus = 4;
            if (!info.outgoing && info.lastStatus == 486) {
                // The Call-ID is the same as in the row made while the call rang, which is how the
                // refused call is matched to it.
                callHistory().Add(number, tab->name, 2, info.callId);
            }
        } else if (!info.callId.isEmpty()) {
            // The first state of a call we place can come before its Call-ID, by which the row is
            // found again: a row without it would stay behind, never ended.
            callHistory().Add(number, tab->name, info.outgoing ? 0 : 1, info.callId);
        }
    }
    // Single mode has one place for its call, so the first page is chosen and shows this call's
    // state.
    if (appSettings.singleMode && info.state != CallState::Disconnected) {
        if (info.state != CallState::Confirmed) {
            ShowStatus(status, info.outgoing ? IconOutgoing : IconIncoming, false);
        }
        SelectTab(0);
        m_messagesDlg->OnChangeTab(&info, record);
    }
    if (info.state == CallState::Disconnected) {
        popCrmAtHangup(info.remoteInfo);
        // Comes after the history entry and before the count below, which should no longer include
        // this call.
        m_messagesDlg->OnEndCall(info, record);
    } else if (tab != nullptr && !status.isEmpty()) {
        m_messagesDlg->AddMessage(tab, status, MessageSystem, ringingState);
    }
    closeRingingWindow(info);
    // Taken after the end was handled, so one value serves the status bar, recording and staying
    // awake.
    const bool active = m_messagesDlg->CallsCount() > 0;
    // The neutral status returns only when both counts are zero; otherwise another call's status
    // would be wiped.
    if (info.state == CallState::Disconnected && !active && CallsCount() == 0) {
        ShowStatus(QStringLiteral("-"), IconNeutral, false);
    }
    if (KeypadMirror* pad = keypad()) {
        pad->setRecordingEnabled(active);
    }
    updateHeadsetLamps(info);
    m_keepAwake->setActive(active);
}

// Reports hold and resume in the call's tab. lastMediaStatus remembers the previous state there,
// so that a resume is announced only after a hold.
void CmainDlg::OnCallMediaState(const CallMediaStateMessage& message)
{
    const CallInfo& info = message.info;
    m_messagesDlg->UpdateHoldButton(&info);
    // Media running again: the keypad's levels reach it, and the level display runs.
    if (info.mediaStatus == MediaStatus::Active || info.mediaStatus == MediaStatus::RemoteHold) {
        if (KeypadMirror* pad = keypad()) {
            pad->applyLevels();
            pad->startLevelsTimer();
        }
    }
    // Passes false for activation, so a hold or resume does not bring the tab forward.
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
        // Quiet for the first media of a call after an earlier one ended in this tab, and for a
        // repeated report. After a hold the line is written, so the tab reads "Call on Remote
        // Hold" and then "Call is Active".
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
    // Stored last, since the test above needs the previous value.
    tab->lastMediaStatus = int(info.mediaStatus);
}

// Shows each progress text of a transfer. A missing tab drops only the messages; the hangup after
// a success still happens.
void CmainDlg::OnCallTransfer(const CallTransferMessage& message)
{
    ConversationTab* tab = m_messagesDlg->tabOfCall(message.info.id);
    if (tab != nullptr && !message.text.isEmpty()) {
        m_messagesDlg->AddMessage(tab, message.text, MessageSystem, true);
    }
    // Once the transfer has succeeded the other two parties have their own call, so the leg to
    // this phone is ended. Any other status leaves the call as it is.
    if (TransferSucceeded(message.info.lastStatus)) {
        if (tab != nullptr) {
            m_messagesDlg->AddMessage(
                tab,
                LookupTranslation(QStringLiteral("Call transfered successfully, disconnecting call")),
                MessageSystem,
                true);
        }
        // The peer may have ended the call already.
        (void)m_engine->calls().HangupCall(message.info.id);
    }
}
