/*
 * Shows the picture of one capture device by giving the stack a native child window to draw in.
 * Start stops a running preview of another device and asks for the new one, then shows the window
 * at the upper right or closes it. Closing clears the main window's previewWin at once; the
 * destructor runs later, because of WA_DeleteOnClose, and stops the stack's preview.
 */
#include "windows/Preview.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include "engine/SipEngine.h"
#include "engine/stack/SipStack.h"
#include "foundation/LanguagePack.h"
#include "foundation/StackState.h"
#include "windows/CmainDlg.h"

namespace {
constexpr int VideoWidth = 320;
constexpr int VideoHeight = 240;
} // namespace

Preview::Preview(CmainDlg* main)
    : QWidget(main,
              Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_main(main)
{
    setObjectName(QStringLiteral("Preview"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(LookupTranslation(QStringLiteral("Local Video")));
    setBackgroundRole(QPalette::Dark);
    setAutoFillBackground(true);
    resize(640, 480);
    m_video = new QWidget(this);
    m_video->setObjectName(QStringLiteral("video"));
    // The stack is given a window id, so the child needs a system window of its own.
    m_video->setAttribute(Qt::WA_NativeWindow);
    m_video->setGeometry(0, 0, VideoWidth, VideoHeight);
}

Preview::~Preview()
{
    // A newer preview may have taken the place before this deferred deletion, so only an entry for
    // this window is cleared.
    if (m_main != nullptr && m_main->previewWin == this) {
        m_main->previewWin = nullptr;
    }
    SipStack* stack = m_main != nullptr ? m_main->engine().stack() : nullptr;
    if (sipReady && stack != nullptr) {
        stack->stopPreview();
    }
}

void Preview::Start(int captureDevice)
{
    SipStack* stack = m_main->engine().stack();
    if (stack != nullptr && stack->previewRunning()) {
        if (captureDevice == m_device) {
            return;
        }
        stack->stopPreview();
    }
    m_device = captureDevice;
    // Only a real desktop window can take the stack's picture; elsewhere frames are taken unseen.
    const bool desktop = QGuiApplication::platformName() == QLatin1String("xcb");
    const quintptr window = desktop ? quintptr(m_video->winId()) : 0;
    if (stack == nullptr || stack->startPreview(captureDevice, window) != Status::Success) {
        // Closing also deletes the object later, so a caller must not keep its pointer after a
        // failed start.
        close();
        return;
    }
    setFixedSize(VideoWidth, VideoHeight);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QRect frame = frameGeometry();
    const int frameWidth = frame.width() - width();
    const int frameHeight = frame.height() - height();
    // With an area 1920 wide at left 0 and borders adding 2, x is 1920 - 322 = 1598.
    move(area.left() + area.width() - (VideoWidth + frameWidth), frameHeight - 6);
    show();
}

int Preview::device() const
{
    return m_device;
}

QWidget* Preview::videoWidget() const
{
    return m_video;
}

void Preview::closeEvent(QCloseEvent* event)
{
    if (m_main != nullptr && m_main->previewWin == this) {
        m_main->previewWin = nullptr;
    }
    event->accept();
}
