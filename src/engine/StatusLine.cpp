/*
 * Decides what the status bar, the tray icon and presence publishing are to show, without touching
 * any of them. Each decision takes a snapshot of inputs and returns an outcome for the caller to
 * apply, including requests such as opening the account dialog. DecideStatus picks the pane's text
 * and icon first and derives the tray icon from that icon. No state is kept here, so the caller
 * passes the current tray icon in to learn whether it changes.
 */
#include "engine/StatusLine.h"

#include "foundation/LanguagePack.h"
#include "foundation/StringFunctions.h"

namespace {
QString tr(const char* text)
{
    return LookupTranslation(QString::fromLatin1(text));
}
} // namespace

StatusOutcome DecideStatus(const StatusInputs& in)
{
    StatusOutcome out;
    // Empty text leaves a running call's line alone, while "-" passes this test and brings up the
    // account state even during calls.
    if (in.text.isEmpty() && in.stackRunning && in.callsCount > 0) {
        out.unchanged = true;
        return out;
    }
    out.icon = in.icon;
    bool askAccountDialog = false;
    if (in.stackRunning && !in.text.isEmpty() && in.text != QLatin1String("-")) {
        out.text = in.text;
    } else if (!in.stackRunning || !in.accountValid) {
        // Without a usable account the line is neutral if the local account is enabled or none is
        // chosen, and offline otherwise. The dialog request below applies to both cases.
        if (in.enableLocalAccount || in.accountId == 0) {
            out.icon = IconNeutral;
            out.text = QStringLiteral("Velmarodin");
        } else {
            out.text = tr("Offline");
            out.icon = IconFailed;
        }
        if (in.stackRunning && in.registrationResult) {
            askAccountDialog = true;
        }
    } else if (in.account.statusText == QLatin1String("Default status message")) {
        // Comes before the test for registers, so this text shows the code even for an account
        // that does not register. The caller's icon stays.
        out.text = QStringLiteral("%1 %2").arg(tr("The server returned an error code:")).arg(in.account.statusCode);
    } else if (!in.account.registers) {
        out.text = tr("Idle");
        out.icon = IconNeutral;
        out.idle = true;
    } else if (in.account.statusText == QLatin1String("OK")) {
        if (in.presenceState == 2) {
            out.text = tr("Do Not Disturb");
            out.icon = IconDoNotDisturb;
        } else if (in.presenceState == 1) {
            out.text = tr("Away");
            out.icon = IconAway;
        } else {
            out.text = tr("Online");
            out.icon = in.accountTransport == QLatin1String("tls") && in.tlsTransport ? IconOnlineTls : IconOnline;
            // Forwarding replaces both the text and the icon, so the TLS icon and the suffixes
            // below are not shown with it.
            if (in.forwarding == QLatin1String("button") && in.FWD) {
                out.text = tr("Call Forwarding");
                out.icon = IconForwarding;
            } else if (in.singleMode || !in.AC) {
                // The suffixes exclude each other: with AC on outside single mode the line names
                // Auto Conference, even if automatic answer is on too.
                if (in.autoAnswer == QLatin1String("button") && in.AA) {
                    out.text += QStringLiteral(" (%1)").arg(tr("Auto Answer"));
                }
            } else {
                out.text += QStringLiteral(" (%1)").arg(tr("Auto Conference"));
            }
        }
        // Set for every presence state under "OK", so a waiting number is dialled under Do Not
        // Disturb as well.
        out.dialPending = true;
    } else if (in.account.statusText == QLatin1String("In Progress")) {
        out.text = QStringLiteral("%1...").arg(tr("Connecting"));
    } else if (in.account.statusCode == 401 || in.account.statusCode == 403) {
        out.text = tr("Incorrect Password");
        out.icon = IconFailed;
        // Only a fresh registration result asks for attention; a plain refresh of the line repeats
        // neither the dialog nor the balloon.
        if (in.registrationResult) {
            if (in.windowOnScreen) {
                askAccountDialog = true;
            } else {
                out.passwordBalloon = true;
            }
        }
    } else if (in.account.statusCode == 502) {
        out.text = tr("Connection Failed");
        out.icon = IconFailed;
    } else if (in.account.statusCode == 408) {
        // No answer from the registrar: the stack's own words for it ("timeout") say little.
        out.text = tr("Server not responding");
        out.icon = IconFailed;
    } else {
        out.text = LookupTranslation(in.account.statusText);
    }

    // IconNeutral serves both an idle account and a missing one, and idle tells them apart. With
    // accountId 0, no valid account and the stack running, offline is true but localOnly keeps the
    // tray icon from showing offline.
    const bool offline = out.icon == IconFailed || (out.icon == IconNeutral && !out.idle);
    const bool localOnly = in.stackRunning && !in.accountValid && (in.enableLocalAccount || in.accountId == 0);
    if (offline && !localOnly) {
        out.trayIcon = TrayOffline;
    } else {
        out.trayIcon = in.missedCallsPending ? TrayMissedCall : TrayNormal;
    }
    out.trayChanged = out.trayIcon != in.currentTrayIcon;
    out.openAccountDialog = askAccountDialog;
    return out;
}

CallTimerOutcome DecideCallTimer(const CallTimerInputs& in)
{
    CallTimerOutcome out;
    if (in.confirmedCalls <= 0) {
        out.stopTimer = true;
        return out;
    }
    // Several calls share one line, so it gives their number instead of a duration, and neither
    // hold, encryption nor quality is looked at.
    if (in.confirmedCalls > 1) {
        out.text = QStringLiteral("%1 (%2)").arg(tr("Connected")).arg(in.confirmedCalls);
        out.icon = IconConnected;
        return out;
    }
    const int d = in.seconds;
    if (in.holdStart != -1) {
        // Time on hold, then the whole call: seconds 95 and holdStart 60 show 35 s and 95 s.
        out.text = QStringLiteral("%1 %2 / %3")
                       .arg(tr("Hold"), FormatDuration(d - in.holdStart, true), FormatDuration(d, true));
        out.icon = IconHold;
        return out;
    }
    out.text = QStringLiteral("%1 %2").arg(tr("Connected"), FormatDuration(d, true));
    out.icon = in.encrypted ? IconConnectedSecure : IconConnected;
    // No rating is used in the first second. Both limits are inclusive: 2.0 is poor, 2.5 and 3.0
    // are fair, and 3.1 keeps the normal icon.
    if (d > 0 && in.qualityKnown) {
        if (in.quality <= 2.0) {
            out.icon = in.encrypted ? IconPoorSecure : IconPoor;
        } else if (in.quality <= 3.0) {
            out.icon = in.encrypted ? IconFairSecure : IconFair;
        }
    }
    return out;
}

// presenceState is the state before the change. From 2, nothing is published while doNotDisturb
// holds, and its end leads to 0 even if online is false. From another state a decision is always
// published, also when it equals the old one; doNotDisturb wins over online.
PublishDecision DecidePublish(int presenceState, bool online, bool doNotDisturb)
{
    PublishDecision out;
    if (presenceState == 2) {
        if (doNotDisturb) {
            return out;
        }
        out.state = 0;
        out.note = QStringLiteral("Idle");
    } else if (doNotDisturb) {
        out.state = 2;
        out.note = QStringLiteral("Busy");
    } else if (online) {
        out.state = 0;
        out.note = QStringLiteral("Idle");
    } else {
        out.state = 1;
        out.note = QStringLiteral("Away");
    }
    out.publish = true;
    return out;
}

// The user name stands in for an empty label, and empty parts add no line. The cut comes last, so
// a long tip loses its end, the display name first.
QString TrayTip(int accountId, const QString& label, const QString& username, const QString& displayName)
{
    QString tip = QStringLiteral("Velmarodin");
    if (accountId != 0) {
        const QString name = !label.isEmpty() ? label : username;
        if (!name.isEmpty()) {
            tip += QStringLiteral("\r\n") + name;
        }
        if (!displayName.isEmpty()) {
            tip += QStringLiteral("\r\n") + displayName;
        }
    }
    return tip.left(127);
}
