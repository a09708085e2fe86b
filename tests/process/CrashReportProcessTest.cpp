/*
 * Checks what follows a crash: the handler's record, the report sent at the next start, the
 * message shown and the automatic restart. Most tests write the pending record by hand, point the
 * copy's INI file at a local server and then start the copy, as it reads both while starting.
 * Others fork a child that inherits the installed handler and crashes for real. Results are read
 * from the server's requests, the program's output and the files next to the executable.
 */
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ProgramCopy.h"
#include "foundation/AppSettings.h"
#include "foundation/CrashReport.h"
#include "foundation/StackState.h"
#include "platform/crash/CrashHandler.h"
#include "platform/ini/ProfileIni.h"
#include "support/NamedCase.h"

namespace {

// A local HTTP server that records each request and gives one fixed answer.
class ReportServer
{
public:
    // Port 0 lets the system pick a free port, which address() then reports. Connections are
    // served through signals, so requests are taken only while the test runs an event loop.
    ReportServer(int status, QByteArray body)
        : m_status(status)
        , m_body(std::move(body))
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    QString address() const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }

    // Complete requests, headers and body together, in the order they were finished.
    QList<QByteArray> requests;

private:
    void accept()
    {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // Each connection collects its own bytes, since a request may arrive in several
            // pieces. The buffer lives until the socket disconnects.
            auto* buffer = new QByteArray;
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0) {
                    return;
                }
                const QRegularExpressionMatch length =
                    QRegularExpression("Content-Length: *(\\d+)", QRegularExpression::CaseInsensitiveOption)
                        .match(QString::fromLatin1(buffer->left(end)));
                // The headers end at end, followed by four bytes of line ends and then the body.
                // With end at 200 and a Content-Length of 40, the request is whole at 244 bytes;
                // without that header, no body is expected.
                const qsizetype wanted = end + 4 + (length.hasMatch() ? length.captured(1).toLongLong() : 0);
                // Too few bytes yet: the next readyRead appends more and looks again.
                if (buffer->size() < wanted) {
                    return;
                }
                requests << *buffer;
                socket->write("HTTP/1.1 " + QByteArray::number(m_status) + " X\r\nContent-Length: "
                              + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
                socket->disconnectFromHost();
            });
            // Frees the buffer with its connection. The socket is deleted later because this runs
            // inside its own signal.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
                delete buffer;
                socket->deleteLater();
            });
        }
    }

    QTcpServer m_server;
    int m_status;
    QByteArray m_body;
};

// A portable copy whose last run crashed: the handler's record lies next to it.
class NextStart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        exe = user.installCopy("portable");
        // Ends with a slash, so file names can be appended directly.
        dir = QFileInfo(exe).absolutePath() + "/";
    }

    // Must be called before start(), because the program is a separate process and learns the
    // address only from this file.
    void setServer(const QString& address)
    {
        ProfileIni ini(dir + "velmarodin.ini");
        ini.writeString("Settings", "crashReportServer", address);
        ini.writeString("Settings", "downloadPage", "");
    }

    // Writes the record a crashed run leaves. tracking is the same moment as time, written from
    // year to second in UTC. A failed assertion here ends only this helper, not the calling test.
    void writePending(bool blocked, bool restarted)
    {
        QFile file(dir + "crash-pending_3.22.4.0.txt");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("time=1700000000\ntracking=20231114221320\nblocked=" + QByteArray(blocked ? "1" : "0")
                   + "\nrestarted=" + QByteArray(restarted ? "1" : "0") + "\n");
    }

    // Starts the copy, answering its boxes; true when it came up to the running state.
    bool start(const QString& answers)
    {
        QProcessEnvironment env = user.environment();
        env.insert("VELMARODIN_TEST_ANSWERS", answers);
        program = std::make_unique<Program>(exe, env);
        program->start();
        // The wait ends early if the program exits, so a start that was given up doesn't use the
        // full 20 seconds. The second isRunning() then tells the two endings apart.
        return waitFor([&] { return !program->isRunning() || program->output().contains("startup: running\n"); }, 20000)
               && program->isRunning();
    }

    TestUser user;
    QString exe;
    QString dir;
    // Declared last and so destroyed first: the process object goes before the test user whose
    // copy it runs.
    std::unique_ptr<Program> program;
};

struct AnswerCase
{
    const char* name;
    int status;
    QByteArray body;
    // Whether the answer must leave a block file for this version.
    bool marker;
};

VELMARODIN_NAMED_CASE_PRINTER(AnswerCase);

class ServerAnswer : public NextStart, public ::testing::WithParamInterface<AnswerCase>
{
};

// The version is blocked only if the status is 200 and the first line is exactly "stop" in lower
// case. Any other answer gives the plain crash message with the tracking number and leaves no
// block file.
TEST_P(ServerAnswer, OnlyAFirstLineStopBlocksTheVersion)
{
    const AnswerCase& c = GetParam();
    ReportServer server(c.status, c.body);
    setServer(server.address());
    writePending(false, false);
    ASSERT_TRUE(start("no")) << program->output().toStdString();

    // Asserted, not just expected, because the first request is read right after it.
    ASSERT_EQ(server.requests.size(), 1);
    const QByteArray request = server.requests[0];
    EXPECT_TRUE(request.startsWith("POST /crash-report?rev=2 HTTP/1.1\r\n")) << request.toStdString();
    EXPECT_TRUE(request.contains("\r\nContent-Type: application/x-www-form-urlencoded\r\n"));
    EXPECT_TRUE(request.endsWith("\r\n\r\nname=Velmarodin&version=3.22.4.0&video=1"));

    EXPECT_EQ(QFileInfo::exists(dir + "block_3.22.4.0.dat"), c.marker);
    const QString out = program->output();
    if (c.marker) {
        EXPECT_TRUE(out.contains("message box: A crash happened. It is strongly recommended that you update your "
                                 "version to continue using the software safely. Would you like to update it now?"));
    } else {
        EXPECT_TRUE(out.contains("message box: A crash happened. Check your video card driver or try to install the "
                                 "LITE version (without video). Tracking info: 20231114221320N"));
    }
    // The record is used up by this start whatever the server said, so the same crash isn't
    // reported twice.
    EXPECT_FALSE(QFileInfo::exists(dir + "crash-pending_3.22.4.0.txt"));
}

// "stop\r\nmore" still counts, since only the first line matters and its carriage return is
// ignored. "ok\nstop\n" doesn't, as its stop comes second, and the last case shows that an error
// status overrides the right text.
INSTANTIATE_TEST_SUITE_P(Cases,
                         ServerAnswer,
                         ::testing::Values(AnswerCase{"Stop", 200, "stop\n", true},
                                           AnswerCase{"StopWithCrLf", 200, "stop\r\nmore", true},
                                           AnswerCase{"StopWithoutLineEnd", 200, "stop", true},
                                           AnswerCase{"OtherCase", 200, "Stop\n", false},
                                           AnswerCase{"StopOnALaterLine", 200, "ok\nstop\n", false},
                                           AnswerCase{"ServerError", 500, "stop\n", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NextStart, BlockedVersionAsksWithoutReportingAndYesEndsTheStart)
{
    ReportServer server(200, "stop\n");
    setServer(server.address());
    writePending(true, true);
    // False here means the program ended by itself after the answer "yes", before it showed its
    // main window.
    EXPECT_FALSE(start("yes"));
    EXPECT_TRUE(server.requests.isEmpty());
    EXPECT_TRUE(program->output().contains("Would you like to update it now?"));
    EXPECT_FALSE(program->output().contains("main window shown"));
}

// After an automatic restart nobody is asked anything: the report still goes out, but no box
// appears, so no answer is supplied.
TEST_F(NextStart, AutomaticRestartReportsSilently)
{
    ReportServer server(200, "ok\n");
    setServer(server.address());
    writePending(false, true);
    ASSERT_TRUE(start(""));
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_FALSE(program->output().contains("message box:"));
}

TEST_F(NextStart, UnreachableServerStillShowsTheMessage)
{
    // Nothing normally listens on port 1, so the connection is refused at once. Without an answer
    // the version must not be blocked.
    setServer("http://127.0.0.1:1");
    writePending(false, false);
    ASSERT_TRUE(start("ok"));
    EXPECT_TRUE(program->output().contains("Tracking info: 20231114221320N"));
    EXPECT_FALSE(QFileInfo::exists(dir + "block_3.22.4.0.dat"));
}

TEST_F(NextStart, NoCrashNoReport)
{
    // The server would block the version if asked, so an unwanted report would show up here as a
    // request or a box.
    ReportServer server(200, "stop\n");
    setServer(server.address());
    ASSERT_TRUE(start(""));
    EXPECT_TRUE(server.requests.isEmpty());
    EXPECT_FALSE(program->output().contains("message box:"));
}

// The whole road: the handler installed as the program installs it crashes a child on purpose,
// then the program's next start reports that crash.
TEST_F(NextStart, CrashedChildIsReportedByTheNextStart)
{
    ReportServer server(200, "stop\n");
    SettingsEnvironment env;
    // The child writes its files under these paths, so all of them lie in the test user's folders
    // and the crash record ends up next to the copy started later.
    env.exePath = QFileInfo(exe).canonicalFilePath();
    env.appDataRoot = user.path("config");
    env.localAppDataRoot = user.path("state");
    env.desktopDir = user.path("home/Desktop");
    env.installDir = user.path("prefix/bin");
    AppSettings settings;
    settings.Load(env);
    settings.enableLog = false;
    setServer(server.address());

    // Installed before the fork, because a child inherits the signal handlers of its parent.
    CrashReport::installCrashExceptionFilter(settings);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The crash is intended, so no core file is left behind.
        const rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::abort();
    }
    // Only the parent's handler is removed; the child keeps its own. A later crash of the test
    // itself is then not recorded as one of the program.
    CrashHandler::uninstall();
    int status = 0;
    // Waiting for the child also makes sure its handler has finished writing before the files are
    // read.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The handler records the crash but doesn't swallow it: the child still ends by the original
    // signal.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);

    QFile text(dir + "crash-dump_3.22.4.0.txt");
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QByteArray crashText = text.readAll();
    // 6 is the number of SIGABRT, the signal abort() raises.
    EXPECT_TRUE(crashText.contains("\r\nExceptionCode: 6\r\n"));
    EXPECT_TRUE(crashText.contains("\r\nName: Velmarodin\r\nVersion: 3.22.4.0\r\nState: 0\r\n"));
    EXPECT_TRUE(crashText.endsWith("\r\nVideo: yes\r\nLog enabled: 0\r\n"));
    EXPECT_TRUE(QFileInfo(dir + "crash-dump_3.22.4.0.dmp").size() > 0);

    // This start finds the record written by the real handler, not one made by writePending().
    ASSERT_TRUE(start("no")) << program->output().toStdString();
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(dir + "block_3.22.4.0.dat"));
}

} // namespace

namespace {

struct LoopCase
{
    const char* name;
    bool previousCrashRestarted; // this start was the automatic restart after a crash
    // Whether the crash must start the restart target.
    bool restarts;
};

VELMARODIN_NAMED_CASE_PRINTER(LoopCase);

class RestartLoop : public ::testing::TestWithParam<LoopCase>
{
protected:
    TestUser user;
};

// A copy that has run 30 s with its stack crashes. The restart target is a script that leaves a
// file behind, standing in for the program.
TEST_P(RestartLoop, RestartedCopyCrashingSoonStaysDown)
{
    const QString exe = user.installCopy("portable");
    const QString dir = QFileInfo(exe).absolutePath() + "/";
    SettingsEnvironment env;
    env.exePath = QFileInfo(exe).canonicalFilePath();
    env.appDataRoot = user.path("config");
    env.localAppDataRoot = user.path("state");
    env.installDir = user.path("prefix/bin");
    AppSettings settings;
    settings.Load(env);
    // Marks the present run as an automatic restart. The record has to be in place before the
    // child crashes.
    if (GetParam().previousCrashRestarted) {
        QFile pending(dir + "crash-pending_3.22.4.0.txt");
        ASSERT_TRUE(pending.open(QIODevice::WriteOnly));
        pending.write("time=1700000000\ntracking=20231114221320\nblocked=0\nrestarted=1\n");
    }
    // Replaced only after Load(), so the settings were still derived from the real copy's path.
    settings.exePath = dir + "restart.sh";
    {
        QFile script(settings.exePath);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ntouch \"$(dirname \"$0\")/restarted\"\n");
        // Closed before it is run: this writes out the text, and Linux refuses to execute a file
        // that is still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Both values are globals set before the fork, so the child crashes with them in its own
    // memory.
    startTime = QDateTime::currentDateTime().addSecs(-30);
    sipReady = true;
    CrashReport::installCrashExceptionFilter(settings);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::raise(SIGSEGV);
        ::_exit(0);
    }
    CrashHandler::uninstall();
    // Put back for the tests that follow in the same process.
    sipReady = false;
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(QFileInfo::exists(dir + "restarted"), GetParam().restarts);
    // With a restart the child's process ends by a normal exit; without one it dies from the
    // signal. The wait status must therefore agree with the file left by the script.
    EXPECT_EQ(WIFSIGNALED(status), !GetParam().restarts);
}

// The two cases differ only in the earlier record, so that record alone decides whether a second
// restart follows.
INSTANTIATE_TEST_SUITE_P(Cases,
                         RestartLoop,
                         ::testing::Values(LoopCase{"FirstCrashRestarts", false, true},
                                           LoopCase{"CrashAfterAutomaticRestartDoesNot", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
