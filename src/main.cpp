#include <QApplication>
#include <QByteArray>
#include <QLoggingCategory>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "app/CtrevinaxApp.h"
#include "foundation/CommandLine.h"
#include "windows/CmainDlg.h"

namespace {
Q_LOGGING_CATEGORY(lcRestart, "velmarodin.restart")
Q_LOGGING_CATEGORY(lcExit, "velmarodin.exit")

bool onApplicationThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// Ends the run from a place that exit() would otherwise end: the shut-down (the stack unregisters,
// the settings and contacts are saved), then the process ends without exit()'s clean-up.
[[noreturn]] void shutDownAndEnd(const char* why)
{
    qCInfo(lcExit, "%s: shutting down", why);
    theApp.endSession();
    std::fflush(nullptr);
    std::_Exit(1);
}

// The display's connection ends the program when the display server goes (the session ending),
// right after it says so here: with exit(1) on X11, with an abort on Wayland. Nothing is destroyed
// yet at this point; exit() would destroy this thread's objects and the library's late globals
// before any handler of ours runs, and an abort would count as a crash. The shut-down therefore
// runs here, and the program ends without returning to either.
QtMessageHandler previousMessageHandler = nullptr;

bool displayGone(QtMsgType type, const QString& text)
{
    return (type == QtWarningMsg && text.startsWith(QLatin1String("The X11 connection broke")))
           || (type == QtFatalMsg && text.startsWith(QLatin1String("The Wayland connection broke")));
}

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (previousMessageHandler != nullptr) {
        previousMessageHandler(type, context, text);
    }
    if (displayGone(type, text) && onApplicationThread()) {
        shutDownAndEnd("display gone");
    }
}

// Any other exit() from inside the event loop: the shut-down runs from exit()'s handlers, after
// this thread's objects are gone (nothing of the shut-down keeps any), and ends the program there.
// After a return from main() the application is gone and the shut-down has run already; another
// thread never runs it.
void shutDownAtExit()
{
    if (!onApplicationThread()) {
        return;
    }
    shutDownAndEnd("ending from inside the event loop");
}

// A restart runs the program file again in this process, after the shut-down gave up the lock.
void restartProgram()
{
    const QByteArray program = QCoreApplication::applicationFilePath().toLocal8Bit();
    char* const argv[] = {const_cast<char*>(program.constData()), nullptr};
    qCInfo(lcRestart) << "running the program again";
    ::execv(program.constData(), argv);
    qCWarning(lcRestart, "restart failed: %s", std::strerror(errno));
}

int printed(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Answered before the display is opened or a running copy is asked.
    switch (RequestedProgramOption(argc, argv)) {
    case ProgramOption::Help:
        return printed(ProgramHelpText());
    case ProgramOption::Version:
        return printed(ProgramVersionText());
    case ProgramOption::None:
        break;
    }
    QApplication app(argc, argv);
    // The toolkit has taken its own options out by now.
    if (const QString option = UnknownProgramOption(QCoreApplication::arguments().mid(1)); !option.isEmpty()) {
        std::fprintf(stderr,
                     "velmarodin: unknown option '%s'\nTry 'velmarodin --help' for more information.\n",
                     option.toLocal8Bit().constData());
        return 2;
    }
    previousMessageHandler = qInstallMessageHandler(onMessage);
    theApp.setProcessArguments(argc, argv);
    int result = 0;
    if (theApp.InitInstance()) {
        std::atexit(shutDownAtExit);
        result = QApplication::exec();
    }
    theApp.exitInstance();
    if (CmainDlg::restartRequested()) {
        restartProgram();
    }
    return result;
}
