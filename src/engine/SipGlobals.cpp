/*
 * Defines the shared engine state with starting values that stand for nothing opened or chosen.
 */
#include "engine/SipGlobals.h"

int transportUdp = -1;
int transportUdpLocal = -1;
int transportTcp = -1;
int transportTls = -1;
int sipAccountId = -1;
int sipLocalAccountId = -1;
int audioInputDeviceId = -1;
int audioOutputDeviceId = -2;
int audioRingDeviceId = -2;
QString commandLinePassword;
