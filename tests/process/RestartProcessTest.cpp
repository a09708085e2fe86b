#include <QFileInfo>
#include <gtest/gtest.h>

#include "ProgramCopy.h"

namespace {

const QString kRunning = QStringLiteral("velmarodin.startup: running\n");

// The position of each text in the output, searched in the order given; -1 from the first one missing.
qsizetype inOrder(const QString& out, const QStringList& texts)
{
    qsizetype at = 0;
    for (const QString& text : texts) {
        at = out.indexOf(text, at);
        if (at < 0) {
            return -1;
        }
        at += text.size();
    }
    return at;
}

// A restart (the message the shortcuts editor posts) runs the whole shut-down, then the program
// file runs again in the same process, takes the instance lock as the only copy and shows its
// window; the copy it became answers a later start.
TEST(Restart, ShutsDownThenRunsAgainAsTheOnlyCopy)
{
    TestUser user;
    QProcessEnvironment env = user.environment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + user.path("run/no-bus"));
    const QString exe = user.installCopy("portable");
    QProcessEnvironment restarting = env;
    restarting.insert("VELMARODIN_TEST_RESTART", "1");

    Program program(exe, restarting);
    program.start();
    const qint64 pid = program.processId();
    ASSERT_TRUE(waitFor([&] { return program.output().count(kRunning) >= 2 || !program.isRunning(); }, 30000))
        << program.output().toStdString();
    const QString out = program.output();
    ASSERT_TRUE(program.isRunning()) << out.toStdString();
    EXPECT_EQ(program.processId(), pid);
    EXPECT_GE(inOrder(out,
                      {kRunning,
                       "restart: shutting down first",
                       "main window destroyed",
                       "running the program again",
                       // The first image let go of the lock: the new one is the running copy.
                       "running copy found: false",
                       "main window shown",
                       kRunning}),
              0)
        << out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(exe).absolutePath() + "/velmarodin.ini"));

    // The restarted image listens for later starts, and restarts no more.
    Program exit(exe, env);
    exit.start({"/exit"});
    ASSERT_TRUE(exit.waitForExit()) << exit.output().toStdString();
    EXPECT_EQ(exit.exitCode(), 0);
    ASSERT_TRUE(program.waitForExit()) << program.output().toStdString();
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(program.output().count(kRunning), 2) << program.output().toStdString();
    EXPECT_EQ(program.output().count("main window destroyed"), 2) << program.output().toStdString();
}

} // namespace
