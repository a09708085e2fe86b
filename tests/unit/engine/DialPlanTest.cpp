/*
 * Checks the way from a dialled string to the SIP URI and the account used for it, and the reading
 * of the remote party's address. NumberToSipUri splits off the digits to send after the answer,
 * applies the prefix and the dial plan, and adds the domain. MakeSipUri and PickAccountForUri then
 * add the transport parameter for the chosen account. The dial plan is also tested alone, from
 * parsing a rule to matching a number. Tests that need accounts share DialFixture, which fills the
 * global settings and the stack ids and which they adjust before the call.
 */
#include "engine/DialPlan.h"

#include <gtest/gtest.h>
#include <ostream>

#include "engine/CallUserData.h"
#include "engine/SipUri.h"
#include "engine/stack/CallInfo.h"
#include "foundation/ParsedSipAddress.h"
#include "support/NamedCase.h"
#include "unit/engine/EngineStateGuard.h"

namespace {

// An active account (domain D, transport udp) and a local account in a running stack.
class DialFixture : public EngineStateGuard
{
public:
    DialFixture()
    {
        // Selects the active account, whose data is set in the next lines.
        appSettings.accountId = 1;
        appSettings.account = Account();
        appSettings.account.domain = QStringLiteral("D");
        appSettings.account.transport = QStringLiteral("udp");
        // Cleared so that no earlier local settings reach a test.
        appSettings.localAccount = Account();
        sipReady = true;
        // The two accounts and the three transports get different ids, so a result shows which one
        // was picked.
        ids.sipAccountId = 0;
        ids.sipLocalAccountId = 1;
        ids.transportUdp = 0;
        ids.transportTcp = 1;
        ids.transportTls = 2;
    }
};

struct DialCase
{
    const char* name;
    const char* dialPlan;
    const char* dialingPrefix;
    const char* dialString;
    const char* uri;
    const char* postDial;
    // Separates a number the plan turned down from other reasons for an empty URI.
    bool refused;
};

VELMARODIN_NAMED_CASE_PRINTER(DialCase);

class NumberToSipUriTable : public ::testing::TestWithParam<DialCase>
{
};

TEST_P(NumberToSipUriTable, RewritesAsThePlanSays)
{
    DialFixture fixture;
    const DialCase& c = GetParam();
    // Plan and prefix are read from the global settings during the call, so they have to be set
    // before it.
    appSettings.account.dialPlan = QString::fromUtf8(c.dialPlan);
    appSettings.account.dialingPrefix = QString::fromUtf8(c.dialingPrefix);
    QString postDial;
    bool refused = false;
    EXPECT_EQ(NumberToSipUri(fixture.context(), QString::fromUtf8(c.dialString), &postDial, false, &refused),
              QString::fromUtf8(c.uri));
    EXPECT_EQ(postDial, QString::fromUtf8(c.postDial));
    EXPECT_EQ(refused, c.refused);
}

// In the first row ",123" is split off, the blanks are dropped to give 0044207946, and "<00:+>"
// turns that into +44207946. The rules of "(<9:>x.|1xx)" are tried in turn: 95551234 loses its 9
// by the first, 123 passes by the second, and 5551234 fits neither and is refused. The prefix 0
// replaces the plus of +123 to give 0123, but the short number 12 gets none. IP addresses,
// localhost and complete addresses bypass the plan, while a plain name or alice@host must pass it.
// A comma at either end doesn't split.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    NumberToSipUriTable,
    ::testing::Values(
        DialCase{"InternationalWithPostDial", "<00:+>x.", "", "0044 20 7946,123", "<sip:+44207946@D>", ",123", false},
        DialCase{"DropLeadingNine", "(<9:>x.|1xx)", "", "95551234", "<sip:5551234@D>", "", false},
        DialCase{"SecondRuleWithoutReplacement", "(<9:>x.|1xx)", "", "123", "<sip:123@D>", "", false},
        DialCase{"RefusedByEveryRule", "(<9:>x.|1xx)", "", "5551234", "", "", true},
        DialCase{"FourCharactersPass", "xxxx", "", "1234", "<sip:1234@D>", "", false},
        DialCase{"UpperCaseXAnyCharacter", "XX", "", "ab", "<sip:ab@D>", "", false},
        DialCase{"InsertWithEmptyPattern", "<:0>xxx", "", "123", "<sip:0123@D>", "", false},
        DialCase{"UserNameRefusedByPlan", "1xx", "", "alice", "", "", true},
        DialCase{"AddressRefusedByPlan", "1xx", "", "alice@host", "", "", true},
        DialCase{"BrokenRuleSkipped", "[12|1xx", "", "123", "<sip:123@D>", "", false},
        DialCase{"PlanOfOnlyParenthesesRefuses", "( )", "", "123", "", "", true},
        DialCase{
            "FullAddressNeverRewritten", "1xx", "0", "\"Bob\" <sip:bob@host>", "\"Bob\" <sip:bob@host>", "", false},
        DialCase{"PrefixReplacesPlus", "", "0", "+39 06-123", "<sip:03906123@D>", "", false},
        DialCase{"PrefixOnFourCharacters", "", "0", "+123", "<sip:0123@D>", "", false},
        DialCase{"NoPrefixOnShortNumber", "", "0", "12", "<sip:12@D>", "", false},
        DialCase{"CommaFirstNotSplit", "", "", ",123", "<sip:,123@D>", "", false},
        DialCase{"CommaLastNotSplit", "", "", "123,", "<sip:123,@D>", "", false},
        DialCase{"PlainPostDial", "", "", "123,456", "<sip:123@D>", ",456", false},
        DialCase{"IpAddressGoesLocal", "1xx", "0", "192.168.1.20", "<sip:192.168.1.20>", "", false},
        DialCase{"LocalhostGoesLocal", "1xx", "", "sip:bob@LocalHost:5070", "<sip:bob@LocalHost:5070>", "", false},
        DialCase{"SipPrefixGetsDomain", "", "", "sip:100", "<sip:100@D>", "", false},
        DialCase{"UpperCaseSchemeKept", "", "", "SIP:100@host", "<SIP:100@host>", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumberToSipUri, RawSkipsPrefixAndPlan)
{
    DialFixture fixture;
    appSettings.account.dialPlan = QStringLiteral("1xx");
    appSettings.account.dialingPrefix = QStringLiteral("0");
    // The plan 1xx would refuse this number and the prefix would replace its plus. Raw mode skips
    // both and keeps the blank too.
    EXPECT_EQ(NumberToSipUri(fixture.context(), QStringLiteral("+39 06"), nullptr, true),
              QStringLiteral("<sip:+39 06@D>"));
}

TEST(NumberToSipUri, StackDownTreatsIpAsRemote)
{
    DialFixture fixture;
    sipReady = false;
    appSettings.account.dialPlan = QStringLiteral("1xx");
    bool refused = false;
    EXPECT_EQ(NumberToSipUri(fixture.context(), QStringLiteral("10.0.0.1"), nullptr, false, &refused), QString());
    EXPECT_TRUE(refused);
}

TEST(MakeSipUri, TransportParameterBeforeQuery)
{
    DialFixture fixture;
    appSettings.account.transport = QStringLiteral("tcp");
    // The parameter goes in front of "?", because text after it would belong to the header part of
    // the URI.
    EXPECT_EQ(MakeSipUri(fixture.context(), QStringLiteral("sip:100@D?subject=x"), false, false),
              QStringLiteral("<sip:100@D;transport=tcp?subject=x>"));
    // The last argument is raw mode, which leaves the transport out.
    EXPECT_EQ(MakeSipUri(fixture.context(), QStringLiteral("sip:100@D?subject=x"), false, true),
              QStringLiteral("<sip:100@D?subject=x>"));
    // The account still uses TCP here, yet no parameter appears: NumberToSipUri leaves the
    // transport to a later step.
    EXPECT_EQ(NumberToSipUri(fixture.context(), QStringLiteral("100")), QStringLiteral("<sip:100@D>"));
}

struct TransportCase
{
    const char* name;
    const char* transport;
    // The id of the TCP transport, or -1 when it doesn't exist; tls works the same way.
    int tcp;
    int tls;
    const char* uri;
    const char* expected;
};

VELMARODIN_NAMED_CASE_PRINTER(TransportCase);

class TransportParamTable : public ::testing::TestWithParam<TransportCase>
{
};

TEST_P(TransportParamTable, AddsTheAccountsTransport)
{
    DialFixture fixture;
    const TransportCase& c = GetParam();
    appSettings.account.transport = QString::fromUtf8(c.transport);
    fixture.ids.transportTcp = c.tcp;
    fixture.ids.transportTls = c.tls;
    // AddTransportParam changes the string in place, so it needs a variable of its own.
    QString uri = QString::fromUtf8(c.uri);
    AddTransportParam(uri, &appSettings.account, fixture.ids);
    EXPECT_EQ(uri, QString::fromUtf8(c.expected));
}

// TCP or TLS is named just when the account asks for it and its id isn't -1. UDP and an empty
// setting add nothing. The parameter goes before the first "?", so a second one in the query stays
// where it is. An empty URI isn't a special case and becomes ";transport=tcp".
INSTANTIATE_TEST_SUITE_P(
    Cases,
    TransportParamTable,
    ::testing::Values(TransportCase{"Tcp", "tcp", 1, 2, "sip:a@b", "sip:a@b;transport=tcp"},
                      TransportCase{"TcpMissing", "tcp", -1, 2, "sip:a@b", "sip:a@b"},
                      TransportCase{"Tls", "tls", 1, 2, "sip:a@b", "sip:a@b;transport=tls"},
                      TransportCase{"TlsMissing", "tls", 1, -1, "sip:a@b", "sip:a@b"},
                      TransportCase{"Udp", "udp", 1, 2, "sip:a@b", "sip:a@b"},
                      TransportCase{"Empty", "", 1, 2, "sip:a@b", "sip:a@b"},
                      TransportCase{"EmptyUri", "tcp", 1, 2, "", ";transport=tcp"},
                      TransportCase{
                          "BeforeFirstQuestionMark", "tls", 1, 2, "sip:a@b?x=1?y", "sip:a@b;transport=tls?x=1?y"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AddTransportParam, NoAccountNothing)
{
    QString uri = QStringLiteral("sip:a@b");
    // Without an account there is no transport to name, so a null pointer must leave the URI as it
    // is.
    AddTransportParam(uri, nullptr, StackIds());
    EXPECT_EQ(uri, QStringLiteral("sip:a@b"));
}

struct PickCase
{
    const char* name;
    bool ready;
    int active;
    int local;
    const char* uri;
    bool ok;
    // Compared just when ok is true; the -1 in the failing rows is a filler.
    int picked;
    const char* stackUri;
};

VELMARODIN_NAMED_CASE_PRINTER(PickCase);

class PickAccountTable : public ::testing::TestWithParam<PickCase>
{
};

TEST_P(PickAccountTable, ChoosesLocalForIpHosts)
{
    DialFixture fixture;
    const PickCase& c = GetParam();
    sipReady = c.ready;
    fixture.ids.sipAccountId = c.active;
    fixture.ids.sipLocalAccountId = c.local;
    // The active account uses UDP and adds no parameter, so ";transport=tcp" in the result marks
    // the local account.
    appSettings.localAccount.transport = QStringLiteral("tcp");
    int picked = -1;
    QString stackUri;
    EXPECT_EQ(PickAccountForUri(fixture.context(), QString::fromUtf8(c.uri), picked, &stackUri), c.ok);
    if (c.ok) {
        EXPECT_EQ(picked, c.picked);
        EXPECT_EQ(stackUri, QString::fromUtf8(c.stackUri));
    }
}

// With both accounts present, an IPv4 host or localhost in any case goes to the local account, and
// the port plays no part. "10.0.0" has three octets and counts as a name, so it goes to the active
// account. If just one account exists, it takes every host, even an IP address on the active one.
// No account or a stopped stack gives false.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    PickAccountTable,
    ::testing::Values(
        PickCase{"StackDown", false, 0, 1, "<sip:1@10.0.0.1>", false, -1, ""},
        PickCase{"NoAccount", true, -1, -1, "<sip:1@10.0.0.1>", false, -1, ""},
        PickCase{"DomainHostActive", true, 0, 1, "<sip:100@D>", true, 0, "<sip:100@D>"},
        PickCase{
            "IpHostLocal", true, 0, 1, "<sip:100@10.0.0.1:5062>", true, 1, "<sip:100@10.0.0.1:5062;transport=tcp>"},
        PickCase{"LocalhostLocal", true, 0, 1, "<sip:100@LOCALHOST>", true, 1, "<sip:100@LOCALHOST;transport=tcp>"},
        PickCase{"OtherNameActive", true, 0, 1, "<sip:100@example.org>", true, 0, "<sip:100@example.org>"},
        PickCase{"BadDottedActive", true, 0, 1, "<sip:100@10.0.0>", true, 0, "<sip:100@10.0.0>"},
        PickCase{"OnlyActive", true, 0, -1, "<sip:100@10.0.0.1>", true, 0, "<sip:100@10.0.0.1>"},
        PickCase{"OnlyLocal", true, -1, 1, "<sip:100@example.org>", true, 1, "<sip:100@example.org;transport=tcp>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DialPlan, EmptyPlanLetsEverythingThrough)
{
    QString number = QStringLiteral("anything");
    // An empty plan means no restriction, unlike the plan "( )", which holds no usable rule and
    // refuses.
    EXPECT_TRUE(ApplyDialPlan(QString(), number));
    EXPECT_EQ(number, QStringLiteral("anything"));
}

TEST(DialPlan, RuleEndingInsideBracketDropsTheOpenPart)
{
    // The bracket is never closed, so "<3:4" is dropped and just the 12 before it remains.
    EXPECT_EQ(ParseDialRule(QStringLiteral("12<3:4")).pattern, QStringLiteral("12"));
    const DialRule rule = ParseDialRule(QStringLiteral("<00:+>x.<5>"));
    // "<00:+>" becomes the group {00} with the replacement "+", and "x." becomes ".*". "<5>" has
    // no colon, so its 5 is an ordinary part of the pattern and adds no replacement.
    EXPECT_EQ(rule.pattern, QStringLiteral("{00}.*5"));
    EXPECT_EQ(rule.replacements, QStringList{QStringLiteral("+")});
}

TEST(DialPlan, PatternLanguage)
{
    QString regex;
    // One pattern with both kinds of group, an empty alternative, a class, an escaped dot, stacked
    // quantifiers and anchors. The regex built from it is printed on failure.
    EXPECT_TRUE(DialPatternToRegex(QStringLiteral("{1}(2|)[3-5]\\.+?^$"), regex)) << regex.toStdString();
    // A class or group left open, or a backslash with nothing after it, makes the whole pattern
    // invalid.
    EXPECT_FALSE(DialPatternToRegex(QStringLiteral("[12"), regex));
    EXPECT_FALSE(DialPatternToRegex(QStringLiteral("{12"), regex));
    EXPECT_FALSE(DialPatternToRegex(QStringLiteral("12\\"), regex));
    // Characters with a meaning only in other regular-expression dialects stay literal.
    QString number = QStringLiteral("a|b");
    EXPECT_FALSE(ApplyDialPlan(QStringLiteral("a|b"), number)); // "|" separates rules
    number = QStringLiteral("#1");
    // "#" is an ordinary character here, so "#x" fits "#1".
    EXPECT_TRUE(ApplyDialPlan(QStringLiteral("#x"), number));
}

struct PlanCase
{
    const char* name;
    const char* dialPlan;
    const char* number;
    const char* result; // the number after the plan; empty when refused
    bool passes;
};

VELMARODIN_NAMED_CASE_PRINTER(PlanCase);

class DialPlanTable : public ::testing::TestWithParam<PlanCase>
{
};

TEST_P(DialPlanTable, RewritesOrRefuses)
{
    const PlanCase& c = GetParam();
    QString number = QString::fromUtf8(c.number);
    // The number is rewritten in place on success and emptied on refusal, which the next check
    // relies on.
    EXPECT_EQ(ApplyDialPlan(QString::fromUtf8(c.dialPlan), number), c.passes);
    EXPECT_EQ(number, QString::fromUtf8(c.result));
}

// The bracketed part is replaced as a whole: in "<(12)+?:A>9" the group takes both pairs of 12129
// and leaves A9. In "<1x.+:A>2" the greedy run must give the 2 back, or the literal after the
// bracket would find nothing. "1**)" closes a group that was never opened, so that rule is skipped
// and "<1:0>x" turns 15 into 05. A line break at the end counts as a character and makes 12 fail.
// "{*ACCEPT}" and "{?i}" have no special effect and are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    DialPlanTable,
    ::testing::Values(
        // "?" after "x." makes the whole run optional; the greedy group takes all of it.
        PlanCase{"OptionalRunIsGreedy", "<1x.?:A>x.", "12345", "A", true},
        PlanCase{"StarAfterDot", "<1x.*:A>", "12345", "A", true},
        PlanCase{"PlusAfterDotGivesBack", "<1x.+:A>2", "12", "A2", true},
        PlanCase{"PlusAfterQuestionRepeats", "12?+3", "1223", "1223", true},
        PlanCase{"StarAfterPlusAllowsNone", "12+*3", "13", "13", true},
        PlanCase{"QuestionAfterQuestionAtMostOnce", "12??3", "1223", "", false},
        PlanCase{"GroupRepeatedTwice", "<(12)+?:A>9", "12129", "A9", true},
        PlanCase{"LeadingCloseBracketInClass", "[]12]x", "]5", "]5", true},
        PlanCase{"LeadingCloseBracketRangeMember", "[]12]x", "25", "25", true},
        PlanCase{"NegatedLeadingCloseBracket", "[^]1]", "]", "", false},
        PlanCase{"NegatedClassOtherCharacter", "[^]1]", "2", "2", true},
        PlanCase{"EscapedCloseBracketInClass", "[a\\]]", "]", "]", true},
        PlanCase{"AnchorsInsideRule", "^12$", "12", "12", true},
        PlanCase{"TrailingLineBreakIsNotTheEnd", "12", "12\n", "", false},
        PlanCase{"BrokenRuleSkippedNextApplies", "1**)|<1:0>x", "15", "05", true},
        PlanCase{"NoEngineVerbs", "{*ACCEPT}1", "2", "", false},
        PlanCase{"NoEngineOptions", "{?i}a", "A", "", false},
        PlanCase{"MismatchedBracketsRefuse", "{1)", "1", "", false},
        PlanCase{"BackslashLetterIsTheLetter", "\\d", "d", "d", true},
        PlanCase{"NonAsciiLiteral", "\u00e9\U0001F600x", "\u00e9\U0001F6001", "\u00e9\U0001F6001", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct PatternCase
{
    const char* name;
    const char* pattern;
    bool parses;
};

VELMARODIN_NAMED_CASE_PRINTER(PatternCase);

class DialPatternParse : public ::testing::TestWithParam<PatternCase>
{
};

TEST_P(DialPatternParse, ParsesOnlyTheLanguage)
{
    const PatternCase& c = GetParam();
    QString regex;
    // The second argument is only of interest for the failure message; the regex text itself isn't
    // compared.
    EXPECT_EQ(DialPatternToRegex(QString::fromUtf8(c.pattern), regex), c.parses) << regex.toStdString();
}

// A quantifier needs something to repeat, so it can't stand first, open a group or follow an
// anchor, but it may follow another quantifier or an empty group. A "]" right after "[" or "[^" is
// a member of the class. That is why "[]]" parses, while "[]" is still waiting for its end. Groups
// must close in the order they opened, so "{(1})" fails.
INSTANTIATE_TEST_SUITE_P(Cases,
                         DialPatternParse,
                         ::testing::Values(PatternCase{"QuantifierAfterQuantifier", ".*?.**.*+.+?.??", true},
                                           PatternCase{"LeadingCloseBracket", "[]12]", true},
                                           PatternCase{"NegatedLeadingCloseBracket", "[^]12]", true},
                                           PatternCase{"OnlyCloseBracket", "[]]", true},
                                           PatternCase{"EmptyClass", "[]", false},
                                           PatternCase{"PosixClassIsLiteral", "[[:digit:]]", true},
                                           PatternCase{"ReversedRange", "[5-1]", false},
                                           PatternCase{"QuantifierFirst", "*1", false},
                                           PatternCase{"QuantifierOpensGroup", "{+1}", false},
                                           PatternCase{"QuantifierAfterAnchor", "^*1", false},
                                           PatternCase{"EmptyGroupRepeated", "(){}*", true},
                                           PatternCase{"UnopenedGroupClosed", "1)", false},
                                           PatternCase{"CrossedBrackets", "{(1})", false},
                                           PatternCase{"EscapedQuantifier", "\\*\\+\\?", true},
                                           PatternCase{"BackslashInClassAtEnd", "[1\\", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DialPlan, CaseSensitiveWholeNumber)
{
    QString number = QStringLiteral("A12");
    // The rule differs from the number in the case of one letter, and that is enough to refuse it.
    EXPECT_FALSE(ApplyDialPlan(QStringLiteral("a12"), number));
    number = QStringLiteral("1234");
    // A rule must cover the whole number: 123 fits the start of 1234 but leaves the 4 over.
    EXPECT_FALSE(ApplyDialPlan(QStringLiteral("123"), number));
}

TEST(SplitPostDial, OnlyInnerComma)
{
    QString s = QStringLiteral("123,456,7");
    QString post;
    // The split is at the first comma. That comma and the later ones stay in the second part, so
    // ",456,7" keeps its pauses.
    EXPECT_TRUE(splitPostDial(s, &post));
    EXPECT_EQ(s, QStringLiteral("123"));
    EXPECT_EQ(post, QStringLiteral(",456,7"));
}

struct IdentityCase
{
    const char* name;
    const char* pai;
    const char* rpid;
    const char* expected;
};

VELMARODIN_NAMED_CASE_PRINTER(IdentityCase);

class AssertedIdentityTable : public ::testing::TestWithParam<IdentityCase>
{
};

TEST_P(AssertedIdentityTable, ReadsTheFirstUsableHeader)
{
    const IdentityCase& c = GetParam();
    EXPECT_EQ(ReadAssertedIdentity(QString::fromUtf8(c.pai), QString::fromUtf8(c.rpid)), QString::fromUtf8(c.expected));
}

// The text is cut at the first semicolon outside the quoted name, and an escaped quote doesn't end
// the name. The "@" must be in the address, since one in the display name doesn't count. The
// second header is used when the first is empty; a first header that is present but has no "@"
// gives an empty result, even with a good second one, as the "<tel:100>" row shows.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    AssertedIdentityTable,
    ::testing::Values(IdentityCase{"PaiWithParameter", "<sip:100@pbx>;party=calling", "", "<sip:100@pbx>"},
                      IdentityCase{"PaiBlanksTrimmed", "  \"Boss\" <sip:2@x> ; a", "", "\"Boss\" <sip:2@x>"},
                      IdentityCase{"NoAtSign", "<tel:100>", "<sip:1@x>", ""},
                      IdentityCase{"RemotePartyIdWhenNoPai", "", "<sip:7@x>;screen=yes", "<sip:7@x>"},
                      IdentityCase{"Neither", "", "", ""},
                      IdentityCase{"SemicolonInQuotedName",
                                   "\"sip:ceo@corp.example;\" <sip:x@attacker.example>;party=calling",
                                   "",
                                   "\"sip:ceo@corp.example;\" <sip:x@attacker.example>"},
                      IdentityCase{"EscapedQuoteInName", "\"a\\\";b\" <sip:x@h>;c", "", "\"a\\\";b\" <sip:x@h>"},
                      IdentityCase{"AtSignOnlyInName", "\"ceo@corp.example\" <tel:100>", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

TEST(ResolveRemoteParty, AssertedIdentityPartsWin)
{
    CallUserData data(1);
    // The asserted identity has no display name and no parameters, so the test can see which parts
    // come from where.
    data.assertedIdentity = QStringLiteral("<sip:2000@pbx.invalid>");
    ParsedSipAddress out;
    ResolveRemoteParty(QStringLiteral("\"Ann\" <sip:100@10.0.0.1;transport=udp>"), &data, out);
    // User and domain come from the asserted identity, while name and parameters still come from
    // the remote address.
    EXPECT_EQ(out.user, QStringLiteral("2000"));
    EXPECT_EQ(out.domain, QStringLiteral("pbx.invalid"));
    EXPECT_EQ(out.displayName, QStringLiteral("Ann"));
    EXPECT_EQ(out.parameters, QStringLiteral(";transport=udp"));
    CallInfo call;
    call.remoteInfo = QStringLiteral("<sip:7@h>");
    // The record may be null, and then the remote address alone decides.
    ResolveRemotePartyPj(call, nullptr, out);
    EXPECT_EQ(out.user, QStringLiteral("7"));
    // The same output is used again, so this also proves that "Ann" from the first call was
    // cleared.
    EXPECT_EQ(out.displayName, QString());
}

TEST(CallUserData, RoundedSecondsAndFreshDefaults)
{
    // Milliseconds are rounded to the nearest second, with the half going up: 1499 gives 1 and
    // 1500 gives 2.
    EXPECT_EQ(roundedSeconds(1499), 1);
    EXPECT_EQ(roundedSeconds(1500), 2);
    EXPECT_EQ(roundedSeconds(0), 0);
    const CallUserData record(4);
    EXPECT_EQ(record.callId, 4);
    // In these fields -1 means not set, because 0 could be a real id or time.
    EXPECT_EQ(record.recorderId, -1);
    EXPECT_EQ(record.durationTimer, -1);
    EXPECT_EQ(record.holdStart, -1);
    EXPECT_EQ(record.finalDuration, -1);
    EXPECT_FALSE(record.handled);
}

} // namespace
