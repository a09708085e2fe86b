#include "foundation/MicrophoneLevel.h"

#include <algorithm>
#include <cmath>

#include "foundation/AppSettings.h"
#include "foundation/StackState.h"

int MicrophoneDeviceVolume(int level, bool micAmplification)
{
    return micAmplification ? std::min(level * 2, 100) : level;
}

int MicrophoneBridgeLevel(int level, bool micAmplification, bool deviceTookVolume)
{
    // Single precision, as the amplification curve was tuned with it.
    const float above = static_cast<float>(level) - 50.0f;
    if (deviceTookVolume) {
        return micAmplification && level > 50 ? static_cast<int>(std::pow(above, 1.68f) + 100.0f) : 100;
    }
    return micAmplification && level > 50 ? static_cast<int>(std::pow(above, 1.7f) + 50.0f) : level;
}

void ApplyMicrophoneLevel(int level, bool mute)
{
    if (!sipReady) {
        return;
    }
    const StackHooks& hooks = stackHooks();
    int bridge = 0;
    if (!mute) {
        bool tookVolume = false;
        if (!appSettings.swLevelAdjustment && hooks.setInputVolume) {
            tookVolume = hooks.setInputVolume(MicrophoneDeviceVolume(level, appSettings.micAmplification));
        }
        bridge = MicrophoneBridgeLevel(level, appSettings.micAmplification, tookVolume);
    }
    if (hooks.setTransmitLevel) {
        hooks.setTransmitLevel(static_cast<float>(bridge) / 100.0f);
    }
}
