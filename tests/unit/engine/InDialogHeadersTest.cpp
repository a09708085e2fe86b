/*
 * Checks how two SIP header values are read: the quoted text of a Reason header, and the part that
 * is kept of an identity header. Tables of raw values feed the two readers, and the cases fix what
 * happens when parts are missing or malformed.
 */
#include "engine/InDialogHeaders.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "support/NamedCase.h"

namespace {

struct ReasonCase
{
    const char* name;
    const char16_t* value;
    // No value means that no complete quoted text was found. An empty pair of quotes is found, so
    // it expects an empty string instead; an unquoted word and a missing closing quote both count
    // as not found.
    std::optional<QString> text;
};

VELMARODIN_NAMED_CASE_PRINTER(ReasonCase);

class ReasonTextTable : public ::testing::TestWithParam<ReasonCase>
{
};

TEST_P(ReasonTextTable, Reads)
{
    EXPECT_EQ(ReasonHeaderText(QString::fromUtf16(GetParam().value)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         ReasonTextTable,
                         ::testing::Values(ReasonCase{"CompletedElsewhere",
                                                      u"SIP;cause=200;text=\"Call completed elsewhere\"",
                                                      QStringLiteral("Call completed elsewhere")},
                                           ReasonCase{"EmptyText", u"SIP;cause=200;text=\"\"", QString()},
                                           ReasonCase{"NoText", u"SIP;cause=487", std::nullopt},
                                           ReasonCase{"UnquotedText", u"SIP;cause=200;text=Elsewhere", std::nullopt},
                                           ReasonCase{
                                               "NoClosingQuote", u"SIP;cause=200;text=\"Elsewhere", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

struct IdentityCase
{
    const char* name;
    const char16_t* value;
    const char16_t* kept;
};

VELMARODIN_NAMED_CASE_PRINTER(IdentityCase);

class IdentityTable : public ::testing::TestWithParam<IdentityCase>
{
};

TEST_P(IdentityTable, Keeps)
{
    EXPECT_EQ(IdentityFromHeader(QString::fromUtf16(GetParam().value)), QString::fromUtf16(GetParam().kept));
}

// Outer spaces are trimmed and the value is cut at the semicolon, which in the first case takes
// the closing bracket away with the parameter. A value without an at sign gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    IdentityTable,
    ::testing::Values(IdentityCase{"ParameterCut", u" <sip:300@pbx.example;user=phone>", u"<sip:300@pbx.example"},
                      IdentityCase{"Whole", u"\"Ann\" <sip:300@pbx.example> ", u"\"Ann\" <sip:300@pbx.example>"},
                      IdentityCase{"NoAtSignClears", u"<tel:+15551234>", u""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
