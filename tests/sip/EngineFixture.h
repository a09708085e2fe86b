#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

#include "engine/MainMessage.h"
#include "engine/SipEngine.h"
#include "foundation/AppSettings.h"
#include "foundation/StackState.h"
#include "sip/SipPeers.h"

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// Plays the main window for the engine: answers its questions and keeps what it was told.
class RecordingHost : public EngineHost
{
public:
    SipEngine* engine = nullptr;
    StatusOutcome status; // the last status line shown
    int statusShown = 0;
    bool accountDialogPosted = false;
    int subscribeAll = 0;
    int resetPresence = 0;
    struct Presence
    {
        QString key;
        int image;
        bool ringing;
        QString text;
    };
    QList<Presence> presence;
    QStringList balloons;
    QStringList keysInUse; // keys a contact or shortcut still subscribes
    // Set to put the contacts page behind the window: its "still in use" answer and its reports.
    std::function<bool(const QString& key)> keyInUse;
    std::function<void(const QString& key, int image, bool ringing, const QString& text)> presenceReceived;
    bool windowOnScreen = true;

    void ShowStatus(const QString& text, int icon, bool registrationResult) override
    {
        const StatusOutcome out =
            engine->statusDecision(text, icon, registrationResult, windowOnScreen, false, TrayNormal);
        if (out.unchanged) {
            return;
        }
        status = out;
        ++statusShown;
        accountDialogPosted = accountDialogPosted || out.openAccountDialog;
    }
    void subscribeAllPresence() override
    {
        ++subscribeAll;
    }
    void ResetPresence() override
    {
        ++resetPresence;
    }
    void PresenceReceived(const QString& key, int image, bool ringing, const QString& text) override
    {
        presence.append({key, image, ringing, text});
        if (presenceReceived) {
            presenceReceived(key, image, ringing, text);
        }
    }
    bool isPresenceKeyInUse(const QString& key) override
    {
        return keysInUse.contains(key) || (keyInUse && keyInUse(key));
    }
    void ShowBalloon(const QString& title, const QString& text, int) override
    {
        balloons.append(title + QStringLiteral(" | ") + text);
    }
    QList<int> timers; // OnTimer ids, in order
    QStringList callErrors; // "title | text"
    QList<int> endedCalls; // OnEndCall call ids
    void OnTimer(int timerId) override
    {
        timers.append(timerId);
    }
    void OnEndCall(const CallInfo& info, const std::shared_ptr<CallUserData>&) override
    {
        endedCalls.append(info.id);
    }
    void showCallError(const QString& title, const QString& text) override
    {
        callErrors.append(title + QStringLiteral(" | ") + text);
    }
    // The window's part of an incoming call: what a test does with it (answer it, count it).
    std::function<void(int callId)> onIncoming;
    void OnIncomingCall(const IncomingCallMessage& message, bool, bool) override
    {
        if (onIncoming) {
            onIncoming(message.info.id);
        }
    }
};

// One engine on a loopback address of its own, with the settings of one account of the test
// server; the messages it posts are handled as the main window handles them.
class EngineFixture
{
public:
    explicit EngineFixture(const QString& serverAddress)
        : saved(appSettings)
    {
        SipPeers::ensureApplication();
        address = SipPeers::freeLoopbackAddress();
        engine = std::make_unique<SipEngine>(appSettings, &host);
        host.engine = engine.get();
        engine->setBindAddress(address);
        engine->setDataDir(dataDir.path());
        engine->setUseFiles(QString(), QString());
        appSettings.accountId = 1;
        appSettings.account = SipPeers::Kamailio::account(serverAddress);
        appSettings.account.keepAlive = 15;
        appSettings.localAccount = Account();
        appSettings.enableLocalAccount = false;
        appSettings.sourcePort = 5060;
        appSettings.audioCodecs = QStringLiteral("PCMA/8000/1 PCMU/8000/1");
        appSettings.updatesInterval = QStringLiteral("never");
        appSettings.usersDirectory.clear();
        appSettings.disableMessaging = false;
        appSettings.disableVideo = true;
        // VELMARODIN_TEST_STACKLOG=<file> keeps the stack's log of a test for a closer look.
        appSettings.enableLog = qEnvironmentVariableIsSet("VELMARODIN_TEST_STACKLOG");
        appSettings.logFile = qEnvironmentVariable("VELMARODIN_TEST_STACKLOG");
        appSettings.headsetSupport = false;
        sink.onMessage = [this](const MainMessage& m) { engine->handleMainMessage(m); };
    }

    ~EngineFixture()
    {
        engine->StopSip();
        engine.reset();
        appSettings = saved;
    }

    void start()
    {
        engine->StartSip();
        ASSERT_TRUE(sipReady);
        engine->AccountRegister();
    }

    // Starts and waits for the registration; false when it did not succeed.
    bool startRegistered()
    {
        start();
        return sipReady && waitRegState(200);
    }

    bool waitRegState(int code, int timeoutMs = 5000)
    {
        return SipPeers::waitUntil(
            [&] {
                const auto* last = sink.last<RegStateMessage>();
                return last != nullptr && last->code == code;
            },
            timeoutMs);
    }

    AppSettings saved;
    QTemporaryDir dataDir;
    QString address;
    RecordingHost host;
    SipPeers::MessageSink sink;
    std::unique_ptr<SipEngine> engine;
};

// One test server for a whole suite; each test brings its own engine on it.
class ServerSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        SipPeers::ensureApplication();
        server = std::make_unique<SipPeers::Kamailio>();
        serverUp = server->start();
    }
    static void TearDownTestSuite()
    {
        server.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(serverUp) << "kamailio did not start";
        fixture = std::make_unique<EngineFixture>(server->address());
    }
    void TearDown() override
    {
        fixture.reset();
    }

    // Suites run one after another, so they can share the slot.
    static inline std::unique_ptr<SipPeers::Kamailio> server;
    static inline bool serverUp = false;
    std::unique_ptr<EngineFixture> fixture;
};

// An engine without a server, calling peers by their address; offers() shows what its INVITE
// carries (each test sets the settings, then starts the engine).
template <class Base = ::testing::Test> class DirectCalls : public Base
{
protected:
    void SetUp() override
    {
        SipPeers::ensureApplication();
        fixture = std::make_unique<EngineFixture>(QString());
        appSettings.account.server.clear();
        appSettings.account.domain = QStringLiteral("example.invalid");
    }
    void TearDown() override
    {
        fixture.reset();
    }

    // Calls a sipp UAS (a video call or a voice call) through the account (-1: the active one) and
    // returns the INVITE it received; empty when none arrived.
    QString invite(bool video = false, int accountId = -1)
    {
        SipPeers::Sipp uas;
        if (!uas.start(QStringLiteral("uas_answer.xml"), QString(), {"-s", "1003"}, true)) {
            return QString();
        }
        int callId = -1;
        if (fixture->engine->stack()->makeCall(accountId >= 0 ? accountId : fixture->engine->ids().sipAccountId,
                                               QStringLiteral("<sip:1003@%1>").arg(uas.address()),
                                               callId,
                                               video)
            != Status::Success) {
            return QString();
        }
        SipPeers::waitUntil([&] { return uas.trace().contains(QLatin1String("m=audio")); });
        fixture->engine->stack()->hangupAll();
        uas.finish(5000);
        const QString trace = uas.trace();
        const qsizetype start = trace.indexOf(QLatin1String("INVITE sip:"));
        if (start < 0) {
            return QString();
        }
        // sipp separates the messages of its trace with a line of dashes.
        const qsizetype end = trace.indexOf(QLatin1String("\n-----"), start);
        return trace.mid(start, end < 0 ? -1 : end - start);
    }

    std::unique_ptr<EngineFixture> fixture;
};
