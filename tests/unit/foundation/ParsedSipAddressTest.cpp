/*
 * Checks the splitting of SIP address text into display name, user, domain, parameters and comma
 * tail, and the building of text from those parts. Three tables drive it: text to fields, fields
 * to text, and text through both steps and back. The split table also fixes how malformed or
 * misleading input is divided, so a change in parsing order shows up there first.
 */
#include "foundation/ParsedSipAddress.h"

#include <gtest/gtest.h>

#include "support/NamedCase.h"

// Internal linkage: gtest finds it by argument-dependent lookup in this file only.
static void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

struct SplitCase
{
    const char* name;
    // Kept as UTF-16 literals and turned into QString inside the test. The five strings after the
    // address are the expected fields, and an expected empty field is written as u"".
    const char16_t* address;
    const char16_t* displayName;
    const char16_t* user;
    const char16_t* domain;
    const char16_t* parameters;
    const char16_t* commaTail;
};

VELMARODIN_NAMED_CASE_PRINTER(SplitCase);

class SplitSipAddressCases : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(SplitSipAddressCases, FillsEveryField)
{
    const SplitCase& c = GetParam();
    ParsedSipAddress parsed;
    // Old content in the target must not survive: most cases expect an empty comma tail, and many
    // an empty name, so a field left alone by the split would still read "stale".
    parsed.displayName = QStringLiteral("stale");
    parsed.commaTail = QStringLiteral(",stale");
    SplitSipAddress(QString::fromUtf16(c.address), parsed);
    EXPECT_EQ(parsed.displayName, QString::fromUtf16(c.displayName));
    EXPECT_EQ(parsed.user, QString::fromUtf16(c.user));
    EXPECT_EQ(parsed.domain, QString::fromUtf16(c.domain));
    EXPECT_EQ(parsed.parameters, QString::fromUtf16(c.parameters));
    EXPECT_EQ(parsed.commaTail, QString::fromUtf16(c.commaTail));
}

// Separators stay with the part they open: "sip:bob@host?x=1;y" gives the domain "host?x=1" and
// the parameters ";y", because the semicolon is preferred to the earlier question mark. A port
// stays in the domain. A comma opens the tail only when it is not already inside the parameters,
// and the tail loses its closing bracket. The scheme is matched in lower case only, so
// "SIP:a@host" yields the user "SIP:a". In a quoted name, brackets, commas and "sip:" are plain
// text, and a backslash escapes the next character.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    SplitSipAddressCases,
    ::testing::Values(
        SplitCase{"QuotedNameInBrackets",
                  u"\"Alice Smith\" <sip:alice@example.com>",
                  u"Alice Smith",
                  u"alice",
                  u"example.com",
                  u"",
                  u""},
        SplitCase{"PlainNameInBrackets", u"Carol <sip:carol@pbx.local>", u"Carol", u"carol", u"pbx.local", u"", u""},
        SplitCase{"NameTrimmedOfBlanksQuotesAndBracket", u"  \"<Dan>\"  <sip:d@h>", u"Dan>", u"d", u"h", u"", u""},
        SplitCase{"TransportParameter",
                  u"<sip:bob@10.0.0.1:5070;transport=tcp>",
                  u"",
                  u"bob",
                  u"10.0.0.1:5070",
                  u";transport=tcp",
                  u""},
        SplitCase{"QueryWithoutSemicolon", u"sip:bob@host?subject=hi", u"", u"bob", u"host", u"?subject=hi", u""},
        SplitCase{"SemicolonWinsOverEarlierQuery", u"sip:bob@host?x=1;y", u"", u"bob", u"host?x=1", u";y", u""},
        SplitCase{"UnknownDropped", u"\"unknown\" <sip:1001@pbx>", u"", u"1001", u"pbx", u"", u""},
        SplitCase{"UnknownAnyCaseDropped", u"UnKnown <sip:1001@pbx>", u"", u"1001", u"pbx", u"", u""},
        SplitCase{"SipsNotSplitAtScheme", u"\"Eve\" <sips:eve@host>", u"", u"sips:eve", u"host", u"", u""},
        SplitCase{"SchemeAtStartNoName", u"sip:1002@pbx", u"", u"1002", u"pbx", u"", u""},
        SplitCase{"NoUser", u"<sip:pbx.example.com:5060>", u"", u"", u"pbx.example.com:5060", u"", u""},
        SplitCase{"NoScheme", u"1003@pbx", u"", u"1003", u"pbx", u"", u""},
        SplitCase{"CommaTail", u"sip:a@host,<sip:b@other>", u"", u"a", u"host", u"", u",<sip:b@other"},
        SplitCase{"CommaInsideParametersStays", u"sip:a@host;x=1,2", u"", u"a", u"host", u";x=1,2", u""},
        SplitCase{"UpperCaseSchemeNotFound", u"SIP:a@host", u"", u"SIP:a", u"host", u"", u""},
        SplitCase{"Empty", u"", u"", u"", u"", u"", u""},
        // A display name is the caller's to choose: only the address in brackets says who calls.
        SplitCase{"QuotedNameHoldingAnAddress",
                  u"\"sip:ceo@corp.example;\" <sip:x@attacker.example>",
                  u"sip:ceo@corp.example;",
                  u"x",
                  u"attacker.example",
                  u"",
                  u""},
        SplitCase{"QuotedNameHoldingBrackets",
                  u"\"<sip:ceo@corp.example>\" <sip:x@attacker.example>",
                  u"sip:ceo@corp.example>",
                  u"x",
                  u"attacker.example",
                  u"",
                  u""},
        SplitCase{"EscapedQuotesInName",
                  u"\"a \\\" <sip:ceo@corp.example> \\\" b\" <sip:x@attacker.example>",
                  u"a \" <sip:ceo@corp.example> \" b",
                  u"x",
                  u"attacker.example",
                  u"",
                  u""},
        SplitCase{"EscapedBackslashEndsName",
                  u"\"sip:ceo@corp.example\\\\\" <sip:x@attacker.example>",
                  u"sip:ceo@corp.example\\",
                  u"x",
                  u"attacker.example",
                  u"",
                  u""},
        SplitCase{"UnquotedNameWithScheme",
                  u"sip:ceo@corp.example <sip:x@attacker.example>",
                  u"sip:ceo@corp.example",
                  u"x",
                  u"attacker.example",
                  u"",
                  u""},
        SplitCase{"CommaInQuotedName", u"\"Doe, John\" <sip:j@h>", u"Doe, John", u"j", u"h", u"", u""},
        SplitCase{"HeaderParametersAfterBracketLeftOut",
                  u"\"N\" <sip:x@h;user=phone>;tag=sip:ceo@corp.example",
                  u"N",
                  u"x",
                  u"h",
                  u";user=phone",
                  u""},
        SplitCase{"UnclosedQuoteNeverYieldsTheNamedUser",
                  u"\"sip:ceo@corp.example <sip:x@attacker.example>",
                  u"",
                  u"\"sip:ceo",
                  u"corp.example <sip:x@attacker.example",
                  u"",
                  u""},
        SplitCase{"UnclosedBracket", u"\"N\" <sip:x@h;transport=tcp", u"N", u"x", u"h", u";transport=tcp", u""}),
    [](const auto& info) { return std::string(info.param.name); });

// The reverse direction: given fields and the exact text they must produce.
struct ComposeCase
{
    const char* name;
    ParsedSipAddress parsed;
    const char16_t* expected;
};

VELMARODIN_NAMED_CASE_PRINTER(ComposeCase);

class ComposeSipAddressCases : public ::testing::TestWithParam<ComposeCase>
{
};

TEST_P(ComposeSipAddressCases, BuildsAddress)
{
    EXPECT_EQ(ComposeSipAddress(GetParam().parsed), QString::fromUtf16(GetParam().expected));
}

// Builds the fields from literals so that a table row fits on few lines.
ParsedSipAddress make(const char16_t* name,
                      const char16_t* user,
                      const char16_t* domain,
                      const char16_t* parameters,
                      const char16_t* tail)
{
    // The values are assigned by position, so this relies on the member order of ParsedSipAddress.
    // All five have the same type, and swapping two members there would still compile but fill the
    // wrong fields.
    return ParsedSipAddress{QString::fromUtf16(name),
                            QString::fromUtf16(user),
                            QString::fromUtf16(domain),
                            QString::fromUtf16(parameters),
                            QString::fromUtf16(tail)};
}

// Nothing is inserted between domain and parameters, because the parameters already carry their
// separator. The tail goes behind the closing bracket. The "@" is written even without a user, so
// "<sip:pbx.example.com:5060>" from the split table would come back as
// "<sip:@pbx.example.com:5060>".
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ComposeSipAddressCases,
    ::testing::Values(
        ComposeCase{"UserAndHost", make(u"", u"alice", u"example.com", u"", u""), u"<sip:alice@example.com>"},
        ComposeCase{"WithName", make(u"Alice", u"alice", u"h", u"", u""), u"\"Alice\" <sip:alice@h>"},
        ComposeCase{"ParametersKeepTheirSeparator",
                    make(u"", u"bob", u"h:5070", u";transport=tcp", u""),
                    u"<sip:bob@h:5070;transport=tcp>"},
        ComposeCase{"TailAfterBracket", make(u"N", u"a", u"h", u"", u",x"), u"\"N\" <sip:a@h>,x"},
        ComposeCase{"EmptyUserKeepsAt", make(u"", u"", u"h", u"", u""), u"<sip:@h>"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RoundTripCase
{
    const char* name;
    const char16_t* address;
};

VELMARODIN_NAMED_CASE_PRINTER(RoundTripCase);

// Holds no state; it exists to give this table its own suite.
class SipAddressRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

// Equality holds only for text already in the form that composing produces: brackets around the
// address and quotes around a name. "1003@pbx", for instance, splits well but would come back as
// "<sip:1003@pbx>".
TEST_P(SipAddressRoundTrip, ComposeGivesBackWhatWasSplit)
{
    const QString address = QString::fromUtf16(GetParam().address);
    ParsedSipAddress parsed;
    SplitSipAddress(address, parsed);
    EXPECT_EQ(ComposeSipAddress(parsed), address);
}

// Covers both separators, since a semicolon and a question mark each have to survive inside the
// parameters field.
INSTANTIATE_TEST_SUITE_P(Cases,
                         SipAddressRoundTrip,
                         ::testing::Values(RoundTripCase{"Plain", u"<sip:1001@pbx>"},
                                           RoundTripCase{"NameAndTransport", u"\"Bob\" <sip:bob@h;transport=tcp>"},
                                           RoundTripCase{"Query", u"<sip:bob@h?subject=x>"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
