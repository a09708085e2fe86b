// The main window's side of command texts (the command line, a second start, links), of the keys
// shared by the program's windows, of the media keys and of the update check. The rules live in
// CommandLineActions, KeyboardShortcuts and UpdateCheck; here they meet the window and the engine.
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPushButton>

#include "engine/CallServices.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/StackState.h"
#include "windows/CmainDlg.h"
#include "windows/CommandIds.h"
#include "windows/KeyboardShortcuts.h"
#include "windows/MessagesDlg.h"
#include "windows/MprisPlayer.h"
#include "windows/RinginDlg.h"
#include "windows/UpdateCheck.h"

namespace {
Q_LOGGING_CATEGORY(lcActions, "velmarodin.mainwindow.actions")
} // namespace

// ---- raising the window

void CmainDlg::setActivationToken(const QString& token)
{
    // Held until the next activateWithToken; a token that arrives before then replaces this one.
    m_activationToken = token;
    qCInfo(lcActions) << "activation token received";
}

// Uses a stored token for one activation at most. With no token stored this is a plain
// activateWindow.
void CmainDlg::activateWithToken()
{
    if (!m_activationToken.isEmpty()) {
        // The Wayland integration activates with the token it finds here, and uses it up.
        if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
            // Has to be set before activateWindow below, which is where the token gets used.
            qputenv("XDG_ACTIVATION_TOKEN", m_activationToken.toLatin1());
        }
        // Cleared on every platform, so a token that could not be used here does not linger until
        // a later activation.
        m_activationToken.clear();
        qCInfo(lcActions) << "activating with the second start's token";
    }
    activateWindow();
}

// ---- command texts

void CmainDlg::minimizeWindow()
{
    hide();
}

void CmainDlg::answerRingingCall()
{
    m_engine->calls().AnswerRingingCall();
}

namespace {

// An unanswered incoming call can stand in either state, so both count. Outgoing calls in Early
// are ringing at the other end and are kept out by the first test.
bool ringingIncoming(const CallInfo& info)
{
    return !info.outgoing && (info.state == CallState::Incoming || info.state == CallState::Early);
}

} // namespace

// The loop only counts ringing incoming calls for the log line; the hanging up is left to the call
// services. The count is taken first, so it shows how things stood before.
void CmainDlg::hangupAllCalls()
{
    int ringing = 0;
    SipStack* stack = m_engine->stack();
    for (int id = 0; stack != nullptr && id < SipStack::MaxCalls; ++id) {
        CallInfo info;
        // The conditional covers the whole && chain: 1 is added when the id is in use and its call
        // rings, otherwise 0. An unused id fails callInfo, so its empty info is not looked at.
        ringing += stack->callInfo(id, info) == Status::Success && ringingIncoming(info) ? 1 : 0;
    }
    m_engine->calls().HangupAllCalls(false);
    qCInfo(lcActions) << "all calls hung up but ringing ones:" << ringing;
}

// Ends calls that still ring here and leaves answered and outgoing ones alone. Without a ready
// engine or a stack the loop makes no pass and 0 is logged.
void CmainDlg::hangupIncomingCalls()
{
    int ended = 0;
    SipStack* stack = m_engine->stack();
    for (int id = 0; sipReady && stack != nullptr && id < SipStack::MaxCalls; ++id) {
        CallInfo info;
        if (stack->callInfo(id, info) == Status::Success && ringingIncoming(info)
            && m_engine->calls().HangupCall(id, &info) == Status::Success) {
            // Counted only when the hangup succeeded, so the logged number can be lower than the
            // number of calls that rang.
            ++ended;
        }
    }
    qCInfo(lcActions) << "ringing incoming calls hung up:" << ended;
}

// Ends calls placed from here that are not connected yet. The three excluded states leave Calling,
// Early and Connecting; a conversation in progress is Confirmed and stays.
void CmainDlg::hangupCallingCalls()
{
    SipStack* stack = m_engine->stack();
    for (int id = 0; sipReady && stack != nullptr && id < SipStack::MaxCalls; ++id) {
        CallInfo info;
        if (stack->callInfo(id, info) == Status::Success && info.outgoing && info.state != CallState::Confirmed
            && info.state != CallState::Disconnected && info.state != CallState::Null) {
            m_engine->calls().HangupCall(id, &info);
        }
    }
}

void CmainDlg::holdCurrentCall()
{
    m_messagesDlg->OnBnClickedHold();
}

void CmainDlg::transferCurrentCall(const QString& number)
{
    // The -1 stands where OnIncomingCall passes a call id, so no particular call is named here.
    m_messagesDlg->CallAction(0, number, -1);
}

// The keypad page does the work through a hook. While the hook is unset the request is only
// logged, and the other mute, level and key methods below follow the same pattern.
void CmainDlg::setMicrophoneMute(bool mute)
{
    if (m_pageHooks.setMicrophoneMute) {
        m_pageHooks.setMicrophoneMute(mute);
        return;
    }
    stubDialer(mute ? QStringLiteral("microphone mute on") : QStringLiteral("microphone mute off"));
}

void CmainDlg::toggleMicrophoneMute()
{
    if (m_pageHooks.toggleMicrophoneMute) {
        m_pageHooks.toggleMicrophoneMute();
        return;
    }
    stubDialer(QStringLiteral("microphone mute button"));
}

void CmainDlg::setSpeakerMute(bool mute)
{
    if (m_pageHooks.setSpeakerMute) {
        m_pageHooks.setSpeakerMute(mute);
        return;
    }
    stubDialer(mute ? QStringLiteral("speaker mute on") : QStringLiteral("speaker mute off"));
}

void CmainDlg::toggleSpeakerMute()
{
    if (m_pageHooks.toggleSpeakerMute) {
        m_pageHooks.toggleSpeakerMute();
        return;
    }
    stubDialer(QStringLiteral("speaker mute button"));
}

// The step is handed on as it came; no range is checked here, so limits are up to the hook.
void CmainDlg::stepMicrophoneLevel(int delta)
{
    if (m_pageHooks.stepMicrophoneLevel) {
        m_pageHooks.stepMicrophoneLevel(delta);
        return;
    }
    stubDialer(QStringLiteral("microphone level %1").arg(delta));
}

void CmainDlg::stepSpeakerLevel(int delta)
{
    if (m_pageHooks.stepSpeakerLevel) {
        m_pageHooks.stepSpeakerLevel(delta);
        return;
    }
    stubDialer(QStringLiteral("speaker level %1").arg(delta));
}

void CmainDlg::sendDtmf(const QString& digits)
{
    if (m_pageHooks.sendDtmf) {
        m_pageHooks.sendDtmf(digits);
        return;
    }
    stubDialer(u"keys " + digits);
}

void CmainDlg::setCommandLinePassword(const QString& password)
{
    m_engine->commandLinePassword = password;
}

int CmainDlg::currentAccountId()
{
    return appSettings.accountId;
}

// Loads into a throwaway account, so the active account in appSettings stays untouched.
bool CmainDlg::accountExists(int account)
{
    Account stored;
    return appSettings.AccountLoad(account, stored);
}

// Changes the stored account first and the running one only if it is the same account. An unknown
// account is ignored without a message.
void CmainDlg::setAccountPassword(int account, const QString& password)
{
    Account stored;
    if (!appSettings.AccountLoad(account, stored)) {
        return;
    }
    stored.password = password;
    appSettings.AccountSave(account, stored);
    qCInfo(lcActions) << "password of account" << account << "stored";
    // The registration made with the old password is removed before the settings are read again,
    // and the new one is made last, when appSettings.account already holds the new password.
    if (account == appSettings.accountId) {
        m_engine->AccountDelete();
        appSettings.AccountLoad(account, appSettings.account);
        TrayIconUpdateTip();
        m_engine->AccountRegister();
    }
}

// Precondition: the account exists, since the result of loading it is not examined here.
// accountExists answers that question.
void CmainDlg::switchAccount(int account)
{
    // The old registration has to go while appSettings still describes the old account. An id of 0
    // means none is active, so there is nothing to remove.
    if (appSettings.accountId != 0) {
        m_engine->AccountDelete();
    }
    appSettings.accountId = account;
    appSettings.AccountLoad(account, appSettings.account);
    appSettings.Save();
    TrayIconUpdateTip();
    qCInfo(lcActions) << "switched to account" << account;
    m_engine->AccountRegister();
}

void CmainDlg::bringUpPhonePage()
{
    SelectTab(0);
    // Takes the same path as a left click on the tray icon.
    OnTrayNotify(0, WM_LBUTTONUP);
}

// Takes a snapshot for the dialling rules. Without a stack the fields about the stack keep their
// default values, while the settings are filled in either way.
DialReadiness CmainDlg::dialReadiness()
{
    DialReadiness r;
    r.accountId = appSettings.accountId;
    r.serverEmpty = appSettings.account.server.isEmpty();
    r.enableLocalAccount = appSettings.enableLocalAccount;
    if (SipStack* stack = m_engine->stack()) {
        r.stackAccountValid = stack->accountValid(m_engine->ids().sipAccountId);
        // The registration status is read only for an account the stack knows; otherwise it keeps
        // its default.
        if (r.stackAccountValid) {
            r.registrationStatus = stack->accountInfo(m_engine->ids().sipAccountId).statusCode;
        }
        r.localAccountValid = stack->accountValid(m_engine->ids().sipLocalAccountId);
    }
    return r;
}

// The text waits here and is not dialled by this method. A second call before registration
// replaces the first text.
void CmainDlg::setPendingDialString(const QString& text)
{
    pendingDialString = text;
    qCInfo(lcActions).noquote() << "dialled once registered:" << RedactedCommandLine(text);
}

void CmainDlg::sendInstantMessage(const QString& number, const QString& message)
{
    // Queued: a second start waits for this command's answer, which a message box about a bad
    // number would hold up.
    QMetaObject::invokeMethod(
        this,
        [this, number, message] {
            // MessagesOpen shows the reason for a bad number itself, so nothing more is reported
            // here.
            if (!MessagesOpen(number, false, false, QString())) {
                return;
            }
            // Relies on MessagesOpen having just made the number's tab the current one.
            ConversationTab* tab = m_messagesDlg->GetTab();
            // The user's own line appears only after the send was accepted. The text is sent as
            // given; just the displayed copy is trimmed.
            if (tab != nullptr && m_messagesDlg->SendInstantMessage(tab, message)) {
                m_messagesDlg->AddMessage(tab, message.trimmed(), MessageOwn);
            }
        },
        Qt::QueuedConnection);
}

void CmainDlg::makeCall(const QString& number)
{
    // Queued for the same reason.
    QMetaObject::invokeMethod(
        this,
        [this, number] {
            // A refused call leaves no history entry. MakeCall also returns true when it shows a
            // call that already exists, and the number is then entered too.
            if (MakeCall(number, false, false, QString())) {
                if (m_pageHooks.addDialedHistory) {
                    m_pageHooks.addDialedHistory(number);
                } else {
                    stubDialer(u"dial history entry " + RedactedCommandLine(number));
                }
            }
        },
        Qt::QueuedConnection);
}

// ---- the shared keys

void CmainDlg::selectTab(int index)
{
    SelectTab(index);
}

void CmainDlg::postCommand(int command)
{
    // Queued on this window: dropped when the window is gone meanwhile.
    QMetaObject::invokeMethod(
        this, [this, command] { onCommand(command); }, Qt::QueuedConnection);
}

// Goes straight to the stack, unlike hangupAllCalls, which goes through the call services.
void CmainDlg::hangupAll()
{
    if (SipStack* stack = m_engine->stack()) {
        stack->hangupAll();
    }
}

void CmainDlg::focusCurrentTab()
{
    FocusCurrentTab();
}

void CmainDlg::focusMenu()
{
    m_menuButton->setFocus(Qt::ShortcutFocusReason);
}

bool CmainDlg::menuHasFocus()
{
    return m_menuButton->hasFocus();
}

void CmainDlg::onCommand(int command)
{
    if (!onMenuCommand(command)) {
        qCInfo(lcActions) << "command" << command << "not available yet";
    }
}

// ---- media keys

void CmainDlg::applyMediaButtons()
{
    m_mediaKeys->setEnabled(appSettings.enableMediaButtons);
}

// Gathers the state of the windows, lets KeyboardShortcuts decide and carries out the result. The
// setting is tested again here, so a key that still arrives after switching off does nothing.
void CmainDlg::onMediaCommand(int command)
{
    if (!appSettings.enableMediaButtons) {
        return;
    }
    KeyboardShortcuts::MediaState state;
    // A missing hook counts as a call button that is not ready.
    state.callButtonEnabled = m_pageHooks.callButtonReady && m_pageHooks.callButtonReady();
    state.ringingWindow = !ringinDlgs.isEmpty();
    if (state.ringingWindow) {
        CallInfo info;
        SipStack* stack = m_engine->stack();
        // A ringing window can outlast the ringing. With no stack, an unknown call or a state past
        // ringing, the call counts as answered: if the first window's call is already Confirmed,
        // ringingIncoming is false and this becomes true.
        state.ringingAnswered = stack == nullptr
                                || stack->callInfo(ringinDlgs.first()->callId(), info) != Status::Success
                                || !ringingIncoming(info);
    }
    // The two ringing actions use the first window without testing the list, so decideMedia must
    // return them only when ringingWindow is true.
    switch (KeyboardShortcuts::decideMedia(command, state)) {
    case KeyboardShortcuts::MediaAction::DeclineRinging:
        // The oldest ringing window, as play answers it.
        ringinDlgs.first()->OnBnClickedDecline();
        break;
    case KeyboardShortcuts::MediaAction::AnswerRinging:
        // Mode 1 asks for video and 0 for sound only, as OnCallAnswer reads it.
        OnCallAnswer(ringinDlgs.first()->callId(), ringinDlgs.first()->video() ? 1 : 0);
        break;
    case KeyboardShortcuts::MediaAction::EndCall:
        m_messagesDlg->OnBnClickedEnd();
        break;
    case KeyboardShortcuts::MediaAction::CallFromBox:
        if (m_pageHooks.callKeypadNumber) {
            m_pageHooks.callKeypadNumber();
        }
        break;
    case KeyboardShortcuts::MediaAction::ToggleHold:
        m_messagesDlg->OnBnClickedHold();
        break;
    case KeyboardShortcuts::MediaAction::None:
        break;
    }
}

// ---- update check

void CmainDlg::CheckUpdates()
{
    m_updateCheck->CheckUpdates(false);
}

void CmainDlg::OnMenuCheckUpdate()
{
    // The flag is the only difference from CheckUpdates above: true marks a check chosen in the
    // menu.
    m_updateCheck->CheckUpdates(true);
}

// ---- windows still to come

void CmainDlg::stubDialer(const QString& action)
{
    qCInfo(lcActions).noquote() << "keypad page not available yet:" << action;
}
