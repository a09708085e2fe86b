/*
 * Checks the decisions behind the status line, the tray picture and tip, the call timer and the
 * published presence. Each decision takes plain values and returns its result, so no window, stack
 * or account is needed. The status tests start from one healthy baseline, change a few inputs and
 * compare the whole outcome, which makes every row show what that change alone does. Where a
 * decision says to do nothing, the remaining fields are not compared.
 */
#include "engine/StatusLine.h"

#include <functional>
#include <gtest/gtest.h>
#include <ostream>

#include "support/NamedCase.h"
#include "unit/engine/QStringPrinter.h"

namespace {

// A registered account, stack running, no calls, window on screen.
StatusInputs registered()
{
    StatusInputs in;
    // Empty text asks for a line worked out from the state; a caller's own text is set by the rows
    // that need it.
    in.text = QString();
    in.icon = IconNeutral;
    in.stackRunning = true;
    in.accountValid = true;
    in.accountId = 1;
    in.account.valid = true;
    in.account.registers = true;
    in.account.statusCode = 200;
    in.account.statusText = QStringLiteral("OK");
    // Goes together with tlsTransport, which stays at its default here; the TLS rows change one or
    // both.
    in.accountTransport = QStringLiteral("udp");
    in.windowOnScreen = true;
    return in;
}

struct StatusCase
{
    const char* name;
    // Applied to a fresh baseline for each row, so no row can influence another.
    std::function<void(StatusInputs&)> change;
    const char* text;
    int icon;
    int tray;
    // The last three default to false, so rows that expect no dialog, balloon or dialling can end
    // after the tray number.
    bool accountDialog = false;
    bool balloon = false;
    bool dial = false;
};

VELMARODIN_NAMED_CASE_PRINTER(StatusCase);

class StatusLineTable : public ::testing::TestWithParam<StatusCase>
{
};

TEST_P(StatusLineTable, ShowsWhatTheStateSays)
{
    const StatusCase& c = GetParam();
    StatusInputs in = registered();
    c.change(in);
    const StatusOutcome out = DecideStatus(in);
    // Stops here if the line is to be left alone, since the fields below would then say nothing.
    ASSERT_FALSE(out.unchanged);
    EXPECT_EQ(out.text, QString::fromUtf8(c.text));
    EXPECT_EQ(out.icon, c.icon);
    EXPECT_EQ(out.trayIcon, c.tray);
    EXPECT_EQ(out.openAccountDialog, c.accountDialog);
    EXPECT_EQ(out.passwordBalloon, c.balloon);
    EXPECT_EQ(out.dialPending, c.dial);
}

// Builds a change that sets only the status code and text. A row can use it as its whole change,
// or call it at once inside a longer lambda and then set more fields. The text is kept as a
// pointer, so it has to outlive the lambda; the string literals passed here do.
auto failed(int code, const char* text)
{
    return [code, text](StatusInputs& in) {
        in.account.statusCode = code;
        in.account.statusText = QString::fromUtf8(text);
    };
}

// After the change come text, icon, tray icon, account dialog, password balloon and dialling.
// Dialling is expected only in rows where the line shows a registered account's own state. Some
// codes have fixed texts: 408 reads "Server not responding" and 502 "Connection Failed". Others
// show the stack's text, as 480 does, unless that is the stock "Default status message", which is
// replaced by a sentence with the code in it. The icon differs as well: 153 for the fixed texts,
// 140 for the others.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    StatusLineTable,
    ::testing::Values(
        StatusCase{"Online", [](StatusInputs&) {}, "Online", 154, 127, false, false, true},
        StatusCase{"OnlineTls",
                   [](StatusInputs& in) {
                       // Icon 161 needs both the account's transport and the TLS flag. With the
                       // first alone, as in the next row, the icon stays at the 154 of plain udp.
                       in.accountTransport = QStringLiteral("tls");
                       in.tlsTransport = true;
                   },
                   "Online",
                   161,
                   127,
                   false,
                   false,
                   true},
        StatusCase{"TlsWithoutTransport",
                   [](StatusInputs& in) { in.accountTransport = QStringLiteral("tls"); },
                   "Online",
                   154,
                   127,
                   false,
                   false,
                   true},
        StatusCase{"Away", [](StatusInputs& in) { in.presenceState = 1; }, "Away", 131, 127, false, false, true},
        StatusCase{"DoNotDisturb",
                   [](StatusInputs& in) { in.presenceState = 2; },
                   "Do Not Disturb",
                   133,
                   127,
                   false,
                   false,
                   true},
        StatusCase{"Forwarding",
                   [](StatusInputs& in) {
                       // The mode "button" takes effect only while FWD is on; the row after this
                       // sets the mode alone and stays "Online".
                       in.forwarding = QStringLiteral("button");
                       in.FWD = true;
                   },
                   "Call Forwarding",
                   192,
                   127,
                   false,
                   false,
                   true},
        StatusCase{"ForwardingSwitchedOff",
                   [](StatusInputs& in) { in.forwarding = QStringLiteral("button"); },
                   "Online",
                   154,
                   127,
                   false,
                   false,
                   true},
        StatusCase{"AutoAnswer",
                   [](StatusInputs& in) {
                       // Auto answer only adds to the text and keeps icon 154, whereas forwarding
                       // replaces both text and icon.
                       in.autoAnswer = QStringLiteral("button");
                       in.AA = true;
                   },
                   "Online (Auto Answer)",
                   154,
                   127,
                   false,
                   false,
                   true},
        StatusCase{"AutoConference",
                   [](StatusInputs& in) { in.AC = true; },
                   "Online (Auto Conference)",
                   154,
                   127,
                   false,
                   false,
                   true},
        StatusCase{"SingleModeNoConference",
                   [](StatusInputs& in) {
                       in.AC = true;
                       // Single mode suppresses the conference suffix that AC alone adds in the
                       // row above.
                       in.singleMode = true;
                   },
                   "Online",
                   154,
                   127,
                   false,
                   false,
                   true},
        StatusCase{"MissedCallTray",
                   [](StatusInputs& in) { in.missedCallsPending = true; },
                   "Online",
                   154,
                   180,
                   false,
                   false,
                   true},
        StatusCase{"Connecting", failed(100, "In Progress"), "Connecting...", 140, 144},
        StatusCase{"WrongPasswordRegistrationOnScreen",
                   [](StatusInputs& in) {
                       failed(401, "Unauthorized")(in);
                       // Marks the status as the result of a registration. Only then does a wrong
                       // password open the dialog; WrongPasswordRefresh has the same code without
                       // this flag and changes just the line and icons.
                       in.registrationResult = true;
                   },
                   "Incorrect Password",
                   153,
                   144,
                   true,
                   false},
        StatusCase{"WrongPasswordRegistrationHidden",
                   [](StatusInputs& in) {
                       failed(403, "Forbidden")(in);
                       in.registrationResult = true;
                       // With the window off screen the balloon takes the place of the dialog, so
                       // exactly one of the two appears.
                       in.windowOnScreen = false;
                   },
                   "Incorrect Password",
                   153,
                   144,
                   false,
                   true},
        StatusCase{"WrongPasswordRefresh", failed(401, "Unauthorized"), "Incorrect Password", 153, 144},
        StatusCase{"ConnectionFailed", failed(502, "Bad Gateway"), "Connection Failed", 153, 144},
        StatusCase{"NoAnswerFromServer", failed(408, "timeout"), "Server not responding", 153, 144},
        StatusCase{"OtherCodeStackText", failed(480, "Temporarily Unavailable"), "Temporarily Unavailable", 140, 144},
        StatusCase{
            "NoAnswerText", failed(500, "Default status message"), "The server returned an error code: 500", 140, 144},
        StatusCase{"RegistrarTextShown",
                   [](StatusInputs& in) {
                       failed(403, "Forbidden")(in);
                       // A text supplied with the failure wins over "Incorrect Password". It also
                       // keeps the dialog shut and gives icon 140 instead of 153, although the 403
                       // and the registration flag are the same as in the hidden-window row.
                       in.text = QStringLiteral("Account suspended");
                       in.registrationResult = true;
                   },
                   "Account suspended",
                   140,
                   144},
        StatusCase{"Idle",
                   [](StatusInputs& in) {
                       // An account that does not register has no status to report. It shows
                       // "Idle" with the ordinary tray picture, and no pending dialling is
                       // released.
                       in.account.registers = false;
                       in.account.statusCode = 0;
                       in.account.statusText.clear();
                   },
                   "Idle",
                   140,
                   127},
        StatusCase{"StackDownOffline", [](StatusInputs& in) { in.stackRunning = false; }, "Offline", 153, 144},
        StatusCase{"StackDownLocalAccount",
                   [](StatusInputs& in) {
                       in.stackRunning = false;
                       // The local account has no server to be offline from, so the line shows the
                       // program's name. The tray still shows 144, because the stack is down.
                       in.accountId = 0;
                   },
                   "Velmarodin",
                   140,
                   144},
        StatusCase{"NoAccountLocalEnabled",
                   [](StatusInputs& in) {
                       // The account id stays 1, so it is the valid flag that sends the decision
                       // to the local account.
                       in.accountValid = false;
                       in.enableLocalAccount = true;
                   },
                   "Velmarodin",
                   140,
                   127},
        StatusCase{"NoAccountRegistrationOpensDialog",
                   [](StatusInputs& in) {
                       // Without a valid account and with the local one not switched on, a
                       // registration result opens the account dialog so that one can be entered.
                       in.accountValid = false;
                       in.registrationResult = true;
                   },
                   "Offline",
                   153,
                   144,
                   true},
        StatusCase{"DashForcesAccountStateDuringCall",
                   [](StatusInputs& in) {
                       in.callsCount = 1;
                       // A single dash is a command and not text to show: it asks for the
                       // account's state although a call is up, when empty text would leave the
                       // line alone.
                       in.text = QStringLiteral("-");
                   },
                   "Online",
                   154,
                   127,
                   false,
                   false,
                   true},
        StatusCase{"CallerText",
                   [](StatusInputs& in) {
                       // The caller's text and icon pass through unchanged, and dialling is not
                       // released even though the account is registered.
                       in.text = QStringLiteral("Calling...");
                       in.icon = 137;
                   },
                   "Calling...",
                   137,
                   127},
        StatusCase{"CallerTextIgnoredWhileDown",
                   [](StatusInputs& in) {
                       // A stopped stack outranks the caller's text, so the line cannot claim a
                       // call is being made.
                       in.stackRunning = false;
                       in.text = QStringLiteral("Calling...");
                   },
                   "Offline",
                   153,
                   144}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusLine, RegistrationRefreshDuringCallLeavesTheLine)
{
    StatusInputs in = registered();
    // Calls are up and no text is given, so the line belongs to the calls and news of the
    // registration must not overwrite it.
    in.callsCount = 2;
    EXPECT_TRUE(DecideStatus(in).unchanged);
}

TEST(StatusLine, TrayChangedOnlyWhenThePictureChanges)
{
    StatusInputs in = registered();
    // The picture the tray shows now. The healthy baseline asks for the same one, so nothing has
    // to be redrawn.
    in.currentTrayIcon = TrayNormal;
    EXPECT_FALSE(DecideStatus(in).trayChanged);
    // The current picture is still the normal one, but a stopped stack asks for another.
    in.stackRunning = false;
    EXPECT_TRUE(DecideStatus(in).trayChanged);
}

struct TimerCase
{
    const char* name;
    // The rows fill this by position: number of calls, seconds connected, the second at which hold
    // began or -1, encrypted, whether a quality estimate is to be used, and the estimate.
    CallTimerInputs in;
    bool stop;
    const char* text;
    int icon;
};

VELMARODIN_NAMED_CASE_PRINTER(TimerCase);

class CallTimerTable : public ::testing::TestWithParam<TimerCase>
{
};

TEST_P(CallTimerTable, TimeHoldAndQuality)
{
    const TimerCase& c = GetParam();
    const CallTimerOutcome out = DecideCallTimer(c.in);
    EXPECT_EQ(out.stopTimer, c.stop);
    // Text and icon count only while the timer keeps running; the values in the row without a call
    // are mere fillers.
    if (!c.stop) {
        EXPECT_EQ(out.text, QString::fromUtf8(c.text));
        EXPECT_EQ(out.icon, c.icon);
    }
}

// Hold time is the difference: 90 seconds connected and held since 70 reads "Hold 0:20 / 1:30".
// With several calls the count replaces the time. An estimate of 1.8 is poor, 2.5 and 3.0 are fair
// and 3.5 is good, each with a separate icon for encrypted calls; at second 0 a bad estimate is
// ignored. Hours appear once needed: 3725 is 3600 + 120 + 5, so "1:02:05".
INSTANTIATE_TEST_SUITE_P(
    Cases,
    CallTimerTable,
    ::testing::Values(TimerCase{"NoCall", {0, 0, -1, false, false, 0}, true, "", 0},
                      TimerCase{"TwoCalls", {2, 10, -1, false, false, 0}, false, "Connected (2)", 130},
                      TimerCase{"Held", {1, 90, 70, false, false, 0}, false, "Hold 0:20 / 1:30", 143},
                      TimerCase{"PoorPlain", {1, 30, -1, false, true, 1.8}, false, "Connected 0:30", 183},
                      TimerCase{"PoorEncrypted", {1, 30, -1, true, true, 1.8}, false, "Connected 0:30", 186},
                      TimerCase{"FairPlain", {1, 30, -1, false, true, 3.0}, false, "Connected 0:30", 185},
                      TimerCase{"FairEncrypted", {1, 30, -1, true, true, 2.5}, false, "Connected 0:30", 188},
                      TimerCase{"Good", {1, 30, -1, false, true, 3.5}, false, "Connected 0:30", 130},
                      TimerCase{"GoodEncrypted", {1, 30, -1, true, true, 3.5}, false, "Connected 0:30", 162},
                      TimerCase{"ZeroSecondsNoEstimate", {1, 0, -1, false, true, 1.0}, false, "Connected 0:00", 130},
                      TimerCase{"HourShown", {1, 3725, -1, false, false, 0}, false, "Connected 1:02:05", 130}),
    [](const auto& info) { return std::string(info.param.name); });

struct PublishCase
{
    const char* name;
    // The state before the decision, 0 for idle, 1 for away and 2 for busy, as the notes in the
    // table show.
    int state;
    bool online;
    bool dnd;
    bool publish;
    int newState;
    const char* note;
};

VELMARODIN_NAMED_CASE_PRINTER(PublishCase);

class PublishTable : public ::testing::TestWithParam<PublishCase>
{
};

TEST_P(PublishTable, StateAndNote)
{
    const PublishCase& c = GetParam();
    const PublishDecision d = DecidePublish(c.state, c.online, c.dnd);
    EXPECT_EQ(d.publish, c.publish);
    // A decision not to publish leaves state and note without meaning, so they are skipped.
    if (c.publish) {
        EXPECT_EQ(d.state, c.newState);
        EXPECT_EQ(d.note, QString::fromUtf8(c.note));
    }
}

// Do-not-disturb comes before presence: it turns 0 into 2, and while it lasts going away publishes
// nothing. Once it is off, the state follows presence again. Publishing does not require a change:
// the first row goes from 0 to 0 and is still sent.
INSTANTIATE_TEST_SUITE_P(Cases,
                         PublishTable,
                         ::testing::Values(PublishCase{"Online", 0, true, false, true, 0, "Idle"},
                                           PublishCase{"GoingAway", 0, false, false, true, 1, "Away"},
                                           PublishCase{"DndOn", 0, true, true, true, 2, "Busy"},
                                           PublishCase{"DndOff", 2, true, false, true, 0, "Idle"},
                                           PublishCase{"AwayWhileDnd", 2, false, true, false, 2, ""},
                                           PublishCase{"BackFromAway", 1, true, false, true, 0, "Idle"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrayTip, AccountLinesAndLimit)
{
    // Account 0 shows the program's name alone, whatever the other arguments hold.
    EXPECT_EQ(TrayTip(0, "L", "U", "D"), QStringLiteral("Velmarodin"));
    EXPECT_EQ(TrayTip(1, "L", "U", "D"), QStringLiteral("Velmarodin\r\nL\r\nD"));
    // The second argument is used only when the first is empty, and empty parts leave no blank
    // line behind.
    EXPECT_EQ(TrayTip(1, "", "U", ""), QStringLiteral("Velmarodin\r\nU"));
    EXPECT_EQ(TrayTip(1, "", "", "D"), QStringLiteral("Velmarodin\r\nD"));
    // The first line takes 12 characters with its line break, which leaves 115 of the 127 for the
    // rest, so the long label must be cut while the program's name survives.
    const QString tip = TrayTip(1, QString(200, u'x'), "U", "D");
    EXPECT_EQ(tip.size(), 127);
    EXPECT_TRUE(tip.startsWith(QLatin1String("Velmarodin\r\nxxx")));
}

} // namespace
