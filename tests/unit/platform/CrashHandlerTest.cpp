/*
 * Crashes forked children on purpose and checks the files the handler leaves and the way each
 * child ends. The fixture puts every path of the configuration into a temporary folder; a test
 * adjusts the configuration, forks through crash() or by hand, then reads the crash text, dump or
 * pending record once the child is reaped. CrashRestart adds a small shell script as restart
 * target and an older start time. The configuration must be complete before install, and install
 * must come before the fork.
 */
#include "platform/crash/CrashHandler.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A file that cannot be opened reads as empty, so a missing report fails the check on its content.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Installs the handler, crashes a forked child on purpose and collects what the handler wrote. The
// parent takes its own handlers back at once.
class CrashChild : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        config.crashTextPath = dir.filePath("crash-dump_3.22.4.0.txt");
        config.dumpPath = dir.filePath("crash-dump_3.22.4.0.dmp");
        config.markerPath = dir.filePath("block_3.22.4.0.dat");
        config.pendingPath = dir.filePath("crash-pending_3.22.4.0.txt");
        config.pendingFallbackPath = dir.filePath("fallback.crash");
        config.logPath = dir.filePath("velmarodin_log.txt");
        config.productName = "Velmarodin";
        config.version = "3.22.4.0";
        // The configuration holds the addresses of these three fixture members, so a test may
        // still set their values after SetUp. The child crashes with its own copy of them from the
        // fork.
        config.logEnabled = &logEnabled;
        config.stackRunning = &stackRunning;
        config.stackState = &stackState;
        config.startTime = ::time(nullptr);
    }

    // The child's wait status.
    int crash()
    {
        // Installed before the fork, so the child inherits the signal handlers.
        CrashHandler::install(config);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A core limit of 0 keeps the deliberate crash from leaving a core file.
            const rlimit noCore = {0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            // volatile keeps the compiler from dropping the write, which raises SIGSEGV (11) at
            // address 0.
            volatile int* nowhere = nullptr;
            *nowhere = 1;
            ::_exit(0);
        }
        CrashHandler::uninstall();
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }

    QTemporaryDir dir;
    CrashHandlerConfig config;
    bool logEnabled = false;
    std::atomic<bool> stackRunning{false};
    std::atomic<int> stackState{3};
};

TEST_F(CrashChild, WritesTheCrashTextLineByLine)
{
    logEnabled = true;
    {
        QFile log(config.logPath);
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write("first log line\r\nsecond\r\n");
    }
    const int status = crash();
    // The handler must not swallow the crash: the parent still sees death by the original signal.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);

    const QByteArray text = readAll(config.crashTextPath);
    const QList<QByteArray> lines = text.split('\n');
    // Twelve lines are matched below, and at least one more must follow from the log.
    ASSERT_GE(lines.size(), 13);
    // The text is split at \n alone, so each line keeps its \r and the patterns ask for it. The
    // exception code is the signal in hexadecimal: 11 becomes b.
    const char* patterns[] = {R"(^Time: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(\d+\)\r$)",
                              R"(^ExceptionCode: b\r$)",
                              R"(^ExceptionInformation\(0\): 1\r$)",
                              R"(^ExceptionInformation\(1\): 0\r$)",
                              R"(^Wine version: \S+ \S+.*\r$)",
                              R"(^Windows version: \d+\.\d+ \(\d+\) (64|32)-bit\r$)",
                              R"(^Name: Velmarodin\r$)",
                              R"(^Version: 3\.22\.4\.0\r$)",
                              R"(^State: 3\r$)",
                              R"(^Video: yes\r$)",
                              R"(^Log enabled: 1\r$)",
                              R"(^\r$)"};
    for (size_t i = 0; i < std::size(patterns); ++i) {
        EXPECT_TRUE(
            QRegularExpression(patterns[i]).match(QString::fromUtf8(lines[static_cast<qsizetype>(i)])).hasMatch())
            << "line " << i << ": " << lines[static_cast<qsizetype>(i)].toStdString();
    }
    // The blank line matched last separates the header lines from the log, which is copied
    // unchanged.
    EXPECT_TRUE(text.endsWith("\r\n\r\nfirst log line\r\nsecond\r\n"));
}

TEST_F(CrashChild, WithoutTheLogTheTextEndsAtTheLogLine)
{
    crash();
    // With the flag at 0 neither the blank line nor a log copy follows.
    EXPECT_TRUE(readAll(config.crashTextPath).endsWith("Video: yes\r\nLog enabled: 0\r\n"));
}

TEST_F(CrashChild, WritesTheDumpInItsDocumentedShape)
{
    crash();
    const QByteArray dump = readAll(config.dumpPath);
    // The compared start stops before the process number, which differs on each run.
    ASSERT_TRUE(dump.startsWith("VELMARODIN-DUMP 1\nsignal 11\ncode 1\naddress 0x0\npid "));
    for (const char* section :
         {"\nregisters\n", "\nend registers\n", "\nbacktrace\n", "\nend backtrace\n", "\nstack 0x", "\nmaps\n"}) {
        EXPECT_TRUE(dump.contains(section)) << section;
    }
    EXPECT_TRUE(dump.endsWith("end maps\n"));
    // The stack section holds exactly the bytes it announces.
    const qsizetype at = dump.indexOf("\nstack 0x") + 1;
    // The stack bytes are raw and may contain newlines, so their end is found by count. A header
    // "stack 0x7f00 4096" splits into three fields; the bytes begin at eol + 1, and 4096 further
    // on "\nmaps\n" must stand.
    const qsizetype eol = dump.indexOf('\n', at);
    const QList<QByteArray> header = dump.mid(at, eol - at).split(' ');
    ASSERT_EQ(header.size(), 3);
    const qsizetype size = header[2].toLongLong();
    EXPECT_GT(size, 0);
    EXPECT_EQ(dump.mid(eol + 1 + size, 6), "\nmaps\n");
}

TEST_F(CrashChild, ShortRunDoesNotRestart)
{
    // The stack runs, but the start time set in SetUp is only moments old, so the run is short.
    stackRunning = true;
    config.restartPath = dir.filePath("restart.sh");
    const int status = crash();
    EXPECT_TRUE(WIFSIGNALED(status));
    const QByteArray pending = readAll(config.pendingPath);
    EXPECT_TRUE(pending.contains("blocked=0\n"));
    EXPECT_TRUE(pending.contains("restarted=0\n"));
    EXPECT_TRUE(QRegularExpression(R"(tracking=\d{14}\n)").match(QString::fromLatin1(pending)).hasMatch());
}

// The restart target writes a file, so the test sees that it ran in place of the crashed child.
class CrashRestart : public CrashChild
{
protected:
    void SetUp() override
    {
        // The base goes first: it sets the start time to now, which is moved back below.
        CrashChild::SetUp();
        config.restartPath = dir.filePath("restart.sh");
        QFile script(config.restartPath);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script writes its argument count beside itself, so a start without arguments leaves
        // "0".
        script.write("#!/bin/sh\necho \"$#\" > \"$(dirname \"$0\")/restarted\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        stackRunning = true;
        // 100 seconds back makes this a long run, in contrast to the fresh start time of
        // CrashChild.
        config.startTime = ::time(nullptr) - 100;
    }
};

TEST_F(CrashRestart, LongRunWithStackRestartsWithoutArguments)
{
    const int status = crash();
    // The child wrote to null and yet ends with 0, the script's own status, instead of a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readAll(dir.filePath("restarted")), "0\n");
    EXPECT_TRUE(readAll(config.pendingPath).contains("restarted=1\n"));
}

// The restarted program must be able to open the crashed one's sockets and devices again.
TEST_F(CrashRestart, RestartedProgramInheritsNoDescriptors)
{
    // Truncating the existing file keeps its execute permission.
    QFile script(config.restartPath);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // $$ is the shell's own process number, so the script looks for descriptor 100 in itself.
    script.write("#!/bin/sh\nif [ -e /proc/$$/fd/100 ]; then echo open; else echo closed; fi > \"$(dirname "
                 "\"$0\")/restarted\"\n");
    script.close();
    // Forked by hand, since the descriptor has to be opened in the child just before the signal.
    CrashHandler::install(config);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // A descriptor without close-on-exec, as the stack's sockets are.
        ::dup2(::open("/dev/null", O_RDONLY), 100);
        ::raise(SIGSEGV);
        ::_exit(0);
    }
    CrashHandler::uninstall();
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(readAll(dir.filePath("restarted")), "closed\n");
}

TEST_F(CrashRestart, RestartThatCannotStartIsNotRecordedAsOne)
{
    // The script stays in place but loses its execute permission, so starting it fails. The record
    // must then say 0, and the child dies by its first signal.
    QFile(config.restartPath).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const int status = crash();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
    EXPECT_TRUE(readAll(config.pendingPath).contains("restarted=0\n"));
}

TEST_F(CrashRestart, RestartedCopyCrashingSoonDoesNotRestartAgain)
{
    config.startedByRestart = true;
    // The restarted copy has run for 30 seconds, which must not be enough for another restart;
    // otherwise a program that crashes at startup would restart endlessly.
    config.startTime = ::time(nullptr) - 30;
    const int status = crash();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(QFile::exists(dir.filePath("restarted")));
    EXPECT_TRUE(readAll(config.pendingPath).contains("restarted=0\n"));
}

TEST_F(CrashRestart, MarkerIsRecordedAsBlocked)
{
    // An empty file will do: its existence is what counts.
    QFile marker(config.markerPath);
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    crash();
    EXPECT_TRUE(readAll(config.pendingPath).contains("blocked=1\n"));
}

TEST_F(CrashChild, MissingFolderStillLeavesTheRecordElsewhere)
{
    // This folder is never created, so files cannot be opened in it. The fallback path lies
    // outside it and still works.
    const QString gone = dir.filePath("gone/");
    config.crashTextPath = gone + "crash-dump_3.22.4.0.txt";
    config.dumpPath = gone + "crash-dump_3.22.4.0.dmp";
    config.pendingPath = gone + "crash-pending_3.22.4.0.txt";
    crash();
    EXPECT_FALSE(QFile::exists(config.crashTextPath));
    EXPECT_TRUE(readAll(config.pendingFallbackPath).startsWith("time="));
}

// A fault inside the handler (here: reading the log flag) must end the process, not hang it.
TEST_F(CrashChild, FaultInsideTheHandlerEndsTheProcess)
{
    // Address 16 lies in the first page, which is normally not mapped, so reading the flag there
    // faults.
    static const bool* const unreadable = reinterpret_cast<const bool*>(16);
    config.logEnabled = unreadable;
    CrashHandler::install(config);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::abort();
    }
    CrashHandler::uninstall();
    int status = 0;
    pid_t ended = 0;
    // Polls with WNOHANG, which gives 0 while the child still runs: 1000 rounds of 10 ms wait
    // about 10 seconds, so a hung handler cannot hang the test too.
    for (int i = 0; i < 1000 && ended == 0; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0) {
            ::usleep(10000);
        }
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the crashed child hung in its handler";
    }
    // The child began with SIGABRT, so ending by SIGSEGV shows that the second fault, inside the
    // handler, ended it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
}

TEST(CrashSystemLines, ComeFromUname)
{
    // The same form as after "Windows version: " in the crash text, here without the line end.
    EXPECT_TRUE(QRegularExpression(R"(^\d+\.\d+ \(\d+\) (64|32)-bit$)")
                    .match(QString::fromLatin1(CrashHandler::systemLine()))
                    .hasMatch());
    EXPECT_TRUE(CrashHandler::hostLine().startsWith("Linux "));
}

} // namespace
