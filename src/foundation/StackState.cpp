/*
 * Defines the shared stack state, starting as not ready with number 0.
 */
#include "foundation/StackState.h"

std::atomic<bool> sipReady{false};
std::atomic<int> sipStackState{0};
