/*
 * Runs the window of one ringing call. setCall, setCallerName and setInfoText fill it, Place
 * positions and shows it, and the buttons hand the call id to the main window or, for Decline, to
 * the engine. Escape, the close box and Decline lead to CloseRinging, which acts once and only for
 * a window listed in the main window's ringinDlgs. There the tone stops with the last ringing
 * window and the call's desktop notification is closed too. Until m_closing is set, closeEvent
 * refuses to close and chooses between declining and ignoring.
 */
#include "windows/RinginDlg.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>

#include "engine/CallServices.h"
#include "engine/CallUserData.h"
#include "engine/SipEngine.h"
#include "foundation/AppSettings.h"
#include "foundation/LanguagePack.h"
#include "windows/CmainDlg.h"
#include "windows/ConversationRules.h"
#include "windows/RingingNotification.h"
#include "windows/StatusIcons.h"
#include "windows/WindowTimers.h"
#include "windows/controls/IconButton.h"
#include "windows/controls/PlainText.h"

namespace {

constexpr int RedirectIcon = 191;

} // namespace

RinginDlg::RinginDlg(CmainDlg* main)
    : CBaseDialog(IDD, nullptr, Qt::Window | Qt::WindowStaysOnTopHint)
    , m_main(main)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(LookupTranslation(QStringLiteral("Incoming Call")));
    resize(dialogUnits().rect(0, 0, 184, 122).size());
    m_name = placeControl(new QPlainTextEdit(this), IDC_NAME, 7, 7, 170, 16);
    m_info = placeControl(new QPlainTextEdit(this), IDC_INFO, 7, 25, 170, 44);
    // Given no size, so it takes no room; setCallerName keeps its text equal to the name shown.
    m_caller = placeControl(new QLabel(this), IDC_CALLER, 177, 7, 0, 0);
    m_answerVideo = placeControl(
        new QPushButton(LookupTranslation(QStringLiteral("Answer with Video")), this), IDC_ANSWER_VIDEO, 7, 72, 80, 14);
    m_answer =
        placeControl(new QPushButton(LookupTranslation(QStringLiteral("Answer")), this), IDC_ANSWER, 7, 90, 80, 14);
    m_decline =
        placeControl(new QPushButton(LookupTranslation(QStringLiteral("Decline")), this), IDC_DECLINE, 97, 90, 80, 14);
    m_hint = placeControl(
        new QLabel(LookupTranslation(QStringLiteral("close window to ignore call")), this), IDC_HINT, 7, 106, 170, 9);
    // A small button: its icon, with "Transfer" as its tool tip.
    m_transfer = placeControl(
        new IconButton(LookupTranslation(QStringLiteral("Transfer")), StatusIcons::icon(RedirectIcon), this),
        IDC_TRANSFER,
        161,
        72,
        16,
        14);

    for (QPlainTextEdit* edit : {m_name, m_info}) {
        edit->setReadOnly(true);
        edit->setFrameShape(QFrame::NoFrame);
        // Without a frame no inner margin is needed: the big name keeps its descenders in its line.
        edit->document()->setDocumentMargin(2);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    QFont bold = font();
    bold.setBold(true);
    // Pixel sizes do not follow the screen's density by themselves: 20 pixels at 96 dpi become 25
    // at 120 and 30 at 144.
    bold.setPixelSize(20 * logicalDpiY() / 96);
    m_name->setFont(bold);
    QFont small = font();
    small.setPixelSize(10 * logicalDpiY() / 96);
    m_hint->setFont(small);
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setEnabled(false);
    m_caller->setTextFormat(Qt::PlainText);
    // Stays disabled until setCall says that the call has video; the setting below hides the
    // button altogether.
    m_answerVideo->setEnabled(false);

    const AppSettings& s = m_main->engine().settings();
    m_answerVideo->setVisible(!s.disableVideo);
    m_hint->setVisible(!s.noIgnoreCall);
    AddAnchor(IDC_ANSWER, 0, 100, 0, 0);
    AddAnchor(IDC_DECLINE, 0, 100, 0, 0);
    AddAnchor(IDC_HINT, 0, 100, 0, 0);

    connect(m_answer, &QPushButton::clicked, this, &RinginDlg::OnBnClickedAnswer);
    connect(m_answerVideo, &QPushButton::clicked, this, &RinginDlg::OnBnClickedAnswerVideo);
    connect(m_decline, &QPushButton::clicked, this, &RinginDlg::OnBnClickedDecline);
    connect(m_transfer, &QPushButton::clicked, this, &RinginDlg::OnBnClickedTransfer);
    setFocusPolicy(Qt::NoFocus);
    OnInitDialog();
}

// Until this is called the id is -1, which Decline takes as having no call to reject.
void RinginDlg::setCall(int callId, bool video)
{
    m_callId = callId;
    m_video = video;
    m_answerVideo->setEnabled(video);
}

int RinginDlg::callId() const
{
    return m_callId;
}

bool RinginDlg::video() const
{
    return m_video;
}

void RinginDlg::setCallerName(const QString& name)
{
    // A plain-text control: a caller's name is never markup.
    m_name->setPlainText(name);
    PlainText::setLabel(m_caller, name);
}

void RinginDlg::setInfoText(const QString& text)
{
    // Only disables the control: a text set earlier stays in it.
    if (text.isEmpty()) {
        m_info->setEnabled(false);
        return;
    }
    m_info->setPlainText(QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")));
}

// Gathers the screen area, the window's size, the newest ringing window's position and the stored
// position; RingingPosition chooses from them.
void RinginDlg::Place(const RinginDlg* last)
{
    const AppSettings& s = m_main->engine().settings();
    const QScreen* screen = QGuiApplication::primaryScreen();
    RingingPlaceInput in;
    in.area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    in.window = frameGeometry().size();
    if (last != nullptr) {
        in.hasLast = true;
        in.last = last->pos();
    }
    in.storedX = s.ringinX;
    in.storedY = s.ringinY;
    move(RingingPosition(in));
    // The constructor puts the window on top; this takes it back when neither setting asks for it.
    // Changing a window flag hides a visible widget, so it comes before showing.
    if (!(s.bringToFrontOnIncoming || s.alwaysOnTop)) {
        setWindowFlag(Qt::WindowStaysOnTopHint, false);
    }
    if (s.bringToFrontOnIncoming) {
        m_main->showNormal();
        m_main->raise();
        showNormal();
        raise();
        activateWindow();
    } else if (m_main->isVisible()) {
        // Must be set before show(), so that the window appears without taking the focus. When the
        // main window is hidden and the setting is off, neither branch runs and this window is not
        // shown.
        setAttribute(Qt::WA_ShowWithoutActivating);
        show();
    }
}

// Does not close this window itself, and neither does answering with video.
void RinginDlg::OnBnClickedAnswer()
{
    m_main->OnCallAnswer(m_callId, 0);
}

void RinginDlg::OnBnClickedAnswerVideo()
{
    m_main->OnCallAnswer(m_callId, 1);
}

void RinginDlg::OnBnClickedDecline()
{
    SipEngine& engine = m_main->engine();
    if (SipStack* stack = engine.stack(); stack != nullptr && m_callId != -1) {
        // The cast has no run-time check: the stack's user data must be a CallUserData. It is
        // marked before the rejection, so that code handling the call's end can see who hung up.
        if (auto record = std::static_pointer_cast<CallUserData>(stack->callUserData(m_callId))) {
            record->localHangup = true;
        }
        CallInfo info;
        // Read before the rejection, after which the stack may no longer know the call. If it
        // fails, lastHandledCallId keeps its value.
        const bool known = stack->callInfo(m_callId, info) == Status::Success;
        (void)engine.calls().RejectBusy(m_callId, QString());
        if (known) {
            engine.lastHandledCallId = info.callId;
        }
    }
    CloseRinging();
}

void RinginDlg::OnBnClickedTransfer()
{
    m_main->OpenTransferDlg(this, 3, m_callId, QString());
}

void RinginDlg::OnCancel()
{
    CloseRinging();
}

void RinginDlg::CloseRinging()
{
    if (m_closing) {
        return;
    }
    // A window that is not in the list is left as it is, not even closed.
    if (!m_main->ringinDlgs.contains(this)) {
        return;
    }
    // Set before close(), since closeEvent lets a close through only with this flag.
    m_closing = true;
    m_main->ShowStatus(QStringLiteral("-"), IconNeutral, false);
    // Counted while this window is still in the list, so 1 means that no other call rings; with 2
    // the tone goes on.
    if (m_main->ringinDlgs.size() == 1) {
        m_main->engine().tonePlayer.StopTone();
    }
    m_main->ringinDlgs.removeAll(this);
    // Needs the call id, so it comes before the id is reset.
    m_main->ringingNotification()->close(m_callId);
    m_callId = -1;
    close();
}

void RinginDlg::closeEvent(QCloseEvent* event)
{
    if (m_closing) {
        CBaseDialog::closeEvent(event);
        return;
    }
    // A close request from outside is turned into a decision about the call: noIgnoreCall makes it
    // a decline, otherwise the call is only ignored.
    event->ignore();
    if (m_main->engine().settings().noIgnoreCall) {
        OnBnClickedDecline();
    } else {
        CloseRinging();
    }
}

void RinginDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        OnCancel();
        return;
    }
    CBaseDialog::keyPressEvent(event);
}

void RinginDlg::moveEvent(QMoveEvent* event)
{
    CBaseDialog::moveEvent(event);
    // The move made by Place before the window is shown is not stored, nor are the positions of a
    // maximized or minimized window. A drag sends many of these events, so a timer is set instead
    // of saving here.
    if (isVisible() && !isMaximized() && !isMinimized()) {
        AppSettings& s = m_main->engine().settings();
        s.ringinX = x();
        s.ringinY = y();
        m_main->timers()->SetTimer(CmainDlg::TIMER_SAVE_SETTINGS, CmainDlg::SaveSettingsDelayMs);
    }
}

// This window has no tabs, so no index can be reached.
bool RinginDlg::GotoTab(int index)
{
    Q_UNUSED(index);
    return false;
}

void RinginDlg::FocusCurrentTab()
{
}
