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
#include "windows/CmainDlg.h"

namespace {
Q_LOGGING_CATEGORY(lcRestart, "velmarodin.restart")
Q_LOGGING_CATEGORY(lcExit, "velmarodin.exit")

// The display's connection ends the program with exit(1) from inside the event loop when the X
// server goes (the session ending). The normal shut-down runs then: the stack unregisters and the
// settings are saved. Destructors of objects made before the loop would run after those of the
// library's own globals that the loop made, which they need: the program ends here instead. After
// a return from main() the application is gone and the shut-down has run already; another thread
// never runs it.
void shutDownAtExit()
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        return;
    }
    qCInfo(lcExit) << "ending from inside the event loop: shutting down";
    if (theMainDlg) {
        theMainDlg->destroyWindow();
    }
    std::fflush(nullptr);
    std::_Exit(1);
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

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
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
