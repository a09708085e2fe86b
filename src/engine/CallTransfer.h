#pragma once

#include <QString>
#include <QStringList>

// Rules for transfer requests (REFER) and their progress.

// The number shown for a transfer target: its user, with "@host" added unless a SIP account is
// active and the host is its domain; the host when the target has no user.
QString TransferShownNumber(const QString& target, int accountId, const QString& accountDomain);

// "Call Transfer: <status text>", with " [Final]" for the last report; translated.
QString TransferProgressText(const QString& statusText, bool final);

// A 2xx report: the transfer succeeded, our call ends and no further reports are wanted.
bool TransferSucceeded(int statusCode);

// What is known when a REFER arrives.
struct TransferRequest
{
    bool callConfirmed = false; // the call's information could be read and it is CONFIRMED
    QString target; // the Refer-To address
    QStringList parties; // "user@host" of the remote party of every readable call, identities applied
};

// The code to answer a REFER with: 603 when the call is not confirmed or the target is already a
// party of one of our calls; otherwise the code the stack proposed.
int TransferRequestCode(int proposedCode, const TransferRequest& request);

// A call that replaces another keeps video only when the replaced call's remote offered it.
bool ReplacementKeepsVideo(bool replacedReadable, bool replacedRemoteVideo);
