#pragma once

#include <QApplication>

// The widgets of a test need an application; offscreen unless the caller chose a platform.
// gtest_discover_tests runs the binary without the ctest environment, so it is set here.
inline QApplication* offscreenApplication()
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return existing;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}
