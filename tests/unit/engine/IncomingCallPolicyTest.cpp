/*
 * Checks the decision whether an incoming call is refused, rings, is forwarded or is answered
 * automatically, and also the shortening of user agent names and the reading of diversion headers.
 * The policy table starts from a plain call that rings; a case changes its inputs, calls
 * DecideIncomingCall once and compares the returned decision with an expected one. No real call,
 * timer or window is involved, since the decision just says what is to be done. Cases in which two
 * rules apply fix their order: duplicate caller, then the limit on calls, then a repeated Call-ID.
 */
#include "engine/IncomingCallPolicy.h"

#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "foundation/AppSettings.h"
#include "support/NamedCase.h"

namespace {

// Everything the decision reads, set up as a plain call from 200 to our user 100 on an account.
struct Scenario
{
    AppSettings settings;
    IncomingCall call;
    // The cases rely on its defaults: a live main window, no pending timer and no call handled
    // before.
    IncomingCallWindowState window;

    // Builds a call that passes the rules: it is addressed to the account's own user and domain,
    // the caller is on the same domain, and no limit on calls applies. A different outcome then
    // comes from the inputs a case changes.
    Scenario()
    {
        // Nonzero stands for a configured account. With 0 the domain and remotedomain rules refuse
        // nothing, as two cases below show.
        settings.accountId = 1;
        settings.account.username = QStringLiteral("100");
        settings.account.domain = QStringLiteral("pbx.example");
        settings.callWaiting = true;
        settings.maxConcurrentCalls = 0;
        // With the value button a rule follows a switch, DND here and AA for automatic answering.
        // Both must be off by default for the plain call to ring.
        settings.denyIncoming = QStringLiteral("button");
        settings.autoAnswer = QStringLiteral("button");
        call.callId = 1;
        call.sipCallId = QStringLiteral("a84b4c76e66710@host");
        call.callerUser = QStringLiteral("200");
        call.callerHost = QStringLiteral("pbx.example");
        call.localUri = QStringLiteral("<sip:100@pbx.example>");
        // The list holds the call being decided as well, so the policy has to leave out its own
        // entry, id 1, when it looks for duplicates. Otherwise even a lone call would be refused
        // as its own duplicate.
        call.calls = {ListedCall{1, true, call.callerUser, call.callerHost, false, false}};
    }

    // The default host equals the caller's host, so adding user 200 makes a duplicate, while user
    // 300 merely raises the number of calls.
    void addCall(int id, const QString& user, const QString& host = QStringLiteral("pbx.example"))
    {
        call.calls.append(ListedCall{id, true, user, host, false, false});
    }
};

// The defaults describe a call that simply rings: accepted, nothing automatic, no timer, and a
// post to the window. The helpers change just what differs from that.
struct Expect
{
    IncomingCallVerdict verdict = IncomingCallVerdict::Accept;
    int code = 0;
    QString reason;
    bool automatic = false;
    int delay = 0;
    bool forwardNow = false;
    bool autoAnswerNow = false;
    // Zero means that no timer is armed. With forwarding after 10 s and answering after 5 s the
    // pair is 0 and 5000, because the shorter answer wins. With answering after 10 s or 15 s both
    // are armed, for example 10000 and 15000.
    int forwardTimerMs = 0;
    int autoAnswerTimerMs = 0;
    // False for refusals and when the main window is gone; automatic answering alone does not
    // change it.
    bool post = true;
};

// A refusal with a reason text. Nothing is posted, and the flags and timers stay at their
// defaults, which are compared for refusals too.
Expect refused(int code, const char16_t* reason)
{
    Expect e;
    e.verdict = IncomingCallVerdict::Refuse;
    e.code = code;
    e.reason = QString::fromUtf16(reason);
    e.post = false;
    return e;
}

// The answer to a repeated Call-ID: 487 instead of 486, and an empty reason, which the comparison
// enforces as well.
Expect refused487()
{
    Expect e;
    e.verdict = IncomingCallVerdict::Refuse;
    e.code = 487;
    e.post = false;
    return e;
}

// The three values are separate because they can differ. A delay of 5 normally goes with a timer
// of 5000, but with 0 when another automatic answer is already pending; the call is still marked
// automatic then.
Expect automatic(int delay, bool now, int timerMs)
{
    Expect e;
    e.automatic = true;
    e.delay = delay;
    e.autoAnswerNow = now;
    e.autoAnswerTimerMs = timerMs;
    return e;
}

struct PolicyCase
{
    const char* name;
    // Runs on a fresh Scenario, so the changes of one case cannot leak into another.
    std::function<void(Scenario&)> setup;
    Expect expect;
};

VELMARODIN_NAMED_CASE_PRINTER(PolicyCase);

class IncomingCallPolicyTable : public ::testing::TestWithParam<PolicyCase>
{
};

TEST_P(IncomingCallPolicyTable, Decides)
{
    Scenario s;
    GetParam().setup(s);
    const IncomingCallDecision d = DecideIncomingCall(s.settings, s.call, s.window);
    const Expect& e = GetParam().expect;
    EXPECT_EQ(d.verdict, e.verdict);
    EXPECT_EQ(d.code, e.code);
    EXPECT_EQ(d.reason, e.reason);
    // Not a column of the table: a call must be marked handled exactly when it is refused.
    EXPECT_EQ(d.handled, e.verdict == IncomingCallVerdict::Refuse);
    // For a refused call the automatic flag is left open, and so is the delay of a call that is
    // not automatic. Neither is compared there.
    if (e.verdict == IncomingCallVerdict::Accept) {
        EXPECT_EQ(d.automatic, e.automatic);
        if (e.automatic) {
            EXPECT_EQ(d.autoAnswerDelay, e.delay);
        }
    }
    // From here on the checks hold for refusals as well: a refused call must not be forwarded or
    // answered, nor arm a timer.
    EXPECT_EQ(d.forwardNow, e.forwardNow);
    EXPECT_EQ(d.autoAnswerNow, e.autoAnswerNow);
    EXPECT_EQ(d.forwardTimerMs, e.forwardTimerMs);
    EXPECT_EQ(d.autoAnswerTimerMs, e.autoAnswerTimerMs);
    EXPECT_EQ(d.post, e.post);
}

// An accepted call that rings while the forwarding timer runs. The argument is in milliseconds,
// whereas the setting is in seconds.
Expect forwardTimer(int ms)
{
    Expect e;
    e.forwardTimerMs = ms;
    return e;
}

// Zero seconds means forwarding at once, which sets forwardNow instead of a timer. The number is
// needed too, since forwarding without one does nothing.
void forwardAfter(Scenario& s, int seconds)
{
    s.settings.forwarding = QStringLiteral("all");
    s.settings.forwardingNumber = QStringLiteral("555");
    s.settings.forwardingDelay = seconds;
}

// Zero seconds means answering at once. The number filter is left alone here, so cases about it
// set it after this call.
void answerAllAfter(Scenario& s, int seconds)
{
    s.settings.autoAnswer = QStringLiteral("all");
    s.settings.autoAnswerDelay = seconds;
}

// The groups run from refusals through automatic answering to forwarding. The number filter is
// split at semicolons and bars, its pieces are trimmed, and * and ? are wildcards: "300; 2* |400"
// matches caller 200 by its middle piece, "2?0" matches it too, and a filter of bare separators
// matches nobody. A forwarding delay of 2147483647 s is cut to kMaxTimerDelaySeconds before it is
// turned into milliseconds, where it would overflow a 32-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    IncomingCallPolicyTable,
    ::testing::Values(
        PolicyCase{"PlainCallRings", [](Scenario&) {}, Expect{}},
        PolicyCase{"DuplicateCallerRefused", [](Scenario& s) { s.addCall(2, "200"); },
                   refused(486, kReasonDuplicate)},
        PolicyCase{"DuplicateOnHoldOrEndedHereStillRefused",
                   [](Scenario& s) { s.addCall(2, "200"); s.call.calls.last().localHangup = true; },
                   refused(486, kReasonDuplicate)},
        PolicyCase{"SameUserOtherHostRings", [](Scenario& s) { s.addCall(2, "200", "other.example"); }, Expect{}},
        PolicyCase{"UnreadableDuplicateSkipped",
                   [](Scenario& s) { s.addCall(2, "200"); s.call.calls.last().readable = false; }, Expect{}},
        PolicyCase{"DuplicateWinsOverRepeatedCallId",
                   [](Scenario& s) { s.addCall(2, "200"); s.window.lastHandledCallId = s.call.sipCallId; },
                   refused(486, kReasonDuplicate)},
        PolicyCase{"CallWaitingOffAloneRings", [](Scenario& s) { s.settings.callWaiting = false; }, Expect{}},
        PolicyCase{"CallWaitingOffSecondRefused",
                   [](Scenario& s) { s.settings.callWaiting = false; s.addCall(2, "300"); },
                   refused(486, kReasonLimit)},
        PolicyCase{"CallWaitingOffEndedHereNotCounted",
                   [](Scenario& s) {
                       s.settings.callWaiting = false;
                       s.addCall(2, "300");
                       // A call ended here no longer counts towards the limit, although the same
                       // flag does not save a duplicate caller from refusal.
                       s.call.calls.last().localHangup = true;
                   },
                   Expect{}},
        PolicyCase{"CallWaitingOffDisconnectedNotCounted",
                   [](Scenario& s) {
                       s.settings.callWaiting = false;
                       s.addCall(2, "300");
                       // A disconnected call can still be in the list, but it must not use up the
                       // single place.
                       s.call.calls.last().disconnected = true;
                   },
                   Expect{}},
        PolicyCase{"CallWaitingOffUnreadableNotCounted",
                   [](Scenario& s) {
                       s.settings.callWaiting = false;
                       s.addCall(2, "300");
                       // A call whose details could not be read is left out of the count, just as
                       // it is left out of the search for duplicates.
                       s.call.calls.last().readable = false;
                   },
                   Expect{}},
        PolicyCase{"EnumerationFailedNoLimit",
                   [](Scenario& s) { s.settings.callWaiting = false; s.call.calls.clear(); }, Expect{}},
        PolicyCase{"MaxTwoWithTwoInProgressRefused",
                   [](Scenario& s) { s.settings.maxConcurrentCalls = 2; s.addCall(2, "300"); s.addCall(3, "400"); },
                   refused(486, kReasonLimit)},
        PolicyCase{"MaxTwoWithOneInProgressRings",
                   [](Scenario& s) { s.settings.maxConcurrentCalls = 2; s.addCall(2, "300"); }, Expect{}},
        PolicyCase{"MaxZeroNoLimit",
                   [](Scenario& s) { s.addCall(2, "300"); s.addCall(3, "400"); s.addCall(0, "500"); }, Expect{}},
        PolicyCase{"RepeatedCallIdGets487",
                   [](Scenario& s) { s.window.lastHandledCallId = s.call.sipCallId; }, refused487()},
        PolicyCase{"RepeatedCallIdComparedExactly",
                   [](Scenario& s) { s.window.lastHandledCallId = s.call.sipCallId.toUpper(); }, Expect{}},
        PolicyCase{"LimitBeforeRepeatedCallId",
                   [](Scenario& s) {
                       s.settings.callWaiting = false;
                       s.addCall(2, "300");
                       // Both refusals would apply. The limit is checked first, so the call gets
                       // 486 and not 487.
                       s.window.lastHandledCallId = s.call.sipCallId;
                   },
                   refused(486, kReasonLimit)},
        PolicyCase{"DenyAll", [](Scenario& s) { s.settings.denyIncoming = "all"; }, refused(486, kReasonDenied)},
        PolicyCase{"DenyAllIsCaseSensitive", [](Scenario& s) { s.settings.denyIncoming = "All"; }, Expect{}},
        PolicyCase{"DenyButtonWithDnd", [](Scenario& s) { s.settings.DND = true; }, refused(486, kReasonDnd)},
        PolicyCase{"DenyButtonWithoutDnd", [](Scenario&) {}, Expect{}},
        PolicyCase{"DenyUserOtherUser",
                   [](Scenario& s) { s.settings.denyIncoming = "user"; s.call.localUri = "sip:101@pbx.example"; },
                   refused(486, kReasonDenied)},
        PolicyCase{"DenyUserOwnUser", [](Scenario& s) { s.settings.denyIncoming = "user"; }, Expect{}},
        PolicyCase{"DenyUserAnyDomain",
                   [](Scenario& s) { s.settings.denyIncoming = "user"; s.call.localUri = "sip:100@10.0.0.1"; },
                   Expect{}},
        PolicyCase{"DenyDomainOtherHost",
                   [](Scenario& s) { s.settings.denyIncoming = "domain"; s.call.localUri = "sip:100@10.0.0.1"; },
                   refused(486, kReasonDenied)},
        PolicyCase{"DenyDomainOwnHost", [](Scenario& s) { s.settings.denyIncoming = "domain"; }, Expect{}},
        PolicyCase{"DenyDomainLocalAccountRefusesNothing",
                   [](Scenario& s) {
                       s.settings.denyIncoming = "domain";
                       // With account 1 the same address is refused by this rule. With account 0
                       // the domain is not compared, although it is still set.
                       s.settings.accountId = 0;
                       s.call.localUri = "sip:100@10.0.0.1";
                   },
                   Expect{}},
        PolicyCase{"DenyRemoteDomainOtherCallerHost",
                   [](Scenario& s) {
                       s.settings.denyIncoming = "remotedomain";
                       s.call.callerHost = "evil.example";
                       // The call's own list entry is changed along with callerHost so that the
                       // two describe the same caller.
                       s.call.calls[0].host = "evil.example";
                   },
                   refused(486, kReasonDenied)},
        PolicyCase{"DenyRemoteDomainOwnCallerHost",
                   [](Scenario& s) { s.settings.denyIncoming = "remotedomain"; }, Expect{}},
        PolicyCase{"DenyRemoteDomainLocalAccountRefusesNothing",
                   [](Scenario& s) {
                       s.settings.denyIncoming = "remotedomain";
                       s.settings.accountId = 0;
                       s.call.callerHost = "evil.example";
                   },
                   Expect{}},
        PolicyCase{"DenyUserDomainOtherHost",
                   [](Scenario& s) { s.settings.denyIncoming = "userdomain"; s.call.localUri = "sip:100@10.0.0.1"; },
                   refused(486, kReasonDenied)},
        PolicyCase{"DenyUserDomainOtherUser",
                   [](Scenario& s) {
                       s.settings.denyIncoming = "userdomain";
                       // Here the host is right and the user is wrong. The rule needs both to
                       // match, so this is refused like the opposite mix in the case before.
                       s.call.localUri = "sip:101@pbx.example";
                   },
                   refused(486, kReasonDenied)},
        PolicyCase{"DenyUserDomainEmptyDomainChecksUserOnly",
                   [](Scenario& s) {
                       s.settings.denyIncoming = "userdomain";
                       s.settings.account.domain.clear();
                       s.call.localUri = "sip:100@10.0.0.1";
                   },
                   Expect{}},
        PolicyCase{"DenyUserDomainHostComparedExactly",
                   [](Scenario& s) {
                       s.settings.denyIncoming = "userdomain";
                       // Differs from pbx.example in letter case alone, and that is enough for a
                       // refusal.
                       s.call.localUri = "sip:100@PBX.example";
                   },
                   refused(486, kReasonDenied)},
        PolicyCase{"DenyUnknownRuleRefusesNothing",
                   [](Scenario& s) { s.settings.denyIncoming = "never"; s.settings.DND = true; }, Expect{}},
        PolicyCase{"AutoAnswerAllAtOnce", [](Scenario& s) { answerAllAfter(s, 0); }, automatic(0, true, 0)},
        PolicyCase{"AutoAnswerAllAfterDelay", [](Scenario& s) { answerAllAfter(s, 5); }, automatic(5, false, 5000)},
        PolicyCase{"AutoAnswerAllAnotherPendingRingsNormally",
                   [](Scenario& s) { answerAllAfter(s, 5); s.window.autoAnswerPending = true; },
                   automatic(5, false, 0)},
        PolicyCase{"AutoAnswerButtonOn", [](Scenario& s) { s.settings.AA = true; }, automatic(0, true, 0)},
        PolicyCase{"AutoAnswerButtonOff", [](Scenario&) {}, Expect{}},
        PolicyCase{"AutoAnswerOtherValueNever",
                   [](Scenario& s) { s.settings.autoAnswer = ""; s.settings.AA = true; }, Expect{}},
        PolicyCase{"HeaderXAutoAnswerTrueAnyCase",
                   [](Scenario& s) {
                       s.settings.autoAnswer = "header";
                       // The header says yes without giving a time, so the delay comes from this
                       // setting: 2 s, or 2000 ms.
                       s.settings.autoAnswerDelay = 2;
                       s.call.xAutoAnswer = "TRUE";
                   },
                   automatic(2, false, 2000)},
        PolicyCase{"HeaderXAutoAnswerOne",
                   [](Scenario& s) { s.settings.autoAnswer = "header"; s.call.xAutoAnswer = "1"; },
                   automatic(0, true, 0)},
        PolicyCase{"HeaderXAutoAnswerOtherValue",
                   [](Scenario& s) { s.settings.autoAnswer = "header"; s.call.xAutoAnswer = "yes"; }, Expect{}},
        PolicyCase{"HeaderXAutoAnswerFalseThenCallInfo",
                   [](Scenario& s) {
                       s.settings.autoAnswer = "header";
                       // A false value is no veto: Call-Info is still read, and its 4 s are used.
                       s.call.xAutoAnswer = "false";
                       s.call.callInfo = "<sip:pbx.example>;answer-after=4";
                   },
                   automatic(4, false, 4000)},
        PolicyCase{"HeaderCallInfoAnswerAfterThree",
                   [](Scenario& s) {
                       s.settings.autoAnswer = "header";
                       // Differs from the 3 in the header to show that the header's delay wins.
                       // The parameter name is also matched whatever its letter case.
                       s.settings.autoAnswerDelay = 9;
                       s.call.callInfo = "<sip:pbx.example>;Answer-After=3";
                   },
                   automatic(3, false, 3000)},
        PolicyCase{"HeaderCallInfoAnswerAfterZeroAtOnce",
                   [](Scenario& s) {
                       s.settings.autoAnswer = "header";
                       // The header's 0 is a real value and not a missing one, so the call is
                       // answered at once rather than after these 9 s.
                       s.settings.autoAnswerDelay = 9;
                       s.call.callInfo = "<sip:pbx.example>;answer-after=0";
                   },
                   automatic(0, true, 0)},
        PolicyCase{"HeaderCallInfoFirstAnswerAfterWithDigits",
                   [](Scenario& s) {
                       s.settings.autoAnswer = "header";
                       // The first entry has no digits and is passed over, the second gives 7, and
                       // the third is not used.
                       s.call.callInfo = "answer-after=x;answer-after=7;answer-after=1";
                   },
                   automatic(7, false, 7000)},
        PolicyCase{"HeaderCallInfoHugeDelayCut",
                   [](Scenario& s) {
                       s.settings.autoAnswer = "header";
                       // These twenty digits do not fit a 64-bit integer. The result must be the
                       // upper limit, not a failed read or a number wrapped round to a short
                       // delay.
                       s.call.callInfo = "<sip:x>;answer-after=99999999999999999999";
                   },
                   automatic(kMaxTimerDelaySeconds, false, kMaxTimerDelaySeconds * 1000)},
        PolicyCase{"HeaderCallInfoAutoAnswerWords",
                   [](Scenario& s) {
                       s.settings.autoAnswer = "header";
                       // The words Auto Answer ask for an answer without naming a time, so this
                       // setting supplies the 6 s.
                       s.settings.autoAnswerDelay = 6;
                       s.call.callInfo = "<http://pbx.example>;info=Auto Answer";
                   },
                   automatic(6, false, 6000)},
        PolicyCase{"HeaderCallInfoWithoutDigits",
                   [](Scenario& s) {
                       s.settings.autoAnswer = "header";
                       // A parameter without a number counts as absent. Reading it as 0 would
                       // answer the call at once.
                       s.call.callInfo = "<sip:pbx.example>;answer-after=";
                   },
                   Expect{}},
        PolicyCase{"HeaderRuleWithoutHeaders", [](Scenario& s) { s.settings.autoAnswer = "header"; }, Expect{}},
        PolicyCase{"NumberFilterOnePieceMatches",
                   [](Scenario& s) { answerAllAfter(s, 0); s.settings.autoAnswerNumber = "300; 2* |400"; },
                   automatic(0, true, 0)},
        PolicyCase{"NumberFilterQuestionMark",
                   [](Scenario& s) { answerAllAfter(s, 0); s.settings.autoAnswerNumber = "2?0"; },
                   automatic(0, true, 0)},
        PolicyCase{"NumberFilterNoPieceMatchesRings",
                   [](Scenario& s) { answerAllAfter(s, 0); s.settings.autoAnswerNumber = "300|400;5*"; }, Expect{}},
        PolicyCase{"NumberFilterOnlySeparatorsMatchesNothing",
                   [](Scenario& s) { answerAllAfter(s, 0); s.settings.autoAnswerNumber = " ; | ;"; }, Expect{}},
        PolicyCase{"ForwardAllAtOnce", [](Scenario& s) { forwardAfter(s, 0); },
                   [] { Expect e; e.forwardNow = true; return e; }()},
        PolicyCase{"ForwardWithoutNumberNever",
                   [](Scenario& s) { forwardAfter(s, 0); s.settings.forwardingNumber.clear(); }, Expect{}},
        PolicyCase{"ForwardButtonOn",
                   [](Scenario& s) { forwardAfter(s, 10); s.settings.forwarding = "button"; s.settings.FWD = true; },
                   forwardTimer(10000)},
        PolicyCase{"ForwardButtonOff",
                   [](Scenario& s) { forwardAfter(s, 10); s.settings.forwarding = "button"; }, Expect{}},
        PolicyCase{"ForwardPendingNotTimed",
                   [](Scenario& s) { forwardAfter(s, 10); s.window.forwardPending = true; }, Expect{}},
        PolicyCase{"ShorterAutoAnswerWinsOverForward",
                   [](Scenario& s) { forwardAfter(s, 10); answerAllAfter(s, 5); }, automatic(5, false, 5000)},
        PolicyCase{"EqualDelaysArmBoth",
                   [](Scenario& s) { forwardAfter(s, 10); answerAllAfter(s, 10); },
                   [] { Expect e = automatic(10, false, 10000); e.forwardTimerMs = 10000; return e; }()},
        PolicyCase{"LongerAutoAnswerArmsBoth",
                   [](Scenario& s) { forwardAfter(s, 10); answerAllAfter(s, 15); },
                   [] { Expect e = automatic(15, false, 15000); e.forwardTimerMs = 10000; return e; }()},
        PolicyCase{"ShorterAutoAnswerPendingForwardTimed",
                   [](Scenario& s) { forwardAfter(s, 10); answerAllAfter(s, 5); s.window.autoAnswerPending = true; },
                   [] { Expect e = automatic(5, false, 0); e.forwardTimerMs = 10000; return e; }()},
        PolicyCase{"AutoAnswerNowWithForwardTimer",
                   [](Scenario& s) { forwardAfter(s, 10); answerAllAfter(s, 0); },
                   [] { Expect e = automatic(0, true, 0); e.forwardTimerMs = 10000; return e; }()},
        PolicyCase{"HugeForwardingDelayCut",
                   [](Scenario& s) { forwardAfter(s, 2147483647); }, forwardTimer(kMaxTimerDelaySeconds * 1000)},
        PolicyCase{"NoMainWindowNothingArmedOrPosted",
                   [](Scenario& s) { forwardAfter(s, 10); answerAllAfter(s, 0); s.window.mainWindowAlive = false; },
                   [] { Expect e = automatic(0, false, 0); e.post = false; return e; }()}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused call still asks for the incoming-call command to be run. The test sees the returned
// flags alone; they do not show in which order a caller acts on them.
TEST(IncomingCallPolicy, RefusalMarksHandledAndCommandRunsFirst)
{
    Scenario s;
    s.settings.cmdIncomingCall = QStringLiteral("/usr/bin/notify");
    s.settings.denyIncoming = QStringLiteral("all");
    const IncomingCallDecision d = DecideIncomingCall(s.settings, s.call, s.window);
    EXPECT_TRUE(d.handled);
    EXPECT_TRUE(d.runIncomingCommand);
    EXPECT_FALSE(d.post);
}

struct UserAgentCase
{
    const char* name;
    const char16_t* value;
    const char16_t* shown;
};

VELMARODIN_NAMED_CASE_PRINTER(UserAgentCase);

class UserAgentShortening : public ::testing::TestWithParam<UserAgentCase>
{
};

TEST_P(UserAgentShortening, Shortens)
{
    EXPECT_EQ(ShortenUserAgent(QString::fromUtf16(GetParam().value)), QString::fromUtf16(GetParam().shown));
}

// The name is cut at the first dash, tilde or plus: Soft+Phone-1~2 has its plus at index 4 and
// gives Soft. If that first separator is at index 0 the name stays whole, since the cut would
// leave nothing, and the later dash in -Phone-2 is not used instead. A space is no separator.
INSTANTIATE_TEST_SUITE_P(Cases,
                         UserAgentShortening,
                         ::testing::Values(UserAgentCase{"Dash", u"DeskPhone-Pro/4.3", u"DeskPhone"},
                                           UserAgentCase{"Tilde", u"Phone~2", u"Phone"},
                                           UserAgentCase{"PlusFirstOfSeveral", u"Soft+Phone-1~2", u"Soft"},
                                           UserAgentCase{"LeadingSeparatorStaysWhole", u"-Phone-2", u"-Phone-2"},
                                           UserAgentCase{"NoSeparatorStaysWhole", u"Phone 2.0", u"Phone 2.0"},
                                           UserAgentCase{"Empty", u"", u""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The user part is preferred, and the host takes its place when the URI has no user. Parameters
// are dropped both inside the brackets and after them.
TEST(IncomingCallPolicy, DiversionUserElseHost)
{
    EXPECT_EQ(DiversionFromHeader(QStringLiteral("<sip:300@pbx.example>;reason=unconditional")), u"300");
    EXPECT_EQ(DiversionFromHeader(QStringLiteral("<sip:pbx.example>;reason=busy")), u"pbx.example");
    EXPECT_EQ(DiversionFromHeader(QStringLiteral("\"Desk\" <sip:301@pbx.example;user=phone>;counter=1")), u"301");
    // A bare URI without angle brackets is read the same way.
    EXPECT_EQ(DiversionFromHeader(QStringLiteral("sip:302@pbx.example")), u"302");
    // The quoted display name holds a URI of its own. It must be skipped, or the result would be
    // 2001 instead of 303.
    EXPECT_EQ(DiversionFromHeader(QStringLiteral("\"<sip:2001@corp.example>\" <sip:303@pbx.example>;reason=busy")),
              u"303");
}

} // namespace
