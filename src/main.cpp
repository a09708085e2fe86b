#include <QCoreApplication>

#include "foundation/AppSettings.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    appSettings.Load();
    appSettings.Save();
    return 0;
}
