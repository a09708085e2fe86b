/*
 * Splits one slider level between the device's input volume and the bridge's gain. The device is
 * asked first, because its answer decides which bridge curve applies.
 */
#include "foundation/MicrophoneLevel.h"

#include <algorithm>
#include <cmath>

#include "foundation/AppSettings.h"

int microphoneDeviceVolume(int level, bool micAmplification)
{
    return micAmplification ? std::min(level * 2, 100) : level;
}

int microphoneBridgeLevel(int level, bool micAmplification, bool deviceTookVolume)
{
    // Single precision, as the amplification curve was tuned with it.
    const float above = static_cast<float>(level) - 50.0f;
    if (deviceTookVolume) {
        return micAmplification && level > 50 ? static_cast<int>(std::pow(above, 1.68f) + 100.0f) : 100;
    }
    // At 51 the curve gives 1 + 50 = 51 and so continues the straight line; at 60 it gives 100,
    // where the curve above gives 147.
    return micAmplification && level > 50 ? static_cast<int>(std::pow(above, 1.7f) + 50.0f) : level;
}

void ApplyMicrophoneLevel(int level, bool mute, const AppSettings& settings, const MicrophoneOutput& output)
{
    // Muting sends 0 to the bridge and leaves the device's volume alone.
    int bridge = 0;
    if (!mute) {
        bool tookVolume = false;
        if (!settings.swLevelAdjustment && output.setInputVolume) {
            tookVolume = output.setInputVolume(microphoneDeviceVolume(level, settings.micAmplification));
        }
        bridge = microphoneBridgeLevel(level, settings.micAmplification, tookVolume);
    }
    if (output.setTransmitLevel) {
        output.setTransmitLevel(static_cast<float>(bridge) / 100.0f);
    }
}
