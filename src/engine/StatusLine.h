#pragma once

#include <QString>

#include "engine/stack/SipStack.h"

// The status icons of the status bar and the notification icon, by their resource numbers.
enum StatusIcon : int
{
    IconNone = -1,
    IconConnected = 130,
    IconAway = 131,
    IconDoNotDisturb = 133,
    IconIncoming = 134,
    IconOutgoing = 137,
    IconNeutral = 140,
    IconHold = 143,
    IconFailed = 153,
    IconOnline = 154,
    IconOnlineTls = 161,
    IconConnectedSecure = 162,
    IconPoor = 183,
    IconFair = 185,
    IconPoorSecure = 186,
    IconFairSecure = 188,
    IconForwarding = 192,
    TrayNormal = 127,
    TrayOffline = 144,
    TrayMissedCall = 180,
};

// Everything the status line depends on at the moment it is shown.
struct StatusInputs
{
    QString text; // the caller's text; empty or "-" asks for the account state
    int icon = IconNeutral;
    bool registrationResult = false;
    bool stackRunning = false;
    int callsCount = 0; // calls of the conversation window
    bool accountValid = false; // the active account exists in the stack
    AccountInfo account;
    bool enableLocalAccount = false;
    int accountId = 0;
    int presenceState = 0; // 0 online, 1 away, 2 busy
    QString accountTransport;
    bool tlsTransport = false; // a TLS transport runs
    QString forwarding;
    bool FWD = false;
    bool singleMode = false;
    bool AC = false;
    QString autoAnswer;
    bool AA = false;
    bool windowOnScreen = false; // visible and not minimised
    bool missedCallsPending = false;
    int currentTrayIcon = TrayNormal;
};

// What the status line does with them.
struct StatusOutcome
{
    bool unchanged = false; // a call's own text stays: nothing at all is done
    QString text;
    int icon = IconNeutral; // -1 leaves the pane's icon alone
    bool idle = false; // the account does not register
    bool openAccountDialog = false; // post UM_ACCOUNT_DLG (1, 0)
    bool passwordBalloon = false; // a balloon with an empty title, the text and the warning icon
    bool dialPending = false; // dial the pending dial string now and clear it
    int trayIcon = TrayNormal;
    bool trayChanged = false;
};

// The decision of the status line: a call's text while calls are in progress, else the state of
// the active account. Texts are translated.
StatusOutcome DecideStatus(const StatusInputs& in);

// The call timer's line for the confirmed calls of the conversation window.
struct CallTimerInputs
{
    int confirmedCalls = 0;
    int seconds = 0; // connected seconds of the one call
    int holdStart = -1;
    bool encrypted = false;
    bool qualityKnown = false;
    double quality = 0.0; // estimate of the call quality
};
struct CallTimerOutcome
{
    bool stopTimer = false;
    QString text;
    int icon = IconConnected;
};
CallTimerOutcome DecideCallTimer(const CallTimerInputs& in);

// Presence publishing: the new state (0 online, 1 away, 2 busy) and its note; publish false when
// nothing is to be published.
struct PublishDecision
{
    bool publish = false;
    int state = 0;
    QString note;
};
PublishDecision DecidePublish(int presenceState, bool online, bool doNotDisturb);

// The notification icon's tip: the product name, the account's label (or user name) and its
// display name on further lines, at most 127 characters.
QString TrayTip(int accountId, const QString& label, const QString& username, const QString& displayName);
