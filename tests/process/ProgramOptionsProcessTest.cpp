#include <QProcess>
#include <gtest/gtest.h>

#include "ProgramCopy.h"
#include "support/NamedCase.h"

namespace {

const QString kRunning = QStringLiteral("velmarodin.startup: running\n");

struct OptionCase
{
    const char* name;
    QStringList arguments;
    int exitCode;
    const char* printed; // on standard output
    const char* complaint; // on standard error
    bool needsDisplay; // a refused option is found once the toolkit took its own options
};

VELMARODIN_NAMED_CASE_PRINTER(OptionCase);

class ProgramOptions : public ::testing::TestWithParam<OptionCase>
{
};

// Options are never commands: "--help" and "--version" print and end the start before a window
// is made (no display here would end it otherwise) or the running copy is asked; any other
// argument beginning with "--" is refused. The running copy hears nothing of any of them.
TEST_P(ProgramOptions, PrintOrRefuseWithoutTouchingTheRunningCopy)
{
    const OptionCase& c = GetParam();
    TestUser user;
    const QString exe = user.installCopy("portable");
    Program first(exe, user.environment());
    first.start();
    ASSERT_TRUE(first.waitForOutput(kRunning)) << first.output().toStdString();

    QProcessEnvironment env = user.environment();
    if (!c.needsDisplay) {
        env.insert("QT_QPA_PLATFORM", "xcb"); // and no DISPLAY: a window could not be made
    }
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(exe, c.arguments);
    ASSERT_TRUE(second.waitForFinished(15000));
    const QString out = QString::fromUtf8(second.readAllStandardOutput());
    const QString err = QString::fromUtf8(second.readAllStandardError());
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(second.exitCode(), c.exitCode) << err.toStdString();
    EXPECT_TRUE(out.contains(QString::fromUtf8(c.printed))) << out.toStdString();
    EXPECT_TRUE(err.contains(QString::fromUtf8(c.complaint))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("velmarodin.startup"))) << err.toStdString();

    EXPECT_FALSE(first.output().contains(QStringLiteral("request kind"))) << first.output().toStdString();
    EXPECT_TRUE(first.isRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ProgramOptions,
    ::testing::Values(OptionCase{"Version", {"--version"}, 0, "Velmarodin " VELMARODIN_VERSION "\n", "", false},
                      OptionCase{"Help", {"--help"}, 0, "--version", "", false},
                      OptionCase{"HelpNamesTheCommands", {"--help"}, 0, "/hangupall", "", false},
                      OptionCase{"HelpAfterANumber", {"1002", "--help"}, 0, "Usage: velmarodin", "", false},
                      OptionCase{"VersionBeforeACommand", {"--version", "/exit"}, 0, VELMARODIN_VERSION, "", false},
                      OptionCase{"UnknownOption", {"--bogus"}, 2, "", "unknown option '--bogus'", true},
                      OptionCase{
                          "UnknownOptionAfterANumber", {"1002", "--call"}, 2, "", "unknown option '--call'", true},
                      OptionCase{"DoubleDashAlone", {"--"}, 2, "", "unknown option '--'", true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
