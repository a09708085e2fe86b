/*
 * Runs the real program against a private X server, stops that server while the program is
 * running, and checks that the process still ends by itself, logs its shut-down and writes its
 * settings. A test user's environment is offscreen by default, so the test first switches it to
 * xcb and to the display it started.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "ProgramCopy.h"
#include "TestDisplay.h"

namespace {

const QString kRunning = QStringLiteral("velmarodin.startup: running\n");

// The X server ending under the program (the session ending) ends it through the normal
// shut-down, with the settings saved, never through a crash.
TEST(DisplayGone, ShutDownRunsWhenTheXServerEnds)
{
    TestDisplay display;
    if (!display.start()) {
        GTEST_SKIP() << "no X server for the test (Xvfb not installed or did not start)";
    }
    TestUser user;
    QProcessEnvironment env = user.environment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", QStringLiteral(":%1").arg(display.number));
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + user.path("run/no-bus"));
    const QString exe = user.installCopy("portable");
    const QString ini = QFileInfo(exe).absolutePath() + "/velmarodin.ini";
    Program program(exe, env);
    program.start();
    ASSERT_TRUE(program.waitForOutput(kRunning)) << program.output().toStdString();
    // The start may already have written the file. With it removed, finding it at the end shows
    // that the shut-down wrote it.
    QFile::remove(ini);

    display.stop();
    ASSERT_TRUE(program.waitForExit(15000)) << program.output().toStdString();
    const QString out = program.output();
    // exitCode() gives -1 for an abnormal end; every ordinary exit code is accepted here.
    EXPECT_NE(program.exitCode(), -1) << "the program crashed\n" << out.toStdString();
    EXPECT_TRUE(out.contains("shutting down")) << out.toStdString();
    EXPECT_TRUE(out.contains("main window destroyed")) << out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(ini)) << "settings not saved";
}

} // namespace
