// The main window's transfer dialog, preview window, customer-relations pop-ups, instant messages
// and shortcut actions.
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QUrl>

#include "engine/CrmPop.h"
#include "engine/MainMessage.h"
#include "engine/SipEngine.h"
#include "engine/SipUri.h"
#include "engine/StackDtmf.h"
#include "engine/TransferAction.h"
#include "foundation/AppSettings.h"
#include "foundation/ProvisioningData.h"
#include "foundation/Shortcut.h"
#include "windows/CmainDlg.h"
#include "windows/MessagesDlg.h"
#include "windows/Preview.h"
#include "windows/Transfer.h"
#include "windows/frmCrmWeb.h"

// Reacts to call and message events by opening the transfer dialog, the camera preview,
// customer-relations pages and message tabs. Incoming text is first tested as a server command: a
// command updates the provisioning data and may pop a page, while other text goes to a
// conversation tab. The call id and pop mode kept there last until the hang-up handler clears
// them, so they must be set before the pop-up that uses them. Shortcuts are routed by their type
// to a call, a message, tones or a transfer.
Q_LOGGING_CATEGORY(lcCrm, "velmarodin.crm")

void CmainDlg::OpenTransferDlg(QWidget* parent, int action, int callId, const QString& contact)
{
    // One transfer dialog exists at a time, so a new request replaces the open one and its
    // half-entered number.
    if (transferDlg) {
        transferDlg->close(); // destroyed back in the event loop: it may be what called us
        transferDlg = nullptr;
    }
    auto* dlg = new Transfer(this, parent != nullptr ? parent : this);
    dlg->SetAction(action, callId);
    dlg->ClearCombo();
    // The combo row must equal the entry's index, because SelectNumber is given i. That is why the
    // combo is cleared first and the entries are added in list order.
    if (m_pageHooks.transferContacts) {
        const QList<TransferEntry> entries = TransferListEntries(m_pageHooks.transferContacts());
        for (int i = 0; i < entries.size(); ++i) {
            dlg->AddNumber(entries.at(i).name, entries.at(i).number);
            if (!contact.isEmpty() && entries.at(i).number == contact) {
                dlg->SelectNumber(i);
            }
        }
    }
    transferDlg = dlg;
    dlg->show();
    dlg->raise();
    dlg->activateWindow();
}

void CmainDlg::PreviewWindow(int captureDevice)
{
    // Created on first use and then kept, so a later call restarts the same window with the new
    // device.
    if (!previewWin) {
        previewWin = new Preview(this);
    }
    previewWin->Start(captureDevice);
}

void CmainDlg::PreviewWindow()
{
    PreviewWindow(m_engine->VideoDeviceIndexByName(QString()));
}

frmCrmWeb* CmainDlg::crmWeb()
{
    if (!m_crmWeb) {
        m_crmWeb = new frmCrmWeb(this);
    }
    return m_crmWeb;
}

// The event picks the place: text containing "answer" goes to the system browser, while other
// text, such as "hangup", goes to the built-in web window.
void CmainDlg::PopCrmUrl(const QString& callerText, const QString& uniqueId, const QString& event)
{
    if (!provisioning || !CrmPopWanted(provisioning->crmMode, provisioning->popMode)) {
        return;
    }
    const QUrl url(
        CrmPopUrl(provisioning->crmUrl, callerText, provisioning->loginUser, provisioning->loginPassword, uniqueId));
    // Only web pages: a configured address of another scheme could start any program.
    if (!IsWebUrl(url)) {
        // The address is built from the login name and password, so the log line leaves it out.
        qCWarning(lcCrm) << "pop-up address is not a web page; not opened";
        return;
    }
    if (event.contains(QLatin1String("answer"))) {
        // When the openInBrowser hook is set, it takes the place of the desktop's own opener.
        if (openInBrowser) {
            openInBrowser(url);
        } else {
            QDesktopServices::openUrl(url);
        }
        return;
    }
    if (!crmWeb()->Navigate(url)) {
        // No web view: the page still pops, in the browser.
        if (openInBrowser) {
            openInBrowser(url);
        } else {
            QDesktopServices::openUrl(url);
        }
    }
}

void CmainDlg::popCrmAtHangup(const QString& remoteText)
{
    if (!provisioning) {
        return;
    }
    ProvisioningData& data = *provisioning;
    // The pop-up must come before the two clears below, since PopCrmUrl reads popMode and is
    // handed uniqueId by reference.
    if (CrmHangupPopWanted(data.crmUrl, data.crmMode, data.queueManagementCode, remoteText)) {
        PopCrmUrl(remoteText, data.uniqueId, QStringLiteral("hangup"));
    }
    // Cleared whether or not a page popped, so the next call can't inherit this call's id or mode.
    data.uniqueId.clear();
    data.popMode.clear();
}

namespace {

// Applies a server command; false when the body is ordinary chat.
bool runPagerCommand(CmainDlg& main, const QString& body, bool fromOwnServer)
{
    ProvisioningData* data = main.provisioning.get();
    // The cases below use data without a null check, so they rely on ReadPagerCommand giving None
    // when its second argument is false.
    const PagerCommand command = ReadPagerCommand(body, data != nullptr && !data->crmUrl.isEmpty(), fromOwnServer);
    switch (command.kind) {
    case PagerCommand::None:
        return false;
    case PagerCommand::Unique:
        data->uniqueId = command.value;
        return true;
    case PagerCommand::PopMode:
        // Stored before the pop-up, because PopCrmUrl tests popMode to decide whether a page is
        // wanted.
        data->popMode = command.value;
        if (data->crmMode.contains(QLatin1String("queueansw"))) {
            main.PopCrmUrl(data->ringingRemote, data->uniqueId, QStringLiteral("answer"));
        }
        return true;
    }
    return false;
}

} // namespace

void CmainDlg::OnPager(const PagerMessage& message)
{
    if (runPagerCommand(*this, message.body, message.fromOwnServer)) {
        return;
    }
    OnPagerMessage(message.from, message.body);
}

void CmainDlg::OnPagerMessage(const QString& from, const QString& body)
{
    if (!isVisible()) {
        unreadMessagePending = true;
    }
    ConversationTab* tab =
        m_messagesDlg->AddTab(from, false, nullptr, nullptr, !isVisible(), false, QString(), QString());
    // Without a tab the text is dropped and no tone plays.
    if (tab != nullptr) {
        m_messagesDlg->AddMessage(tab, body, MessageRemote);
        m_engine->tonePlayer.PlayTone(2);
    }
}

void CmainDlg::OnPagerStatus(const PagerStatusMessage& message)
{
    // The tab comes before the command test, so a status that carries a command still needs one,
    // and without it the command isn't applied.
    ConversationTab* tab =
        m_messagesDlg->AddTab(message.to, false, nullptr, nullptr, !isVisible(), false, QString(), QString());
    if (tab == nullptr) {
        return;
    }
    if (runPagerCommand(*this, message.reason, message.fromOwnServer)) {
        return;
    }
    // Code 404 with reason "Not Found" shows as "404 Not Found". The reason is filled in last, so
    // a percent sign in it isn't taken for a placeholder.
    m_messagesDlg->AddMessage(tab, QStringLiteral("%1 %2").arg(message.code).arg(message.reason), MessageSystem, true);
}

void CmainDlg::RunShortcut(const Shortcut& shortcut, bool second)
{
    // The second action falls back to the first number when number2 is empty.
    const QString number = second && !shortcut.number2.isEmpty() ? shortcut.number2 : shortcut.number;
    const QString& type = shortcut.type;
    if (type == QLatin1String("call")) {
        // A pickup replaces the ordinary call. MakeCall follows when the shortcut isn't ringing or
        // has no pickup address.
        if (shortcut.ringing && CallPickup(number)) {
            return;
        }
        MakeCall(number, false, false, QString());
    } else if (type == QLatin1String("video")) {
        MakeCall(number, true, false, QString());
    } else if (type == QLatin1String("message")) {
        MessagesOpen(number, false, false, QString());
    } else if (type == QLatin1String("dtmf")) {
        sendDtmf(number);
    } else if (type == QLatin1String("transfer") || type == QLatin1String("attendedTransfer")
               || type == QLatin1String("conference")) {
        // Maps transfer to 0, attendedTransfer to 1 and conference to 2. With a number the action
        // runs at once, without one the dialog asks for it.
        const int action = type == QLatin1String("transfer") ? 0 : type == QLatin1String("attendedTransfer") ? 1 : 2;
        if (number.isEmpty()) {
            OpenTransferDlg(this, action, -1, QString());
        } else {
            m_messagesDlg->CallAction(action, number, -1);
        }
    }
}

bool CmainDlg::CallPickup(const QString& number)
{
    // True means a pickup address existed and was dialled, not that the call succeeded, as
    // MakeCall's result is dropped.
    const QString uri = PickupAddress(NumberToSipUri(m_engine->addressing(), number), appSettings);
    if (uri.isEmpty()) {
        return false;
    }
    (void)m_messagesDlg->MakeCall(uri, false, nullptr, nullptr);
    return true;
}
