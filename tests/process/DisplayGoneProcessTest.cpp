#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "ProgramCopy.h"

namespace {

const QString kRunning = QStringLiteral("velmarodin.startup: running\n");

// An X server of the test's own on a display number nobody uses.
class TestDisplay
{
public:
    bool start()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) {
            return false;
        }
        for (int n = 150; n < 250; ++n) {
            if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
                && !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) {
                number = n;
                break;
            }
        }
        if (number < 0) {
            return false;
        }
        server.start(program, {QStringLiteral(":%1").arg(number), "-screen", "0", "800x600x24", "-nolisten", "tcp"});
        if (!server.waitForStarted(5000)) {
            return false;
        }
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        waitFor([&] { return QFile::exists(socket) || server.state() != QProcess::Running; }, 10000);
        return QFile::exists(socket) && server.state() == QProcess::Running;
    }
    void stop()
    {
        server.terminate();
        if (!server.waitForFinished(5000)) {
            server.kill();
            server.waitForFinished(5000);
        }
    }
    ~TestDisplay()
    {
        if (server.state() != QProcess::NotRunning) {
            stop();
        }
    }

    QProcess server;
    int number = -1;
};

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
    QFile::remove(ini);

    display.stop();
    ASSERT_TRUE(program.waitForExit(15000)) << program.output().toStdString();
    const QString out = program.output();
    EXPECT_NE(program.exitCode(), -1) << "the program crashed\n" << out.toStdString();
    EXPECT_TRUE(out.contains("shutting down")) << out.toStdString();
    EXPECT_TRUE(out.contains("main window destroyed")) << out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(ini)) << "settings not saved";
}

} // namespace
