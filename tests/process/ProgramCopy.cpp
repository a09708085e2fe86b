/*
 * Gives the process tests a throwaway user and a handle on the real program. TestUser makes its
 * folders in a temporary directory and builds an environment that points at them; installCopy puts
 * the executable there, writeProgramSettings can prepare its settings, and Program runs it. Output
 * is read from the process when a method asks for it and is kept, so earlier text stays
 * searchable.
 */
#include "ProgramCopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "foundation/AppSettings.h"

TestUser::TestUser()
{
    for (const char* folder : {"home", "config", "state", "run"}) {
        QDir().mkpath(m_dir.filePath(folder));
    }
    QFile::setPermissions(m_dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The test itself plays a running copy now and then: it must find the same runtime folder.
    m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.filePath("run")));
}

// The variable belongs to the whole test process. Users that overlap must end in reverse order of
// creation, or the last to end puts back the folder of one already gone.
TestUser::~TestUser()
{
    qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
}

QString TestUser::path(const QString& name) const
{
    return m_dir.filePath(name);
}

QProcessEnvironment TestUser::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", path("home"));
    env.insert("XDG_CONFIG_HOME", path("config"));
    env.insert("XDG_STATE_HOME", path("state"));
    env.insert("XDG_RUNTIME_DIR", path("run"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", "velmarodin.*=true");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("VELMARODIN_TEST_ANSWERS");
    env.remove("VELMARODIN_TEST_RESTART");
    // The local report server must be reached directly, whatever proxy the machine uses.
    env.insert("no_proxy", "127.0.0.1,localhost");
    env.insert("NO_PROXY", "127.0.0.1,localhost");
    return env;
}

QString TestUser::installCopy(const QString& folder) const
{
    const QString dir = path(folder);
    QDir().mkpath(dir);
    const QString exe = dir + "/velmarodin";
    // QFile::copy does not overwrite: a second call with the same folder keeps the program file
    // already there.
    QFile::copy(QStringLiteral(VELMARODIN_BINARY_DIR "/src/velmarodin"), exe);
    return exe;
}

void writeProgramSettings(const TestUser& user, const QString& exe, const std::function<void(AppSettings&)>& set)
{
    // Load and Save work on the global appSettings, so its present values are kept here and put
    // back after the save.
    const AppSettings saved{appSettings};
    SettingsEnvironment env;
    // Empty for a file that does not exist, so the copy must be in place before the settings are
    // written.
    env.exePath = QFileInfo(exe).canonicalFilePath();
    env.appDataRoot = user.path(QStringLiteral("config"));
    env.localAppDataRoot = user.path(QStringLiteral("state"));
    env.installDir = user.path(QStringLiteral("prefix/bin"));
    appSettings.Load(env);
    set(appSettings);
    appSettings.Save();
    appSettings = saved;
}

Program::Program(const QString& exe, const QProcessEnvironment& environment)
    : m_exe(exe)
    , m_process(std::make_unique<QProcess>())
{
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setWorkingDirectory(QFileInfo(exe).absolutePath());
}

// A failed ASSERT leaves a test early; killing here keeps its program from outliving it.
Program::~Program()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

void Program::start(const QStringList& arguments)
{
    m_process->start(m_exe, arguments);
    m_process->waitForStarted(5000);
}

void Program::collect()
{
    m_output += QString::fromUtf8(m_process->readAll());
}

// Each poll searches everything printed since the start, so a text that came before the call is
// found at once, and one split between two reads still matches.
bool Program::waitForOutput(const QString& text, int timeoutMs)
{
    return waitFor(
        [&] {
            collect();
            return m_output.contains(text);
        },
        timeoutMs);
}

bool Program::waitForExit(int timeoutMs)
{
    const bool ended = waitFor([&] { return m_process->state() == QProcess::NotRunning; }, timeoutMs);
    // Collected after a timeout too, so that a failure message shows the latest output.
    collect();
    return ended;
}

bool Program::isRunning() const
{
    return m_process->state() != QProcess::NotRunning;
}

// Meaningful once waitForExit() returned true. -1 stands for a crash, which includes death by an
// unhandled signal.
int Program::exitCode() const
{
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

qint64 Program::processId() const
{
    return m_process->processId();
}

QString Program::output()
{
    collect();
    return m_output;
}
