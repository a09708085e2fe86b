#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

#include "sip/CallFixture.h"
#include "support/NamedCase.h"

namespace {

// How the call is brought to its end once it is answered.
enum class Ending
{
    LocalHangUp, // our BYE
    LocalHold, // our re-INVITE
    RemoteHangUp, // the peer's BYE
};

struct EndCase
{
    const char* name;
    const char* scenario; // the sipp UAS that answers the call
    QStringList arguments; // its extra arguments
    Ending ending;
    int lastStatus; // the code the end reports; 0: not checked (after our BYE the stack keeps the 200 of the INVITE)
};

VELMARODIN_NAMED_CASE_PRINTER(EndCase);

// However a call ends, also when the peer answers our request with 481 because it forgot the
// call, the window hears DISCONNECTED once and the call leaves no record or timer behind.
class CallEnd : public ::testing::TestWithParam<EndCase>
{
protected:
    void SetUp() override
    {
        fixture = std::make_unique<CallFixture>(false);
        // A limit far beyond the test: its timer is armed at CONFIRMED and must go with the call.
        appSettings.autoHangUpTime = 60;
        ASSERT_TRUE(fixture->start());
    }
    void TearDown() override
    {
        fixture.reset();
    }
    std::unique_ptr<CallFixture> fixture;
};

TEST_P(CallEnd, WindowHearsTheEndAndNothingIsLeft)
{
    const EndCase& c = GetParam();
    SipPeers::Sipp peer;
    ASSERT_TRUE(peer.start(QString::fromLatin1(c.scenario), QString(), QStringList{"-s", "peer"} + c.arguments, true));
    const int callId = fixture->call(QStringLiteral("sip:peer@%1").arg(peer.address()));
    ASSERT_GE(callId, 0);
    ASSERT_TRUE(fixture->waitState(callId, CallState::Confirmed));
    const auto record = fixture->calls(callId).last().record;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->durationTimer, callId);

    switch (c.ending) {
    case Ending::LocalHangUp:
        ASSERT_TRUE(fixture->waitMedia(callId, MediaStatus::Active));
        ASSERT_EQ(fixture->stack().hangupCall(callId, 200, QString()), Status::Success);
        break;
    case Ending::LocalHold:
        ASSERT_TRUE(fixture->waitMedia(callId, MediaStatus::Active));
        ASSERT_EQ(fixture->stack().holdCall(callId), Status::Success);
        break;
    case Ending::RemoteHangUp:
        break;
    }
    ASSERT_TRUE(fixture->waitState(callId, CallState::Disconnected)) << peer.trace().toStdString();
    EXPECT_TRUE(peer.finish(5000)) << peer.log().toStdString();
    // The stack lets go of the call: nothing more can be reported for it.
    EXPECT_TRUE(SipPeers::waitUntil([&] { return !fixture->stack().callValid(callId); }));

    const auto messages = fixture->calls(callId);
    EXPECT_EQ(fixture->states(callId).count(CallState::Disconnected), 1);
    const CallStateMessage& end = messages.last();
    EXPECT_EQ(end.info.state, CallState::Disconnected);
    if (c.lastStatus != 0) {
        EXPECT_EQ(end.info.lastStatus, c.lastStatus);
    }
    // The window's handler gets the call's own record, as its last holder.
    EXPECT_EQ(end.record.get(), record.get());
    EXPECT_EQ(fixture->stack().callUserData(callId), nullptr);
    EXPECT_EQ(record->durationTimer, -1);
    EXPECT_EQ(fixture->stack().callCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         CallEnd,
                         ::testing::Values(EndCase{"ByeAnswered481", "uas_bye_481.xml", {}, Ending::LocalHangUp, 0},
                                           EndCase{"HoldAnswered481", "uas_481.xml", {}, Ending::LocalHold, 481},
                                           EndCase{"ByeAnswered200", "uas_answer.xml", {}, Ending::LocalHangUp, 0},
                                           EndCase{"RemoteBye",
                                                   "uas_answer_bye.xml",
                                                   {"-d", "300", "-key", "hdr1", "X-Dummy: 1"},
                                                   Ending::RemoteHangUp,
                                                   0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
