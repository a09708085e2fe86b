/*
 * Checks that a password given on a command line is removed from the text meant for a log and from
 * the argument strings of the process. RedactedCommandLine returns a changed text, while
 * BlankPasswordArguments overwrites the strings in place and tells whether it did. Both treat
 * everything from the switch to the end as password, because a password may contain blanks.
 */
#include "foundation/CommandLine.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/NamedCase.h"

namespace {

struct RedactCase
{
    const char* name;
    QString text;
    // The switch keeps its own case, and three stars replace a password of any length: "s3cret"
    // and "x" look the same.
    QString logged;
};

VELMARODIN_NAMED_CASE_PRINTER(RedactCase);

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

namespace {

struct BlankCase
{
    const char* name;
    std::vector<std::string> arguments; // after the program name
    // Holds one entry for each argument, as the count must not change. An argument overwritten
    // completely reads as an empty string.
    std::vector<std::string> left; // what the arguments read afterwards
    bool blanked;
};

VELMARODIN_NAMED_CASE_PRINTER(BlankCase);

class BlankedArguments : public ::testing::TestWithParam<BlankCase>
{
};

// The argument strings are the process's own memory: every byte of the password is overwritten in
// place, and the strings keep their places and lengths.
TEST_P(BlankedArguments, HoldNoPasswordAfterwards)
{
    const BlankCase& c = GetParam();
    // Writable copies are needed, since the function writes into the strings it is given.
    std::vector<std::vector<char>> storage;
    // This is the program name at index 0, which is why argument i is found at storage[i + 1].
    storage.emplace_back(std::vector<char>{'v', '\0'});
    for (const std::string& a : c.arguments) {
        storage.emplace_back(a.begin(), a.end());
        storage.back().push_back('\0');
    }
    // The pointers are taken after the strings are complete, because adding a byte to a string can
    // move it.
    std::vector<char*> argv;
    for (auto& s : storage) {
        argv.push_back(s.data());
    }
    // As in main, the list ends with a null pointer that is not part of the count.
    argv.push_back(nullptr);
    EXPECT_EQ(BlankPasswordArguments(static_cast<int>(storage.size()), argv.data()), c.blanked);
    ASSERT_EQ(c.left.size(), c.arguments.size());
    for (size_t i = 0; i < c.left.size(); ++i) {
        const std::vector<char>& s = storage[i + 1];
        EXPECT_EQ(std::string(s.data()), c.left[i]) << "argument " << i;
        EXPECT_EQ(s.size(), c.arguments[i].size() + 1);
        // Nothing of the password remains behind the first NUL either.
        EXPECT_EQ(std::string(s.begin(), s.end()).find("s3c"), std::string::npos);
    }
}

// A password with a blank can arrive as two arguments: "/password:s3c" and "ret" become
// "/password:" and "", while "/account:2" before them stays.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    BlankedArguments,
    ::testing::Values(
        BlankCase{"Alone", {"/password:s3cret"}, {"/password:"}, true},
        BlankCase{"AfterAccount", {"/account:2", "/password:s3c", "ret"}, {"/account:2", "/password:", ""}, true},
        BlankCase{"InsideOneArgument", {"/account:2 /password:s3c ret"}, {"/account:2 /password:"}, true},
        BlankCase{"AnyCase", {"/PASSWORD:s3cret", "x"}, {"/PASSWORD:", ""}, true},
        BlankCase{"NoPassword", {"sip:100", "hello"}, {"sip:100", "hello"}, false},
        BlankCase{"NoArguments", {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
