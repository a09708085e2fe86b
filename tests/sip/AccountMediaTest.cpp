#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

#include "sip/CallFixture.h"
#include "sip/EngineFixture.h"
#include "support/FakeStunServer.h"
#include "support/NamedCase.h"

namespace {

// What an account's settings put into the INVITE we send (seen by a sipp UAS).
struct InviteCase
{
    const char* name;
    const char* publicAddr;
    bool disableSessionTimer;
    const char* connection; // expected "c=" address; empty: the engine's own, "*": publicAddr
    bool sessionExpires; // a Session-Expires header and "timer" in Supported
};

VELMARODIN_NAMED_CASE_PRINTER(InviteCase);

class AccountInvite : public DirectCalls<::testing::TestWithParam<InviteCase>>
{
};

TEST_P(AccountInvite, CarriesTheAccountSettings)
{
    const InviteCase& c = GetParam();
    // Another loopback address stands for a second network interface of this host.
    const QString otherInterface = SipPeers::freeLoopbackAddress();
    appSettings.account.publicAddr = *c.publicAddr == '*' ? otherInterface : QString::fromUtf8(c.publicAddr);
    appSettings.account.disableSessionTimer = c.disableSessionTimer;
    fixture->start();
    ASSERT_TRUE(sipReady);
    const QString invite = this->invite();
    ASSERT_FALSE(invite.isEmpty());

    static const QRegularExpression connection(QStringLiteral("\\nc=IN IP4 (\\S+)"));
    const QRegularExpressionMatch m = connection.match(invite);
    ASSERT_TRUE(m.hasMatch()) << invite.toStdString();
    const QString expected = *c.connection == '\0'  ? fixture->address
                             : *c.connection == '*' ? otherInterface
                                                    : QString::fromUtf8(c.connection);
    EXPECT_EQ(m.captured(1), expected) << invite.toStdString();

    static const QRegularExpression expires(QStringLiteral("\\nSession-Expires: 1800\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression timer(QStringLiteral("\\nSupported:[^\\r\\n]*\\btimer\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    EXPECT_EQ(expires.match(invite).hasMatch(), c.sessionExpires) << invite.toStdString();
    EXPECT_EQ(timer.match(invite).hasMatch(), c.sessionExpires) << invite.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         AccountInvite,
                         ::testing::Values(InviteCase{"Automatic", "", false, "", true},
                                           // An address of this host: media is bound to it and it is announced.
                                           InviteCase{"HostAddress", "*", false, "*", true},
                                           // Not an address of this host: the stack can only announce its own.
                                           InviteCase{"ForeignAddress", "203.0.113.9", false, "", true},
                                           InviteCase{"SessionTimersOff", "", true, "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// What one account's INVITE offers.
struct Offer
{
    const char* srtp; // the account's SRTP setting
    bool sessionTimersOff;
    const char* profile; // of the m=audio line
    bool crypto; // a=crypto (SDES keys)
    bool fingerprint; // a=fingerprint (DTLS)
    bool rtcpMux; // a=rtcp-mux
};

struct TwoAccountsCase
{
    const char* name;
    Offer active;
    Offer local;
};

VELMARODIN_NAMED_CASE_PRINTER(TwoAccountsCase);

class TwoAccountsOffer : public DirectCalls<::testing::TestWithParam<TwoAccountsCase>>
{
protected:
    static void expectOffer(const QString& invite, const Offer& offer, const char* account)
    {
        static const QRegularExpression audio(QStringLiteral("\\nm=audio \\d+ (\\S+) "));
        const QRegularExpressionMatch m = audio.match(invite);
        ASSERT_TRUE(m.hasMatch()) << account << invite.toStdString();
        EXPECT_EQ(m.captured(1), QString::fromLatin1(offer.profile)) << account << invite.toStdString();
        EXPECT_EQ(invite.contains(QLatin1String("\na=crypto:")), offer.crypto) << account << invite.toStdString();
        EXPECT_EQ(invite.contains(QLatin1String("\na=fingerprint:")), offer.fingerprint)
            << account << invite.toStdString();
        EXPECT_EQ(invite.contains(QLatin1String("\na=rtcp-mux")), offer.rtcpMux) << account << invite.toStdString();
        static const QRegularExpression expires(QStringLiteral("\\nSession-Expires: 1800\\b"),
                                                QRegularExpression::CaseInsensitiveOption);
        EXPECT_EQ(expires.match(invite).hasMatch(), !offer.sessionTimersOff) << account << invite.toStdString();
    }
};

// Each account's calls offer its own media encryption, RTCP multiplexing and session timers,
// whichever account is the default; the local account is added first, as at a start.
TEST_P(TwoAccountsOffer, EachAccountOffersItsOwnMedia)
{
    const TwoAccountsCase& c = GetParam();
    appSettings.enableLocalAccount = true;
    appSettings.account.SRTP = QString::fromLatin1(c.active.srtp);
    appSettings.account.disableSessionTimer = c.active.sessionTimersOff;
    appSettings.localAccount.SRTP = QString::fromLatin1(c.local.srtp);
    appSettings.localAccount.disableSessionTimer = c.local.sessionTimersOff;
    fixture->start();
    ASSERT_TRUE(sipReady);
    ASSERT_NE(fixture->engine->ids().sipLocalAccountId, -1);
    for (int round = 0; round < 2; ++round) {
        // Each account twice, in turns: one call leaves nothing behind for the next.
        const QString local = invite(false, fixture->engine->ids().sipLocalAccountId);
        ASSERT_FALSE(local.isEmpty());
        expectOffer(local, c.local, "local account: ");
        const QString active = invite(false, fixture->engine->ids().sipAccountId);
        ASSERT_FALSE(active.isEmpty());
        expectOffer(active, c.active, "active account: ");
    }
}

constexpr Offer Plain{"", false, "RTP/AVP", false, false, false};
constexpr Offer Sdes{"mandatory", false, "RTP/SAVP", true, false, false};
constexpr Offer SdesOptional{"optional", false, "RTP/SAVP", true, false, false};
constexpr Offer Dtls{"dtls", false, "UDP/TLS/RTP/SAVP", false, true, true};
constexpr Offer PlainNoTimers{"", true, "RTP/AVP", false, false, false};

INSTANTIATE_TEST_SUITE_P(Cases,
                         TwoAccountsOffer,
                         ::testing::Values(TwoAccountsCase{"SdesActivePlainLocal", Sdes, Plain},
                                           TwoAccountsCase{"PlainActiveSdesLocal", Plain, SdesOptional},
                                           TwoAccountsCase{"DtlsActivePlainLocal", Dtls, Plain},
                                           TwoAccountsCase{"PlainActiveDtlsLocal", Plain, Dtls},
                                           TwoAccountsCase{"TimersOffOnLocalOnly", Plain, PlainNoTimers},
                                           TwoAccountsCase{"TimersOffOnActiveOnly", PlainNoTimers, Sdes}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// An answer to a call takes the session timers of the account the call came in on: calls to the
// local account's address and user reach the local account, others the active one.
struct AnswerCase
{
    const char* name;
    bool activeTimersOff;
    bool localTimersOff;
};

VELMARODIN_NAMED_CASE_PRINTER(AnswerCase);

class AccountAnswer : public ::testing::TestWithParam<AnswerCase>
{
protected:
    // The 200 OK to a call from sipp to the user at the engine's address; empty when none came.
    static QString answerTo(CallFixture& fixture, const QString& user)
    {
        SipPeers::Sipp caller;
        if (!caller.start(QStringLiteral("uac_call.xml"),
                          fixture.engine->address + QStringLiteral(":5060"),
                          {"-s",
                           user,
                           "-d",
                           "100",
                           "-key",
                           "from",
                           "sip:tester@test.invalid",
                           "-key",
                           "hdr1",
                           "Supported: timer",
                           "-key",
                           "hdr2",
                           "Session-Expires: 1800"},
                          true)) {
            return QString();
        }
        caller.finish(5000);
        const QString trace = caller.trace();
        const qsizetype start = trace.indexOf(QLatin1String("SIP/2.0 200 "));
        if (start < 0) {
            return QString();
        }
        const qsizetype end = trace.indexOf(QLatin1String("\n-----"), start);
        return trace.mid(start, end < 0 ? -1 : end - start);
    }
};

TEST_P(AccountAnswer, TakesTheTimersOfTheCalledAccount)
{
    const AnswerCase& c = GetParam();
    CallFixture fixture(false);
    appSettings.account.disableSessionTimer = c.activeTimersOff;
    appSettings.localAccount.username = QStringLiteral("here");
    appSettings.localAccount.disableSessionTimer = c.localTimersOff;
    fixture.onIncoming = [&](int callId) { (void)fixture.stack().answerCall(callId, 200); };
    ASSERT_TRUE(fixture.start());
    static const QRegularExpression expires(QStringLiteral("\\nSession-Expires:"),
                                            QRegularExpression::CaseInsensitiveOption);
    for (const auto& [user, off] :
         {std::pair{QStringLiteral("here"), c.localTimersOff}, std::pair{QStringLiteral("1001"), c.activeTimersOff}}) {
        const QString ok = answerTo(fixture, user);
        ASSERT_FALSE(ok.isEmpty()) << user.toStdString();
        EXPECT_EQ(expires.match(ok).hasMatch(), !off) << user.toStdString() << ok.toStdString();
    }
}

// The local account ranks below the active one: added again after it (as the account dialog
// does), it still leaves calls addressed to no account to the active one.
TEST_F(AccountAnswer, LocalAccountAddedLastLeavesOtherCallsToTheActive)
{
    CallFixture fixture(false);
    appSettings.account.disableSessionTimer = true;
    appSettings.localAccount.username = QStringLiteral("here");
    fixture.onIncoming = [&](int callId) { (void)fixture.stack().answerCall(callId, 200); };
    ASSERT_TRUE(fixture.start());
    fixture.sipEngine().accountDeleteLocal();
    fixture.sipEngine().AccountAddLocal();
    ASSERT_NE(fixture.sipEngine().ids().sipLocalAccountId, -1);
    static const QRegularExpression expires(QStringLiteral("\\nSession-Expires:"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString other = answerTo(fixture, QStringLiteral("1001"));
    ASSERT_FALSE(other.isEmpty());
    EXPECT_FALSE(expires.match(other).hasMatch()) << other.toStdString();
    const QString local = answerTo(fixture, QStringLiteral("here"));
    ASSERT_FALSE(local.isEmpty());
    EXPECT_TRUE(expires.match(local).hasMatch()) << local.toStdString();
}

// A call without encryption to an account that demands it is refused as unacceptable rather
// than answered without audio; the other account answers it.
TEST_F(AccountAnswer, MandatoryEncryptionRefusesAPlainOffer)
{
    CallFixture fixture(false);
    appSettings.localAccount.username = QStringLiteral("here");
    appSettings.localAccount.SRTP = QStringLiteral("mandatory");
    fixture.onIncoming = [&](int callId) { (void)fixture.stack().answerCall(callId, 200); };
    ASSERT_TRUE(fixture.start());
    for (const auto& [user, code] : {std::pair{QStringLiteral("here"), QStringLiteral("SIP/2.0 488 ")},
                                     std::pair{QStringLiteral("1001"), QStringLiteral("SIP/2.0 200 ")}}) {
        SipPeers::Sipp caller;
        ASSERT_TRUE(caller.start(QStringLiteral("uac_call.xml"),
                                 fixture.engine->address + QStringLiteral(":5060"),
                                 {"-s",
                                  user,
                                  "-d",
                                  "100",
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
        caller.finish(5000);
        EXPECT_TRUE(caller.trace().contains(code)) << user.toStdString() << caller.trace().toStdString();
        EXPECT_FALSE(caller.trace().contains(QLatin1String("\nm=audio 0 "))) << caller.trace().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         AccountAnswer,
                         ::testing::Values(AnswerCase{"OffOnLocalOnly", false, true},
                                           AnswerCase{"OffOnActiveOnly", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Media uses the first STUN server of the list that answers.
TEST(StunChoice, FirstAnsweringServerReplacesADeadFirst)
{
    FakeStunServer live;
    EngineFixture fixture{QString()};
    appSettings.account.server.clear();
    appSettings.account.domain = QStringLiteral("example.invalid");
    appSettings.enableSTUN = true;
    const QString dead = FakeStunServer::closedAddress();
    appSettings.STUN = dead + QStringLiteral("; ") + live.address();
    fixture.start();
    ASSERT_TRUE(sipReady);
    EXPECT_EQ(fixture.engine->stack()->stunServer(), dead); // until the answer is known
    EXPECT_TRUE(SipPeers::waitUntil([&] { return fixture.engine->stack()->stunServer() == live.address(); }))
        << fixture.engine->stack()->stunServer().toStdString();
}

} // namespace

namespace {

// Calls use the camera named by videoCaptureDevice; an unknown name leaves the stack's default.
class VideoCamera : public DirectCalls<>
{
};

TEST_F(VideoCamera, NamedCameraIsUsed)
{
    appSettings.disableVideo = false;
    fixture->start();
    ASSERT_TRUE(sipReady);
    const QStringList cameras = fixture->engine->stack()->videoCaptureDevices();
    const QString standard = fixture->engine->stack()->currentVideoCaptureDevice();
    fixture->engine->StopSip();
    if (cameras.size() < 2) {
        GTEST_SKIP() << "the stack offers fewer than two cameras here: " << cameras.join(u',').toStdString();
    }
    const QString other = cameras.first() == standard ? cameras.at(1) : cameras.first();
    for (const auto& [name, expected] :
         {std::pair{other, other}, std::pair{QStringLiteral("No such camera"), standard}}) {
        appSettings.videoCaptureDevice = name;
        fixture->start();
        ASSERT_TRUE(sipReady);
        EXPECT_EQ(fixture->engine->stack()->currentVideoCaptureDevice(), expected) << name.toStdString();
        fixture->engine->StopSip();
    }
}

} // namespace
