#pragma once

#include <atomic>

// Set while the SIP stack runs; every subsystem tests it before calling the stack, and the crash
// handler reads it to decide on a restart.
extern std::atomic<bool> sipReady;
// The stack's state number, as the crash text reports it.
extern std::atomic<int> sipStackState;
