/*
 * Checks the small decisions around a call transfer: which number to show, which SIP code to
 * answer, the progress text, and whether a replacement call keeps video. The functions take their
 * whole input as arguments, so no engine or guard is needed here.
 */
#include "engine/CallTransfer.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "support/NamedCase.h"

namespace {

struct ShownCase
{
    const char* name;
    const char16_t* target;
    // In these rows 0 selects the local account and 1 an active account with the domain
    // pbx.example.
    int accountId;
    const char16_t* shown;
};

VELMARODIN_NAMED_CASE_PRINTER(ShownCase);

class TransferShownNumberTable : public ::testing::TestWithParam<ShownCase>
{
};

TEST_P(TransferShownNumberTable, Shows)
{
    EXPECT_EQ(
        TransferShownNumber(QString::fromUtf16(GetParam().target), GetParam().accountId, QStringLiteral("pbx.example")),
        QString::fromUtf16(GetParam().shown));
}

// The user alone is shown when the host is the account's own domain. The local account shows the
// full address even for that same domain, and an address without a user falls back to its host.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    TransferShownNumberTable,
    ::testing::Values(ShownCase{"OwnDomainShowsUser", u"<sip:200@pbx.example>", 1, u"200"},
                      ShownCase{"OtherDomainShowsAddress", u"sip:200@other.example", 1, u"200@other.example"},
                      ShownCase{"LocalAccountShowsAddress", u"sip:200@pbx.example", 0, u"200@pbx.example"},
                      ShownCase{"NoUserShowsHost", u"sip:pbx.example", 1, u"pbx.example"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CodeCase
{
    const char* name;
    int proposed;
    bool confirmed;
    const char16_t* target;
    int code;
};

VELMARODIN_NAMED_CASE_PRINTER(CodeCase);

class TransferRequestTable : public ::testing::TestWithParam<CodeCase>
{
};

TEST_P(TransferRequestTable, Answers)
{
    TransferRequest request;
    request.callConfirmed = GetParam().confirmed;
    request.target = QString::fromUtf16(GetParam().target);
    // The parties already in calls, written as plain user@host without scheme, brackets or
    // parameters.
    request.parties = QStringList{QStringLiteral("300@pbx.example"), QStringLiteral("400@pbx.example")};
    EXPECT_EQ(TransferRequestCode(GetParam().proposed, request), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    TransferRequestTable,
    ::testing::Values(CodeCase{"NewPartyGoesAhead", 202, true, u"<sip:200@pbx.example>", 202},
                      CodeCase{"CallNotConfirmedDeclined", 202, false, u"<sip:200@pbx.example>", 603},
                      CodeCase{"TargetAlreadyInACallDeclined", 202, true, u"<sip:400@pbx.example;user=phone>", 603},
                      CodeCase{"SameUserOtherHostGoesAhead", 202, true, u"sip:400@other.example", 202},
                      CodeCase{"AlreadyDeclinedStays", 603, true, u"sip:200@pbx.example", 603}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CallTransfer, ProgressTextAndEnd)
{
    EXPECT_EQ(TransferProgressText(QStringLiteral("Ringing"), false), u"Call Transfer: Ringing");
    EXPECT_EQ(TransferProgressText(QStringLiteral("OK"), true), u"Call Transfer: OK [Final]");
    EXPECT_TRUE(TransferSucceeded(200));
    EXPECT_TRUE(TransferSucceeded(299));
    // Success covers 200 to 299, so both neighbours of that range are tested: a provisional 180
    // and a 300.
    EXPECT_FALSE(TransferSucceeded(180));
    EXPECT_FALSE(TransferSucceeded(300));
}

TEST(CallTransfer, ReplacementVideo)
{
    EXPECT_TRUE(ReplacementKeepsVideo(true, true));
    EXPECT_FALSE(ReplacementKeepsVideo(true, false));
    EXPECT_FALSE(ReplacementKeepsVideo(false, true));
}

} // namespace
