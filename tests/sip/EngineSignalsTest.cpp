/*
 * Runs a real SIP engine against local SIP peers and checks what it signals to its window:
 * balloons, status texts, presence, the call-centre button and automatic recordings. SignalsHost
 * sits between engine and test, passing most calls to RecordingHost and keeping the order in which
 * they came. The fixtures attach it before the engine starts or registers, so that the first
 * signals are caught too. A test then sets appSettings or engine flags, triggers one action and
 * polls with waitUntil, because answers arrive asynchronously from the peers. appSettings is
 * shared by the tests, so the queue code and the recording switch are put back in TearDown.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

#include "engine/BuddyPresence.h"
#include "engine/SipUri.h"
#include "engine/StatusLine.h"
#include "engine/WavFile.h"
#include "sip/CallFixture.h"
#include "support/NamedCase.h"

namespace {

// The main window as far as these tests need it: it counts the calls the stack holds, as the
// conversation window counts its tabs, and keeps every status line, balloon and call-centre button
// change in order.
class SignalsHost : public RecordingHost
{
public:
    QStringList shown; // each status text shown, in order
    QList<int> balloonIcons;
    QList<bool> queueButton; // SetQueueLoggedIn, in order

    // The base class decides whether a text is shown or held back, and its statusShown counter
    // tells which. A text that was held back leaves the counter as it was and is not listed. What
    // gets listed is status.text rather than the argument, since an empty argument can bring back
    // the account's own text.
    void ShowStatus(const QString& text, int icon, bool registrationResult) override
    {
        const int before = statusShown;
        RecordingHost::ShowStatus(text, icon, registrationResult);
        if (statusShown != before) {
            shown.append(status.text);
        }
    }
    void ShowBalloon(const QString& title, const QString& text, int icon) override
    {
        RecordingHost::ShowBalloon(title, text, icon);
        balloonIcons.append(icon);
    }
    void setQueueLoggedIn(bool loggedIn) override
    {
        queueButton.append(loggedIn);
    }
    // Returns 0 before attach() and while the engine has no stack. The number matters beyond the
    // tests' own checks: with a call counted here, "Connecting..." is expected to be held back.
    int CallsCount() override
    {
        return engine != nullptr && engine->stack() != nullptr ? engine->stack()->callCount() : 0;
    }
    // The pointer is stored before the engine learns of the host, so CallsCount() is already
    // usable when the first callback comes. The engine is not owned and has to outlive its use
    // here.
    void attach(SipEngine& sipEngine)
    {
        engine = &sipEngine;
        sipEngine.setHost(this);
    }
};

// ---- subscription errors: the numbers point at a presence server that watches what goes out

// The presence server of these tests: one watcher, one NOTIFY saying "Available".
bool startPresenceServer(SipPeers::Sipp& sipp)
{
    // sipp puts the values given with -key into the scenario's [basic] and [note] fields, so these
    // two words are what sawAvailable() later looks for as image and text.
    return sipp.start(QStringLiteral("uas_presence.xml"),
                      QString(),
                      {"-s", "1002", "-key", "basic", "open", "-key", "note", "Available"},
                      true);
}

bool sawSubscribe(const SipPeers::Sipp& sipp)
{
    // "SUBSCRIBE sip:" is the start of a request line. The method name alone would also match
    // headers such as CSeq or Allow.
    return sipp.trace().contains(QLatin1String("SUBSCRIBE sip:"));
}

bool sawAvailable(const RecordingHost& host)
{
    // Looks at the newest entry alone, so an "Available" that a later state has replaced does not
    // count. The empty check comes first because last() needs an element.
    return !host.presence.isEmpty() && host.presence.last().image == PresenceOnline
           && host.presence.last().text == QLatin1String("Available");
}

// 1002 at the server, padded with a URI parameter until its key "<sip:NUMBER>" is this many bytes
// long.
QString numberForKeyOf(int bytes, const QString& server)
{
    // The 6 bytes taken off below are "<sip:" and ">". With a server address of 14 characters the
    // number is 5 + 14 + 7 = 26 bytes before padding, so a key of 900 bytes takes 900 - 6 - 26 =
    // 868 letters. The letters are ASCII, which keeps characters and bytes equal.
    const QString number = QStringLiteral("1002@%1;x-pad=").arg(server);
    return number + QString(bytes - 6 - int(number.size()), u'a');
}

struct SubscribeCase
{
    const char* name;
    std::function<QString(const QString& server)> number; // from the presence server's address
    int keyBytes; // the key's exact length in bytes; 0: not checked
    bool account; // the account is in the stack
    const char* error; // the balloon's text; nullptr: no balloon
    bool subscribes;
};

VELMARODIN_NAMED_CASE_PRINTER(SubscribeCase);

// A case either subscribes or must leave no trace: no buddy in the stack and no request at the
// server. Both kinds end with one working subscription, so silence cannot come from a server that
// was never listening.
class PresenceSubscribeErrors : public ServerSuite, public ::testing::WithParamInterface<SubscribeCase>
{
protected:
    void SetUp() override
    {
        ServerSuite::SetUp();
        // A fatal assertion inside ServerSuite::SetUp() returns from that function alone, so the
        // fixture has to be checked again before it is dereferenced. A failure here keeps the test
        // body from running.
        ASSERT_NE(fixture, nullptr);
        host.attach(*fixture->engine);
    }
    SipPeers::Sipp presenceServer;
    SignalsHost host;
};

TEST_P(PresenceSubscribeErrors, BalloonOrSilenceAndNothingOnTheWire)
{
    const SubscribeCase& c = GetParam();
    ASSERT_TRUE(startPresenceServer(presenceServer));
    SipEngine& engine = *fixture->engine;
    if (c.account) {
        ASSERT_TRUE(fixture->startRegistered());
        ASSERT_TRUE(engine.presenceSubscribed);
    } else {
        // Subscriptions were made while an account existed; none is in the stack now.
        engine.StartSip();
        ASSERT_TRUE(sipReady);
        // Both ids must be -1, otherwise the number could find the local account and the case
        // would no longer be about a missing one.
        ASSERT_EQ(engine.ids().sipAccountId, -1);
        ASSERT_EQ(engine.ids().sipLocalAccountId, -1);
        engine.presenceSubscribed = true;
    }
    const QString number = c.number(presenceServer.address());
    if (c.keyBytes > 0) {
        // Checks the padding against the engine's own conversion, so that the cases of 900 and 901
        // bytes really lie on the two sides of the limit. It would fail if the conversion added or
        // dropped a single byte.
        ASSERT_EQ(NumberToSipUri(engine.addressing(), number, nullptr, true).toUtf8().size(), c.keyBytes);
    }
    engine.PresenceSubscribe(number);

    if (c.error != nullptr) {
        // Comparing the whole list demands exactly one balloon. Its text names the number as it
        // was passed in, not the converted URI, followed by the reason.
        EXPECT_EQ(
            host.balloons,
            QStringList{QStringLiteral("Presence Subscription\r\n%1 | %2").arg(number, QString::fromUtf8(c.error))});
        EXPECT_EQ(host.balloonIcons, QList<int>{1});
    } else {
        EXPECT_TRUE(host.balloons.isEmpty()) << host.balloons.join(u'\n').toStdString();
    }
    // A number that is turned down must not leave a buddy behind; the count of 1 further down
    // relies on that as well.
    EXPECT_EQ(engine.stack()->buddies().size(), c.subscribes ? 1 : 0);
    // The result of the wait is itself compared: true when the request came in time, false when
    // the time ran out. Expected silence always costs the full wait, hence 600 ms there against up
    // to 5 s for a request that should arrive.
    EXPECT_EQ(SipPeers::waitUntil([&] { return sawSubscribe(presenceServer); }, c.subscribes ? 5000 : 600),
              c.subscribes)
        << presenceServer.trace().toStdString();

    if (!c.subscribes) {
        // The server listened all along: a number that fits an account reaches it.
        if (!c.account) {
            engine.AccountRegister();
            ASSERT_TRUE(fixture->waitRegState(200));
        }
        // The trace held no SUBSCRIBE up to here, so the one awaited next stems from this call.
        engine.PresenceSubscribe(QStringLiteral("1002@") + presenceServer.address());
        ASSERT_TRUE(SipPeers::waitUntil([&] { return sawSubscribe(presenceServer); }))
            << presenceServer.log().toStdString();
        EXPECT_EQ(engine.stack()->buddies().size(), 1);
    }
    // What the server notified reaches the contacts: the subscription that went out is whole.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return sawAvailable(host); })) << presenceServer.trace().toStdString();
    // Counted again at the end, because the valid subscription made after a refused one must not
    // add a balloon.
    EXPECT_EQ(host.balloons.size(), c.error != nullptr ? 1 : 0);
}

// The limit is tried from both sides, with 900 bytes accepted and 901 refused. NoAccountFits uses
// the same number as ValidNumber and differs in the account alone: without one the engine stays
// silent instead of showing a balloon. The names become part of the test names, where letters and
// digits are allowed but no blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    PresenceSubscribeErrors,
    ::testing::Values(
        SubscribeCase{"ValidNumber",
                      [](const QString& server) -> QString { return QStringLiteral("1002@") + server; },
                      0,
                      true,
                      nullptr,
                      true},
        SubscribeCase{"KeyOf900Bytes",
                      [](const QString& server) { return numberForKeyOf(900, server); },
                      900,
                      true,
                      nullptr,
                      true},
        SubscribeCase{"KeyOf901BytesIsTooLong",
                      [](const QString& server) { return numberForKeyOf(901, server); },
                      901,
                      true,
                      "URI is too long",
                      false},
        // Fewer than 900 characters, but more than 900 bytes.
        SubscribeCase{"MultiByteLettersCountAsBytes",
                      [](const QString& server) -> QString {
                          // The 7 bytes are "<sip:", "@" and ">", and each letter takes two bytes
                          // in UTF-8. With a server address of 14 characters this gives 880 / 2 +
                          // 1 = 441 letters, so 462 characters but 903 bytes. The + 1 makes up for
                          // the rounding of the division: at 15 characters it is 440 letters and
                          // 902 bytes, still over the limit.
                          return QString((901 - 7 - int(server.size())) / 2 + 1, QChar(0xE9)) + u'@' + server;
                      },
                      0,
                      true,
                      "URI is too long",
                      false},
        // The stack cannot carry a user part this long in its presence requests.
        SubscribeCase{"LongUserPart",
                      [](const QString& server) -> QString { return QString(600, QChar(u'7')) + u'@' + server; },
                      0,
                      true,
                      "URI is too long",
                      false},
        SubscribeCase{"BlankInNumber",
                      [](const QString& server) -> QString { return QStringLiteral("10 02@") + server; },
                      0,
                      true,
                      "Invalid Number",
                      false},
        SubscribeCase{
            "NoHost", [](const QString&) { return QStringLiteral("1002@"); }, 0, true, "Invalid Number", false},
        SubscribeCase{"NoAccountFits",
                      [](const QString& server) -> QString { return QStringLiteral("1002@") + server; },
                      0,
                      false,
                      nullptr,
                      false}),
    [](const ::testing::TestParamInfo<SubscribeCase>& info) { return std::string(info.param.name); });

// An account without a registrar subscribes as soon as it is added: there is no registration to
// wait for.
TEST(PresenceWithoutRegistrar, SubscriptionGoesOutAtOnce)
{
    SipPeers::Sipp presenceServer;
    ASSERT_TRUE(startPresenceServer(presenceServer));
    EngineFixture fixture{QString()};
    // Both settings are changed after the fixture is built and before start() reads them. With the
    // domain set to the presence server, the bare number 1002 used below leads there without an
    // address of its own.
    appSettings.account.server.clear();
    appSettings.account.domain = presenceServer.address();
    fixture.start();
    ASSERT_TRUE(fixture.engine->presenceSubscribed);
    fixture.engine->PresenceSubscribe(QStringLiteral("1002"));
    EXPECT_EQ(fixture.engine->stack()->buddies().size(), 1);
    EXPECT_TRUE(SipPeers::waitUntil([&] { return sawSubscribe(presenceServer); }))
        << presenceServer.log().toStdString();
    EXPECT_TRUE(SipPeers::waitUntil([&] { return sawAvailable(fixture.host); }));
    EXPECT_TRUE(fixture.host.balloons.isEmpty());
}

// ---- "Connecting..." while a call is in progress

struct RegStartedCase
{
    const char* name;
    bool call;
};

VELMARODIN_NAMED_CASE_PRINTER(RegStartedCase);

// Registered at the test server; a settings change registers the account anew.
class ReRegistration : public ::testing::TestWithParam<RegStartedCase>
{
protected:
    void SetUp() override
    {
        fixture = std::make_unique<CallFixture>(true);
        // Attached before start(), so that the "Online" asserted below is received by this host.
        // That text is also what the account falls back to once a call is over.
        host.attach(fixture->sipEngine());
        ASSERT_TRUE(fixture->start());
        ASSERT_EQ(host.status.text, QStringLiteral("Online"));
    }
    void TearDown() override
    {
        fixture.reset();
    }
    // The engine keeps a pointer to the host, so the host is declared before the fixture and is
    // destroyed after it. TearDown() already ends the fixture while the host is alive.
    SignalsHost host;
    std::unique_ptr<CallFixture> fixture;
};

TEST_P(ReRegistration, ConnectingIsHeldBackWhileACallIsInProgress)
{
    SipPeers::Sipp peer;
    int callId = -1;
    QString callText;
    if (GetParam().call) {
        ASSERT_TRUE(peer.start(QStringLiteral("uas_answer.xml"), QString(), {"-s", "1003"}));
        callId = fixture->call(QStringLiteral("<sip:1003@%1>").arg(peer.address()));
        ASSERT_GE(callId, 0);
        ASSERT_TRUE(fixture->waitState(callId, CallState::Confirmed)) << peer.log().toStdString();
        // The call timer's line, as the window shows it each second.
        CallTimerInputs timer;
        timer.confirmedCalls = 1;
        timer.seconds = 1;
        // The text comes from the engine's own decision instead of a literal, so the test stays
        // true to the wording the window would show.
        const CallTimerOutcome line = DecideCallTimer(timer);
        callText = line.text;
        host.ShowStatus(line.text, line.icon, false);
        ASSERT_EQ(host.status.text, callText);
    }
    // SetUp() has already registered once, so the counts and the list of texts are taken as a
    // baseline and only what comes after them is judged.
    const int started = fixture->sink().count(UM_REG_STARTED);
    const int results = fixture->sink().count(UM_REG_STATE);
    const qsizetype shownBefore = host.shown.size();

    fixture->sipEngine().AccountDelete();
    fixture->sipEngine().AccountRegister();
    ASSERT_TRUE(SipPeers::waitUntil([&] {
        const auto* last = fixture->sink().last<RegStateMessage>();
        // The count is tested first: a count above the baseline means that a message exists, so
        // last can be dereferenced. Without it the 200 from SetUp() would end the wait at once.
        return fixture->sink().count(UM_REG_STATE) > results && last->code == 200;
    }));
    EXPECT_EQ(fixture->sink().count(UM_REG_STARTED), started + 1); // the unregistration posts none
    const QStringList shown = host.shown.mid(shownBefore);
    if (GetParam().call) {
        ASSERT_EQ(host.CallsCount(), 1); // the call lives on
        // Neither "Connecting..." nor the registration's result may replace the call's line, even
        // for a moment, which is why the list of shown texts is checked and not just the final
        // text.
        EXPECT_TRUE(shown.isEmpty()) << shown.join(u',').toStdString();
        EXPECT_EQ(host.status.text, callText);
        // Once the call is over the account's state comes back.
        ASSERT_EQ(fixture->stack().hangupCall(callId, 0, QString()), Status::Success);
        ASSERT_TRUE(fixture->waitState(callId, CallState::Disconnected));
        // The Disconnected state alone is not enough to go on: texts are held back by
        // CallsCount(), so the stack must have let go of the call first.
        ASSERT_TRUE(SipPeers::waitUntil([&] { return host.CallsCount() == 0; }));
        // An empty text stands for "nothing to say about a call" and lets the account's text
        // through again.
        host.ShowStatus(QString(), IconNeutral, false);
        EXPECT_EQ(host.status.text, QStringLiteral("Online"));
    } else {
        // The exact list also shows that deleting the account puts no text of its own in between.
        EXPECT_EQ(shown, (QStringList{QStringLiteral("Connecting..."), QStringLiteral("Online")}));
        EXPECT_EQ(host.status.icon, IconOnline);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         ReRegistration,
                         ::testing::Values(RegStartedCase{"NoCall", false}, RegStartedCase{"CallInProgress", true}),
                         [](const ::testing::TestParamInfo<RegStartedCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- the call-centre queue buddy (queuesCode followed by our own user name)

// Publishes the presence of a user at the server as a guest from another domain; the answer's
// SIP-ETag, empty on failure. With an etag, that earlier publication is replaced.
QString publishAsGuest(
    const QString& server, const QString& user, const char* basic, const char* note, const QString& etag = QString())
{
    SipPeers::Sipp sipp;
    // The scenario has one place for a header line. A first publication has no tag to send, so a
    // header without meaning fills it; later ones name the publication they replace.
    const QString match = etag.isEmpty() ? QStringLiteral("X-Dummy: 1") : QStringLiteral("SIP-If-Match: ") + etag;
    if (!sipp.start(QStringLiteral("publish_presence_guest.xml"),
                    server + QStringLiteral(":5060"),
                    {"-s",
                     user,
                     "-key",
                     "basic",
                     basic,
                     "-key",
                     "note",
                     note,
                     "-key",
                     "expires",
                     "600",
                     "-key",
                     "match",
                     match},
                    true)
        || !sipp.finish()) {
        ADD_FAILURE() << sipp.log().toStdString();
        return QString();
    }
    // SIP header names are case-insensitive, hence the option. The SIP-If-Match line that was sent
    // does not match this pattern, so the tag found is the one from the server's answer. Without a
    // match captured(1) is empty, which callers take as failure.
    static const QRegularExpression tag(QStringLiteral("SIP-ETag:\\s*(\\S+)"),
                                        QRegularExpression::CaseInsensitiveOption);
    return tag.match(sipp.trace()).captured(1);
}

class QueueBuddy : public ServerSuite
{
protected:
    void SetUp() override
    {
        ServerSuite::SetUp();
        ASSERT_NE(fixture, nullptr);
        host.attach(*fixture->engine);
    }
    void TearDown() override
    {
        // The engine is taken down first and the code cleared afterwards, so the setting does not
        // change under a running engine.
        ServerSuite::TearDown();
        appSettings.queuesCode.clear();
    }
    ::testing::AssertionResult waitPresence(const QString& number, int image, const QString& text)
    {
        // Key, image and text must all fit the newest entry. States that arrive earlier, such as
        // one sent before the publication, are passed over and the wait goes on.
        const QString key = QStringLiteral("<sip:%1@%2>").arg(number, server->address());
        if (SipPeers::waitUntil([&] {
                const auto& p = host.presence;
                return !p.isEmpty() && p.last().key == key && p.last().image == image && p.last().text == text;
            })) {
            return ::testing::AssertionSuccess();
        }
        // On failure the whole history is printed, which tells a state that never came from one
        // that came with another key or text.
        auto failure = ::testing::AssertionFailure();
        failure << "shown:";
        for (const auto& p : host.presence) {
            failure << " [" << p.key.toStdString() << " " << p.image << " " << p.text.toStdString() << "]";
        }
        return failure;
    }
    SignalsHost host;
};

struct QueueCase
{
    const char* name;
    const char* queuesCode; // each case publishes a user of its own: the server keeps them all
    const char* number; // the buddy subscribed
    const char* basic;
    const char* note;
    int image;
    bool loggedInBefore;
    QList<bool> button; // what the call-centre button was told
};

VELMARODIN_NAMED_CASE_PRINTER(QueueCase);

// A number counts as our own queue when it is queuesCode followed by our user name: "*71" and 1001
// give "*711001".
class QueueStates : public QueueBuddy, public ::testing::WithParamInterface<QueueCase>
{
};

TEST_P(QueueStates, PresenceOfTheQueueCodeSetsTheButton)
{
    const QueueCase& c = GetParam();
    appSettings.queuesCode = QString::fromLatin1(c.queuesCode);
    ASSERT_TRUE(fixture->startRegistered());
    // Set after registration and before subscribing, so the starting value is in place when the
    // first notification can arrive.
    fixture->engine->queueLoggedIn = c.loggedInBefore;
    const QString number = QString::fromLatin1(c.number);
    fixture->engine->PresenceSubscribe(number);
    ASSERT_EQ(fixture->engine->stack()->buddies().size(), 1);
    ASSERT_FALSE(publishAsGuest(server->address(), number, c.basic, c.note).isEmpty());
    ASSERT_TRUE(waitPresence(number, c.image, QString::fromUtf8(c.note)));
    // The presence has been seen by now, so an empty list means that the button was left alone on
    // purpose, not that nothing came. The full comparison also rules out a change from an earlier
    // notification.
    EXPECT_EQ(host.queueButton, c.button);
    EXPECT_EQ(fixture->engine->queueLoggedIn, c.button.isEmpty() ? c.loggedInBefore : c.button.last());
}

// "On the phone" and "Ringing" share the same image, yet only the first logs out, so the note has
// to decide between them. The cases that must change nothing start from the value a wrong reaction
// would flip: true where a logout could happen, false where a login could.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    QueueStates,
    ::testing::Values(
        QueueCase{"OnlineLogsIn", "*71", "*711001", "open", "Available", PresenceOnline, false, {true}},
        QueueCase{"OnThePhoneLogsOut", "*72", "*721001", "open", "On the phone", PresenceOnThePhone, true, {false}},
        QueueCase{"RingingLeavesIt", "*73", "*731001", "open", "Ringing", PresenceOnThePhone, true, {}},
        QueueCase{"OfflineLeavesIt", "*74", "*741001", "closed", "Gone", PresenceOffline, true, {}},
        // Our user name after another code is someone else's queue.
        QueueCase{"OtherCodeLeavesIt", "*75", "*761001", "open", "Available", PresenceOnline, false, {}},
        QueueCase{"OtherUserLeavesIt", "*77", "*771002", "open", "Available", PresenceOnline, false, {}}),
    [](const ::testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.name); });

TEST_F(QueueBuddy, SameBuddyLogsInOutAndInAgain)
{
    appSettings.queuesCode = QStringLiteral("*8");
    ASSERT_TRUE(fixture->startRegistered());
    const QString number = QStringLiteral("*81001");
    fixture->engine->PresenceSubscribe(number);
    QString etag = publishAsGuest(server->address(), number, "open", "Available");
    ASSERT_FALSE(etag.isEmpty());
    ASSERT_TRUE(waitPresence(number, PresenceOnline, QStringLiteral("Available")));
    EXPECT_TRUE(fixture->engine->queueLoggedIn);

    // The server gives a new tag with each publication, so the tag is carried from step to step.
    // Without it the server would hold a second publication beside the first instead of replacing
    // it.
    etag = publishAsGuest(server->address(), number, "open", "On the phone", etag);
    ASSERT_FALSE(etag.isEmpty());
    ASSERT_TRUE(waitPresence(number, PresenceOnThePhone, QStringLiteral("On the phone")));
    EXPECT_FALSE(fixture->engine->queueLoggedIn);

    ASSERT_FALSE(publishAsGuest(server->address(), number, "open", "Back", etag).isEmpty());
    ASSERT_TRUE(waitPresence(number, PresenceOnline, QStringLiteral("Back")));
    EXPECT_TRUE(fixture->engine->queueLoggedIn);
    // Three states give exactly three changes in this order; a repeated notification that told the
    // button again would show up here.
    EXPECT_EQ(host.queueButton, (QList<bool>{true, false, true}));
}

// ---- automatic recording of confirmed calls

struct AutoRecordingCase
{
    const char* name;
    bool autoRecording;
    bool incoming; // the peer calls; else this side does
};

VELMARODIN_NAMED_CASE_PRINTER(AutoRecordingCase);

class AutoRecording : public ::testing::TestWithParam<AutoRecordingCase>
{
protected:
    void SetUp() override
    {
        fixture = std::make_unique<CallFixture>(false);
        // Set once the fixture exists and before the engine starts, so the call is confirmed with
        // the wanted value in force.
        appSettings.autoRecording = GetParam().autoRecording;
        // Answers at once with 200. The lambda captures this and is used by the incoming cases,
        // where the call arrives without the test's doing.
        fixture->onIncoming = [this](int callId) { (void)fixture->stack().answerCall(callId, 200); };
        ASSERT_TRUE(fixture->start());
    }
    void TearDown() override
    {
        fixture.reset();
        appSettings.autoRecording = false;
    }
    QStringList recordings() const
    {
        return QDir(appSettings.recordingPath).entryList(QDir::Files);
    }
    std::unique_ptr<CallFixture> fixture;
};

TEST_P(AutoRecording, ConfirmedCallRecordsItselfOnlyWhenSet)
{
    const AutoRecordingCase& c = GetParam();
    SipPeers::Baresip peer;
    ASSERT_TRUE(peer.start({})) << peer.log().toStdString();
    int callId = -1;
    if (c.incoming) {
        ASSERT_TRUE(peer.command(QStringLiteral("dial"), QStringLiteral("sip:1001@%1").arg(fixture->engine->address)));
        ASSERT_TRUE(SipPeers::waitUntil([&] {
            const auto states = fixture->calls();
            for (const auto& s : states) {
                // The id of an incoming call is not known beforehand and is taken from the
                // recorded states. Waiting for Confirmed instead of the first state makes both
                // directions reach the checks below at the same point.
                if (s.info.state == CallState::Confirmed) {
                    callId = s.info.id;
                }
            }
            return callId >= 0;
        })) << peer.log().toStdString();
    } else {
        callId = fixture->call(peer.uri());
        ASSERT_GE(callId, 0);
        ASSERT_TRUE(fixture->waitState(callId, CallState::Confirmed)) << peer.log().toStdString();
    }
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED")));
    // The record is kept past the end of the call, where its recorderId must be back at -1. The id
    // itself is copied below, since it is still needed then to ask the stack about the recorder.
    const auto record = fixture->sipEngine().callRecord(callId);
    QElapsedTimer talk;
    talk.start();
    // Started by the call-state callback itself, before the window heard of the confirmed call.
    const int recorderId = record->recorderId;
    QString file;
    if (c.autoRecording) {
        ASSERT_NE(recorderId, -1) << fixture->host().callErrors.join(u'\n').toStdString();
        EXPECT_TRUE(fixture->stack().recorderActive(recorderId));
        file = fixture->sipEngine().calls().recordingFile(recorderId);
        EXPECT_EQ(QFileInfo(file).absolutePath(), QDir(appSettings.recordingPath).absolutePath());
        // The direction in the name is seen from this side: a call the peer dialled is "incoming".
        EXPECT_TRUE(QFileInfo(file).fileName().contains(c.incoming ? QLatin1String("-peer-incoming-")
                                                                   : QLatin1String("-peer-outgoing-")))
            << file.toStdString();
    } else {
        EXPECT_EQ(recorderId, -1);
    }
    ASSERT_TRUE(fixture->waitMedia(callId, MediaStatus::Active));
    CallFixture::pause(1500); // both sides talk
    // Taken before hanging up, so it is a lower bound for the time the call was recorded.
    const qint64 talked = talk.elapsed();
    ASSERT_EQ(fixture->stack().hangupCall(callId, 0, QString()), Status::Success);
    ASSERT_TRUE(fixture->waitState(callId, CallState::Disconnected));
    EXPECT_EQ(record->recorderId, -1);
    if (!c.autoRecording) {
        // Waits a full second for a file that must not appear; a check made at once could miss one
        // written late.
        EXPECT_FALSE(SipPeers::waitUntil([&] { return !recordings().isEmpty(); }, 1000))
            << recordings().join(u',').toStdString();
        return;
    }
    // The end of the call ends the recording: the file is complete then, and holds the whole call
    // from its confirmation on.
    EXPECT_FALSE(fixture->stack().recorderActive(recorderId));
    std::vector<qint16> samples;
    WavFormat format;
    // Samples are counted over all channels, so 16000 samples at 8000 Hz in two channels are 16000
    // * 1000 / 16000 = 1000 ms. A file that cannot be read, or has a rate or channel count of
    // zero, counts as 0 ms, which avoids a division by zero and lets the polling continue.
    const auto recordedMs = [&] {
        return ReadWavFile(file, samples, format) && format.sampleRate > 0 && format.channels > 0
                   ? qint64(samples.size()) * 1000 / (format.sampleRate * format.channels)
                   : qint64(0);
    };
    // Half a second may be missing, so after 1500 ms of talk at least 1000 ms must be in the file.
    // A recording that began late or broke off early falls below that.
    EXPECT_TRUE(SipPeers::waitUntil([&] { return recordedMs() >= talked - 500; }))
        << recordedMs() << " ms recorded of " << talked << " ms talked";
    EXPECT_EQ(recordings(), QStringList{QFileInfo(file).fileName()});
    // Each side sends a tone of its own frequency, so the two levels show that both directions
    // were mixed into the file and not just one.
    EXPECT_GT(SipPeers::SoxToneLevel(file, 1000), 0.05) << file.toStdString(); // the peer
    EXPECT_GT(SipPeers::SoxToneLevel(file, CallFixture::MicHz), 0.05); // this side
    EXPECT_TRUE(fixture->host().callErrors.isEmpty()) << fixture->host().callErrors.join(u'\n').toStdString();
}

// Both directions are run with the setting on and off, because a call becomes confirmed by a
// different path when it is answered here than when the peer answers.
INSTANTIATE_TEST_SUITE_P(Cases,
                         AutoRecording,
                         ::testing::Values(AutoRecordingCase{"OutgoingRecords", true, false},
                                           AutoRecordingCase{"AnsweredRecords", true, true},
                                           AutoRecordingCase{"OffRecordsNothing", false, false},
                                           AutoRecordingCase{"OffAnsweredRecordsNothing", false, true}),
                         [](const ::testing::TestParamInfo<AutoRecordingCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
