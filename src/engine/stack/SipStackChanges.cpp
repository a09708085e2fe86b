// Changes of the host around the running stack: addresses and device lists.
#include <linphone/core.h>

#include "engine/stack/SipStack.h"

Status SipStack::handleIpChange() noexcept
{
    LinphoneCore* core = nativeCore();
    if (core == nullptr) {
        return Status::NotInitialized;
    }
    // Down and up again: the stack closes its channels, opens them anew on the current addresses
    // and renews registrations and calls.
    linphone_core_set_network_reachable(core, FALSE);
    linphone_core_set_network_reachable(core, TRUE);
    return Status::Success;
}

void SipStack::reloadSoundDevices() noexcept
{
    if (LinphoneCore* core = nativeCore()) {
        linphone_core_reload_sound_devices(core);
    }
}

void SipStack::reloadVideoDevices() noexcept
{
    if (LinphoneCore* core = nativeCore()) {
        linphone_core_reload_video_devices(core);
    }
}

bool SipStack::videoEnabled() const noexcept
{
    LinphoneCore* core = nativeCore();
    return core != nullptr && linphone_core_video_supported(core) && linphone_core_video_capture_enabled(core);
}
