#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>

#include "ProgramCopy.h"
#include "support/NamedCase.h"

namespace {

const QString kRunning = QStringLiteral("velmarodin.startup: running\n");
const QString kSocketsBox = QStringLiteral("message box: Unable to initialize network sockets.");

// Puts a file where a folder of the program belongs: not even root can write into it.
void block(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// A copy laid out as an installed one: the program in bin/ beside share/velmarodin/.
QString installedCopy(const TestUser& user)
{
    QDir().mkpath(user.path("prefix/share/velmarodin"));
    QDir().mkpath(user.path("prefix/bin"));
    const QString exe = user.path("prefix/bin/velmarodin");
    QFile::copy(QStringLiteral(VELMARODIN_BINARY_DIR "/src/velmarodin"), exe);
    return exe;
}

struct FolderCase
{
    const char* name;
    bool installed;
    const char* blocked; // under the test user's folders; empty: nothing blocked
    bool homeSet;
};

VELMARODIN_NAMED_CASE_PRINTER(FolderCase);

class StartFolders : public ::testing::TestWithParam<FolderCase>
{
};

// A folder the program keeps its files in that cannot be written is named in the one box the
// start shows, and the start ends there: nothing is changed that could not be kept, and no box
// blames the network. Without HOME the box says so; with the folders there, HOME is not needed.
TEST_P(StartFolders, AnUnwritableFolderIsNamedAndEndsTheStart)
{
    const FolderCase& c = GetParam();
    TestUser user;
    const QString exe = c.installed ? installedCopy(user) : user.installCopy("portable");
    const QString blocked = *c.blocked != '\0' ? user.path(QString::fromUtf8(c.blocked)) : QString();
    if (!blocked.isEmpty()) {
        block(blocked);
    }
    QProcessEnvironment env = user.environment();
    if (!c.homeSet) {
        env.remove("HOME");
    }
    env.insert("VELMARODIN_TEST_ANSWERS", "ok");
    Program program(exe, env);
    program.start();
    if (blocked.isEmpty()) {
        ASSERT_TRUE(program.waitForOutput(kRunning)) << program.output().toStdString();
        EXPECT_FALSE(program.output().contains("message box:")) << program.output().toStdString();
        return;
    }
    ASSERT_TRUE(program.waitForExit()) << program.output().toStdString();
    const QString out = program.output();
    EXPECT_NE(program.exitCode(), -1) << out.toStdString();
    EXPECT_EQ(out.count("message box:"), 1) << out.toStdString();
    EXPECT_TRUE(out.contains("message box: Velmarodin cannot write to the folder " + blocked + ","))
        << out.toStdString();
    EXPECT_EQ(out.contains("The variable HOME is not set."), !c.homeSet) << out.toStdString();
    EXPECT_FALSE(out.contains(kSocketsBox)) << out.toStdString();
    EXPECT_FALSE(out.contains(kRunning)) << out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         StartFolders,
                         ::testing::Values(FolderCase{"InstalledSettingsFolder", true, "config/Velmarodin", true},
                                           FolderCase{"InstalledStateFolder", true, "state/Velmarodin", true},
                                           FolderCase{"PortableStateFolder", false, "state/Velmarodin", true},
                                           FolderCase{"InstalledWithoutHome", true, "config/Velmarodin", false},
                                           FolderCase{"InstalledWithoutHomeButFoldersSet", true, "", false},
                                           FolderCase{"PortableWithoutHome", false, "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// SIGTERM while the start's Retry box waits (the stack could not start): the program shuts down
// normally instead of waiting on the box.
TEST(StartRetryBox, TermEndsTheProgramNormally)
{
    TestUser user;
    const QString exe = user.installCopy("portable");
    // The program's folders are fine; the stack cannot open its database (a folder in its place,
    // with the stack's folder as a prefix or as a folder) and cannot start.
    for (const char* database : {"state/Velmarodin/stacklinphone.db", "state/Velmarodin/stack/linphone.db"}) {
        ASSERT_TRUE(QDir().mkpath(user.path(QString::fromLatin1(database))));
    }
    Program program(exe, user.environment());
    program.start();
    ASSERT_TRUE(program.waitForOutput(kSocketsBox)) << program.output().toStdString();
    ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
    ASSERT_TRUE(program.waitForExit(10000)) << program.output().toStdString();
    const QString out = program.output();
    EXPECT_EQ(program.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("main window destroyed")) << out.toStdString();
    EXPECT_EQ(out.count("message box:"), 1) << out.toStdString();
    EXPECT_FALSE(out.contains(kRunning)) << out.toStdString();
}

} // namespace
