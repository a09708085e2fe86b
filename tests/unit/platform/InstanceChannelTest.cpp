/*
 * Tests the local socket over which one start of the program hands a request to a running copy,
 * the lock that tells whether there is one, and the reading of activation tokens. The server works
 * through the event loop of the test's thread, so clients that need an answer run on another
 * thread while serveWhile processes events. Socket paths depend on XDG_RUNTIME_DIR, so the
 * fixtures point it at a temporary folder before asking for a path and put the old value back
 * afterwards.
 */
#include "platform/instance/InstanceChannel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QtEndian>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <optional>

#include "support/CoreApplication.h"
#include "support/NamedCase.h"

namespace {

QCoreApplication* application()
{
    return ensureCoreApplication("unit_platform");
}

struct Received
{
    quint32 kind;
    QString text;
};

// A server in a private runtime folder; clients run on another thread while this one serves.
class InstanceServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Processing events in serveWhile needs an application object.
        application();
        ASSERT_TRUE(dir.isValid());
        oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
        // Asked for after the environment is changed, because the path lies in the runtime folder.
        path = InstanceChannel::socketPath(QStringLiteral("/opt/velmarodin/bin/velmarodin"));
        // Captures the fixture, so a test can set answer after the server is listening and still
        // have it returned.
        server = std::make_unique<InstanceServer>([this](quint32 kind, const QString& text) {
            received.push_back({kind, text});
            return answer;
        });
        ASSERT_TRUE(server->listen(path));
    }
    void TearDown() override
    {
        // The handler writes to members of the fixture, so the server goes before they do.
        server.reset();
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
    }

    // Runs client on a second thread and processes events here until it ends, then returns its
    // result. Called directly, a client waiting for a reply would block the very thread that has
    // to answer. After 15 seconds events are no longer processed, but get() still waits for the
    // client, which has a time-out of its own.
    template <typename F> auto serveWhile(F&& client)
    {
        auto result = std::async(std::launch::async, std::forward<F>(client));
        const QDeadlineTimer deadline(15000);
        while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return result.get();
    }

    std::optional<quint32> sendRaw(const QByteArray& frame)
    {
        // Capturing by reference works because serveWhile does not return before the client is
        // done.
        return serveWhile([&] { return InstanceChannel::sendRaw(path, frame, 3000); });
    }

    QTemporaryDir dir;
    QByteArray oldRuntime;
    QString path;
    std::unique_ptr<InstanceServer> server;
    std::vector<Received> received;
    quint32 answer = 0;
};

TEST_F(InstanceServerTest, RequestIsHandedOverAndAnswered)
{
    answer = 7;
    const QString text = QStringLiteral("sip:100@example.com Grüße");
    const auto got = serveWhile([&] { return InstanceChannel::send(path, 1, text, 3000); });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 7u);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].kind, 1u);
    EXPECT_EQ(received[0].text, text);
}

TEST_F(InstanceServerTest, EmptyTextIsARequestToo)
{
    const auto got = serveWhile([&] { return InstanceChannel::send(path, 4, QString(), 3000); });
    // Asks whether an answer came, not for its value: the answer is 0 here and still passes.
    ASSERT_TRUE(got);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].kind, 4u);
    EXPECT_TRUE(received[0].text.isEmpty());
}

TEST_F(InstanceServerTest, TextEndsAtANulInside)
{
    const auto got =
        serveWhile([&] { return InstanceChannel::send(path, 1, QString::fromUtf16(u"abc\0def", 7), 3000); });
    ASSERT_TRUE(got);
    ASSERT_EQ(received.size(), 1u);
    // Seven UTF-16 units go in, and the text handed over stops before the NUL.
    EXPECT_EQ(received[0].text, "abc");
}

// Builds a request by hand: 4 bytes of magic, kind and declared length as 4-byte little-endian
// numbers, then the payload. The declared length is a parameter of its own so that it can disagree
// with the payload.
QByteArray frame(const char magic[4], quint32 kind, quint32 declared, const QByteArray& payload)
{
    QByteArray bytes(magic, 4);
    char number[4];
    qToLittleEndian<quint32>(kind, number);
    bytes.append(number, 4);
    qToLittleEndian<quint32>(declared, number);
    bytes.append(number, 4);
    return bytes + payload;
}

struct BadFrame
{
    const char* name;
    QByteArray bytes;
};

VELMARODIN_NAMED_CASE_PRINTER(BadFrame);

class MalformedRequest : public InstanceServerTest, public ::testing::WithParamInterface<BadFrame>
{
};

TEST_P(MalformedRequest, IsDroppedUnanswered)
{
    // No value means that no answer came; the handler must not have run either.
    EXPECT_FALSE(sendRaw(GetParam().bytes));
    EXPECT_TRUE(received.empty());
}

// The length counts bytes of 16-bit text, so an odd one such as 3 is refused. 65536 bytes is one
// unit above the longest text that goes through, 32767 units or 65534 bytes. ShortHeader has 5 of
// the 12 header bytes. MoreThanDeclared sends 6 bytes where 2 were announced, ShorterThanDeclared
// 2 where 8 were.
INSTANTIATE_TEST_SUITE_P(Cases,
                         MalformedRequest,
                         ::testing::Values(BadFrame{"WrongMagic", frame("XXXX", 1, 2, "a\0")},
                                           BadFrame{"OddLength", frame("VLM1", 1, 3, "abc")},
                                           BadFrame{"Oversized", frame("VLM1", 1, 65536, QByteArray(65536, 'a'))},
                                           BadFrame{"HugeDeclaredLength", frame("VLM1", 1, 0xFFFFFFF0u, "a\0")},
                                           BadFrame{"MoreThanDeclared",
                                                    frame("VLM1", 1, 2, QByteArray("a\0b\0c\0", 6))},
                                           BadFrame{"ShortHeader", QByteArray("VLM1\x01", 5)},
                                           BadFrame{"ShorterThanDeclared", frame("VLM1", 1, 8, QByteArray("a\0", 2))}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstanceServerTest, ClientRefusesTextsTooLongToSend)
{
    // One unit more than the next test sends. No events are processed meanwhile, since the client
    // must refuse without the server's help.
    EXPECT_FALSE(InstanceChannel::send(path, 1, QString(32768, u'x'), 1000));
    EXPECT_TRUE(received.empty());
}

TEST_F(InstanceServerTest, LongestCommandLineGoesThrough)
{
    const QString text(32767, u'x');
    const auto got = serveWhile([&] { return InstanceChannel::send(path, 2, text, 5000); });
    ASSERT_TRUE(got);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].text, text);
}

TEST_F(InstanceServerTest, NoServerNoAnswer)
{
    server->close();
    // With the server closed there are no events to process, so send can run on this thread.
    EXPECT_FALSE(InstanceChannel::send(path, 1, "x", 500));
}

// Prepares just the environment; the tests create locks and servers themselves, as these are what
// a search has to find.
class RunningInstance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        application();
        oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    }
    void TearDown() override
    {
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
    }

    QTemporaryDir dir;
    QByteArray oldRuntime;
};

TEST_F(RunningInstance, FirstStartTakesTheLockSecondFindsIt)
{
    const QString exe = QStringLiteral("/opt/a/velmarodin");
    RunningInstanceSearch first = FindRunningInstance(exe, 200);
    EXPECT_FALSE(first.found);
    ASSERT_TRUE(first.lock);
    InstanceServer server([](quint32, const QString&) { return 0u; });
    // The first result stays in scope with its lock, and the server listens on the path it
    // returned; together they act as the running copy.
    ASSERT_TRUE(server.listen(first.socketPath));

    const RunningInstanceSearch second = FindRunningInstance(exe, 200);
    EXPECT_TRUE(second.found);
    // A start that finds a running copy gets no lock of its own.
    EXPECT_FALSE(second.lock);

    // The lock goes with the running copy; the next start runs.
    server.close();
    first.lock.reset();
    const RunningInstanceSearch third = FindRunningInstance(exe, 200);
    EXPECT_FALSE(third.found);
}

TEST_F(RunningInstance, CopiesInTwoFoldersDoNotSeeEachOther)
{
    RunningInstanceSearch a = FindRunningInstance(QStringLiteral("/opt/a/velmarodin"), 200);
    RunningInstanceSearch b = FindRunningInstance(QStringLiteral("/opt/b/velmarodin"), 200);
    EXPECT_FALSE(a.found);
    EXPECT_FALSE(b.found);
    // The socket path derives from the program's path, so the two folders do not share one.
    EXPECT_NE(a.socketPath, b.socketPath);
}

TEST_F(RunningInstance, StaleSocketOfAnEndedCopyIsReplaced)
{
    const QString exe = QStringLiteral("/opt/a/velmarodin");
    {
        // A plain file takes the place of the leftover socket. Nothing answers behind it, so it
        // must not count as a running copy.
        QFile stale(InstanceChannel::socketPath(exe));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    RunningInstanceSearch search = FindRunningInstance(exe, 200);
    EXPECT_FALSE(search.found);
    InstanceServer server([](quint32, const QString&) { return 0u; });
    // Listening has to clear the leftover first, since a local socket cannot be bound to a path
    // that already exists.
    EXPECT_TRUE(server.listen(search.socketPath));
}

TEST(RuntimeFolder, RefusesAFolderOpenToOthers)
{
    QTemporaryDir dir;
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    // Others may read, write and enter the folder, so it must be passed over although the variable
    // names it.
    QFile::setPermissions(dir.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::WriteOther
                              | QFile::ExeOther);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    EXPECT_NE(InstanceChannel::runtimeDir(), dir.path());
    qputenv("XDG_RUNTIME_DIR", old);
}

} // namespace

namespace {

struct TokenCase
{
    const char* name;
    QByteArray xdg; // empty: unset
    QByteArray startupId;
    QString token;
};

VELMARODIN_NAMED_CASE_PRINTER(TokenCase);

class ActivationToken : public ::testing::TestWithParam<TokenCase>
{
protected:
    // Leaves both variables unset, so that a token does not reach later tests.
    void TearDown() override
    {
        qunsetenv("XDG_ACTIVATION_TOKEN");
        qunsetenv("DESKTOP_STARTUP_ID");
    }
};

TEST_P(ActivationToken, IsTakenFromTheEnvironment)
{
    const TokenCase& c = GetParam();
    // The session that runs the tests may have set either variable itself.
    qunsetenv("XDG_ACTIVATION_TOKEN");
    qunsetenv("DESKTOP_STARTUP_ID");
    if (!c.xdg.isEmpty()) {
        qputenv("XDG_ACTIVATION_TOKEN", c.xdg);
    }
    if (!c.startupId.isEmpty()) {
        qputenv("DESKTOP_STARTUP_ID", c.startupId);
    }
    EXPECT_EQ(InstanceChannel::activationTokenFromEnvironment(), c.token);
}

// XDG_ACTIVATION_TOKEN wins when both are set. A value with a newline, with a blank or of 2000
// characters gives an empty token. The X11 id comes back whole, with its _TIME part.
INSTANTIATE_TEST_SUITE_P(Cases,
                         ActivationToken,
                         ::testing::Values(TokenCase{"None", "", "", ""},
                                           TokenCase{"Wayland", "kwin-42", "", "kwin-42"},
                                           TokenCase{"X11", "", "host-1234-5_TIME99", "host-1234-5_TIME99"},
                                           TokenCase{"WaylandFirst", "kwin-42", "host_TIME9", "kwin-42"},
                                           TokenCase{"ControlCharacters", "a\nb", "", ""},
                                           TokenCase{"Blank", "a b", "", ""},
                                           TokenCase{"TooLong", QByteArray(2000, 'a'), "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
