#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "support/WaitFor.h"

class AppSettings;

// A user of the program in a temporary folder: home, configuration, state and runtime folders of
// its own, so that nothing touches the real user's files.
class TestUser
{
public:
    TestUser();
    ~TestUser();

    QString path(const QString& name) const;
    QProcessEnvironment environment() const;
    // A copy of the program in a folder of its own: a portable copy.
    QString installCopy(const QString& folder) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldRuntime;
};

// Writes the settings of the program copy exe of the user through the program's own settings
// code, as the program reads them; set changes them before they are saved. The test's own settings
// are left as they were.
void writeProgramSettings(const TestUser& user, const QString& exe, const std::function<void(AppSettings&)>& set);

// One start of the program, its output collected as it comes.
class Program
{
public:
    Program(const QString& exe, const QProcessEnvironment& environment);
    ~Program();

    void start(const QStringList& arguments = {});
    bool waitForOutput(const QString& text, int timeoutMs = 15000);
    bool waitForExit(int timeoutMs = 15000);
    bool isRunning() const;
    int exitCode() const;
    qint64 processId() const;
    QString output();

private:
    void collect();

    QString m_exe;
    std::unique_ptr<QProcess> m_process;
    QString m_output;
};
