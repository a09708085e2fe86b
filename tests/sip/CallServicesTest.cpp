/*
 * Brings up real calls between an engine and scripted SIP peers and checks what holding, hanging
 * up, recording and the quality estimate do to them. Each test gets a new CallFixture without a
 * server, adjusts appSettings, brings up a call and then acts on it through services() or straight
 * through the stack. Results are read from the posted call messages, the call's record, the host's
 * lists and the files on disk. Calls proceed asynchronously, so a test first waits for a state or
 * media status and then asserts what depends on it. Settings have to be changed after SetUp,
 * because the fixture's constructor overwrites them.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "sip/CallFixture.h"
#include "support/NamedCase.h"

namespace {

// Hold, hang-up, recording and the quality estimate, with peers called by their addresses.
class CallServicesOnTheWire : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so the tests can rely on a started
    // engine.
    void SetUp() override
    {
        fixture = std::make_unique<CallFixture>(false);
        ASSERT_TRUE(fixture->start());
    }
    // Returns the call id once media flows, or -1 with the failure already reported, so callers
    // must check it before using it. The default tone of 1000 Hz differs from the microphone's
    // 1800 Hz, which lets a recording tell the two sides apart.
    int callBaresip(SipPeers::Baresip& peer, int toneHz = 1000)
    {
        SipPeers::Baresip::Options options;
        options.toneHz = toneHz;
        options.record = true;
        return fixture->callBaresip(peer, options);
    }
    CallServices& services() const
    {
        return fixture->sipEngine().calls();
    }
    // Built anew for each test. The peers are locals of the test bodies, so they are gone before
    // this is destroyed with the test object.
    std::unique_ptr<CallFixture> fixture;
};

TEST_F(CallServicesOnTheWire, HoldAndResumeInBothDirections)
{
    SipPeers::Baresip peer;
    const int callId = callBaresip(peer);
    ASSERT_GE(callId, 0);
    // This side holds and resumes.
    ASSERT_EQ(fixture->stack().holdCall(callId), Status::Success);
    EXPECT_TRUE(fixture->waitMedia(callId, MediaStatus::LocalHold));
    // While this side holds the call, holdStart is a time of 0 or more; -1 means that the call is
    // not held.
    EXPECT_GE(fixture->sipEngine().callRecord(callId)->holdStart, 0);
    services().HoldOtherCalls(callId); // a call made active again leaves hold
    // waitMedia looks only at the latest media message, so the Active from the start of the call
    // cannot satisfy this wait.
    EXPECT_TRUE(fixture->waitMedia(callId, MediaStatus::Active));
    EXPECT_EQ(fixture->sipEngine().callRecord(callId)->holdStart, -1);
    // The peer holds and resumes.
    ASSERT_TRUE(peer.command(QStringLiteral("hold")));
    EXPECT_TRUE(fixture->waitMedia(callId, MediaStatus::RemoteHold));
    ASSERT_TRUE(peer.command(QStringLiteral("resume")));
    EXPECT_TRUE(fixture->waitMedia(callId, MediaStatus::Active));
    // Each change reached the main window in order.
    QList<MediaStatus> seen;
    for (const auto& m : fixture->calls<CallMediaStateMessage>(callId)) {
        seen.append(m.info.mediaStatus);
    }
    // Comparing the whole list also catches a repeated or extra message, which the waits above
    // would let pass. The first Active is the one that callBaresip waited for.
    EXPECT_EQ(seen,
              (QList<MediaStatus>{MediaStatus::Active,
                                  MediaStatus::LocalHold,
                                  MediaStatus::Active,
                                  MediaStatus::RemoteHold,
                                  MediaStatus::Active}));
}

// One combination of the two settings with its expected outcome: the first call is held if single
// mode is on or auto conference is off. With both on, single mode wins and the call is held.
struct HoldCase
{
    const char* name;
    bool singleMode;
    bool autoConference;
    bool firstHeld;
};

VELMARODIN_NAMED_CASE_PRINTER(HoldCase);

class HoldOthers : public CallServicesOnTheWire, public ::testing::WithParamInterface<HoldCase>
{
};

TEST_P(HoldOthers, ANewCallHoldsTheOthersUnlessAutoConference)
{
    appSettings.singleMode = GetParam().singleMode;
    appSettings.AC = GetParam().autoConference;
    SipPeers::Baresip first;
    SipPeers::Baresip second;
    const int firstId = callBaresip(first);
    ASSERT_GE(firstId, 0);
    // Placing the second call holds the first at CALLING and CONNECTING.
    const int secondId = callBaresip(second, 1400);
    ASSERT_GE(secondId, 0);
    if (GetParam().firstHeld) {
        EXPECT_TRUE(fixture->waitMedia(firstId, MediaStatus::LocalHold));
    } else {
        // That no hold happens cannot be waited for, so a hold gets half a second to show up. The
        // status then comes from the stack itself, not from the messages.
        CallFixture::pause(500);
        CallInfo info;
        ASSERT_EQ(fixture->stack().callInfo(firstId, info), Status::Success);
        EXPECT_EQ(info.mediaStatus, MediaStatus::Active);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         HoldOthers,
                         ::testing::Values(HoldCase{"AutoConferenceOff", false, false, true},
                                           HoldCase{"AutoConferenceOn", false, true, false},
                                           HoldCase{"SingleModeHoldsEvenWithAutoConference", true, true, true}),
                         [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

TEST_F(CallServicesOnTheWire, HangupAllSparesTheRingingIncomingCall)
{
    SipPeers::Baresip peer;
    const int outgoing = callBaresip(peer);
    ASSERT_GE(outgoing, 0);
    int ringing = -1;
    // Answering with 180 only reports ringing, so the call stays in the Incoming state while the
    // other one is hung up.
    fixture->onIncoming = [&](int callId) {
        ringing = callId;
        (void)fixture->stack().answerCall(callId, 180);
    };
    SipPeers::Sipp caller;
    ASSERT_TRUE(caller.start(QStringLiteral("uac_call.xml"),
                             fixture->engine->address + QStringLiteral(":5060"),
                             {"-s",
                              "1001",
                              "-key",
                              "from",
                              "sip:caller@test.invalid",
                              "-key",
                              "hdr1",
                              "X-Dummy: 1",
                              "-key",
                              "hdr2",
                              "X-Dummy2: 1"}));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return ringing != -1; }));
    // The result tells whether there was a call to hang up: true here for the connected call,
    // false at the end, when just the ringing one is left.
    EXPECT_TRUE(services().HangupAllCalls(false));
    EXPECT_TRUE(peer.waitEvent(QStringLiteral("CALL_CLOSED")));
    EXPECT_TRUE(fixture->waitState(outgoing, CallState::Disconnected));
    // The list must hold exactly this id; an entry for the ringing call would fail the comparison.
    EXPECT_EQ(fixture->host().endedCalls, QList<int>{outgoing});
    CallInfo info;
    ASSERT_EQ(fixture->stack().callInfo(ringing, info), Status::Success);
    EXPECT_EQ(info.state, CallState::Incoming);
    // Nothing left to hang up but the ringing call.
    EXPECT_FALSE(services().HangupAllCalls(false));
}

TEST_F(CallServicesOnTheWire, RecordingHoldsBothSides)
{
    SipPeers::Baresip peer;
    const int callId = callBaresip(peer, 1000);
    ASSERT_GE(callId, 0);
    // Taken while the call is up, since the stack no longer gives out the call's record after its
    // end.
    const auto record = fixture->sipEngine().callRecord(callId);
    services().StartRecording(record, callId);
    ASSERT_NE(record->recorderId, -1) << fixture->host().callErrors.join(u'\n').toStdString();
    // The file is looked up by the recorder's id, which goes back to -1 when the recording ends,
    // so the name must be fetched before the hang-up.
    const QString file = services().recordingFile(record->recorderId);
    EXPECT_TRUE(file.startsWith(appSettings.recordingPath + u'/')) << file.toStdString();
    EXPECT_TRUE(QFileInfo(file).fileName().contains(QLatin1String("-peer-outgoing-"))) << file.toStdString();
    CallFixture::pause(2000);
    // The end of the call ends the recording: the file is complete then.
    ASSERT_EQ(fixture->stack().hangupCall(callId, 0, QString()), Status::Success);
    ASSERT_TRUE(fixture->waitState(callId, CallState::Disconnected));
    EXPECT_EQ(record->recorderId, -1);
    ASSERT_TRUE(SipPeers::waitUntil([&] { return QFileInfo(file).size() > 8000; }));
    // The size alone does not show that the last write is done, so the file gets a little longer
    // before it is measured.
    CallFixture::pause(200);
    EXPECT_GT(SipPeers::SoxToneLevel(file, 1000), 0.05) << file.toStdString(); // the peer
    EXPECT_GT(SipPeers::SoxToneLevel(file, CallFixture::MicHz), 0.05); // this side
    // A control: neither side plays 600 Hz, so a high level here would mean that the two checks
    // above prove nothing about their tones.
    EXPECT_LT(SipPeers::SoxToneLevel(file, 600), 0.01);
    EXPECT_TRUE(fixture->host().callErrors.isEmpty()) << fixture->host().callErrors.join(u'\n').toStdString();
}

TEST_F(CallServicesOnTheWire, RelativeRecordingFolderLiesBesideTheProgram)
{
    // The working directory is elsewhere: a relative folder must not follow it.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString before = QDir::currentPath();
    // Changed before the recording starts, so that a folder resolved against the working directory
    // would end up in this temporary one.
    QDir::setCurrent(elsewhere.path());
    appSettings.recordingPath = QStringLiteral("Recordings");
    SipPeers::Baresip peer;
    const int callId = callBaresip(peer);
    ASSERT_GE(callId, 0);
    const auto record = fixture->sipEngine().callRecord(callId);
    services().StartRecording(record, callId);
    // The working directory belongs to the whole process, so it is put back once the recording has
    // been started.
    QDir::setCurrent(before);
    ASSERT_NE(record->recorderId, -1) << fixture->host().callErrors.join(u'\n').toStdString();
    const QString file = services().recordingFile(record->recorderId);
    EXPECT_EQ(QFileInfo(file).absolutePath(), QDir(appSettings.exeDir).filePath(QStringLiteral("Recordings")));
    // The folder must not have been created in the other place either, even if the file itself
    // went to the right one.
    EXPECT_FALSE(QFileInfo::exists(QDir(elsewhere.path()).filePath(QStringLiteral("Recordings"))));
    ASSERT_EQ(fixture->stack().hangupCall(callId, 0, QString()), Status::Success);
    ASSERT_TRUE(fixture->waitState(callId, CallState::Disconnected));
    EXPECT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
}

TEST_F(CallServicesOnTheWire, Mp3RecordingIsEncodedWhenItEnds)
{
    appSettings.recordingFormat = QStringLiteral("mp3");
    SipPeers::Baresip peer;
    const int callId = callBaresip(peer);
    ASSERT_GE(callId, 0);
    const auto record = fixture->sipEngine().callRecord(callId);
    services().StartRecording(record, callId);
    ASSERT_NE(record->recorderId, -1);
    const QString file = services().recordingFile(record->recorderId);
    // The recorder already gives the .mp3 name while it records; the samples lie in a .wav of the
    // same base name until they are encoded.
    EXPECT_TRUE(file.endsWith(QLatin1String(".mp3"))) << file.toStdString();
    CallFixture::pause(1500);
    // Stops the recording while the call is still up, unlike the tests where the end of the call
    // does it.
    services().StopRecording(record, false);
    // The WAV goes only after the MP3 is committed: wait for both, not just the first.
    const QString wav = QString(file).replace(QLatin1String(".mp3"), QLatin1String(".wav"));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return QFileInfo(file).size() > 1000 && !QFileInfo::exists(wav); }))
        << "mp3 " << QFileInfo(file).size() << " bytes, wav left: " << QFileInfo::exists(wav);
    QFile mp3(file);
    ASSERT_TRUE(mp3.open(QIODevice::ReadOnly));
    const QByteArray head = mp3.read(3);
    // An MP3 starts either with an ID3 tag or with a frame header, whose first 11 bits are all
    // set. For the bytes FF FB, the first is 0xFF and 0xFB & 0xE0 gives 0xE0, so they pass. The
    // size check above ensures that the three bytes are there.
    EXPECT_TRUE(head == "ID3" || (quint8(head[0]) == 0xFF && (quint8(head[1]) & 0xE0) == 0xE0));
}

TEST_F(CallServicesOnTheWire, RecordingThatCannotStartIsShown)
{
    QFile blocker(fixture->media.path() + QStringLiteral("/blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // No folder can be created under a name that a regular file already has, so the recorder has
    // nowhere to write.
    appSettings.recordingPath = blocker.fileName(); // a file where the folder should be
    SipPeers::Baresip peer;
    const int callId = callBaresip(peer);
    ASSERT_GE(callId, 0);
    const auto record = fixture->sipEngine().callRecord(callId);
    services().StartRecording(record, callId);
    EXPECT_EQ(record->recorderId, -1);
    ASSERT_EQ(fixture->host().callErrors.size(), 1);
    EXPECT_TRUE(fixture->host().callErrors.first().startsWith(QLatin1String("Call Recording | ")));
}

TEST_F(CallServicesOnTheWire, QualityEstimateOfAConnectedCall)
{
    SipPeers::Baresip peer;
    const int callId = callBaresip(peer);
    ASSERT_GE(callId, 0);
    const auto record = fixture->sipEngine().callRecord(callId);
    // Gives the estimate an interval with traffic: at the usual 20 ms a packet, 1.5 seconds bring
    // about 75 packets, well above the 40 required below.
    CallFixture::pause(1500);
    float mos = 0;
    ASSERT_TRUE(services().EstimateMos(record, mos));
    // A clean loopback interval: no loss, little delay.
    EXPECT_GT(mos, 3.8f);
    EXPECT_LE(mos, 4.5f);
    EXPECT_GT(record->lastRxPackets, 40);
    EXPECT_EQ(record->lastRxLost, 0);
    ASSERT_EQ(fixture->stack().hangupCall(callId, 0, QString()), Status::Success);
    ASSERT_TRUE(fixture->waitState(callId, CallState::Disconnected));
    // Without a running call there is nothing to measure, and the method says so by its result
    // even though the record still exists.
    EXPECT_FALSE(services().EstimateMos(record, mos));
}

TEST_F(CallServicesOnTheWire, CallEndedBy481IsReleasedLikeAnyOther)
{
    SipPeers::Sipp peer;
    ASSERT_TRUE(peer.start(QStringLiteral("uas_481.xml"), QString(), {"-s", "peer"}));
    const int callId = fixture->call(QStringLiteral("sip:peer@%1").arg(peer.address()));
    ASSERT_GE(callId, 0);
    ASSERT_TRUE(fixture->waitMedia(callId, MediaStatus::Active));
    const auto record = fixture->sipEngine().callRecord(callId);
    // The recording and the auto-answer id set below give the end of the call something to clean
    // up; without them the checks for -1 would pass for nothing.
    services().StartRecording(record, callId);
    ASSERT_NE(record->recorderId, -1);
    const QString file = services().recordingFile(record->recorderId);
    fixture->sipEngine().autoAnswerCallId = callId;
    CallFixture::pause(500);
    // The peer forgot the call: the hold's re-INVITE gets 481 and the call ends.
    ASSERT_EQ(fixture->stack().holdCall(callId), Status::Success);
    ASSERT_TRUE(fixture->waitState(callId, CallState::Disconnected));
    EXPECT_EQ(fixture->calls(callId).last().info.lastStatus, 481);
    EXPECT_EQ(record->recorderId, -1);
    EXPECT_EQ(fixture->sipEngine().autoAnswerCallId, -1);
    EXPECT_EQ(fixture->stack().callUserData(callId), nullptr);
    // A plain WAV header takes 44 bytes, so a larger file holds samples too.
    EXPECT_TRUE(SipPeers::waitUntil([&] { return QFileInfo(file).size() > 44; }));
}

} // namespace
