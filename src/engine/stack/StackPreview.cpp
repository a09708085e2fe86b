#include <QFile>
#include <linphone/core.h>

#include "engine/stack/SipStack.h"
#include "engine/stack/StackStatus.h"

Status SipStack::startPreview(int captureDevice, quintptr nativeWindow) noexcept
{
    LinphoneCore* core = linphoneCore();
    if (core == nullptr || !videoOn()) {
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
        if (linphone_core_set_video_device(core, devices.at(captureDevice).toUtf8().constData()) != 0) {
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
    LinphoneCore* core = linphoneCore();
    if (core == nullptr) {
        return;
    }
    linphone_core_enable_video_preview(core, FALSE);
    linphone_core_set_native_preview_window_id(core, LINPHONE_VIDEO_DISPLAY_NONE);
}

bool SipStack::previewRunning() const noexcept
{
    LinphoneCore* core = linphoneCore();
    return core != nullptr && linphone_core_video_preview_enabled(core);
}

Status SipStack::previewSnapshot(const QString& path) noexcept
{
    LinphoneCore* core = linphoneCore();
    if (core == nullptr || !previewRunning()) {
        return StackStatus::InvalidOperation;
    }
    return linphone_core_take_preview_snapshot(core, QFile::encodeName(path).constData()) == 0 ? Status::Success
                                                                                               : StackStatus::Unknown;
}
