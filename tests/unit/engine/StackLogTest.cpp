#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "engine/stack/SipStack.h"
#include "support/NamedCase.h"

namespace {

// The stack's log takes lines from other threads (the stack's media and sound threads, the
// program's workers) while the stack stops and closes its file: each line is written whole or
// not at all, a line given after the stop is dropped, and nothing writes to the closed file.
// Without the sink's lock this crashes in the first rounds (a write into the freed file).
TEST(StackLog, LinesFromAnotherThreadWhileTheStackStopsAreWholeOrDropped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = QString(200, u'x');
    const QByteArray expected = "worker 3 " + text.toLatin1() + "\r\n";
    for (int round = 0; round < 10; ++round) {
        SipStack stack;
        StackConfig config;
        config.dataDir = dir.filePath(QStringLiteral("data"));
        config.logFile = dir.filePath(QStringLiteral("log%1.txt").arg(round));
        ASSERT_EQ(stack.create(config, nullptr), Status::Success);
        std::atomic<bool> done{false};
        std::atomic<int> written{0};
        std::thread writer([&] {
            while (!done) {
                stack.log(QStringLiteral("worker"), text);
                ++written;
            }
        });
        while (written < 50) {
            std::this_thread::yield();
        }
        stack.destroy();
        const int atStop = written;
        while (written < atStop + 50) {
            std::this_thread::yield();
        }
        done = true;
        writer.join();

        QFile file(config.logFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray log = file.readAll();
        EXPECT_TRUE(log.endsWith("\r\n")) << "round " << round;
        int lines = 0;
        for (const QByteArray& line : log.split('\n')) {
            if (line.startsWith("worker")) {
                ASSERT_EQ(line + '\n', expected) << "round " << round;
                ++lines;
            }
        }
        EXPECT_GE(lines, 50) << "round " << round;
        EXPECT_LE(lines, atStop + 1) << "round " << round; // one line may have been on its way
    }
}

struct LogModeCase
{
    const char* name;
    int existingMode; // -1: no file yet
};

VELMARODIN_NAMED_CASE_PRINTER(LogModeCase);

class LogModeTable : public ::testing::TestWithParam<LogModeCase>
{
};

// The log holds whole SIP messages: only its owner reads it, whatever umask the program runs under
// and however an older run left the file.
TEST_P(LogModeTable, TheLogIsTheOwnersAlone)
{
    const LogModeCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    if (c.existingMode >= 0) {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older run\n");
        old.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.existingMode)), 0);
    }
    const mode_t savedMask = ::umask(0);
    SipStack stack;
    StackConfig config;
    config.dataDir = dir.filePath(QStringLiteral("data"));
    config.logFile = path;
    const Status created = stack.create(config, nullptr);
    ::umask(savedMask);
    ASSERT_EQ(created, Status::Success);
    stack.log(QStringLiteral("test"), QStringLiteral("a line"));
    stack.destroy();

    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode_t(0600));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    EXPECT_TRUE(log.contains("a line"));
    EXPECT_FALSE(log.contains("an older run")); // begun anew
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         LogModeTable,
                         ::testing::Values(LogModeCase{"NewFile", -1},
                                           LogModeCase{"ReadableByAll", 0644},
                                           LogModeCase{"WritableByAll", 0666},
                                           LogModeCase{"GroupReadable", 0640},
                                           LogModeCase{"AlreadyPrivate", 0600}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
