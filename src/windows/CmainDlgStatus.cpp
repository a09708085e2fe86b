/*
 * Runs the main window's status line, tray icon and timers, and reacts to sleep and wake-up.
 * ShowStatus asks the engine for a decision on a new text and hands it to applyStatus, which
 * changes the status pane and the icon. While TIMER_CALL_END_STATUS runs, the text of an ended
 * call is protected: neutral updates are dropped and only their registration flag survives, in
 * heldRegistrationResult. OnTimer passes that flag on when the time is up, and showCallEndStatus
 * carries it over when another call ends first.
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
#include "windows/CmainDlg.h"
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
// Every status change, the call timer's included: off unless asked for.
Q_LOGGING_CATEGORY(lcStatus, "velmarodin.mainwindow.status", QtInfoMsg)

// Power events.
constexpr int PBT_APMSUSPEND = 4;
constexpr int PBT_APMRESUMEAUTOMATIC = 18;
} // namespace

// ---- status line and notification icon

void CmainDlg::ShowStatus(const QString& text, int icon, bool registrationResult)
{
    // The flag is collected with "or", so updates carrying false, true, false still leave true for
    // the status shown once the protected text goes.
    if (m_timers->IsActive(TIMER_CALL_END_STATUS)) {
        if (text.isEmpty() || text == QLatin1String("-")) {
            heldRegistrationResult = heldRegistrationResult || registrationResult;
            return;
        }
        // A real text ends the protection early. The timer has to go too, or it would later
        // replace this newer text with "-".
        m_timers->KillTimer(TIMER_CALL_END_STATUS);
        heldRegistrationResult = false;
    }
    // Qt counts a minimized window as visible, so both tests are needed to tell whether the user
    // can see the window.
    applyStatus(m_engine->statusDecision(
        text, icon, registrationResult, isVisible() && !isMinimized(), missedCallsPending, m_trayIcon->iconId()));
}

void CmainDlg::applyStatus(const StatusOutcome& out)
{
    if (out.unchanged) {
        return;
    }
    // The number is copied and cleared before dialling: a status change raised during the dialling
    // then finds nothing pending and cannot dial it again.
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
    // IconNone changes the text alone; currentStatusIcon keeps naming the icon that is still in
    // the pane.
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

void CmainDlg::showCallEndStatus(const QString& text)
{
    // Stopped first, because ShowStatus would otherwise drop the "-" below as a neutral update, or
    // clear the held flag on a real text.
    m_timers->KillTimer(TIMER_CALL_END_STATUS);
    const bool registrationResult = heldRegistrationResult;
    heldRegistrationResult = false;
    // With no text to protect, the neutral status and the held flag go out at once.
    if (text.isEmpty()) {
        ShowStatus(QStringLiteral("-"), IconNeutral, registrationResult);
        return;
    }
    // The icon of an outgoing call: the account itself may well be fine.
    ShowStatus(text, IconOutgoing, false);
    // Restored and started after ShowStatus, so that the call-end text is displayed before its own
    // protection begins.
    heldRegistrationResult = registrationResult;
    m_timers->SetTimer(TIMER_CALL_END_STATUS, CallEndStatusMs);
}

// Collects the confirmed calls and lets DecideCallTimer choose between a new text and stopping.
// With several calls the details are those of the last one found, so they describe "the" call only
// when confirmedCalls is 1.
void CmainDlg::UpdateCallTimer()
{
    CallTimerInputs in;
    std::shared_ptr<CallUserData> single; // the record of the one confirmed call
    if (SipStack* stack = m_engine->stack()) {
        for (int id = 0; id < SipStack::MaxCalls; ++id) {
            CallInfo info;
            // Slots may be empty, and the details of a valid call can still fail to arrive; both
            // are skipped, as are calls not yet answered.
            if (!stack->callValid(id) || stack->callInfo(id, info) != Status::Success
                || info.state != CallState::Confirmed) {
                continue;
            }
            ++in.confirmedCalls;
            in.seconds = roundedSeconds(info.connectDurationMs);
            // Reset for each call, so a call without a record does not inherit the hold time or
            // encryption of the one before.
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
    // A quality figure needs exactly one call, its record and at least one rounded second of talk;
    // otherwise qualityKnown is not set here.
    if (in.confirmedCalls == 1 && in.seconds > 0 && single && m_engine->calls().EstimateMos(single, mos)) {
        in.qualityKnown = true;
        in.quality = mos;
    }
    const CallTimerOutcome out = DecideCallTimer(in);
    if (out.stopTimer) {
        m_timers->KillTimer(TIMER_CALL);
        // Leaves without a new status, so a call-end text already in the pane stays.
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
    // A click on the balloon becomes a left click with wParam 0, which below means "bring
    // forward": a visible window is raised, where another wParam would hide it.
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
        // Cleared before ShowStatus, which passes this flag to the engine's decision.
        missedCallsPending = false;
        ShowStatus(QString(), IconNeutral, false);
    }
    for (RinginDlg* dlg : ringinDlgs) {
        dlg->show();
    }
    // Outside single call mode, open calls are enough to bring the conversation window back; an
    // unread message does so in either mode.
    if (m_messagesDlg && ((!appSettings.singleMode && m_messagesDlg->CallsCount() > 0) || unreadMessagePending)) {
        unreadMessagePending = false;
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
    case TIMER_CALL_END_STATUS: {
        // Killed before ShowStatus, which would otherwise still see the timer active and drop the
        // "-".
        m_timers->KillTimer(id);
        const bool registrationResult = heldRegistrationResult;
        heldRegistrationResult = false;
        ShowStatus(QStringLiteral("-"), IconNeutral, registrationResult);
        break;
    }
    case TIMER_RINGBACK:
        m_engine->tonePlayer.PlayTone(7);
        break;
    case TIMER_AUTO_ANSWER:
        // The id is taken and reset before answering, so a further tick finds -1 and does nothing.
        // The forward timer works the same way.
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
    // A source set in lastInputSource takes the place of the session's own. If the time of the
    // last input is unknown, the published presence is left alone.
    const bool known = lastInputSource ? lastInputSource(tick) : m_sessionIdle.LastInputTick(tick);
    if (!known) {
        return;
    }
    // The detector reports a change to publish, not the state itself, so None is the answer when
    // there is nothing to send.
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
    m_timers->KillTimer(TIMER_CALL_END_STATUS);
}

void CmainDlg::stopLocalTones()
{
    ringbackCalls.clear();
    m_timers->KillTimer(TIMER_RINGBACK);
}

void CmainDlg::OnPowerBroadcast(int event)
{
    // The stack is stopped on suspend, so on wake-up it must be started again before the account
    // can register.
    if (event == PBT_APMRESUMEAUTOMATIC) {
        m_engine->StartSip();
        m_engine->AccountRegister();
    } else if (event == PBT_APMSUSPEND) {
        m_engine->StopSip();
    }
}
