// Scratch probe of stack behaviour (removed before finishing).
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "engine/Tones.h"
#include "engine/WavFile.h"
#include "engine/stack/SipStack.h"
#include <cmath>
#include "sip/SipPeers.h"

namespace {

// Turns the stack's callbacks into lines of text in the order they come, to be printed at the end
// of a probe. Registration, buddy, message and voicemail events are ignored, since the probes deal
// with calls.
struct ProbeEvents : StackEvents
{
    // Has to be set before there is a call, because onCallMediaState asks the stack for the call's
    // details through it.
    SipStack* stack = nullptr;
    // Optional reaction to an incoming call, such as answering or declining it; when empty, the
    // call is just logged.
    std::function<void(int)> incoming;
    QStringList log;
    void onRegStarted(int, bool) override {}
    void onRegState(int, int, const QString&) override {}
    void onBuddyState(int) override {}
    void onPager(const IncomingMessage&) override {}
    void onPagerStatus(const QString&, int, const QString&, const QString&, const QString&) override {}
    void onMwiInfo(int, const QString&, const QByteArray&) override {}
    void onCallState(int callId, CallState state) override
    {
        log << QStringLiteral("state %1 %2").arg(callId).arg(int(state));
    }
    void onIncomingCall(int callId) override
    {
        // Logged before the reaction runs, so that events caused by the reaction follow it in the
        // log.
        log << QStringLiteral("incoming %1").arg(callId);
        if (incoming) {
            incoming(callId);
        }
    }
    void onCallMediaState(int callId) override
    {
        // The callback carries just the call's id, so the media status is fetched at this moment.
        // If the query fails, the line shows the value a fresh CallInfo holds.
        CallInfo info;
        (void)stack->callInfo(callId, info);
        log << QStringLiteral("media %1 %2").arg(callId).arg(int(info.mediaStatus));
    }
    void onCallRequest(int callId, const TappedMessage& r) override
    {
        log << QStringLiteral("request %1 %2").arg(callId).arg(r.method);
    }
    void onDtmfDigit(int callId, char d) override
    {
        log << QStringLiteral("dtmf %1 %2").arg(callId).arg(QChar(d));
    }
};

// Runs a bare stack without the engine or a server: one UDP transport, one account that does not
// register, and sound from files. The tests print what they see for reading by eye and assert the
// steps that have to succeed.
class Probe : public ::testing::Test
{
protected:
    // Sets up in the order the stack needs: configuration, creation, start, transport, account,
    // and finally the timer that drives it. The fatal assertions keep the test body from running
    // on a half-built stack.
    void SetUp() override
    {
        SipPeers::ensureApplication();
        // A loopback address of its own lets the fixed port 5060 be used below without meeting
        // another stack on it.
        address = SipPeers::freeLoopbackAddress();
        StackConfig config;
        config.bindAddress = address;
        config.dataDir = dir.path();
        config.useFiles = true;
        // Three seconds at 8000 samples per second, 24000 in all, standing in for the microphone.
        std::vector<qint16> tone(8000 * 3);
        for (size_t i = 0; i < tone.size(); ++i) {
            // An 1800 Hz tone with a peak of 8000. Sample 1, for example, is 8000 * sin(1.4137),
            // about 7901. The recordings are searched for the same 1800 Hz at the end, so the two
            // must stay in step.
            tone[i] = qint16(8000 * std::sin(2 * M_PI * 1800 * double(i) / 8000));
        }
        WriteWavFile(dir.path() + "/mic.wav", tone, 8000, 1);
        config.playFile = dir.path() + "/mic.wav";
        config.logFile = QStringLiteral("/tmp/probe-stack.log");
        ASSERT_EQ(stack.create(config, &events), Status::Success);
        ASSERT_EQ(stack.start(), Status::Success);
        events.stack = &stack;
        int id = -1;
        ASSERT_EQ(stack.createTransport(TransportType::Udp, 5060, id), Status::Success);
        AccountConfig account;
        account.id = QStringLiteral("<sip:local@%1>").arg(address);
        // There is no registrar in these probes; calls go straight between addresses.
        account.registerOnAdd = false;
        ASSERT_EQ(stack.addAccount(account, true, accountId), Status::Success);
        timer.setInterval(20);
        // The stack is moved on from here every 20 ms, and the timer fires only while the Qt event
        // loop runs. A plain sleep in a test would therefore stall it, which is why pauses are
        // made with waitUntil.
        QObject::connect(&timer, &QTimer::timeout, [this] { stack.iterate(); });
        timer.start();
    }
    QTemporaryDir dir;
    QString address;
    SipStack stack;
    ProbeEvents events;
    int accountId = -1;
    // Declared last and so destroyed first: it cannot fire into a stack that is already gone.
    QTimer timer;
};

TEST_F(Probe, DeclineWithReason)
{
    // Declines from within the callback with a reason text of its own; the printed trace shows
    // what the caller receives.
    events.incoming = [&](int callId) { (void)stack.answerCall(callId, 486, QStringLiteral("Do Not Disturb")); };
    SipPeers::Sipp peer;
    ASSERT_TRUE(peer.start(QStringLiteral("uac_call.xml"),
                           address + QStringLiteral(":5060"),
                           {"-s", "1001", "-key", "from", "sip:tester@test.invalid", "-key", "hdr1", "X-A: 1", "-key", "hdr2", "X-B: 2"},
                           true));
    // The outcome is not asserted, as the call is meant to be refused; the trace printed below is
    // what is of interest.
    peer.finish(3000);
    // A condition that is never true makes a plain pause during which events are still handled,
    // here so that late ones get into the log.
    SipPeers::waitUntil([] { return false; }, 300);
    printf("%s\n---\n%s\n", qPrintable(events.log.join(u'\n')), qPrintable(peer.trace()));
}

// Takes one call through recording, playing a tone, digits by two routes, hold from both ends and
// hang-up, then prints the events of both sides and the tone levels in the recordings. The pauses
// give each step time to reach the peer before the next begins.
TEST_F(Probe, MediaWithBaresip)
{
    SipPeers::Baresip peer;
    SipPeers::Baresip::Options o;
    o.record = true;
    ASSERT_TRUE(peer.start(o)) << peer.log().toStdString();
    int callId = -1;
    ASSERT_EQ(stack.makeCall(accountId, "<" + peer.uri() + ">", callId), Status::Success);
    // makeCall returns as soon as the call is under way. Recording and playing have to wait until
    // the peer reports it established.
    ASSERT_TRUE(peer.waitEvent("CALL_ESTABLISHED"));
    SipPeers::waitUntil([] { return false; }, 500);
    const QString rec = dir.path() + "/rec.wav";
    EXPECT_EQ(stack.startRecording(callId, rec), Status::Success);
    SipPeers::waitUntil([] { return false; }, 1000);
    WriteWavFile(dir.path() + "/dtmf.wav", DtmfToneSamples("5", 8000, 12288), 8000, 1);
    // The transmit level is 0 while the digit file plays and goes back to 1 afterwards, which
    // makes it possible to see whether the file still reaches the peer.
    stack.setTransmitLevel(0);
    EXPECT_EQ(stack.playIntoCall(callId, dir.path() + "/dtmf.wav"), Status::Success);
    // Printed right after the start and again a second later, to show how the player's state
    // changes once the file has had time to run.
    printf("playing %d\n", stack.callPlayerPlaying(callId));
    SipPeers::waitUntil([] { return false; }, 1000);
    printf("playing %d\n", stack.callPlayerPlaying(callId));
    stack.setTransmitLevel(1);
    // Asked before sending a digit, to show that the peer accepts telephone events in this call.
    EXPECT_TRUE(stack.remoteTelephoneEvents(callId));
    EXPECT_EQ(stack.sendDtmf(callId, "7"), Status::Success);
    // The other route for a digit: an INFO request whose body names the signal and its duration.
    EXPECT_EQ(stack.sendInfo(callId, "application/dtmf-relay", "Signal=5\r\nDuration=160"), Status::Success);
    // Digits the other way: the peer sends a 3, which should show up in the log through
    // onDtmfDigit.
    EXPECT_TRUE(peer.command("sndcode", "3"));
    SipPeers::waitUntil([] { return false; }, 1000);
    // Ends the recording before the holds, so the file covers just the talking part of the call.
    stack.stopRecording(callId);
    EXPECT_EQ(stack.holdCall(callId), Status::Success);
    // Hold and resume each renegotiate the call with the peer, and that exchange has to finish
    // before the next one starts.
    SipPeers::waitUntil([] { return false; }, 1000);
    EXPECT_EQ(stack.resumeCall(callId), Status::Success);
    SipPeers::waitUntil([] { return false; }, 1000);
    // Now the peer holds and resumes, so the log shows the media states for a remote hold as well
    // as for our own.
    EXPECT_TRUE(peer.command("hold"));
    SipPeers::waitUntil([] { return false; }, 1000);
    EXPECT_TRUE(peer.command("resume"));
    SipPeers::waitUntil([] { return false; }, 1000);
    EXPECT_EQ(stack.hangupCall(callId, 200, {}), Status::Success);
    SipPeers::waitUntil([] { return false; }, 500);
    printf("%s\n", qPrintable(events.log.join(u'\n')));
    printf("%s\n", qPrintable(peer.events().join(u'\n')));
    for (const QString& f : peer.recordings("dec")) {
        // In what the peer decoded, 1800 Hz is the microphone tone, and 770 Hz with 1336 Hz is the
        // pair that makes up the digit 5.
        printf("%s 1800:%f 770:%f 1336:%f\n", qPrintable(f), SipPeers::SoxToneLevel(f, 1800), SipPeers::SoxToneLevel(f, 770), SipPeers::SoxToneLevel(f, 1336));
    }
    printf("rec 1800:%f 1000:%f\n", SipPeers::SoxToneLevel(rec, 1800), SipPeers::SoxToneLevel(rec, 1000));
    system(qPrintable("cp " + rec + " /tmp/probe-rec.wav; cp " + peer.recordings("dec").value(0) + " /tmp/probe-dec.wav"));
}

} // namespace
