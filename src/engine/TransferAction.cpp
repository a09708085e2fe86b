/*
 * Puts the configured feature codes in front of a target's user part, and answers with an empty
 * string when the code is off or empty.
 */
#include "engine/TransferAction.h"

#include "foundation/AppSettings.h"
#include "foundation/ParsedSipAddress.h"

QString TransferFeatureDigits(bool attended, const QString& uri, const AppSettings& settings)
{
    const bool enabled = attended ? settings.enableFeatureCodeAT : settings.enableFeatureCodeBT;
    const QString& code = attended ? settings.featureCodeAT : settings.featureCodeBT;
    if (!enabled || code.isEmpty()) {
        return QString();
    }
    ParsedSipAddress parsed;
    SplitSipAddress(uri, parsed);
    // Code *2 and target sip:101@host give *2101; the host is not used.
    return code + parsed.user;
}

QString PickupAddress(const QString& uri, const AppSettings& settings)
{
    if (!settings.enableFeatureCodeCP || settings.featureCodeCP.isEmpty()) {
        return QString();
    }
    ParsedSipAddress parsed;
    SplitSipAddress(uri, parsed);
    parsed.user.prepend(settings.featureCodeCP);
    return ComposeSipAddress(parsed);
}
