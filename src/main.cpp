#include <QApplication>

#include "app/CtrevinaxApp.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    theApp.setProcessArguments(argc, argv);
    int result = 0;
    if (theApp.InitInstance()) {
        result = QApplication::exec();
    }
    theApp.ExitInstance();
    return result;
}
