// The camera's picture on its own, outside any call.

#include <QFile>

#include "engine/stack/StackImpl.h"

Status SipStack::startPreview(int captureDevice, quintptr nativeWindow) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    LinphoneCore* core = running() ? m_impl->core.get() : nullptr;
    if (core == nullptr || !m_impl->config.video) {
        return StackStatus::InvalidOperation;
    }
    const QStringList devices = videoCaptureDevices();
    if (captureDevice >= devices.size()) {
        return StackStatus::NotFound;
    }
    if (captureDevice >= 0) {
        if (linphone_core_video_preview_enabled(core)) {
            linphone_core_enable_video_preview(core, FALSE);
        }
        if (linphone_core_set_video_device(core, utf8(devices.at(captureDevice)).constData()) != 0) {
            return StackStatus::NotFound;
        }
    }
    // Without a window of ours the frames go to the stack's external display, which needs no
    // display server (the desktop ones fail to start without one and take the stack down).
    if (nativeWindow == 0) {
        linphone_core_set_video_display_filter(core, "MSExtDisplay");
    }
    linphone_core_enable_video_capture(core, TRUE);
    // Never a window of the stack's own: without one of ours the frames are taken and not shown.
    linphone_core_set_native_preview_window_id(
        core, nativeWindow != 0 ? reinterpret_cast<void*>(nativeWindow) : LINPHONE_VIDEO_DISPLAY_NONE);
    linphone_core_enable_video_preview(core, TRUE);
    // The stack starts the preview's stream at its next turn; until then a snapshot would start a
    // second, broken one. Take that turn now, so that a running preview always has its stream.
    linphone_core_iterate(core);
    return linphone_core_video_preview_enabled(core) ? Status::Success : StackStatus::Unknown;
}

void SipStack::stopPreview() noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running()) {
        return;
    }
    linphone_core_enable_video_preview(m_impl->core.get(), FALSE);
    linphone_core_set_native_preview_window_id(m_impl->core.get(), LINPHONE_VIDEO_DISPLAY_NONE);
}

bool SipStack::previewRunning() const noexcept
{
    return running() && linphone_core_video_preview_enabled(m_impl->core.get());
}

Status SipStack::previewSnapshot(const QString& path) noexcept
{
    if (!previewRunning()) {
        return StackStatus::InvalidOperation;
    }
    return linphone_core_take_preview_snapshot(m_impl->core.get(), QFile::encodeName(path).constData()) == 0
               ? Status::Success
               : StackStatus::Unknown;
}
