#include "foundation/CommandLine.h"

#include <gtest/gtest.h>

namespace {

struct RedactCase
{
    const char* name;
    QString text;
    QString logged;
};

void PrintTo(const RedactCase& c, std::ostream* os)
{
    *os << c.name;
}

class RedactedCommand : public ::testing::TestWithParam<RedactCase>
{
};

TEST_P(RedactedCommand, NeverShowsThePassword)
{
    EXPECT_EQ(RedactedCommandLine(GetParam().text), GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    RedactedCommand,
    ::testing::Values(
        RedactCase{"NoPassword", "sip:100@example.com hello", "sip:100@example.com hello"},
        RedactCase{"PasswordAlone", "/password:s3cret", "/password:***"},
        RedactCase{"PasswordWithBlanksAfterAccount", "/account:2 /password:two words", "/account:2 /password:***"},
        RedactCase{"InsideALink", "tvnx:/account:1 /password:x", "tvnx:/account:1 /password:***"},
        RedactCase{"AnyCase", "/PASSWORD:x", "/PASSWORD:***"},
        RedactCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
