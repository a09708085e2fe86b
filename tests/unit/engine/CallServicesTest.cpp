/*
 * Checks that the call and tone services refuse cleanly while the engine has no stack, and that
 * call records and timers keep a consistent state then. Each DownCase wraps one service call in a
 * function that returns true when the service refused. The shared test body builds an engine
 * without starting it, runs that function and then looks for traces in the record and in the tone
 * state. The application object is ensured before each engine is built.
 */
#include "engine/CallServices.h"

#include <QCoreApplication>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "engine/CallUserData.h"
#include "engine/SipEngine.h"
#include "engine/StackDtmf.h"
#include "foundation/AppSettings.h"
#include "support/CoreApplication.h"
#include "support/NamedCase.h"
#include "unit/engine/EngineStateGuard.h"

namespace {

void ensureApplication()
{
    ensureCoreApplication("unit_engine");
}

// Every call service reports failure and touches nothing while the stack is down.
struct DownCase
{
    const char* name;
    std::function<bool(SipEngine&, const std::shared_ptr<CallUserData>&)> call; // true: it refused
};

VELMARODIN_NAMED_CASE_PRINTER(DownCase);

class ServicesWhileStackDown : public ::testing::TestWithParam<DownCase>
{
protected:
    // The SendDtmfString row switches localDTMF on in the global settings, so the old value is put
    // back after every row.
    void TearDown() override
    {
        appSettings.localDTMF = localDTMF;
    }
    EngineStateGuard guard;
    // Read when the fixture is built, which is before the test body can change the setting.
    const bool localDTMF = appSettings.localDTMF;
};

TEST_P(ServicesWhileStackDown, RefuseAndLeaveTheRecordAlone)
{
    ensureApplication();
    SipEngine engine(appSettings);
    // The rows mean something just while there is no stack, so the test stops here if one exists.
    ASSERT_EQ(engine.stack(), nullptr);
    auto record = std::make_shared<CallUserData>(0);
    record->inConference = true;
    EXPECT_TRUE(GetParam().call(engine, record));
    // These checks catch side effects that a return value can't show: a recorder or tone generator
    // left in the record, a local tone marked as active, or tones queued for cleanup.
    EXPECT_EQ(record->recorderId, -1);
    EXPECT_EQ(record->toneGenerator, nullptr);
    EXPECT_FALSE(engine.dtmf().localToneActive());
    EXPECT_EQ(engine.dtmf().tonesWaitingForCleanup(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ServicesWhileStackDown,
    ::testing::Values(
        DownCase{"HangupCall",
                 [](SipEngine& e, const auto&) { return e.calls().HangupCall(0) == Status::NotInitialized; }},
        DownCase{"HangupAllCalls", [](SipEngine& e, const auto&) { return !e.calls().HangupAllCalls(false); }},
        DownCase{"AnswerRingingCall", [](SipEngine& e, const auto&) { return !e.calls().AnswerRingingCall(); }},
        DownCase{
            "RejectBusy",
            [](SipEngine& e, const auto&) { return e.calls().RejectBusy(0, QString()) == Status::NotInitialized; }},
        DownCase{"JoinConferenceMedia",
                 [](SipEngine& e, const auto&) { return e.calls().JoinConferenceMedia(0) == Status::NotInitialized; }},
        DownCase{"StartRecording",
                 [](SipEngine& e, const auto& r) {
                     // No result is looked at here, so this row relies on the check in the test
                     // body that recorderId is still -1.
                     e.calls().StartRecording(r, 0);
                     return true;
                 }},
        DownCase{"EstimateMos",
                 [](SipEngine& e, const auto& r) {
                     float mos = 0;
                     // The output must keep its starting value as well, so a caller's number isn't
                     // overwritten by a failed estimate.
                     return !e.calls().EstimateMos(r, mos) && mos == 0;
                 }},
        DownCase{"StartToneDigitsForACall",
                 [](SipEngine& e, const auto&) { return !e.dtmf().StartToneDigits(0, "1"); }},
        DownCase{"StartToneDigitsLocally",
                 [](SipEngine& e, const auto&) { return !e.dtmf().StartToneDigits(-1, "1"); }},
        DownCase{"SendDtmfString",
                 [](SipEngine& e, const auto&) {
                     // Local tones must be enabled, or the call could return early because of the
                     // setting and not because of the missing stack.
                     appSettings.localDTMF = true;
                     e.dtmf().SendDtmfString("123", -1);
                     return true;
                 }},
        DownCase{"ReleaseToneGenerator",
                 [](SipEngine& e, const auto&) {
                     // Releasing must be harmless when nothing was created, both for a call and
                     // for the local tone id -1.
                     e.dtmf().ReleaseToneGenerator(0);
                     e.dtmf().ReleaseToneGenerator(-1);
                     return true;
                 }}),
    [](const ::testing::TestParamInfo<DownCase>& info) { return std::string(info.param.name); });

TEST(CallRecordEnd, LeaveConferenceOfANonMemberDoesNothing)
{
    ensureApplication();
    EngineStateGuard guard;
    SipEngine engine(appSettings);
    auto record = std::make_shared<CallUserData>(2);
    // A new record is not in a conference, so there is nothing to leave and the result is false.
    EXPECT_FALSE(engine.calls().LeaveConference(2, record, false));
    record->inConference = true;
    // A member leaves even with the stack down: its flag is cleared.
    EXPECT_TRUE(engine.calls().LeaveConference(2, record, false));
    EXPECT_FALSE(record->inConference);
}

TEST(CallRecordEnd, TimersOfTheIncomingCallPolicyStartIdle)
{
    ensureApplication();
    SipEngine engine(appSettings);
    EXPECT_EQ(engine.autoAnswerCallId, -1);
    EXPECT_EQ(engine.forwardCallId, -1);
    EXPECT_FALSE(engine.timerActive(TIMER_AUTO_ANSWER));
    EXPECT_FALSE(engine.timerActive(TIMER_FORWARD));
    // The id is set without a running timer; killing the timer must reset it to -1 all the same.
    engine.autoAnswerCallId = 1;
    engine.killAutoAnswerTimer();
    EXPECT_EQ(engine.autoAnswerCallId, -1);
}

} // namespace
