/*
 * Checks how long StackPace lets the stack wait before its next turn. Each case replays log lines,
 * turn ends and handed work into a fresh StackPace, then asks once for the wait. All times are
 * plain millisecond values given by the case, so no real clock or sleeping is involved. Recent
 * work or an open transaction asks for the busy pace; otherwise the wait runs to the nearest known
 * timer, up to the idle maximum.
 */
#include "engine/stack/StackPace.h"

#include <gtest/gtest.h>
#include <ostream>
#include <vector>

#include "support/NamedCase.h"

namespace {

// Lines as the stack's SIP layer logs them.
constexpr const char* Schedule18s =
    "Refresher[0x55930d08d8c0]: scheduling next timer in 18000 ms for purpose [normal refresh]";
// Has the same address as the scheduling line above, which ties the stop to that refresh.
constexpr const char* Stopped = "Refresher [0x55930d08d8c0] stopped.";
constexpr const char* MessageSent =
    "Changing [client] [MESSAGE] transaction [0x55930d0d09d0], from state [INIT] to [TRYING]";
// Same transaction address as MessageSent, so it closes that one. For a client request COMPLETED
// means the answer has come.
constexpr const char* MessageAnswered =
    "Changing [client] [MESSAGE] transaction [0x55930d0d09d0], from state [TRYING] to [COMPLETED]";
// For a refused INVITE on the server side COMPLETED is not the end: the answer is repeated until
// the ACK arrives, so the stack must stay at the busy pace.
constexpr const char* InviteRefused =
    "Changing [server] [INVITE] transaction [0x55930d0ab210], from state [PROCEEDING] to [COMPLETED]";
// Restarts the keep-alive period but is not work: asked 100 ms later, the pace is already idle.
constexpr const char* KeepAlive = "channel [0x55930d0d0e60]: keep alive sent to [UDP://127.0.240.2:5060]";
// The lines after the first are message text sent by the other side, made to look like the stack's
// own. If they counted, the transaction in them would hold the busy pace and the case would not
// reach Idle at 600 ms.
constexpr const char* Received = "channel [0x55930d0d0e60]: received [130] new bytes from [UDP://127.0.0.9:5060]:\n"
                                 "MESSAGE sip:a@127.0.0.3 SIP/2.0\n\n"
                                 "Refresher[0x1]: scheduling next timer in 10 ms for purpose [normal refresh]\n"
                                 "Changing [client] [MESSAGE] transaction [0x2], from state [INIT] to [TRYING]";
// Names no timer or transaction, so it counts as plain work: the busy pace lingers, and a
// keep-alive timer may have started.
constexpr const char* Work = "LinphoneAccount [0x55930cfa6fa0] about to register (LinphoneCore version: 5.1.65)";

// What happens at a moment: a line logged, the end of a turn, or work handed to the stack.
struct Step
{
    enum Kind
    {
        Line,
        TurnEnd,
        Handed,
    } kind;
    qint64 at;
    // Set for Line steps only; the other kinds leave it null and it is not read.
    const char* line = nullptr;
};

struct PaceCase
{
    const char* name;
    // With 0 no keep-alive shortens the wait.
    int keepAliveMs;
    std::vector<Step> steps;
    // On the same time scale as the steps, and not before the last of them.
    qint64 askAt;
    int expectedMs;
};

VELMARODIN_NAMED_CASE_PRINTER(PaceCase);

class StackPaceTable : public ::testing::TestWithParam<PaceCase>
{
};

TEST_P(StackPaceTable, NextTurn)
{
    const PaceCase& c = GetParam();
    StackPace pace;
    pace.setKeepAlivePeriod(c.keepAliveMs);
    for (const Step& step : c.steps) {
        switch (step.kind) {
        case Step::Line:
            pace.feed(step.line, step.at);
            break;
        case Step::TurnEnd:
            // A timer started during a working turn is reckoned from the turn's end, the latest it
            // can have begun. Work at 0 with the turn ending at 3 and a period of 2000 is due at
            // 2003, so asking at 1800 gives 203 + Margin.
            pace.turnEnded(step.at);
            break;
        case Step::Handed:
            // Handed work needs no turn end: given at 10 with a period of 2000, it leaves 110 +
            // Margin when asked at 1900.
            pace.handedWork(step.at);
            break;
        }
    }
    EXPECT_EQ(pace.nextTurnMs(c.askAt), c.expectedMs);
}

// The rows lean on how these values relate: the longest timer wait expected is 501 + Margin, which
// has to fit within Idle, and the linger must end between 100 and 600 ms.
constexpr int Busy = StackPace::BusyMs;
constexpr int Idle = StackPace::IdleMaxMs;
constexpr int Margin = StackPace::MarginMs;

// A refresh set at 0 for 18000 ms leaves 500 + Margin at 17500, but at 10000 the remaining 8000 is
// cut to Idle. Keep-alive starts at 0 and 5 merge into the later, while starts at 0 and 1000 stay
// apart: at 2500 the one due at 2000 has passed and the one due at 3000 counts. A request whose
// end is never logged is given up by the turn end at 41000, so it cannot hold the busy pace for
// good.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    StackPaceTable,
    ::testing::Values(
        PaceCase{"NothingKnownWaitsTheLongest", 0, {}, 10000, Idle},
        PaceCase{"WorkLingersAtTheBusyPace", 0, {{Step::Line, 0, Work}, {Step::TurnEnd, 0}}, 100, Busy},
        PaceCase{"AfterTheLingerTheIdlePace", 0, {{Step::Line, 0, Work}, {Step::TurnEnd, 0}}, 600, Idle},
        PaceCase{"HandedWorkLingersToo", 0, {{Step::Handed, 0}}, 100, Busy},
        PaceCase{"RefreshComesWhenItsTimerFires",
                 0,
                 {{Step::Line, 0, Schedule18s}, {Step::TurnEnd, 0}},
                 17500,
                 500 + Margin},
        PaceCase{
            "RefreshFurtherThanTheIdlePaceWaits", 0, {{Step::Line, 0, Schedule18s}, {Step::TurnEnd, 0}}, 10000, Idle},
        PaceCase{"StoppedRefresherIsForgotten",
                 0,
                 {{Step::Line, 0, Schedule18s}, {Step::Line, 100, Stopped}, {Step::TurnEnd, 100}},
                 17500,
                 Idle},
        PaceCase{
            "UnansweredRequestKeepsTheBusyPace", 0, {{Step::Line, 0, MessageSent}, {Step::TurnEnd, 0}}, 5000, Busy},
        PaceCase{"AnsweredRequestLetsTheStackRest",
                 0,
                 {{Step::Line, 0, MessageSent}, {Step::Line, 50, MessageAnswered}, {Step::TurnEnd, 50}},
                 5000,
                 Idle},
        PaceCase{"RequestNeverToldOfIsForgotten",
                 0,
                 {{Step::Line, 0, MessageSent}, {Step::TurnEnd, 0}, {Step::TurnEnd, 41000}},
                 41000,
                 Idle},
        PaceCase{"RefusedInviteRepeatsItsAnswerUntilAcknowledged",
                 0,
                 {{Step::Line, 0, InviteRefused}, {Step::TurnEnd, 0}},
                 5000,
                 Busy},
        PaceCase{"KeepAliveComesAPeriodAfterTheLast",
                 15000,
                 {{Step::Line, 0, KeepAlive}, {Step::TurnEnd, 1}},
                 14500,
                 15000 + 1 + Margin - 14500},
        PaceCase{"KeepAliveAloneDoesNotLinger", 15000, {{Step::Line, 0, KeepAlive}, {Step::TurnEnd, 0}}, 100, Idle},
        PaceCase{"TimerStartedInAWorkingTurnRunsFromItsEnd",
                 2000,
                 {{Step::Line, 0, Work}, {Step::TurnEnd, 3}},
                 1800,
                 2000 + 3 + Margin - 1800},
        PaceCase{"TimerStartedByHandedWorkRunsFromThen", 2000, {{Step::Handed, 10}}, 1900, 2000 + 10 + Margin - 1900},
        PaceCase{"StartsCloseTogetherCountAsTheLater",
                 2000,
                 {{Step::Line, 0, Work}, {Step::TurnEnd, 0}, {Step::Line, 5, Work}, {Step::TurnEnd, 5}},
                 1800,
                 2000 + 5 + Margin - 1800},
        PaceCase{"PassedKeepAliveGivesWayToTheNext",
                 2000,
                 {{Step::Line, 0, Work}, {Step::TurnEnd, 0}, {Step::Line, 1000, Work}, {Step::TurnEnd, 1000}},
                 2500,
                 3000 + Margin - 2500},
        PaceCase{
            "TextOfAReceivedMessageIsNotTheStacksOwn", 0, {{Step::Line, 0, Received}, {Step::TurnEnd, 0}}, 600, Idle},
        PaceCase{"GarbledLinesChangeNothingButWork",
                 0,
                 {{Step::Line, 0, "Refresher[0xzz: scheduling next timer in"},
                  {Step::Line, 0, "Changing [client] [MESSAGE] transaction [, from state"},
                  {Step::Line, 0, "Refresher [garbage] stopped"},
                  {Step::TurnEnd, 0}},
                 600,
                 Idle}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
