// Changes of the host around the running stack: addresses and device lists.

#include "engine/stack/StackImpl.h"

Status SipStack::handleIpChange() noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    if (!running()) {
        return Status::NotInitialized;
    }
    // Down and up again: the stack closes its channels, opens them anew on the current addresses
    // and renews registrations and calls.
    linphone_core_set_network_reachable(m_impl->core.get(), FALSE);
    linphone_core_set_network_reachable(m_impl->core.get(), TRUE);
    return Status::Success;
}

void SipStack::reloadSoundDevices() noexcept
{
    if (running()) {
        linphone_core_reload_sound_devices(m_impl->core.get());
    }
}

void SipStack::reloadVideoDevices() noexcept
{
    if (running()) {
        linphone_core_reload_video_devices(m_impl->core.get());
    }
}

bool SipStack::videoEnabled() const noexcept
{
    LinphoneCore* core = running() ? m_impl->core.get() : nullptr;
    return core != nullptr && linphone_core_video_supported(core) && linphone_core_video_capture_enabled(core);
}
