#pragma once

#include <QString>

#include "foundation/StackState.h"

// Engine state that many parts of the program read (with sipReady of the foundation): the stack's
// transport and account ids (-1 none) and the resolved sound devices. Written on the window thread only.
extern int transportUdp;
extern int transportUdpLocal;
extern int transportTcp;
extern int transportTls;
extern int sipAccountId;
extern int sipLocalAccountId;
extern int audioInputDeviceId; // -1 the default capture device
extern int audioOutputDeviceId; // -2 the default playback device
extern int audioRingDeviceId; // -2 the default playback device
extern QString commandLinePassword; // "/password:" of the command line, for this run's registration
