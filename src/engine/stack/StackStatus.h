#pragma once

#include "foundation/Status.h"

// Failures of the stack that have no name of their own in Status, numbered as the original stack
// numbered them, so that the stack's error texts still apply.
namespace StackStatus {
inline constexpr Status Unknown = Status(70001);
inline constexpr Status InvalidArgument = Status(70004);
inline constexpr Status NotFound = Status(70006);
inline constexpr Status TooMany = Status(70010);
inline constexpr Status InvalidOperation = Status(70013);
inline constexpr Status AddressInUse = Status(120098); // a system error: address already in use
} // namespace StackStatus
