#pragma once

// The ids of the running stack's transports and accounts (-1 none) and the sound devices chosen
// from the settings. The engine owns them and resets them at every stack start and stop; the
// address and account helpers read them.
struct StackIds
{
    int transportUdp = -1;
    int transportUdpLocal = -1;
    int transportTcp = -1;
    int transportTls = -1;
    int sipAccountId = -1;
    int sipLocalAccountId = -1;
    int audioInputDeviceId = -1; // -1 the default capture device
    int audioOutputDeviceId = -2; // -2 the default playback device
    int audioRingDeviceId = -2; // -2 the default playback device
};
