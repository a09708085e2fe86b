#include <QString>
#include <QStringList>
#include <QTextBrowser>
#include <QTextDocument>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>

#include "engine/stack/SipStack.h"
#include "foundation/AppSettings.h"
#include "foundation/StackState.h"
#include "sip/SipPeers.h"
#include "sip/WindowAtServer.h"
#include "support/NamedCase.h"
#include "windows/CmainDlg.h"
#include "windows/MessagesDlg.h"

namespace {

// Incoming calls whose caller never ends them: INVITEs sent straight to the window's address,
// never acknowledged, never cancelled.
struct NeverEndedCase
{
    const char* name;
    const char* autoAnswer; // "header": only calls asking for it are answered at once
    bool dnd; // every call refused with 486
    int ringTimeoutSeconds; // 0: calls ring until they are ended
    int invites; // calls made, each from a caller of its own
    bool rings; // the calls open ringing windows
    bool held; // every call holds a slot until it ends (a refusal may end before it is seen)
};

VELMARODIN_NAMED_CASE_PRINTER(NeverEndedCase);

class SlotsAtServer : public WindowAtServer
{
protected:
    void prepare() override
    {
        useCallSettings();
    }

    // Slots of the stack that hold a call, ended or not.
    int slotsTaken() const
    {
        SipStack* stack = dlg->engine().stack();
        int taken = 0;
        for (int callId = 0; stack != nullptr && callId < SipStack::MaxCalls; ++callId) {
            taken += stack->callValid(callId) ? 1 : 0;
        }
        return taken;
    }
};

class CallSlots : public SlotsAtServer, public ::testing::WithParamInterface<NeverEndedCase>
{
};

TEST_P(CallSlots, CallsNeverEndedByTheCallerGiveTheirSlotsBack)
{
    const NeverEndedCase& c = GetParam();
    appSettings.autoAnswer = QString::fromLatin1(c.autoAnswer);
    appSettings.DND = c.dnd;
    createWindow();
    dlg->engine().setRingTimeout(c.ringTimeoutSeconds);
    dlg->PostCreate();
    ASSERT_TRUE(sipReady);
    ASSERT_TRUE(SipPeers::waitUntil([&] { return server->registered(QStringLiteral("1001")); }));

    SipPeers::Sipp flood;
    ASSERT_TRUE(flood.start(QStringLiteral("uac_invite_only.xml"),
                            address + QStringLiteral(":5060"),
                            {"-s", "1001", "-m", QString::number(c.invites), "-r", "20", "-nr"}));
    int mostTaken = 0;
    qsizetype mostRinging = 0;
    EXPECT_TRUE(SipPeers::waitUntil(
        [&] {
            mostTaken = std::max(mostTaken, slotsTaken());
            mostRinging = std::max(mostRinging, dlg->ringinDlgs.size());
            return (!c.held || mostTaken == c.invites) && (!c.rings || mostRinging == c.invites);
        },
        8000));
    EXPECT_EQ(mostRinging, c.rings ? c.invites : 0);

    // The ring time-out frees every slot and closes the ringing windows; so does the end of a call
    // whose final answer is never acknowledged: a refusal's at once, an answer's once the stack has
    // hung up (64 x T1) and its BYE, unanswered too, has given up (64 x T1 more).
    EXPECT_TRUE(SipPeers::waitUntil([&] { return slotsTaken() == 0 && dlg->ringinDlgs.isEmpty(); }, 80000))
        << slotsTaken() << " slots still taken, " << dlg->ringinDlgs.size() << " ringing windows open";

    // A real call through the server is answered again.
    appSettings.DND = false;
    SipPeers::Sipp caller;
    EXPECT_TRUE(caller.run(QStringLiteral("uac_call.xml"),
                           server->address() + QStringLiteral(":5060"),
                           {"-s",
                            "1001",
                            "-key",
                            "from",
                            "sip:real@test.invalid",
                            "-key",
                            "hdr1",
                            "X-AutoAnswer: true",
                            "-key",
                            "hdr2",
                            "X-Dummy: 1",
                            "-d",
                            "500"},
                           15000))
        << caller.log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Callers,
    CallSlots,
    ::testing::Values(NeverEndedCase{"RingingUntilTheRingTimeOut", "header", false, 3, SipStack::MaxCalls, true, true},
                      NeverEndedCase{"AnsweredButNeverAcknowledged", "all", false, 0, 1, false, true},
                      NeverEndedCase{
                          "RefusedButNeverAcknowledged", "header", true, 0, SipStack::MaxCalls, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls one after another, answered at once and hung up by the caller, leave nothing that grows
// with their number: the stack keeps no call log of its own (the program keeps the history), every
// slot and per-call list is empty, one tab serves the caller, and its log only ever grows at its
// end (laying the whole log out again at each call costs more with every call).
TEST_F(SlotsAtServer, CallsOneAfterAnotherLeaveNothingBehind)
{
    appSettings.autoAnswer = QStringLiteral("all");
    appSettings.singleMode = true; // each call state shows the call's tab again
    createWindow();
    dlg->PostCreate();
    ASSERT_TRUE(sipReady);
    ASSERT_TRUE(SipPeers::waitUntil([&] { return server->registered(QStringLiteral("1001")); }));
    MessagesDlg* messages = dlg->messagesDlg();
    ASSERT_NE(messages, nullptr);
    auto* log = messages->findChild<QTextBrowser*>(QString::number(MessagesDlg::IDC_LOG));
    ASSERT_NE(log, nullptr);
    int relaidOut = 0;
    QObject::connect(log->document(), &QTextDocument::contentsChange, log, [&](int, int removed, int) {
        relaidOut += removed > 1 ? 1 : 0;
    });

    constexpr int Calls = 5;
    SipPeers::Sipp caller;
    ASSERT_TRUE(caller.run(QStringLiteral("uac_call.xml"),
                           server->address() + QStringLiteral(":5060"),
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
                            "X-Dummy: 2",
                            "-d",
                            "200",
                            "-m",
                            QString::number(Calls),
                            "-l",
                            "1",
                            "-timeout",
                            "60s"},
                           60000))
        << caller.log().toStdString();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return slotsTaken() == 0; }));

    EXPECT_EQ(dlg->engine().stack()->keptCallLogs(), 0);
    EXPECT_TRUE(dlg->ringinDlgs.isEmpty());
    EXPECT_TRUE(dlg->ringbackCalls.isEmpty());
    EXPECT_EQ(messages->tabCount(), 1);
    EXPECT_GE(log->document()->blockCount(), Calls);
    EXPECT_EQ(relaidOut, 0);
}

} // namespace
