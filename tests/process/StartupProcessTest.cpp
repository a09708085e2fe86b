/*
 * Starts the real program as separate processes and checks what a later start does while a copy
 * from the same folder is already running. The fixture brings the first copy up to its running
 * note, then runSecond takes another start to its end and returns what it printed. Checks combine
 * the output of both processes, their exit codes and the files beside the executable. Later suites
 * cover a start that finds no running copy, and a start whose requests are answered by a server
 * inside the test.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "ProgramCopy.h"
#include "platform/instance/InstanceChannel.h"
#include "support/NamedCase.h"

namespace {

const QString kRunning = QStringLiteral("velmarodin.startup: running\n");
const QString kRaised = QStringLiteral("main window raised");
const QString kShown = QStringLiteral("main window shown");
// The second start's note that the running copy took its text.
const QString kTaken = QStringLiteral("handed over, answer 0");

// A user with one portable copy of the program, and a first start of it that is up and running.
class SecondStart : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test works against a first
    // copy that never came up.
    void SetUp() override
    {
        exe = user.installCopy("portable");
        first = std::make_unique<Program>(exe, user.environment());
        first->start();
        ASSERT_TRUE(first->waitForOutput(kRunning)) << first->output().toStdString();
    }

    // Runs a second start to its end.
    QString runSecond(const QStringList& arguments, const QString& answers = QString())
    {
        QProcessEnvironment env = user.environment();
        // An empty string adds no variable, so such a second start gets the user's environment
        // unchanged.
        if (!answers.isEmpty()) {
            env.insert("VELMARODIN_TEST_ANSWERS", answers);
        }
        Program second(exe, env);
        second.start(arguments);
        // ASSERT macros need a function returning void, so failures here are only recorded and the
        // caller still gets the output.
        EXPECT_TRUE(second.waitForExit());
        EXPECT_EQ(second.exitCode(), 0);
        return second.output();
    }

    // Members are destroyed in reverse order, so the Program in first goes before the user whose
    // copy it runs.
    TestUser user;
    QString exe;
    std::unique_ptr<Program> first;
};

TEST_F(SecondStart, EmptyCommandLineRaisesTheFirst)
{
    const QString second = runSecond({});
    // The second process has ended, so its output is complete and a missing note is final. The
    // first copy is still running, so its note has to be waited for.
    EXPECT_FALSE(second.contains(kShown)) << "the second start opened a window of its own";
    EXPECT_TRUE(first->waitForOutput(kRaised));
    EXPECT_TRUE(first->isRunning());
}

TEST_F(SecondStart, MinimizedLeavesTheFirstAlone)
{
    runSecond({"/minimized"});
    // Another start afterwards is the first thing the running copy hears of.
    runSecond({"/exit"});
    // After the exit no more output can follow, which makes the missing raise note below
    // conclusive.
    ASSERT_TRUE(first->waitForExit());
    const QString out = first->output();
    const qsizetype firstRequest = out.indexOf("request kind");
    ASSERT_GE(firstRequest, 0);
    // The text is cut at the earliest request. Had /minimized sent a request of kind 4, the rest
    // would begin with "request kind 4" and the check would fail, even though the /exit request
    // came later.
    EXPECT_TRUE(out.mid(firstRequest).startsWith("request kind 3\n")) << out.toStdString();
    EXPECT_FALSE(out.contains(kRaised));
}

TEST_F(SecondStart, ExitClosesTheFirstAfterItSaved)
{
    const QString ini = QFileInfo(exe).absolutePath() + "/velmarodin.ini";
    runSecond({"/exit"});
    // The second start returned only after the first wrote all its settings.
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(file.readAll().constData() + 2));
    EXPECT_TRUE(text.contains("volumeInput=")) << text.toStdString();
    EXPECT_TRUE(text.contains("shortcutsBottom="));
    // This wait comes after the file was read. Moved before it, the test would also pass if the
    // settings were written only after the second start had returned.
    ASSERT_TRUE(first->waitForExit());
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_TRUE(first->output().contains("main window destroyed"));
}

TEST_F(SecondStart, HandedOverPasswordIsNotLogged)
{
    const QString second = runSecond({"/account:2", "/password:s3cret"});
    EXPECT_TRUE(second.contains(kTaken)) << second.toStdString();
    // Waiting for the masked line first ensures the text has been logged by the time the output is
    // searched for the password.
    EXPECT_TRUE(first->waitForOutput("copy data kind 1 text \"/account:2 /password:***\""));
    EXPECT_FALSE(first->output().contains("s3cret"));
}

// One command line and the text the first copy should log for it: the arguments joined by single
// blanks, so {"100", "hello", "there"} becomes "100 hello there".
struct HandedText
{
    const char* name;
    QStringList arguments;
    QString text;
};

VELMARODIN_NAMED_CASE_PRINTER(HandedText);

// SecondStart already derives from Test, so only the parameter interface is added. TestWithParam
// would bring in a second Test base.
class HandOver : public SecondStart, public ::testing::WithParamInterface<HandedText>
{
};

// The first copy's stack runs, so it takes the text and the second start ends without showing it
// (FakeRunningCopy covers a copy that ignores the text).
TEST_P(HandOver, TextReachesTheFirstAsItStands)
{
    const QString second = runSecond(GetParam().arguments);
    EXPECT_TRUE(second.contains(kTaken)) << second.toStdString();
    // The closing quote belongs to the match, so "/exit " passes only if its trailing blank
    // arrives too.
    EXPECT_TRUE(first->waitForOutput("copy data kind 1 text \"" + GetParam().text + "\""));
    EXPECT_TRUE(first->isRunning());
}

// A bare /exit closes the first copy, but "/exit " and "/exit now" are passed on as plain text,
// and the copy keeps running. Names become part of the test names, so they may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases,
                         HandOver,
                         ::testing::Values(HandedText{"Number", {"sip:100@example.com"}, "sip:100@example.com"},
                                           HandedText{"NumberAndMessage", {"100", "hello", "there"}, "100 hello there"},
                                           HandedText{"SwitchWithTrailingBlank", {"/exit "}, "/exit "},
                                           HandedText{"SwitchWithArgument", {"/exit", "now"}, "/exit now"},
                                           HandedText{"ResetWithArgument", {"/reset", "x"}, "/reset x"},
                                           HandedText{"Answer", {"/answer"}, "/answer"},
                                           HandedText{"HangupAll", {"/hangupall"}, "/hangupall"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ResetCase
{
    const char* name;
    // Replies to the message boxes, separated by commas, in the order the boxes appear.
    QString answers;
    // Boxes expected in all: a "no" to the first ends the asking at 1, a "yes" brings up a second.
    int questions;
    bool deleted;
};

VELMARODIN_NAMED_CASE_PRINTER(ResetCase);

class Reset : public SecondStart, public ::testing::WithParamInterface<ResetCase>
{
};

TEST_P(Reset, ClosesTheFirstThenAsksTwice)
{
    const ResetCase& c = GetParam();
    const QString dir = QFileInfo(exe).absolutePath();
    const QString out = runSecond({"/reset"}, c.answers);
    // The running copy had closed (its window destroyed, its settings saved) before the questions;
    // its process ends right after it answered.
    const qsizetype closed = out.indexOf("running copy closed: true");
    // indexOf gives -1 for a missing text, which would count as earlier than any box, so the note
    // must be found before the order is compared. A missing box also gives -1 and fails that
    // comparison.
    ASSERT_GE(closed, 0) << out.toStdString();
    EXPECT_LT(closed, out.indexOf("message box:"));
    EXPECT_TRUE(first->waitForOutput("main window destroyed"));
    EXPECT_TRUE(first->waitForExit());
    EXPECT_EQ(out.count("message box:"), c.questions);
    EXPECT_TRUE(out.contains("message box: Do you want to delete user data and program settings? This action "
                             "cannot be undone."));
    // The first copy saved its settings while closing, so the file is there unless the reset
    // removed it. With "yes,no" two boxes appear and the file stays.
    EXPECT_EQ(QFileInfo::exists(dir + "/velmarodin.ini"), !c.deleted);
    EXPECT_TRUE(QFileInfo::exists(exe));
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         Reset,
                         ::testing::Values(ResetCase{"NoDeletesNothing", "no", 1, false},
                                           ResetCase{"YesThenNoDeletesNothing", "yes,no", 2, false},
                                           ResetCase{"YesTwiceDeletes", "yes,yes", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SecondStart, ResetNoAskDeletesWithoutAsking)
{
    const QString dir = QFileInfo(exe).absolutePath();
    // An empty contacts file is put in place so that the check for its removal has something to
    // test.
    QFile contacts(dir + "/Contacts.xml");
    ASSERT_TRUE(contacts.open(QIODevice::WriteOnly));
    contacts.close();
    const QString out = runSecond({"/resetnoask"});
    EXPECT_TRUE(out.contains("running copy closed: true"));
    EXPECT_TRUE(first->waitForExit());
    EXPECT_FALSE(out.contains("message box:"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/velmarodin.ini"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/Contacts.xml"));
    EXPECT_TRUE(QFileInfo::exists(exe));
}

TEST_F(SecondStart, CopyInAnotherFolderRunsBeside)
{
    const QString other = user.installCopy("elsewhere");
    // Both starts share one user and environment and differ only in the folder of the executable,
    // so that alone must keep them apart.
    Program second(other, user.environment());
    second.start();
    ASSERT_TRUE(second.waitForOutput(kRunning));
    EXPECT_TRUE(first->isRunning());
    EXPECT_TRUE(second.isRunning());
    EXPECT_FALSE(first->output().contains("request kind"));
}

// Nothing runs: these switches end the start without a window.
class NothingRunning : public ::testing::TestWithParam<const char*>
{
protected:
    TestUser user;
};

TEST_P(NothingRunning, SwitchEndsWithoutAWindow)
{
    const QString exe = user.installCopy("portable");
    Program start(exe, user.environment());
    start.start({QString::fromLatin1(GetParam())});
    ASSERT_TRUE(start.waitForExit());
    EXPECT_EQ(start.exitCode(), 0);
    EXPECT_FALSE(start.output().contains(kShown));
    EXPECT_TRUE(start.output().contains("running copy found: false"));
}

// Adding 1 skips the slash, which GoogleTest does not allow in a test name: "/exit" becomes
// "exit".
INSTANTIATE_TEST_SUITE_P(Cases,
                         NothingRunning,
                         ::testing::Values("/exit", "/answer", "/hangupall"),
                         [](const auto& info) { return std::string(info.param + 1); });

// A reset whose question is still open is no running copy: a start made meanwhile comes up.
TEST(FirstStart, ResetWaitingForItsAnswerLetsAStartRun)
{
    TestUser user;
    const QString exe = user.installCopy("portable");
    Program reset(exe, user.environment());
    reset.start({"/reset"});
    // The second start must overlap the open question, so it waits for the box. The last check
    // confirms that the reset was still running afterwards.
    ASSERT_TRUE(reset.waitForOutput("message box: Do you want to delete user data"));
    Program start(exe, user.environment());
    start.start();
    EXPECT_TRUE(start.waitForOutput(kRunning)) << start.output().toStdString();
    EXPECT_TRUE(start.output().contains("running copy found: false"));
    EXPECT_TRUE(reset.isRunning());
}

TEST(FirstStart, MinimizedOnTheFirstRunStillShows)
{
    TestUser user;
    const QString exe = user.installCopy("portable");
    Program start(exe, user.environment());
    start.start({"/minimized"});
    EXPECT_TRUE(start.waitForOutput(kRunning));
    // This note is looked up without a wait, so it has to be there once the running note has been
    // seen.
    EXPECT_TRUE(start.output().contains(kShown));
}

// The test plays the running copy, so that it can answer as a copy with a running stack does.
struct FakeAnswer
{
    const char* name;
    // What the test's server returns to every request: 0 means the text was taken, 1 that it was
    // ignored.
    quint32 answer;
    std::vector<quint32> kinds; // requests the second start makes
};

VELMARODIN_NAMED_CASE_PRINTER(FakeAnswer);

class FakeRunningCopy : public ::testing::TestWithParam<FakeAnswer>
{
protected:
    TestUser user;
};

TEST_P(FakeRunningCopy, SecondStartShowsTheWindowOnlyWhenTheTextWasIgnored)
{
    const QString exe = user.installCopy("portable");
    const QString canonical = QFileInfo(exe).canonicalFilePath();
    // The search finds no copy but still yields the socket path for this executable. The test then
    // listens on that path, so the program started below finds the test in place of a running
    // copy.
    RunningInstanceSearch running = FindRunningInstance(canonical, 200);
    ASSERT_FALSE(running.found);
    // Declared before the server, whose handler refers to it, so that it outlives the server.
    std::vector<std::pair<quint32, QString>> requests;
    InstanceServer server([&](quint32 kind, const QString& text) {
        requests.emplace_back(kind, text);
        return GetParam().answer;
    });
    ASSERT_TRUE(server.listen(running.socketPath));

    Program second(exe, user.environment());
    second.start({"tel:100"});
    ASSERT_TRUE(second.waitForExit());
    EXPECT_FALSE(second.output().contains(kShown));
    std::vector<quint32> kinds;
    for (const auto& [kind, text] : requests) {
        kinds.push_back(kind);
    }
    // Comparing whole lists checks number and order: answer 0 must end the exchange after kind 1,
    // while answer 1 must be followed by exactly one request of kind 4.
    EXPECT_EQ(kinds, GetParam().kinds);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].second, "tel:100");
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         FakeRunningCopy,
                         ::testing::Values(FakeAnswer{"RanExitsWithoutRaising", 0, {1}},
                                           FakeAnswer{"IgnoredRaises", 1, {1, 4}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
