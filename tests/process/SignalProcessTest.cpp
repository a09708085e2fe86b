/*
 * Starts the real program without a session bus or a notification area and ends it with
 * termination signals. The parameterised test runs once each for SIGTERM, SIGINT and SIGHUP and
 * expects the same logged shut-down, exit code 0 and freshly written settings. The other test
 * starts one copy twice for the same user, to see what a hidden start does without a tray.
 */
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>
#include <ostream>

#include "ProgramCopy.h"
#include "support/NamedCase.h"

namespace {

const QString kRunning = QStringLiteral("velmarodin.startup: running\n");

struct SignalCase
{
    const char* name;
    int signalNumber;
};

VELMARODIN_NAMED_CASE_PRINTER(SignalCase);

// No tray (offscreen), no session bus: the program starts, and a termination signal runs the
// normal shut-down, which writes the settings.
class NoDesktop : public ::testing::TestWithParam<SignalCase>
{
protected:
    QProcessEnvironment bare() const
    {
        QProcessEnvironment env = user.environment();
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        // A bus that cannot exist: nothing may fall back to the real user's one.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + user.path("run/no-bus"));
        return env;
    }

    TestUser user;
};

TEST_P(NoDesktop, SignalRunsTheShutdown)
{
    const QString exe = user.installCopy("portable");
    const QString ini = QFileInfo(exe).absolutePath() + "/velmarodin.ini";
    Program program(exe, bare());
    program.start({"/minimized"});
    ASSERT_TRUE(program.waitForOutput(kRunning)) << program.output().toStdString();
    // Removes what the start may have written, so that the file found at the end must come from
    // the shut-down.
    QFile::remove(ini);
    ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), GetParam().signalNumber), 0);
    ASSERT_TRUE(program.waitForExit(10000)) << program.output().toStdString();
    // A signal left to its default action would give -1 here; 0 shows that the program handled it
    // and left normally.
    EXPECT_EQ(program.exitCode(), 0);
    const QString out = program.output();
    EXPECT_TRUE(out.contains("received: shutting down")) << out.toStdString();
    EXPECT_TRUE(out.contains("main window destroyed")) << out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(ini)) << "settings not saved";
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         NoDesktop,
                         ::testing::Values(SignalCase{"Term", SIGTERM},
                                           SignalCase{"Int", SIGINT},
                                           SignalCase{"Hup", SIGHUP}));

TEST(NoDesktopStart, HiddenStartWithoutTrayIsMinimised)
{
    TestUser user;
    QProcessEnvironment env = user.environment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + user.path("run/no-bus"));
    const QString exe = user.installCopy("portable");
    // A first start shows the window anyway; the second one honours the switch.
    for (int run = 0; run < 2; ++run) {
        // The process is new in each round while the user and the copy stay, so the second run
        // finds what the first one saved.
        Program program(exe, env);
        program.start({"/minimized"});
        ASSERT_TRUE(program.waitForOutput(kRunning)) << program.output().toStdString();
        if (run == 1) {
            EXPECT_TRUE(program.output().contains("main window minimised: no notification area"))
                << program.output().toStdString();
        }
        ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
        // The first run must be gone before the next begins, or the second start would meet a
        // running copy.
        ASSERT_TRUE(program.waitForExit(10000));
        EXPECT_EQ(program.exitCode(), 0);
    }
}

} // namespace
