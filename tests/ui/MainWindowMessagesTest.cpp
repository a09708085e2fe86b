/*
 * Sends main messages to a real window through the event loop and checks that each kind gets to
 * its handler. messageCases() pairs a payload with the name of the part it must reach,
 * ProbedMainDlg notes names as its overrides are entered, and the engine's mainMessageHandled
 * signal reports the id and the outcome. A separate test compares the table with the alternatives
 * of MainPayload, so a new kind without a case fails. The fixture replaces the tone player's
 * answer callback and resets global state afterwards.
 */
#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <utility>

#include "OffscreenApplication.h"
#include "engine/MainMessage.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/StackState.h"
#include "support/NamedCase.h"
#include "support/PortableSettings.h"
#include "windows/CmainDlg.h"

namespace {

// The real main window, noting which of its parts each message reached before running them.
class ProbedMainDlg : public CmainDlg
{
public:
    // Names in the order of entry. An override adds its name before calling the base, so parts
    // reached from inside a handler come after it.
    QStringList reached;

    void ShowStatus(const QString& text, int icon, bool registrationResult) override
    {
        reached << QStringLiteral("ShowStatus");
        CmainDlg::ShowStatus(text, icon, registrationResult);
    }
    bool microphoneMuted() override
    {
        reached << QStringLiteral("microphoneMuted");
        return CmainDlg::microphoneMuted();
    }
    void ShowVoicemailIndicator(bool waiting) override
    {
        reached << QStringLiteral("ShowVoicemailIndicator");
        CmainDlg::ShowVoicemailIndicator(waiting);
    }
    void OnPager(const PagerMessage& message) override
    {
        reached << QStringLiteral("OnPager");
        CmainDlg::OnPager(message);
    }
    void OnPagerStatus(const PagerStatusMessage& message) override
    {
        reached << QStringLiteral("OnPagerStatus");
        CmainDlg::OnPagerStatus(message);
    }
    void OnCallState(const CallStateMessage& message) override
    {
        reached << QStringLiteral("OnCallState");
        CmainDlg::OnCallState(message);
    }
    void OnIncomingCall(const IncomingCallMessage& message, bool forwardNow, bool autoAnswerNow) override
    {
        reached << QStringLiteral("OnIncomingCall");
        CmainDlg::OnIncomingCall(message, forwardNow, autoAnswerNow);
    }
    void OnCallMediaState(const CallMediaStateMessage& message) override
    {
        reached << QStringLiteral("OnCallMediaState");
        CmainDlg::OnCallMediaState(message);
    }
    void OnCallTransfer(const CallTransferMessage& message) override
    {
        reached << QStringLiteral("OnCallTransfer");
        CmainDlg::OnCallTransfer(message);
    }
    void OnCallAnswer(int callId, int mode) override
    {
        reached << QStringLiteral("OnCallAnswer");
        CmainDlg::OnCallAnswer(callId, mode);
    }
    void OnCallTabUpdate(int callId) override
    {
        reached << QStringLiteral("OnCallTabUpdate");
        CmainDlg::OnCallTabUpdate(callId);
    }
    void OnCreateRingingDlg(int callId) override
    {
        reached << QStringLiteral("OnCreateRingingDlg");
        CmainDlg::OnCreateRingingDlg(callId);
    }
    void OnTrayNotify(qintptr iconId, qintptr mouseMessage) override
    {
        reached << QStringLiteral("OnTrayNotify");
        CmainDlg::OnTrayNotify(iconId, mouseMessage);
    }
    void OnAccountDialog(bool focusPassword) override
    {
        reached << QStringLiteral("OnAccountDialog");
        CmainDlg::OnAccountDialog(focusPassword);
    }
    void OnCommandLineMessage(const QString& text) override
    {
        reached << QStringLiteral("OnCommandLineMessage");
        CmainDlg::OnCommandLineMessage(text);
    }
    // Only recorded: the real one ends the run (MainWindowRestart covers it).
    void OnRestartApp() override
    {
        reached << QStringLiteral("OnRestartApp");
    }
};

// One kind of message as the engine (or the window itself) posts it, and the part of the window
// it must reach; "" for a message whose whole handling is the engine's.
struct MessageCase
{
    const char* name;
    // A variant over the payload kinds, which lets one table hold them all; std::visit recovers
    // the concrete type for posting.
    MainPayload payload;
    QString reaches;
};

VELMARODIN_NAMED_CASE_PRINTER(MessageCase);

// The constraint rejects types that cannot be posted at compile time. The visitor hands over a
// const payload, so this takes its own copy and moves that into the message.
template <MainMessagePayload Payload> bool post(Payload payload)
{
    return postMainMessage(std::move(payload));
}

CallStateMessage confirmedCall()
{
    CallStateMessage call;
    call.info.id = 1;
    call.info.state = CallState::Confirmed;
    return call;
}

const QList<MessageCase>& messageCases()
{
    // Built on the first call and shared afterwards, so the parameterised test and the coverage
    // test walk the same table.
    static const QList<MessageCase> cases = {
        {"RegStarted", RegStartedMessage{}, "ShowStatus"},
        {"RegState", RegStateMessage{403, QStringLiteral("Account suspended")}, "ShowStatus"},
        // Presence of a buddy is the engine's to read; with the stack down it reads nothing.
        {"BuddyState", BuddyStateMessage{2}, ""},
        {"MwiInfo", MwiInfoMessage{true}, "ShowVoicemailIndicator"},
        {"Pager", PagerMessage{QStringLiteral("<sip:a@b>"), QStringLiteral("hi")}, "OnPager"},
        {"PagerStatus",
         PagerStatusMessage{QStringLiteral("<sip:a@b>"), QStringLiteral("Not Found"), 404},
         "OnPagerStatus"},
        {"CallState", confirmedCall(), "OnCallState"},
        {"IncomingCall", IncomingCallMessage{}, "OnIncomingCall"},
        {"CallMediaState", CallMediaStateMessage{}, "OnCallMediaState"},
        {"CallTransfer", CallTransferMessage{{}, QStringLiteral("Call Transfer: 200 OK")}, "OnCallTransfer"},
        // The tone player stops and answers the call that waited for the end of its beep.
        {"StopTone", StopToneMessage{0}, "answerCall"},
        // The microphone comes back at its level unless the keypad mutes it.
        {"UpdateLevels", UpdateLevelsMessage{}, "microphoneMuted"},
        {"CallAnswer", CallAnswerMessage{1, 0}, "OnCallAnswer"},
        {"CallTabUpdate", CallTabUpdateMessage{1}, "OnCallTabUpdate"},
        {"CreateRingingDlg", CreateRingingDlgMessage{1}, "OnCreateRingingDlg"},
        {"TrayNotify", TrayNotifyMessage{0, CmainDlg::WM_LBUTTONUP}, "OnTrayNotify"},
        {"AccountDialog", AccountDialogMessage{true}, "OnAccountDialog"},
        {"CommandLine", CommandLineMessage{QStringLiteral("/dtmf:1")}, "OnCommandLineMessage"},
        {"Restart", RestartMessage{}, "OnRestartApp"},
    };
    return cases;
}

// Expands over the indices of MainPayload: for each index a lambda is called on the spot, and the
// comma fold keeps the ids in the variant's order. Alternatives that do not satisfy
// MainMessagePayload add nothing.
template <std::size_t... I> QList<int> postableIds(std::index_sequence<I...>)
{
    QList<int> ids;
    (
        [&ids] {
            using Payload = std::variant_alternative_t<I, MainPayload>;
            if constexpr (MainMessagePayload<Payload>) {
                ids.append(Payload::id);
            }
        }(),
        ...);
    return ids;
}

// Every id a message can be posted with: one per kind of payload.
QList<int> postableIds()
{
    return postableIds(std::make_index_sequence<std::variant_size_v<MainPayload>>());
}

// The id belongs to the payload type, not to the value, so two payloads of one kind give the same
// number. An alternative that cannot be posted gives 0.
int idOf(const MainPayload& payload)
{
    return std::visit(
        [](const auto& p) {
            if constexpr (MainMessagePayload<std::decay_t<decltype(p)>>) {
                return int(std::decay_t<decltype(p)>::id);
            } else {
                return 0;
            }
        },
        payload);
}

class MainWindowMessages : public ::testing::TestWithParam<MessageCase>
{
protected:
    void SetUp() override
    {
        offscreenApplication();
        portable.load();
        dlg = new ProbedMainDlg();
        // Call 3 is left waiting for the end of a tone, so that StopToneMessage has something to
        // answer.
        dlg->engine().tonePlayer.addPendingAnswer(3);
        // Answering goes through a callback of the tone player instead of a virtual method of the
        // window, so it is recorded here under the name used in the table. Other call ids are
        // ignored and would not pass as a success.
        dlg->engine().tonePlayer.answerCall = [this](int callId) {
            if (callId == 3) {
                dlg->reached << QStringLiteral("answerCall");
            }
        };
    }
    void TearDown() override
    {
        // The window goes first, while the globals are still as it left them; they are then reset
        // because the next test would otherwise start with them.
        delete dlg;
        sipReady = false;
        appCommandLine.clear();
    }

    PortableSettings portable;
    ProbedMainDlg* dlg = nullptr;
};

TEST(MainWindowMessageKinds, EveryKindThatCanBePostedIsWalked)
{
    QList<int> walked;
    for (const MessageCase& c : messageCases()) {
        walked.append(idOf(c.payload));
    }
    // A payload kind added to MainPayload without a table row fails here and names its id.
    for (const int id : postableIds()) {
        EXPECT_TRUE(walked.contains(id)) << "no case for message " << id;
    }
    // Equal sizes rule out the other mistake, a kind listed twice or a row whose payload has no
    // id.
    EXPECT_EQ(walked.size(), postableIds().size());
}

TEST_P(MainWindowMessages, PostedMessageIsHandledOnTheWindowsPath)
{
    const MessageCase& c = GetParam();
    // Has to be connected before the message is delivered, or the signal would be missed.
    QSignalSpy handled(&dlg->engine(), &SipEngine::mainMessageHandled);
    // Posted as the engine posts, delivered by the event loop to the window.
    std::visit(
        [](const auto& payload) {
            if constexpr (MainMessagePayload<std::decay_t<decltype(payload)>>) {
                // ASSERT_TRUE returns from the lambda, not from the test; the count of handled
                // messages below stops the test if nothing was posted.
                ASSERT_TRUE(post(payload));
            }
        },
        c.payload);
    EXPECT_TRUE(dlg->reached.isEmpty()); // never inside the poster
    QCoreApplication::processEvents();
    // Fatal on purpose of the lines below, which index the first record.
    ASSERT_EQ(handled.size(), 1);
    EXPECT_EQ(handled.at(0).at(0).toInt(), idOf(c.payload));
    // The second argument of the signal tells whether the message was handled.
    EXPECT_TRUE(handled.at(0).at(1).toBool());
    // An empty name, as for BuddyState, leaves the signal as the whole check. Otherwise the name
    // just has to be among those reached, since a handler may pass through other parts too.
    if (!c.reaches.isEmpty()) {
        EXPECT_TRUE(dlg->reached.contains(c.reaches)) << dlg->reached.join(u' ').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MainWindowMessages, ::testing::ValuesIn(messageCases()), [](const auto& info) {
    return std::string(info.param.name);
});

TEST_F(MainWindowMessages, HttpResultIsLoggedAsNotHandledHere)
{
    QSignalSpy handled(&dlg->engine(), &SipEngine::mainMessageHandled);
    // A bare message with an id and no payload, made on the stack. It is sent and not posted,
    // because Qt deletes posted events itself; sending also delivers it at once, so no event
    // processing is needed. As a TEST_F this test has no parameter and must not call GetParam().
    MainMessage result(UM_USERS_DIRECTORY);
    QCoreApplication::sendEvent(dlg, &result);
    ASSERT_EQ(handled.size(), 1);
    EXPECT_EQ(handled.at(0).at(0).toInt(), int(UM_USERS_DIRECTORY));
    // The signal still fires for a message the window does not take, with false as its outcome.
    EXPECT_FALSE(handled.at(0).at(1).toBool());
}

} // namespace
