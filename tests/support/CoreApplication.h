#pragma once

#include <QCoreApplication>
#include <string>

// One QCoreApplication per test binary, made on first use (event loops, queued calls, timers);
// programName becomes its argv[0]. Gives back the application in use.
inline QCoreApplication* ensureCoreApplication(const char* programName)
{
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        return existing;
    }
    static std::string name(programName);
    static int argc = 1;
    static char* argv[] = {name.data(), nullptr};
    return new QCoreApplication(argc, argv);
}
