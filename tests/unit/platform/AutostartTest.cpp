#include "platform/autostart/Autostart.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/NamedCase.h"

extern char** environ;

namespace {

const char kChildVariable[] = "VELMARODIN_AUTOSTART_CHILD";
const QByteArray kChildSetting = QByteArray(kChildVariable) + "=1";

// Started again from a copy of this program at an awkward path: writes the entry for that path and ends,
// so the entry holds a real program path without a seam in the code under test.
const bool runAsChild = [] {
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        SetRunAtStartup(true);
        std::_Exit(IsRunAtStartup() ? 0 : 1);
    }
    return false;
}();

// Runs program with the child variable and the given config home; true when it ended with 0.
bool runChild(const QString& program, const QString& configHome)
{
    std::vector<QByteArray> variables;
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        if (!entry.startsWith("XDG_CONFIG_HOME=") && !entry.startsWith(kChildVariable)) {
            variables.push_back(entry);
        }
    }
    variables.push_back(kChildSetting);
    variables.push_back("XDG_CONFIG_HOME=" + QFile::encodeName(configHome));
    std::vector<char*> envp;
    for (QByteArray& v : variables) {
        envp.push_back(v.data());
    }
    envp.push_back(nullptr);
    QByteArray path = QFile::encodeName(program);
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path.constData(), nullptr, nullptr, argv, envp.data()) != 0) {
        return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QString execLine(const QByteArray& entry)
{
    for (const QByteArray& line : entry.split('\n')) {
        if (line.startsWith("Exec=")) {
            return QString::fromUtf8(line.mid(5));
        }
    }
    return {};
}

struct ExecCase
{
    const char* name;
    const char* folder; // the program's folder name
    const char* written; // that name as the Exec value holds it
};

VELMARODIN_NAMED_CASE_PRINTER(ExecCase);

class AutostartExec : public ::testing::TestWithParam<ExecCase>
{
};

// Inside the quotes " ` $ \ take a backslash, % is doubled, then every backslash is doubled again
// for the string value.
TEST_P(AutostartExec, QuotesTheProgramPath)
{
    const ExecCase& c = GetParam();
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    ASSERT_FALSE(self.isEmpty());
    // Beside this program, so that a hard link works; a copy where it does not.
    QTemporaryDir dir(QFileInfo(self).absolutePath() + QStringLiteral("/autostart-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + u'/' + QString::fromUtf8(c.folder);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/velmarodin");
    if (::link(QFile::encodeName(self).constData(), QFile::encodeName(program).constData()) != 0) {
        ASSERT_TRUE(QFile::copy(self, program));
    }
    const QString configHome = dir.path() + QStringLiteral("/config");

    ASSERT_TRUE(runChild(program, configHome));
    QFile file(configHome + QStringLiteral("/autostart/velmarodin.desktop"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString expected =
        u'"' + dir.path() + u'/' + QString::fromUtf8(c.written) + QStringLiteral("/velmarodin\" /minimized");
    EXPECT_EQ(execLine(file.readAll()).toStdString(), expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         AutostartExec,
                         ::testing::Values(ExecCase{"Blanks", "my  phone", "my  phone"},
                                           ExecCase{"DoubleQuote", "say \"hi\"", "say \\\\\"hi\\\\\""},
                                           ExecCase{"Dollar", "$HOME", "\\\\$HOME"},
                                           ExecCase{"Backslash", "back\\slash", "back\\\\\\\\slash"},
                                           ExecCase{"Backtick", "`id`", "\\\\`id\\\\`"},
                                           ExecCase{"Percent", "100%u", "100%%u"},
                                           ExecCase{"LineBreak", "two\nlines", "two\\nlines"},
                                           ExecCase{"AllTogether", "a \"$`\\%b", "a \\\\\"\\\\$\\\\`\\\\\\\\%%b"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Unticking the start with the system concerns this copy only: the entry of another copy stays.
TEST(Autostart, TurningOffRemovesOnlyAnEntryOfThisCopy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));

    SetRunAtStartup(true);
    EXPECT_TRUE(RunAtStartupStartsThisCopy());
    SetRunAtStartup(false);
    EXPECT_FALSE(IsRunAtStartup());

    QDir().mkpath(dir.path() + QStringLiteral("/autostart"));
    QFile other(AutostartEntryPath());
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("[Desktop Entry]\nType=Application\nName=Velmarodin\nExec=\"/opt/other/velmarodin\" /minimized\n");
    other.close();
    EXPECT_TRUE(IsRunAtStartup());
    EXPECT_FALSE(RunAtStartupStartsThisCopy());
    SetRunAtStartup(false);
    EXPECT_TRUE(IsRunAtStartup());

    qputenv("XDG_CONFIG_HOME", saved);
}

} // namespace
