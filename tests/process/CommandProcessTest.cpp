/*
 * Starts real copies of the program under a test user and judges them from outside, by their
 * output and their entry in /proc. Each test waits for the running line before it looks at the
 * arguments or starts a second copy, because both need a first copy that has finished starting.
 */
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "ProgramCopy.h"

namespace {

const QString kRunning = QStringLiteral("velmarodin.startup: running\n");

// Returns the arguments as the kernel shows them, separated by zero bytes, or nothing if the file
// can't be opened.
QByteArray commandLineOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every user can read a process's arguments: a password given there is gone from them once read.
TEST(CommandLinePassword, IsBlankedInTheProcessArguments)
{
    TestUser user;
    const QString exe = user.installCopy("portable");
    Program first(exe, user.environment());
    first.start({"/account:2", "/password:s3cret", "words"});
    ASSERT_TRUE(first.waitForOutput(kRunning)) << first.output().toStdString();
    const QByteArray arguments = commandLineOf(first.processId());
    // An argument that must stay is asserted first: on an empty reading, the checks for absent
    // text below would pass without proving anything.
    ASSERT_TRUE(arguments.contains("/account:2")) << arguments.toStdString();
    EXPECT_TRUE(arguments.contains("/password:"));
    // Only the start of the password is searched for, so a partly blanked one fails too.
    EXPECT_FALSE(arguments.contains("s3c"));
    EXPECT_FALSE(arguments.contains("words"));
    EXPECT_FALSE(first.output().contains("s3cret"));
}

// A second start passes the desktop's permission to raise a window to the running copy.
TEST(ActivationToken, ReachesTheRunningCopy)
{
    TestUser user;
    const QString exe = user.installCopy("portable");
    Program first(exe, user.environment());
    first.start();
    ASSERT_TRUE(first.waitForOutput(kRunning));
    QProcessEnvironment env = user.environment();
    env.insert("XDG_ACTIVATION_TOKEN", "token-42");
    Program second(exe, env);
    second.start();
    ASSERT_TRUE(second.waitForExit());
    EXPECT_TRUE(first.waitForOutput("activating with the second start's token"));
    const QString out = first.output();
    EXPECT_LT(out.indexOf("activation token received"), out.indexOf("main window raised"));
    EXPECT_FALSE(out.contains("token-42"));
}

} // namespace
