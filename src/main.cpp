#include <QApplication>
#include <QByteArray>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "app/CtrevinaxApp.h"
#include "windows/CmainDlg.h"

namespace {

// A restart runs the program file again in this process, after the shut-down gave up the lock.
void restartProgram()
{
    const QByteArray program = QCoreApplication::applicationFilePath().toLocal8Bit();
    char* const argv[] = {const_cast<char*>(program.constData()), nullptr};
    ::execv(program.constData(), argv);
    qWarning("restart failed: %s", std::strerror(errno));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    theApp.setProcessArguments(argc, argv);
    int result = 0;
    if (theApp.InitInstance()) {
        result = QApplication::exec();
    }
    theApp.exitInstance();
    if (CmainDlg::restartRequested()) {
        restartProgram();
    }
    return result;
}
