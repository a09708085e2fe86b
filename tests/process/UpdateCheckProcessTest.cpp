/*
 * Runs the program against a local HTTP server that plays the update server, and checks how it
 * judges the notice it gets at its start. Each case sets the reply, writes settings that point the
 * program at that server, then follows the program's output to the expected outcome.
 */
#include <gtest/gtest.h>

#include "ProgramCopy.h"
#include "foundation/AppSettings.h"
#include "support/LocalHttpServer.h"
#include "support/NamedCase.h"

namespace {

// A notice of the local update server and what the program makes of it when it checks by itself
// at its start.
struct NoticeCase
{
    const char* name;
    int status;
    // Address, version and an optional text for the user, one per line, with either kind of line
    // ending.
    const char* body;
    const char* outcome; // the program's note of the result
    bool asks; // the user is asked whether to update
};

VELMARODIN_NAMED_CASE_PRINTER(NoticeCase);

class StartUpdateCheck : public ::testing::TestWithParam<NoticeCase>
{
};

TEST_P(StartUpdateCheck, AsksOnlyForANewerVersionFromATrustedHost)
{
    const NoticeCase& c = GetParam();
    LocalHttpServer updates;
    updates.respond(c.status, c.body);
    TestUser user;
    const QString exe = user.installCopy(QStringLiteral("portable"));
    writeProgramSettings(user, exe, [&](AppSettings& settings) {
        settings.updatesInterval = QStringLiteral("always");
        settings.updatesServer = QString::fromLatin1(updates.url(""));
        settings.updatesDomain = QStringLiteral("velmarodin.test");
        settings.disableVideo = true;
    });
    QProcessEnvironment env = user.environment();
    // Answers the update question in advance, so the case that asks does not wait for a user.
    env.insert(QStringLiteral("VELMARODIN_TEST_ANSWERS"), QStringLiteral("no"));
    Program program(exe, env);
    program.start();
    ASSERT_TRUE(program.waitForOutput(QString::fromUtf8(c.outcome))) << program.output().toStdString();
    // The outcome is already noted, so the request must have arrived, and exactly one is allowed.
    ASSERT_EQ(updates.received().size(), 1u);
    EXPECT_EQ(updates.received().front().target,
              QByteArray("/downloads/softphone-update.txt?version=3.22.4&client=Velmarodin"));
    if (c.asks) {
        EXPECT_TRUE(program.waitForOutput(QStringLiteral("message box: Do you want to update now?\n\n<b>Fixes</b>")))
            << program.output().toStdString();
        EXPECT_TRUE(program.waitForOutput(QStringLiteral("answered no")));
    } else {
        EXPECT_FALSE(program.output().contains(QLatin1String("message box:"))) << program.output().toStdString();
    }
}

// The program reports itself as 3.22.4, so 3.22.5 is newer and 3.22.4 is not. ForeignHost also
// names 3.22.5, but its host lies outside velmarodin.test, so the check fails without a question.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    StartUpdateCheck,
    ::testing::Values(
        NoticeCase{
            "Newer", 200, "https://dl.velmarodin.test/x\r\n3.22.5\r\n<b>Fixes</b>\r\n", "version 3.22.5 offered", true},
        NoticeCase{"Same", 200, "https://dl.velmarodin.test/x\n3.22.4\n", "no newer version", false},
        NoticeCase{"ForeignHost", 200, "https://dl.example.org/x\n3.22.5\n", "check failed", false},
        NoticeCase{"NotFound", 404, "", "check failed", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
