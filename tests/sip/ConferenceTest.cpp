#include <QFileInfo>
#include <array>
#include <gtest/gtest.h>
#include <memory>

#include "sip/CallFixture.h"

namespace {

// Three registered peers, each with a tone of its own, called through the server and joined in
// the local conference.
class Conference : public ::testing::Test
{
protected:
    static constexpr std::array<int, 3> Tones = {600, 1000, 1400};

    void SetUp() override
    {
        fixture = std::make_unique<CallFixture>(true);
        // Auto Conference: a new call leaves the others running.
        appSettings.AC = true;
        ASSERT_TRUE(fixture->start());
        for (int i = 0; i < 3; ++i) {
            SipPeers::Baresip::Options options;
            options.user = QString::number(1002 + i);
            options.password = QStringLiteral("pass") + options.user;
            options.server = fixture->kamailio.address();
            options.toneHz = Tones[size_t(i)];
            options.record = true;
            ASSERT_TRUE(peers[size_t(i)].start(options)) << peers[size_t(i)].log().toStdString();
        }
        for (int i = 0; i < 3; ++i) {
            const int callId = fixture->call(fixture->serverUri(QString::number(1002 + i)));
            ASSERT_GE(callId, 0);
            ASSERT_TRUE(peers[size_t(i)].waitEvent(QStringLiteral("CALL_ESTABLISHED")));
            ASSERT_TRUE(fixture->waitMedia(callId, MediaStatus::Active));
            callIds[size_t(i)] = callId;
        }
    }
    // What the conversation window does to merge the calls.
    void merge()
    {
        for (const int callId : callIds) {
            const auto record = fixture->sipEngine().callRecord(callId);
            record->inConference = true;
        }
        for (const int callId : callIds) {
            ASSERT_EQ(fixture->sipEngine().calls().JoinConferenceMedia(callId), Status::Success);
        }
    }
    std::unique_ptr<CallFixture> fixture;
    std::array<SipPeers::Baresip, 3> peers;
    std::array<int, 3> callIds = {-1, -1, -1};
};

TEST_F(Conference, EachMemberHearsTheOthersAndOneRecordingHoldsThemAll)
{
    merge();
    CallFixture::pause(1000);
    const auto first = fixture->sipEngine().callRecord(callIds[0]);
    fixture->sipEngine().calls().StartRecording(first, callIds[0]);
    ASSERT_NE(first->recorderId, -1) << fixture->host().callErrors.join(u'\n').toStdString();
    // The members share the one recording.
    for (const int callId : callIds) {
        EXPECT_EQ(fixture->sipEngine().callRecord(callId)->recorderId, first->recorderId);
    }
    const QString file = fixture->sipEngine().calls().recordingFile(first->recorderId);
    CallFixture::pause(2500);
    // Hanging up one confirmed member ends the whole conference.
    fixture->sipEngine().calls().HangupWithConference(callIds[1]);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(fixture->waitState(callIds[i], CallState::Disconnected)) << i;
        EXPECT_TRUE(peers[i].waitEvent(QStringLiteral("CALL_CLOSED"))) << i;
    }
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_FALSE(peers[i].recordings().isEmpty()) << i;
        const QString heard = peers[i].recordings().first();
        // The peer completes its recording as it drops the call, after it reported the end.
        double seconds = -1;
        ASSERT_TRUE(SipPeers::waitUntil([&] { return (seconds = SipPeers::ClosedWavSeconds(heard)) > 0; })) << i;
        for (size_t j = 0; j < 3; ++j) {
            // 2 s of the conference's last 3.5 s or more, counted back from the end as the calls
            // before it take their time: after the joins settled, before the hang-up.
            const double level = SipPeers::SoxToneLevel(heard, Tones[j], seconds - 2.5, 2.0);
            if (i == j) {
                EXPECT_LT(level, 0.01) << "peer " << i << " hears itself";
            } else {
                EXPECT_GT(level, 0.05) << "peer " << i << " does not hear peer " << j << " in " << heard.toStdString();
            }
        }
    }
    ASSERT_TRUE(SipPeers::waitUntil([&] { return QFileInfo(file).size() > 8000; }));
    CallFixture::pause(200);
    for (const int tone : Tones) {
        EXPECT_GT(SipPeers::SoxToneLevel(file, tone), 0.05) << tone << " missing in " << file.toStdString();
    }
    EXPECT_TRUE(fixture->host().callErrors.isEmpty());
}

TEST_F(Conference, LeavingATwoPartyConferenceDissolvesIt)
{
    merge();
    CallFixture::pause(500);
    CallServices& services = fixture->sipEngine().calls();
    const auto third = fixture->sipEngine().callRecord(callIds[2]);
    ASSERT_TRUE(services.LeaveConference(callIds[2], third, false));
    EXPECT_FALSE(third->inConference);
    const auto second = fixture->sipEngine().callRecord(callIds[1]);
    ASSERT_TRUE(services.LeaveConference(callIds[1], second, false));
    // The last member is no conference of its own.
    EXPECT_FALSE(fixture->sipEngine().callRecord(callIds[0])->inConference);
    EXPECT_GE(fixture->sink().count(UM_CALL_TAB_UPDATE), 3);
    // The calls go on after the conference.
    CallFixture::pause(300);
    for (const int callId : callIds) {
        CallInfo info;
        ASSERT_EQ(fixture->stack().callInfo(callId, info), Status::Success);
        EXPECT_NE(info.state, CallState::Disconnected);
    }
}

// Calls over the local account, which never registers: the stack cannot take one of those out of
// a conference without crashing, so such calls are not merged at all.
TEST(ConferenceWithoutAccount, IsRefusedWithAStatusText)
{
    CallFixture fixture(false);
    ASSERT_TRUE(fixture.start());
    SipPeers::Baresip a;
    SipPeers::Baresip b;
    std::array<int, 2> callIds{};
    std::array<SipPeers::Baresip*, 2> peers{&a, &b};
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(peers[i]->start({}));
        callIds[i] = fixture.call(peers[i]->uri());
        ASSERT_GE(callIds[i], 0);
        ASSERT_TRUE(fixture.waitMedia(callIds[i], MediaStatus::Active));
    }
    for (const int callId : callIds) {
        const auto record = fixture.sipEngine().callRecord(callId);
        record->inConference = true;
    }
    EXPECT_EQ(fixture.sipEngine().calls().JoinConferenceMedia(callIds[1]), StackStatus::InvalidOperation);
    EXPECT_FALSE(fixture.sipEngine().callRecord(callIds[1])->inConference);
    ASSERT_EQ(fixture.host().callErrors.size(), 1);
    EXPECT_TRUE(fixture.host().callErrors.first().endsWith(CallServices::conferenceRefusedText()));
    // Both calls go on, unmixed, and end normally.
    for (const int callId : callIds) {
        ASSERT_EQ(fixture.sipEngine().calls().HangupCall(callId), Status::Success);
        EXPECT_TRUE(fixture.waitState(callId, CallState::Disconnected));
    }
}

} // namespace
