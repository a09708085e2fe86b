/*
 * Tests how a command line is split into words, how a program is started with those words without
 * a shell, and which addresses may be opened in the browser. Real programs such as touch and sh
 * run in a temporary folder, and the files found there afterwards show which arguments reached
 * them. Message boxes and the browser are replaced by handlers that record the request, and each
 * fixture removes its handler again after the test.
 */
#include "foundation/ExternalCommands.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/UserMessage.h"
#include "platform/process/ChildProcess.h"
#include "support/NamedCase.h"

namespace {

struct SplitCase
{
    const char* name;
    QString line;
    // False stands for a quote left open. The words are then not compared, so callers should not
    // rely on what the list holds after a failure.
    bool ok;
    QStringList arguments;
};

VELMARODIN_NAMED_CASE_PRINTER(SplitCase);

class CommandSplit : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(CommandSplit, SplitsWithoutExpanding)
{
    const SplitCase& c = GetParam();
    QStringList arguments;
    EXPECT_EQ(SplitCommandLine(c.line, arguments), c.ok);
    if (c.ok) {
        EXPECT_EQ(arguments, c.arguments);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    CommandSplit,
    ::testing::Values(SplitCase{"Words", "notify-send  call\tnow", true, {"notify-send", "call", "now"}},
                      SplitCase{
                          "DoubleQuotesGroup", R"(/opt/my app/run "a b" c)", true, {"/opt/my", "app/run", "a b", "c"}},
                      SplitCase{"QuotedProgram", R"("/opt/my app/run" x)", true, {"/opt/my app/run", "x"}},
                      SplitCase{"SingleQuotesLiteral", R"(echo '$(id) "x"')", true, {"echo", R"($(id) "x")"}},
                      SplitCase{"EscapesInDoubleQuotes", R"(echo "a\"b\\c\d")", true, {"echo", R"(a"b\c\d)"}},
                      SplitCase{"BackslashOutsideQuotes", R"(echo a\ b)", true, {"echo", "a b"}},
                      SplitCase{"NoExpansion", "echo $HOME ~ *", true, {"echo", "$HOME", "~", "*"}},
                      SplitCase{"AdjacentPartsJoin", R"(a"b c"'d')", true, {"ab cd"}},
                      SplitCase{"Empty", "   ", true, {}},
                      SplitCase{"UnclosedDoubleQuote", R"(run "x)", false, {}},
                      SplitCase{"UnclosedSingleQuote", "run 'x", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs commands in a temporary working folder, so that files named by the arguments land there.
class RunCommand : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        // The working folder belongs to the whole process and is inherited by the programs
        // started, so relative file names end up in the temporary folder.
        QDir::setCurrent(dir.path());
    }
    void TearDown() override
    {
        // Leaves the folder before dir is destroyed, which removes it with its files.
        QDir::setCurrent(previous);
        // The handlers refer to local variables of a test, which are gone once its body has ended.
        UserMessage::setHandler({});
    }

    QTemporaryDir dir;
    QString previous;
};

struct HostileCase
{
    const char* name;
    QString argument;
    QString sideEffect; // the file a shell would have made
};

VELMARODIN_NAMED_CASE_PRINTER(HostileCase);

// WithParamInterface adds just the parameter. TestWithParam would bring in a second Test base
// beside the one from RunCommand.
class HostileArgument : public RunCommand, public ::testing::WithParamInterface<HostileCase>
{
};

TEST_P(HostileArgument, ReachesTheProgramAsOneWord)
{
    const HostileCase& c = GetParam();
    auto child = RunCommandLine("touch", c.argument, false);
    ASSERT_TRUE(child);
    // RunCommandLine returns while the program is still running, so the files can be checked only
    // after this wait.
    ASSERT_TRUE(child->waitForExit(10000));
    EXPECT_TRUE(WIFEXITED(child->exitStatus()) && WEXITSTATUS(child->exitStatus()) == 0);
    // Without this check a program that never ran would pass the next one, as it would leave no
    // side effect either.
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(c.argument))) << "touch got the argument as its file name";
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(c.sideEffect))) << "a shell ran the argument";
}

// In a shell, "touch 100;touch pwned" would be two commands and make the file "pwned". Here one
// file named "100;touch pwned" is expected. The names contain no slash, since touch could not
// create a file in a folder that does not exist.
INSTANTIATE_TEST_SUITE_P(Cases,
                         HostileArgument,
                         ::testing::Values(HostileCase{"CommandSubstitution", "$(touch pwned)", "pwned"},
                                           HostileCase{"Backticks", "`touch pwned`", "pwned"},
                                           HostileCase{"Semicolon", "100;touch pwned", "pwned"},
                                           HostileCase{"AndList", "100 && touch pwned", "pwned"},
                                           HostileCase{"Pipe", "100 | touch pwned", "pwned"},
                                           HostileCase{"Quotes", "1\" ; touch pwned ; \"", "pwned"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunCommand, ConfiguredArgumentsComeFirst)
{
    auto child = RunCommandLine("touch 'first file' second", "third", false);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->waitForExit(10000));
    // The quoted name has to stay one word, so the two configured names and the added argument
    // give three files.
    for (const char* name : {"first file", "second", "third"}) {
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(name))) << name;
    }
}

TEST_F(RunCommand, EmptyArgumentAddsNothing)
{
    auto child = RunCommandLine("touch only", "", false);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->waitForExit(10000));
    // The whole list is compared, so a file made from an extra word would be noticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"only"});
}

TEST_F(RunCommand, ReturnsWhileTheProgramRunsAndReapsIt)
{
    auto child = RunCommandLine("sleep 30", "", false);
    ASSERT_TRUE(child);
    // The program sleeps far longer than the start takes, so it must still be running if
    // RunCommandLine did not wait for it.
    EXPECT_FALSE(child->hasExited());
    ::kill(child->pid(), SIGTERM);
    // This collects the ended process and keeps its status, which is read on the next line.
    ASSERT_TRUE(child->waitForExit(10000));
    EXPECT_TRUE(WIFSIGNALED(child->exitStatus()));
    // Reaped already: nothing is left to wait for.
    EXPECT_EQ(::waitpid(child->pid(), nullptr, WNOHANG), -1);
}

TEST_F(RunCommand, ProgramInheritsOnlyTheStandardStreams)
{
    // A descriptor without close-on-exec, as the stack's sockets are.
    const int leaked = ::dup2(::open("/dev/null", O_RDONLY), 100);
    // The script below looks for exactly this number, so the test makes no sense with another one.
    ASSERT_EQ(leaked, 100);
    // The single quotes hand the script to sh as one word, and $$ passes through the splitting
    // unchanged for sh to replace with its own process number. The script makes a file in either
    // case, so a script that did not run cannot look like a clean result.
    auto child =
        RunCommandLine("sh -c 'if [ -e /proc/$$/fd/100 ]; then touch leaked; else touch clean; fi'", "", false);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->waitForExit(10000));
    ::close(leaked);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("clean")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("leaked")));
}

TEST_F(RunCommand, UnsplittableCommandShowsWrongCommand)
{
    QString shown;
    UserMessage::setHandler([&](const UserMessage::Box& box) {
        shown = box.text;
        return UserMessage::Answer::Ok;
    });
    EXPECT_FALSE(RunCommandLine(" touch \"x ", "1", false));
    // The message shows the configured command with its outer blanks trimmed and without the added
    // argument "1".
    EXPECT_EQ(shown, "Wrong command: touch \"x");
}

TEST_F(RunCommand, MissingProgramFailsSilently)
{
    bool shown = false;
    UserMessage::setHandler([&](const UserMessage::Box&) {
        shown = true;
        return UserMessage::Answer::Ok;
    });
    // Unlike an open quote, a program that cannot be started is reported by the empty result
    // alone, with no message box.
    EXPECT_FALSE(RunCommandLine("/nonexistent/program", "1", true));
    EXPECT_FALSE(shown);
}

struct UrlCase
{
    const char* name;
    QString url;
    bool opened;
};

VELMARODIN_NAMED_CASE_PRINTER(UrlCase);

class BrowserUrl : public ::testing::TestWithParam<UrlCase>
{
protected:
    void TearDown() override
    {
        // The opener set by the test refers to its local list, so it must not outlive the test.
        setUrlOpener({});
    }
};

TEST_P(BrowserUrl, OpensWebAndMailAddressesOnly)
{
    QList<QUrl> opened;
    setUrlOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    EXPECT_EQ(OpenInBrowser(GetParam().url), GetParam().opened);
    // Counting the calls shows that a refused address never reached the opener, which the return
    // value alone would not prove.
    EXPECT_EQ(opened.size(), GetParam().opened ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         BrowserUrl,
                         ::testing::Values(UrlCase{"Http", "http://example.com/x?a=1", true},
                                           UrlCase{"Https", "https://example.com/", true},
                                           UrlCase{"UpperScheme", "HTTPS://example.com/", true},
                                           UrlCase{"Mailto", "mailto:support@example.com", true},
                                           UrlCase{"OuterBlanks", "  https://example.com  ", true},
                                           UrlCase{"File", "file:///etc/passwd", false},
                                           UrlCase{"Script", "javascript:alert(1)", false},
                                           UrlCase{"Ftp", "ftp://example.com/", false},
                                           UrlCase{"NoHost", "http://", false},
                                           UrlCase{"CustomScheme", "tvnx:hangupall", false},
                                           UrlCase{"RelativePath", "/usr/bin/xterm", false},
                                           UrlCase{"Empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
