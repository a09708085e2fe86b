#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "process/ProgramAtServer.h"
#include "process/TestDisplay.h"

namespace {

const QString kRunning = QStringLiteral("velmarodin.startup: running\n");
const QString kUser = QStringLiteral("1001");
constexpr int kRepeats = 20;
constexpr int kSideBySide = 5;
constexpr qint64 kUptimeMs = 10000;

// One user's session: an X server, a registrar and a portable copy of the program of its own,
// registered at that registrar.
struct Session
{
    bool prepare()
    {
        if (!display.start() || !server.start()) {
            return false;
        }
        exe = user.installCopy(QStringLiteral("portable"));
        writeServerAccount(user, exe, server, kUser);
        return true;
    }

    void start(bool onDisplay)
    {
        QProcessEnvironment env = user.environment();
        if (onDisplay) {
            env.insert("QT_QPA_PLATFORM", "xcb");
            env.insert("DISPLAY", display.name());
        }
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + user.path("run/no-bus"));
        program = std::make_unique<Program>(exe, env);
        program->start();
        uptime.start();
    }

    bool registered()
    {
        return program->waitForOutput(kRunning) && SipPeers::waitUntil([&] { return server.registered(kUser); }, 15000);
    }

    QStringList crashFiles() const
    {
        return QDir(QFileInfo(exe).absolutePath()).entryList({QStringLiteral("crash-*")}, QDir::Files);
    }

    TestDisplay display;
    SipPeers::Kamailio server;
    TestUser user;
    QString exe;
    std::unique_ptr<Program> program;
    QElapsedTimer uptime;
};

// The X server ending (the user's session ending) under a copy that has run for a while: every
// time, the copy unregisters and ends without a crash, and the next start registers at once,
// with no crash report waiting for the user. Sessions run a few side by side.
TEST(SessionEnd, DisplayEndingUnderARegisteredCopyUnregistersAndLeavesNoCrash)
{
    if (!TestDisplay::available()) {
        GTEST_SKIP() << "no X server for the test (Xvfb not installed)";
    }
    SipPeers::ensureApplication();
    // Each test user puts its runtime folder into the test's environment and the one before back:
    // however the sessions end, the test's own comes back.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", runtime); });
    for (int first = 0; first < kRepeats; first += kSideBySide) {
        std::vector<std::unique_ptr<Session>> sessions;
        const int count = std::min(kSideBySide, kRepeats - first);
        for (int i = 0; i < count; ++i) {
            sessions.push_back(std::make_unique<Session>());
            ASSERT_TRUE(sessions.back()->prepare()) << "Xvfb or kamailio did not start";
            sessions.back()->start(true);
        }
        for (auto& s : sessions) {
            ASSERT_TRUE(s->registered()) << s->program->output().toStdString();
        }
        for (auto& s : sessions) {
            waitFor([&] { return s->uptime.elapsed() >= kUptimeMs; }, int(kUptimeMs) + 1000);
            ASSERT_GE(s->uptime.elapsed(), kUptimeMs);
        }
        for (auto& s : sessions) {
            s->display.stop();
        }
        for (int i = 0; i < count; ++i) {
            Session& s = *sessions[std::size_t(i)];
            const std::string run = "run " + std::to_string(first + i + 1) + "\n";
            EXPECT_TRUE(s.program->waitForExit(20000)) << run << s.program->output().toStdString();
            const QString out = s.program->output();
            EXPECT_NE(s.program->exitCode(), -1) << run << "the program crashed\n" << out.toStdString();
            EXPECT_TRUE(out.contains("display gone: shutting down")) << run << out.toStdString();
            EXPECT_FALSE(s.server.registered(kUser)) << run << s.server.lookup(kUser).toStdString();
            EXPECT_TRUE(s.crashFiles().isEmpty()) << run << s.crashFiles().join(u' ').toStdString();
        }
        // The next start, on a display that is there (offscreen).
        for (auto& s : sessions) {
            s->start(false);
        }
        for (int i = 0; i < count; ++i) {
            Session& s = *sessions[std::size_t(i)];
            const std::string run = "run " + std::to_string(first + i + 1) + "\n";
            EXPECT_TRUE(s.registered()) << run << s.program->output().toStdString();
            EXPECT_FALSE(s.program->output().contains("message box:")) << run << s.program->output().toStdString();
            ::kill(pid_t(s.program->processId()), SIGTERM);
        }
        for (auto& s : sessions) {
            s->program->waitForExit(10000);
        }
        if (HasFailure()) {
            return;
        }
    }
}

} // namespace
