// The main window's place on the screen, its hiding without a tray, the termination signals and
// the restart.
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMoveEvent>
#include <QScreen>
#include <QTabBar>
#include <QWindow>
#include <utility>

#include "engine/HostChanges.h"
#include "foundation/AppSettings.h"
#include "windows/CmainDlg.h"
#include "windows/MessagesDlg.h"
#include "windows/NotificationIcon.h"
#include "windows/StatusBar.h"
#include "windows/SystemWatch.h"
#include "windows/UnixSignals.h"
#include "windows/WindowPlacement.h"
#include "windows/WindowTimers.h"

namespace {
Q_LOGGING_CATEGORY(lcWindow, "velmarodin.mainwindow.window")

bool restartPending = false;

} // namespace

void CmainDlg::restoreGeometry()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    WindowPlacementInput in;
    in.primaryWork = screen->availableGeometry();
    in.area = appSettings.multiMonitor ? screen->virtualGeometry() : in.primaryWork;
    in.current = frameGeometry().size();
    in.mainX = appSettings.mainX;
    in.mainY = appSettings.mainY;
    in.shortcutPanelWidth = shortcutPanelWidth;
    in.mainW = appSettings.mainW;
    in.mainH = appSettings.mainH;
    in.messagesX = appSettings.messagesX;
    in.messagesY = appSettings.messagesY;
    in.messagesW = appSettings.messagesW;
    in.messagesH = appSettings.messagesH;
    const WindowPlacement out = WindowPlacementRules::place(in);
    if (out.messagesPositionChosen) {
        appSettings.messagesX = out.messages.x();
        appSettings.messagesY = out.messages.y();
    }
    if (m_messagesDlg) {
        m_messagesDlg->resize(out.messages.size());
        m_messagesDlg->move(out.messages.topLeft());
    }
    // The frame is not known before the window shows: the place kept is the frame's, the size
    // the client's, so a window manager's frame is never added to the size on each start.
    resize(out.main.size());
    move(out.main.topLeft());
    setWindowFlag(Qt::WindowStaysOnTopHint, appSettings.alwaysOnTop);
    m_geometryRestored = true;
}

void CmainDlg::anchorPage(QWidget* page, bool centred)
{
    // Placed for the window as it was made, below the tab strip (over its lower border), then
    // moved with the rest by the growth since.
    const int clientWidth = m_initialClientSize.width();
    QRect start(QPoint(0, m_tabCtrl->geometry().bottom()), page->size());
    if (centred) {
        // The keypad made itself room for the shortcut buttons.
        start.setWidth(page->width() + (clientWidth - page->width()) / 3);
        start.moveLeft((clientWidth - start.width()) / 2);
        m_anchors.append(ControlAnchor::fromPercent(page, 40, 40, 20, 20, start));
    } else {
        start.setSize(start.size() + QSize(shortcutPanelWidth, shortcutPanelHeight));
        m_anchors.append(ControlAnchor::fromPercent(page, 0, 0, 100, 100, start));
    }
}

void CmainDlg::layoutControls()
{
    if (m_initialClientSize.isEmpty()) {
        return;
    }
    const int dx = width() - m_initialClientSize.width();
    const int dy = height() - m_initialClientSize.height();
    for (const ControlAnchor& anchor : std::as_const(m_anchors)) {
        if (QWidget* window = anchor.window.data()) {
            window->setGeometry(anchor.placed(dx, dy));
        }
    }
}

void CmainDlg::restoreActiveTab()
{
    const int count = m_tabCtrl->count();
    const int saved = appSettings.activeTab;
    // A negative value would mean "the next" or "the previous" tab to SelectTab.
    SelectTab(saved >= 0 && saved < count ? saved : 0);
    if (saved < 0 || saved >= count) {
        appSettings.activeTab = 0;
    }
}

void CmainDlg::rememberGeometry()
{
    if (!m_geometryRestored || !isVisible() || isMaximized() || isMinimized() || isFullScreen()) {
        return;
    }
    const QRect frame = frameGeometry();
    appSettings.mainX = frame.x();
    appSettings.mainY = frame.y();
    appSettings.mainW = width();
    appSettings.mainH = height();
    m_timers->SetTimer(TIMER_SAVE_SETTINGS, SaveSettingsDelayMs);
}

void CmainDlg::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    rememberGeometry();
}

void CmainDlg::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || appSettings.singleMode || !m_messagesDlg) {
        return;
    }
    // The conversation window follows the main window down and up.
    if (isMinimized()) {
        m_messagesDlg->hide();
    } else if (m_messagesDlg->CallsCount() > 0 || m_messagesDlg->tabCount() > 0) {
        m_messagesDlg->show();
    }
}

void CmainDlg::hideOrMinimize()
{
    // Without a tray there would be no way back to a hidden window.
    if (m_trayIcon->shown()) {
        hide();
    } else {
        showMinimized();
    }
}

void CmainDlg::installSignalHandlers()
{
    m_signals = new UnixSignals(this);
    connect(m_signals, &UnixSignals::received, this, [this](int) { destroyWindow(); });
}

void CmainDlg::OnNetworkChange()
{
    m_systemWatch->changes().OnNetworkChange();
}

void CmainDlg::OnRestartApp()
{
    // The new copy starts only after this one has shut down and let go of the instance lock.
    restartPending = true;
    qCInfo(lcWindow) << "restart: shutting down first";
    destroyWindow();
}

bool CmainDlg::restartRequested()
{
    return restartPending;
}
