/*
 * Feeds command lines and link texts to CommandLineActions and compares what it asks of its
 * CommandSink, written down as lines of text, with an expected list. A recording sink stands in
 * for the window, the calls and the accounts, so the order and the arguments of the requests are
 * checked without a phone or a network. One parameterized test runs the scheme commands, switches,
 * dial strings and links, and separate tests cover the length limit and the waiting dial string.
 * The last group checks decideDial alone, from a set of readiness values to a decision.
 */
#include "foundation/CommandLineActions.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <set>

#include "support/NamedCase.h"

namespace {

// Keeps every action as one line of text, in order.
class RecordingSink : public CommandSink
{
public:
    // The queries (currentAccountId, accountExists, dialReadiness) add nothing here, so an
    // expected list holds requests only.
    QStringList actions;
    // With false, dialReadiness reports status 100 instead of 200, which turns an expected
    // "call:100" into "pending:100".
    bool ready = true; // the account can call now
    // switchAccount changes this value. Because it starts at 1, "/account:1 100" is expected to
    // dial without recording a switch.
    int current = 1;
    // The cases use 2 as an account to switch to and 9 as one that does not exist; adding 9 here
    // would break the unknown account cases.
    std::set<int> accounts{1, 2, 3};

    void minimizeWindow() override
    {
        actions << "minimize";
    }
    void answerRingingCall() override
    {
        actions << "answer";
    }
    void hangupAllCalls() override
    {
        actions << "hangupAll";
    }
    void hangupIncomingCalls() override
    {
        actions << "hangupIncoming";
    }
    void hangupCallingCalls() override
    {
        actions << "hangupCalling";
    }
    void holdCurrentCall() override
    {
        actions << "hold";
    }
    void transferCurrentCall(const QString& number) override
    {
        actions << "transfer:" + number;
    }
    void setMicrophoneMute(bool mute) override
    {
        // The flag is written as a number, so the expected lines read "micMute:1" and "micMute:0",
        // not true and false.
        actions << QStringLiteral("micMute:%1").arg(mute);
    }
    void toggleMicrophoneMute() override
    {
        actions << "micMuteToggle";
    }
    void setSpeakerMute(bool mute) override
    {
        actions << QStringLiteral("speakerMute:%1").arg(mute);
    }
    void toggleSpeakerMute() override
    {
        actions << "speakerMuteToggle";
    }
    void stepMicrophoneLevel(int delta) override
    {
        actions << QStringLiteral("micLevel:%1").arg(delta);
    }
    void stepSpeakerLevel(int delta) override
    {
        actions << QStringLiteral("speakerLevel:%1").arg(delta);
    }
    void sendDtmf(const QString& digits) override
    {
        actions << "dtmf:" + digits;
    }
    void setCommandLinePassword(const QString& password) override
    {
        actions << "loginPassword:" + password;
    }
    int currentAccountId() override
    {
        return current;
    }
    bool accountExists(int account) override
    {
        return accounts.count(account) != 0;
    }
    void setAccountPassword(int account, const QString& password) override
    {
        // The account is filled in first and is a number, so it cannot bring in a place marker
        // that the password would then fill.
        actions << QStringLiteral("accountPassword:%1=%2").arg(account).arg(password);
    }
    void switchAccount(int account) override
    {
        actions << QStringLiteral("account:%1").arg(account);
        // The switch takes effect at once, so a readiness query later in the same command reports
        // the new account.
        current = account;
    }
    void bringUpPhonePage() override
    {
        actions << "phone";
    }
    DialReadiness dialReadiness() override
    {
        DialReadiness r;
        r.accountId = current;
        // This stays true, so for the accounts used here the registration status set below makes
        // the difference between dialing and waiting.
        r.stackAccountValid = true;
        r.registrationStatus = ready ? 200 : 100;
        return r;
    }
    void setPendingDialString(const QString& text) override
    {
        // An empty text is recorded too, as "pending:", which makes the clearing of a waiting
        // number visible in the expected list.
        actions << "pending:" + text;
    }
    void sendInstantMessage(const QString& number, const QString& message) override
    {
        actions << "message:" + number + "|" + message;
    }
    void makeCall(const QString& number) override
    {
        actions << "call:" + number;
    }
};

// One command text and the requests it must lead to. A case that leaves out the last value runs
// with an account that can call.
struct CommandCase
{
    // Becomes the last part of the test name, so it must be unique within its group and made of
    // letters, digits and underscores.
    const char* name;
    QString text;
    // An empty list means that nothing at all is requested, not even the phone page.
    QStringList actions;
    bool ready = true;
};

VELMARODIN_NAMED_CASE_PRINTER(CommandCase);

// The groups below share this fixture. Their prefixes keep names apart that occur twice, such as
// HangupAll in Scheme and in Switches.
class Commands : public ::testing::TestWithParam<CommandCase>
{
};

TEST_P(Commands, BecomeTheseActions)
{
    // Each case gets its own sink, so an account switched in one case does not carry over to the
    // next.
    RecordingSink sink;
    sink.ready = GetParam().ready;
    CommandLineActions actions(sink);
    actions.RunUrlCommand(GetParam().text);
    // Joined with line breaks, a failure prints the two lists as readable text. An empty list
    // cannot be confused with a recorded one, because each recorded action begins with a word.
    EXPECT_EQ(sink.actions.join(u'\n').toStdString(), GetParam().actions.join(u'\n').toStdString());
}

// Commands after "tvnx:" are matched with their case: "tvnx:Answer" loses the scheme and dials
// "Answer", while "TVNX:answer" is not recognized and is dialed whole. The prefix "CALLTO:" is
// accepted in capitals. The level commands move by 5 in either direction. In "tel:%2B49%20301234"
// the escapes are decoded to "+49 301234", and the decoded blank does not start a message: the
// whole text is the number.
INSTANTIATE_TEST_SUITE_P(
    Scheme,
    Commands,
    ::testing::Values(CommandCase{"AnswerInQuotes", "\"tvnx:answer\"", {"answer"}},
                      CommandCase{"CapitalCommandIsADialString", "tvnx:Answer", {"phone", "call:Answer"}},
                      CommandCase{"CapitalSchemeIsADialString", "TVNX:answer", {"phone", "call:TVNX:answer"}},
                      CommandCase{"Minimize", "tvnx:minimize", {"minimize"}},
                      CommandCase{"HangupAll", "tvnx:hangupall", {"hangupAll"}},
                      CommandCase{"Hold", "tvnx:hold", {"hold"}},
                      CommandCase{"Transfer", "tvnx:transfer_200", {"transfer:200"}},
                      CommandCase{"TransferWithoutNumber", "tvnx:transfer_", {}},
                      CommandCase{"MicMute", "tvnx:micmute", {"micMute:1"}},
                      CommandCase{"MicUnmute", "tvnx:micunmute", {"micMute:0"}},
                      CommandCase{"SpeakerMute", "tvnx:speakmute", {"speakerMute:1"}},
                      CommandCase{"SpeakerUnmute", "tvnx:speakunmute", {"speakerMute:0"}},
                      CommandCase{"MicMuteClick", "tvnx:micmuteclick", {"micMuteToggle"}},
                      CommandCase{"SpeakerMuteClick", "tvnx:speakmuteclick", {"speakerMuteToggle"}},
                      CommandCase{"MicUp", "tvnx:micup", {"micLevel:5"}},
                      CommandCase{"MicDown", "tvnx:micdown", {"micLevel:-5"}},
                      CommandCase{"SpeakerUp", "tvnx:speakup", {"speakerLevel:5"}},
                      CommandCase{"SpeakerDown", "tvnx:speakdown", {"speakerLevel:-5"}},
                      CommandCase{"SchemeAlone", "tvnx:", {}},
                      CommandCase{"UnknownCommandDials", "tvnx:100", {"phone", "call:100"}},
                      CommandCase{"SipWithSlashes", "sip://100/", {"phone", "call:100"}},
                      CommandCase{"TelEncoded", "tel:%2B49%20301234", {"phone", "call:+49 301234"}},
                      CommandCase{"CalltoInCapitals", "CALLTO:100", {"phone", "call:100"}},
                      CommandCase{"DialpadPrefix", "dialpad:100", {"phone", "call:100"}},
                      CommandCase{"DialPrefix", "dial:100", {"phone", "call:100"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An account switch is taken out wherever it stands and acts before the dialing: "100 /account:2
// hello" switches to 2 and then sends "hello" to 100. After an account, the password runs to the
// end of the text, blanks included, so nothing is left to dial. An unknown account drops the text,
// and while the account is not ready it also empties the waiting number. 99999999999999 does not
// fit an int and counts as unknown, but "x" is no number, so just the switch is removed and 100 is
// dialed.
INSTANTIATE_TEST_SUITE_P(
    Switches,
    Commands,
    ::testing::Values(
        CommandCase{"Answer", "/answer", {"answer"}},
        CommandCase{"HangupAll", "/hangupall", {"hangupAll"}},
        CommandCase{"HangupIncoming", "/hangupincoming", {"hangupIncoming"}},
        CommandCase{"HangupCalling", "/hangupcalling", {"hangupCalling"}},
        CommandCase{"AnswerWithArgumentIsADialString", "/answer now", {"phone", "message:/answer|now"}},
        CommandCase{"Dtmf", "/dtmf:12#", {"dtmf:12#"}},
        CommandCase{"DtmfEmpty", "/dtmf:", {}},
        CommandCase{"Transfer", "/transfer:200", {"transfer:200"}},
        CommandCase{"TransferEmpty", "/transfer:", {}},
        CommandCase{"LoginPassword", "/password:s3cret", {"loginPassword:s3cret"}},
        CommandCase{"AccountThenAnswer", "/account:2 /answer", {"account:2", "answer"}},
        CommandCase{"NumberThenAccount", "100 /account:2", {"account:2", "phone", "call:100"}},
        CommandCase{"NumberAccountWord", "100 /account:2 hello", {"account:2", "phone", "message:100|hello"}},
        CommandCase{
            "AccountPasswordWithBlank", "/account:2 /password:two words", {"accountPassword:2=two words", "phone"}},
        CommandCase{"AccountAloneDialsNothing", "/account:2", {"account:2", "phone"}},
        CommandCase{"AccountAloneNotRegistered", "/account:2", {"account:2", "phone", "pending:"}, false},
        CommandCase{"CurrentAccountIsNoSwitch", "/account:1 100", {"phone", "call:100"}},
        CommandCase{"UnknownAccountDropsTheText", "/account:9 100", {"phone"}},
        CommandCase{"UnknownAccountClearsThePending", "/account:9 100", {"phone", "pending:"}, false},
        CommandCase{"NotANumberOnlyRemovesTheSwitch", "/account:x 100", {"phone", "call:100"}},
        CommandCase{"HugeAccountNumber", "/account:99999999999999 100", {"phone"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first blank parts the number from the message, and blanks inside the message are kept: "100
// hello there  world" sends "hello there  world" to 100. A pair of outer quotes is removed, which
// leaves nothing of two quotes, while a single quote is no pair and is dialed as it is.
INSTANTIATE_TEST_SUITE_P(DialStrings,
                         Commands,
                         ::testing::Values(CommandCase{"Number", "100", {"phone", "call:100"}},
                                           CommandCase{"MessageOfSeveralWords",
                                                       "100 hello there  world",
                                                       {"phone", "message:100|hello there  world"}},
                                           CommandCase{
                                               "BeforeRegistrationWaits", "100", {"phone", "pending:100"}, false},
                                           CommandCase{"OuterBlanksTrimmed", "  100  ", {"phone", "call:100"}},
                                           CommandCase{"EmptyQuotes", "\"\"", {}},
                                           CommandCase{"OneQuote", "\"", {"phone", "call:\""}},
                                           CommandCase{"Blanks", "   ", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A link is only ever a dial string or a scheme command: nothing in it changes a password or the
// account, whatever scheme and case it came with.
INSTANTIATE_TEST_SUITE_P(
    Links,
    Commands,
    ::testing::Values(
        CommandCase{
            "SipAccountPassword", "sip:100 /account:2 /password:x", {"phone", "message:100|/account:2 /password:x"}},
        CommandCase{
            "SipLeadingAccountPassword", "sip:/account:2 /password:x", {"phone", "message:/account:2|/password:x"}},
        CommandCase{"TelLoginPassword", "tel:/password:x", {"phone", "call:/password:x"}},
        CommandCase{"CalltoAccount", "callto:/account:2", {"phone", "call:/account:2"}},
        CommandCase{
            "SchemeAccountPassword", "tvnx:/account:2 /password:x", {"phone", "message:/account:2|/password:x"}},
        CommandCase{"SchemeLoginPassword", "tvnx:/password:x", {"phone", "call:/password:x"}},
        CommandCase{"CapitalSchemeAccountPassword",
                    "TVNX:100 /account:2 /password:x",
                    {"phone", "message:TVNX:100|/account:2 /password:x"}},
        CommandCase{"SchemeInsideSip", "sip:tvnx:/account:2", {"phone", "call:tvnx:/account:2"}},
        CommandCase{"SipAnswerIsADialString", "sip:/answer", {"phone", "call:/answer"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit is inclusive: a text of exactly MaxTextLength characters is still dialed in full.
TEST(CommandLength, LongestCommandLineIsTaken)
{
    RecordingSink sink;
    CommandLineActions actions(sink);
    const QString number(CommandLineActions::MaxTextLength, u'1');
    actions.RunUrlCommand(number);
    // This has to stop the test on failure, since the next line reads the second entry; the first
    // is "phone".
    ASSERT_EQ(sink.actions.size(), 2);
    EXPECT_EQ(sink.actions[1], "call:" + number);
}

// A text over the limit is ignored as a whole, not cut down to a shorter command. The second one
// would be a plain "tvnx:answer" without its trailing blanks, so the length has to be judged
// before blanks are trimmed.
TEST(CommandLength, SixtyFourKilobytesAreIgnored)
{
    RecordingSink sink;
    CommandLineActions actions(sink);
    actions.RunUrlCommand("/account:2 /password:" + QString(64 * 1024, u'x'));
    actions.RunUrlCommand("tvnx:answer" + QString(64 * 1024, u' '));
    EXPECT_TRUE(sink.actions.isEmpty()) << sink.actions.join(u',').left(200).toStdString();
}

// Each command hands over its complete text, so the sink needs to hold just the latest one.
// Nothing is called while the account is not ready.
TEST(PendingDialString, LaterOneReplacesTheEarlier)
{
    RecordingSink sink;
    sink.ready = false;
    CommandLineActions actions(sink);
    actions.RunUrlCommand("100");
    actions.RunUrlCommand("200");
    EXPECT_EQ(sink.actions, QStringList({"phone", "pending:100", "phone", "pending:200"}));
    // Once registered, the window dials what waits.
    sink.actions.clear();
    // The sink is still not ready here, yet a call is expected: DialFromCommandLine dials without
    // asking for readiness again and without bringing up the phone page.
    actions.DialFromCommandLine("200");
    EXPECT_EQ(sink.actions, QStringList({"call:200"}));
}

// The braces in the cases fill DialReadiness by position, the two numbers being the account and
// the registration status. Reordering its flags would still compile but change what the cases
// mean.
struct ReadinessCase
{
    const char* name;
    DialReadiness readiness;
    CommandLineActions::DialDecision decision;
};

VELMARODIN_NAMED_CASE_PRINTER(ReadinessCase);

class Readiness : public ::testing::TestWithParam<ReadinessCase>
{
};

// decideDial needs no sink or object, so the decision can be tested from values alone.
TEST_P(Readiness, DecidesWhenToDial)
{
    EXPECT_EQ(CommandLineActions::decideDial(GetParam().readiness), GetParam().decision);
}

using Decision = CommandLineActions::DialDecision;

// Account 0 is the local one and goes by the last two flags: the first of them set means dial,
// just the second means wait, neither means drop. Other accounts must be valid in the stack, even
// with status 200, and then dial with 200 or with the third value set. Both 100 and 403 wait, so a
// refused registration keeps the number.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    Readiness,
    ::testing::Values(ReadinessCase{"LocalValid", {0, false, false, 0, true, true}, Decision::DialNow},
                      ReadinessCase{"LocalNotYetStarted", {0, false, false, 0, false, true}, Decision::Pending},
                      ReadinessCase{"NoLocalAccount", {0, false, false, 0, false, false}, Decision::Drop},
                      ReadinessCase{"Registered", {1, true, false, 200, false, false}, Decision::DialNow},
                      ReadinessCase{"NoRegistrar", {2, true, true, 0, false, false}, Decision::DialNow},
                      ReadinessCase{"Registering", {1, true, false, 100, false, false}, Decision::Pending},
                      ReadinessCase{"Refused", {1, true, false, 403, false, true}, Decision::Pending},
                      ReadinessCase{"NotInTheStack", {1, false, true, 200, true, true}, Decision::Pending}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
