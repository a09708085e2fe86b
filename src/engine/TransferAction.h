#pragma once

#include <QString>

class AppSettings;

// Transfers and call pickup from a target already turned into a SIP URI.

// The feature-code digits a transfer sends instead of the stack's transfer: the code followed by
// the target's user part; empty when that kind's code is off or not set.
QString TransferFeatureDigits(bool attended, const QString& uri, const AppSettings& settings);

// The address that picks up a ringing call: the pickup code in front of the user part, host and
// parameters kept; empty when pickup is off or has no code.
QString PickupAddress(const QString& uri, const AppSettings& settings);
