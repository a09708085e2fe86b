/*
 * Turns facts about a REFER or a replaced call into an answer code, a flag or a display text;
 * nothing here changes a call, so the caller gathers the facts and acts on the result.
 */
#include "engine/CallTransfer.h"

#include "foundation/LanguagePack.h"
#include "foundation/ParsedSipAddress.h"

QString TransferShownNumber(const QString& target, int accountId, const QString& accountDomain)
{
    ParsedSipAddress parsed;
    SplitSipAddress(target, parsed);
    if (parsed.user.isEmpty()) {
        return parsed.domain;
    }
    if (accountId != 0 && parsed.domain == accountDomain) {
        return parsed.user;
    }
    return parsed.user + u'@' + parsed.domain;
}

QString TransferProgressText(const QString& statusText, bool final)
{
    QString text = LookupTranslation(QStringLiteral("Call Transfer")) + u": " + statusText;
    if (final) {
        text += u" [" + LookupTranslation(QStringLiteral("Final")) + u']';
    }
    return text;
}

bool TransferSucceeded(int statusCode)
{
    return statusCode >= 200 && statusCode <= 299;
}

int TransferRequestCode(int proposedCode, const TransferRequest& request)
{
    if (!request.callConfirmed) {
        return 603;
    }
    if (proposedCode == 603) {
        return proposedCode;
    }
    ParsedSipAddress target;
    SplitSipAddress(request.target, target);
    const QString targetUserHost = target.user + u'@' + target.domain;
    // Matches a whole list entry with case respected, so the caller must build parties in this
    // same "user@host" form: 200@pbx is refused by an entry 200@pbx, not by 1200@pbx.
    if (request.parties.contains(targetUserHost)) {
        return 603;
    }
    return proposedCode;
}

bool ReplacementKeepsVideo(bool replacedReadable, bool replacedRemoteVideo)
{
    return replacedReadable && replacedRemoteVideo;
}
