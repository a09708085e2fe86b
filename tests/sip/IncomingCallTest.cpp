/*
 * Runs real SIP calls from sipp into a live engine and checks which ones are let in, what refused
 * callers are told, which timers get armed and what is kept about each call. A test adjusts the
 * global appSettings, starts the fixture and then launches a peer; the refusal cases start first,
 * because their setup may need the running engine. Calls that are let in reach the onIncoming
 * callback, which answers them and, in the shared fixture, counts them so that a test can wait for
 * the count to rise. Results are read from the peer's trace, from the messages the fixture
 * collected and from the engine's own fields.
 */
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "engine/IncomingCallPolicy.h"
#include "foundation/ParsedSipAddress.h"
#include "sip/CallFixture.h"
#include "support/NamedCase.h"

namespace {

// The incoming-call policy on the wire: sipp calls the engine directly at its address.
class IncomingCalls : public ::testing::Test
{
protected:
    // Only builds the fixture and does not start it, so that a test can still change settings or
    // replace onIncoming before it calls start().
    void SetUp() override
    {
        fixture = std::make_unique<CallFixture>(false);
        // The window's part, as far as these tests need it: ring every call that is let in.
        fixture->onIncoming = [this](int callId) {
            // Counted before the 180 goes out; tests wait on this number to learn that the policy
            // has let a call through.
            ++incoming;
            (void)fixture->stack().answerCall(callId, 180);
        };
    }
    QString target() const
    {
        return fixture->engine->address + QStringLiteral(":5060");
    }
    // A call from the user at test.invalid that rings here until the test ends.
    bool ringingCall(SipPeers::Sipp& peer, const QString& from)
    {
        // The count is taken before sipp starts, so a call that arrives at once still shows as a
        // rise. Comparing with the earlier value also keeps the check right when other calls have
        // rung before.
        const int before = incoming;
        // With sipp, -s sets the user being called and each -key fills a [name] placeholder of the
        // scenario. True comes back only when sipp started and the call also got as far as
        // onIncoming; a refused call ends in false after the wait.
        return peer.start(
                   QStringLiteral("uac_call.xml"),
                   target(),
                   {"-s", "1001", "-key", "from", from, "-key", "hdr1", "X-Dummy: 1", "-key", "hdr2", "X-Dummy2: 1"})
               && SipPeers::waitUntil([&] { return incoming > before; });
    }
    std::unique_ptr<CallFixture> fixture;
    // Calls let in so far, raised by onIncoming; a refused call must leave it unchanged.
    int incoming = 0;
};

// One reason to turn a call away, with the state that brings it about and the answer the caller
// should see.
struct RefusalCase
{
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters and digits, as googletest requires.
    const char* name;
    // Runs after the engine has started and before any call, since one case writes straight into a
    // field of the engine.
    std::function<void(SipEngine&)> setUp;
    const char* priorCaller; // a call ringing already, or nullptr
    // Expected twice: as the status of the SIP answer and, when a reason is given, as the cause in
    // its Reason header.
    int code;
    const char* reason; // text of the Reason header, or nullptr for none
};

VELMARODIN_NAMED_CASE_PRINTER(RefusalCase);

class Refusals : public IncomingCalls, public ::testing::WithParamInterface<RefusalCase>
{
};

// The optional prior call rings first, then a second call comes in and must be refused. The test
// checks the answer on the wire, then that neither the callback, the collected messages nor the
// stack's call count show any trace of the refused call.
TEST_P(Refusals, AnswerCarriesTheCodeAndReasonAndNothingReachesTheWindow)
{
    const RefusalCase& c = GetParam();
    ASSERT_TRUE(fixture->start());
    c.setUp(fixture->sipEngine());
    // Declared outside the if, because this peer has to live on and keep its call ringing while
    // the second one is refused.
    SipPeers::Sipp prior;
    if (c.priorCaller != nullptr) {
        ASSERT_TRUE(ringingCall(prior, QString::fromLatin1(c.priorCaller)));
    }
    // Taken after the prior call has rung: 1 in the cases with a prior caller, 0 in the others.
    const int before = incoming;
    SipPeers::Sipp peer;
    EXPECT_TRUE(peer.start(QStringLiteral("uac_refused.xml"),
                           target(),
                           {"-s",
                            "1001",
                            "-cid_str",
                            "refused-%u@test.invalid",
                            "-key",
                            "from",
                            "sip:tester@test.invalid",
                            "-key",
                            "hdr1",
                            "X-Dummy: 1",
                            "-key",
                            "hdr2",
                            "X-Dummy2: 1"},
                           true));
    EXPECT_TRUE(peer.finish(5000)) << peer.log().toStdString();
    const QString trace = peer.trace();
    // The space after the code makes the whole status match. An answer that never came gives -1,
    // which the assertion below turns into a failure showing the trace.
    const int answer = int(trace.indexOf(QStringLiteral("SIP/2.0 %1 ").arg(c.code)));
    ASSERT_GE(answer, 0) << trace.toStdString();
    // Keeps only the status line and headers of this one answer, up to the blank line, so that a
    // Reason header in another message of the trace cannot affect the checks.
    const QString response = trace.mid(answer, trace.indexOf(QLatin1String("\n\n"), answer) - answer);
    if (c.reason != nullptr) {
        // The quotes are part of the search, so the text has to match in full: Denied is looked
        // for as text="Denied".
        EXPECT_TRUE(response.contains(QStringLiteral("text=\"%1\"").arg(QLatin1String(c.reason))))
            << response.toStdString();
        EXPECT_TRUE(response.contains(QStringLiteral("cause=%1").arg(c.code))) << response.toStdString();
    } else {
        EXPECT_FALSE(response.contains(QLatin1String("Reason:"))) << response.toStdString();
    }
    // Checking that something did not happen needs time for it to happen: a late callback or
    // message would be missed without this wait.
    CallFixture::pause(300);
    EXPECT_EQ(incoming, before);
    // A prior call has messages of its own in this list, so the refused call is looked for by its
    // Call-ID.
    for (const auto& m : fixture->calls()) {
        EXPECT_NE(m.info.callId, QStringLiteral("refused-1@test.invalid"));
    }
    if (c.priorCaller == nullptr) {
        EXPECT_TRUE(fixture->calls().isEmpty()); // not even its DISCONNECTED
    }
    // The refused call's record is gone with the call; a ringing prior call keeps its own.
    EXPECT_EQ(fixture->stack().callCount(), c.priorCaller != nullptr ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    Refusals,
    ::testing::Values(
        RefusalCase{"DoNotDisturb",
                    [](SipEngine&) {
                        appSettings.denyIncoming = QStringLiteral("button");
                        appSettings.DND = true;
                    },
                    nullptr,
                    486,
                    "Do Not Disturb"},
        RefusalCase{
            "DenyAll", [](SipEngine&) { appSettings.denyIncoming = QStringLiteral("all"); }, nullptr, 486, "Denied"},
        RefusalCase{"SameCallerTwice", [](SipEngine&) {}, "sip:tester@test.invalid", 486, "Call already exists"},
        RefusalCase{"NoCallWaiting",
                    [](SipEngine&) { appSettings.callWaiting = false; },
                    "sip:other@test.invalid",
                    486,
                    "Active calls limit"},
        RefusalCase{"RepeatedCallId",
                    [](SipEngine& engine) { engine.lastHandledCallId = QStringLiteral("refused-1@test.invalid"); },
                    nullptr,
                    487,
                    nullptr}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Through the server: sipp calls user 1001, which the engine registered.
TEST(IncomingCallsThroughServer, RingingFollowsTheInviteAndTheRecordKeepsWhatItSaid)
{
    CallFixture fixture(true);
    fixture.onIncoming = [&](int callId) {
        (void)fixture.stack().answerCall(callId, 180);
        // The 300 ms keep ringing and answer apart on the wire. callId is captured by value
        // because the callback has returned by the time the timer fires; the fixture outlives the
        // timer's use and is held by reference.
        QTimer::singleShot(300, [&fixture, callId] { (void)fixture.stack().answerCall(callId, 200); });
    };
    ASSERT_TRUE(fixture.start());
    SipPeers::Sipp peer;
    // The Diversion header travels in hdr1 and is checked in the call's record below. Here -d 300
    // sets the scenario's pause, in milliseconds, and so how long the call lasts.
    ASSERT_TRUE(peer.start(QStringLiteral("uac_call.xml"),
                           fixture.kamailio.address() + QStringLiteral(":5060"),
                           {"-s",
                            "1001",
                            "-d",
                            "300",
                            "-key",
                            "from",
                            "sip:tester@test.invalid",
                            "-key",
                            "hdr1",
                            "Diversion: <sip:2001@pbx.test.invalid>;reason=unconditional",
                            "-key",
                            "hdr2",
                            "X-Dummy: 1"},
                           true));
    EXPECT_TRUE(peer.finish(5000)) << peer.log().toStdString();
    const QString trace = peer.trace();
    const int ringing = int(trace.indexOf(QLatin1String("SIP/2.0 180 Ringing")));
    const int ok = int(trace.indexOf(QLatin1String("SIP/2.0 200 ")));
    EXPECT_GE(ringing, 0) << trace.toStdString();
    // Also catches a missing 200: its position would be -1, which is never greater than that of
    // the ringing.
    EXPECT_GT(ok, ringing);
    const auto posted = fixture.calls<IncomingCallMessage>();
    ASSERT_EQ(posted.size(), 1);
    // Read after the call is over, yet still Incoming is expected: the message holds the state the
    // call had when it was reported.
    EXPECT_EQ(posted.first().info.state, CallState::Incoming);
    const auto& record = posted.first().record;
    EXPECT_EQ(record->remoteUserAgent, QStringLiteral("sipp"));
    EXPECT_EQ(record->diversion, QStringLiteral("2001"));
    EXPECT_FALSE(record->handled);
    EXPECT_TRUE(fixture.waitState(posted.first().info.id, CallState::Disconnected));
}

TEST_F(IncomingCalls, IncomingCallCommandNeverHoldsTheStackUp)
{
    // The command writes its $0 here. With sh -c, the first word after the script becomes $0, so a
    // caller's user appended to the command line ends up in the file.
    const QString file = fixture->media.path() + QStringLiteral("/caller.txt");
    // A command that takes far longer than a call may wait; the caller's user is its argument.
    appSettings.cmdIncomingCall = QStringLiteral("/bin/sh -c 'echo \"$0\" > %1; sleep 5'").arg(file);
    ASSERT_TRUE(fixture->start());
    QElapsedTimer clock;
    // Started before sipp, so the measured time includes the peer's start as well as the engine's
    // handling of the call.
    clock.start();
    SipPeers::Sipp caller;
    ASSERT_TRUE(ringingCall(caller, QStringLiteral("sip:tester@test.invalid")));
    // Below the command's 5 s with room for a slow start of sipp.
    EXPECT_LT(clock.elapsed(), 4000);
    // Waits for content and not just for the file, because the shell creates it empty for the
    // redirection before echo writes to it.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return QFileInfo(file).size() > 0; }));
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().trimmed(), QByteArray("tester"));
}

TEST_F(IncomingCalls, DisplayNameHoldingAnAddressIsNotTakenForTheCaller)
{
    // Filled by the command below with the user the engine took for the caller, a second witness
    // beside the parsed address.
    const QString file = fixture->media.path() + QStringLiteral("/caller.txt");
    appSettings.cmdIncomingCall = QStringLiteral("/bin/sh -c 'echo \"$0\" > %1'").arg(file);
    // Only callers of the account's domain get in: the call rings only when it is seen as
    // coming from attacker.example, not from the domain its display name shows.
    appSettings.denyIncoming = QStringLiteral("remotedomain");
    appSettings.account.domain = QStringLiteral("attacker.example");
    ASSERT_TRUE(fixture->start());
    SipPeers::Sipp caller;
    // Writes the From header into a copy of the scenario, which is why no from key is passed to
    // sipp. The quoted name holds both a sip: address and a semicolon, so a parser that ignores
    // the quotes would pick the wrong user and domain.
    const QString scenario = caller.changedScenario(QStringLiteral("uac_call.xml"),
                                                    QStringLiteral("uac_named.xml"),
                                                    "From: <[from]>",
                                                    "From: \"sip:ceo@corp.example;\" <sip:x@attacker.example>");
    ASSERT_FALSE(scenario.isEmpty());
    ASSERT_TRUE(
        caller.start(scenario, target(), {"-s", "1001", "-key", "hdr1", "X-Dummy: 1", "-key", "hdr2", "X-Dummy2: 1"}));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return incoming > 0; })) << caller.log().toStdString();

    const auto posted = fixture->calls<IncomingCallMessage>();
    ASSERT_EQ(posted.size(), 1);
    ParsedSipAddress seen;
    ResolveRemotePartyPj(posted.first().info, posted.first().record.get(), seen);
    EXPECT_EQ(seen.user, QStringLiteral("x"));
    EXPECT_EQ(seen.domain, QStringLiteral("attacker.example"));
    // The quotes are gone, but the semicolon inside them stays as part of the name.
    EXPECT_EQ(seen.displayName, QStringLiteral("sip:ceo@corp.example;"));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return QFileInfo(file).size() > 0; }));
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().trimmed(), QByteArray("x"));
}

TEST_F(IncomingCalls, CancelReasonIsKeptForTheEndOfTheCall)
{
    ASSERT_TRUE(fixture->start());
    SipPeers::Sipp caller;
    // The reason key supplies a full Reason value, of which only the quoted text should end up in
    // the record.
    ASSERT_TRUE(caller.start(QStringLiteral("uac_cancel.xml"),
                             target(),
                             {"-s",
                              "1001",
                              "-key",
                              "from",
                              "sip:tester@test.invalid",
                              "-key",
                              "reason",
                              "SIP;cause=200;text=\"Call completed elsewhere\""}));
    EXPECT_TRUE(caller.finish(5000)) << caller.log().toStdString();
    ASSERT_EQ(incoming, 1);
    const int callId = fixture->calls<IncomingCallMessage>().last().info.id;
    // The record is read from the call's last message, so the end of the call must have been
    // reported first.
    ASSERT_TRUE(fixture->waitState(callId, CallState::Disconnected));
    EXPECT_EQ(fixture->calls(callId).last().record->cancelReason, QStringLiteral("Call completed elsewhere"));
}

// What a call asks for in its headers, next to the forwarding setting, and the timers that should
// be running once it rings.
struct TimerCase
{
    const char* name;
    // Exactly two entries, since the test reads at(0) and at(1); a case that needs just one header
    // fills the other place with a dummy.
    QStringList headers; // hdr1, hdr2
    // In seconds, unlike the timer fields below, which are in milliseconds: 1 here gives a forward
    // timer of 1000.
    int forwardingDelay; // 0: no forwarding
    int autoAnswerTimerMs; // 0: none
    int forwardTimerMs; // 0: none
    // Set when the call is to be answered without any delay; the auto-answer timer is then not
    // armed at all.
    bool autoAnswerNow;
};

VELMARODIN_NAMED_CASE_PRINTER(TimerCase);

class AutoAnswerTimers : public IncomingCalls, public ::testing::WithParamInterface<TimerCase>
{
};

TEST_P(AutoAnswerTimers, ArmedWithTheDelayTheCallAsksFor)
{
    const TimerCase& c = GetParam();
    appSettings.autoAnswer = QStringLiteral("header");
    // Differs from every answer-after value in the cases, so an interval of 7000 can come only
    // from this setting.
    appSettings.autoAnswerDelay = 7;
    if (c.forwardingDelay > 0) {
        appSettings.forwarding = QStringLiteral("all");
        appSettings.forwardingNumber = QStringLiteral("2000");
        appSettings.forwardingDelay = c.forwardingDelay;
    }
    ASSERT_TRUE(fixture->start());
    SipPeers::Sipp caller;
    const int before = incoming;
    ASSERT_TRUE(caller.start(QStringLiteral("uac_call.xml"),
                             target(),
                             {"-s",
                              "1001",
                              "-key",
                              "from",
                              "sip:auto@test.invalid",
                              "-key",
                              "hdr1",
                              c.headers.at(0),
                              "-key",
                              "hdr2",
                              c.headers.at(1)}));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return incoming > before; }));
    const auto posted = fixture->calls<IncomingCallMessage>();
    const int callId = posted.last().info.id;
    SipEngine& engine = fixture->sipEngine();
    EXPECT_EQ(engine.timerActive(TIMER_AUTO_ANSWER), c.autoAnswerTimerMs > 0);
    // The engine remembers which call a timer belongs to, and -1 means none. Timer and id are
    // checked together because they have to agree.
    EXPECT_EQ(engine.autoAnswerCallId, c.autoAnswerTimerMs > 0 ? callId : -1);
    if (c.autoAnswerTimerMs > 0) {
        EXPECT_EQ(engine.timerInterval(TIMER_AUTO_ANSWER), c.autoAnswerTimerMs);
    }
    EXPECT_EQ(engine.timerActive(TIMER_FORWARD), c.forwardTimerMs > 0);
    EXPECT_EQ(engine.forwardCallId, c.forwardTimerMs > 0 ? callId : -1);
    if (c.forwardTimerMs > 0) {
        EXPECT_EQ(engine.timerInterval(TIMER_FORWARD), c.forwardTimerMs);
    }
    EXPECT_EQ(posted.last().record->autoAnswerNow, c.autoAnswerNow);
}

// Auto-answer and forwarding compete by delay. With answer-after=2 and forwarding after 5 s, the
// answer would come first, so only the 2000 ms timer runs. With answer-after=3 and forwarding
// after 1 s, both are armed, at 3000 and 1000 ms. An answer-after of 0 arms nothing and sets
// autoAnswerNow instead.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    AutoAnswerTimers,
    ::testing::Values(
        TimerCase{"XAutoAnswerTakesTheSettingsDelay", {"X-AUTOANSWER: TRUE", "X-Dummy: 1"}, 0, 7000, 0, false},
        TimerCase{"CallInfoAnswerAfter",
                  {"Call-Info: <sip:pbx.test.invalid>;answer-after=2", "X-Dummy: 1"},
                  0,
                  2000,
                  0,
                  false},
        TimerCase{"AnswerAfterZeroIsAtOnce",
                  {"Call-Info: <sip:pbx.test.invalid>;answer-after=0", "X-Dummy: 1"},
                  0,
                  0,
                  0,
                  true},
        TimerCase{"NoHeaderNoTimer", {"X-Dummy: 1", "X-Dummy2: 1"}, 0, 0, 0, false},
        TimerCase{"ShorterAutoAnswerWinsOverForwarding",
                  {"Call-Info: <sip:pbx.test.invalid>;answer-after=2", "X-Dummy: 1"},
                  5,
                  2000,
                  0,
                  false},
        TimerCase{"LongerAutoAnswerRunsBesideForwarding",
                  {"Call-Info: <sip:pbx.test.invalid>;answer-after=3", "X-Dummy: 1"},
                  1,
                  3000,
                  1000,
                  false}),
    [](const ::testing::TestParamInfo<TimerCase>& info) { return std::string(info.param.name); });

TEST_F(IncomingCalls, AutoAnswerTimerReachesTheMainWindowOnTime)
{
    appSettings.autoAnswer = QStringLiteral("header");
    ASSERT_TRUE(fixture->start());
    // From before the call: the timer is armed as the call arrives, before the test hears of it.
    QElapsedTimer clock;
    clock.start();
    SipPeers::Sipp caller;
    ASSERT_TRUE(caller.start(QStringLiteral("uac_call.xml"),
                             target(),
                             {"-s",
                              "1001",
                              "-key",
                              "from",
                              "sip:auto@test.invalid",
                              "-key",
                              "hdr1",
                              "Call-Info: <sip:x>;answer-after=1",
                              "-key",
                              "hdr2",
                              "X-Dummy: 1"}));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return incoming > 0; }));
    EXPECT_EQ(fixture->sipEngine().timerInterval(TIMER_AUTO_ANSWER), 1000);
    // The fixture's host stands in for the main window and notes the timers that reach it; 3 s
    // leave ample room for a 1 s timer.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return fixture->host().timers.contains(TIMER_AUTO_ANSWER); }, 3000));
    EXPECT_GE(clock.elapsed(), 950); // a coarse timer may fire 5 % early
    // The timer fires once: after reaching the window it must not still be running.
    EXPECT_FALSE(fixture->sipEngine().timerActive(TIMER_AUTO_ANSWER));
    // The call ends before anyone answers: the timer's call is forgotten with it.
    fixture->sipEngine().autoAnswerCallId = fixture->calls<IncomingCallMessage>().last().info.id;
    // The id was put back by hand just above, so the -1 expected at the end has to come from the
    // call's disconnection and not from the timer that fired before.
    caller.stop();
    (void)fixture->sipEngine().calls().HangupCall(fixture->sipEngine().autoAnswerCallId);
    EXPECT_TRUE(fixture->waitState(fixture->calls<IncomingCallMessage>().last().info.id, CallState::Disconnected));
    EXPECT_EQ(fixture->sipEngine().autoAnswerCallId, -1);
}

} // namespace

namespace {

// One setting of forceCodec and the codec that should then lead the answer.
struct ForceCodecCase
{
    const char* name;
    bool forceCodec;
    const char* firstAnswered; // the first audio format of our answer
};

VELMARODIN_NAMED_CASE_PRINTER(ForceCodecCase);

class ForceCodec : public IncomingCalls, public ::testing::WithParamInterface<ForceCodecCase>
{
};

// The caller prefers A-law, we prefer u-law: "Force Codec for Incoming" makes ours decide.
TEST_P(ForceCodec, DecidesWhoseOrderTheAnswerFollows)
{
    // Our own order of preference, u-law first, the reverse of what the caller offers.
    appSettings.audioCodecs = QStringLiteral("PCMU/8000/1 PCMA/8000/1");
    appSettings.forceCodec = GetParam().forceCodec;
    // Replaces the ringing callback of SetUp: the call is answered with 200 at once, because the
    // test reads the codec order from the SDP of that answer.
    fixture->onIncoming = [this](int callId) {
        ++incoming;
        (void)fixture->stack().answerCall(callId, 200);
    };
    ASSERT_TRUE(fixture->start());
    SipPeers::Sipp caller;
    // The caller offers A-law first.
    const QString scenario = caller.changedScenario(
        QStringLiteral("uac_call.xml"), QStringLiteral("uac_alaw_first.xml"), "RTP/AVP 0 101", "RTP/AVP 8 0 101");
    // The changed offer lists payload types 8, 0 and 101. In RTP, 8 is PCMA and 0 is PCMU, so the
    // caller's first choice is A-law. An empty name means that no changed scenario was made.
    ASSERT_FALSE(scenario.isEmpty());
    ASSERT_TRUE(caller.start(scenario,
                             target(),
                             {"-s",
                              "1001",
                              "-key",
                              "from",
                              "sip:tester@test.invalid",
                              "-key",
                              "hdr1",
                              "X-Dummy: 1",
                              "-key",
                              "hdr2",
                              "X-Dummy2: 1",
                              "-d",
                              "300"},
                             true));
    // Polls the trace while the call is still up; the end of the call is awaited only after the
    // answer has been checked.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return caller.trace().contains(QLatin1String("SIP/2.0 200")); }))
        << caller.log().toStdString();
    const QString trace = caller.trace();
    // Cuts off everything before the 200, above all the caller's INVITE, whose own m=audio line
    // would otherwise match first.
    const QString answer = trace.mid(trace.indexOf(QLatin1String("SIP/2.0 200")));
    // Captures the first payload number after the port and profile: in m=audio 4000 RTP/AVP 8 0
    // 101 that is 8.
    static const QRegularExpression mline(QStringLiteral("m=audio \\d+ RTP/\\S+ (\\d+)"));
    const QRegularExpressionMatch m = mline.match(answer);
    ASSERT_TRUE(m.hasMatch()) << answer.toStdString();
    // An unexpected payload type is passed on as its number, so that a failure shows what was
    // really answered.
    const QString first = m.captured(1) == u"0"   ? QStringLiteral("PCMU")
                          : m.captured(1) == u"8" ? QStringLiteral("PCMA")
                                                  : m.captured(1);
    EXPECT_EQ(first, QString::fromUtf8(GetParam().firstAnswered)) << answer.toStdString();
    EXPECT_TRUE(caller.finish(8000)) << caller.log().toStdString();
}

// The same offer and the same codec list in both cases: only forceCodec differs, so a change of
// the first codec can be put down to it alone.
INSTANTIATE_TEST_SUITE_P(Cases,
                         ForceCodec,
                         ::testing::Values(ForceCodecCase{"CallerDecides", false, "PCMA"},
                                           ForceCodecCase{"WeDecide", true, "PCMU"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
