#include "platform/audio/AudioDeviceWatcher.h"

#include <QCoreApplication>
#include <QObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/CoreApplication.h"

namespace {

// Without a sound server the watcher waits for one, and still stops (joining its thread) at once.
TEST(AudioDeviceWatcher, WaitsForAMissingServerAndStops)
{
    ensureCoreApplication("unit_platform");
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("none")).toUtf8());
    QObject context;
    {
        AudioDeviceWatcher watcher;
        EXPECT_TRUE(watcher.start(&context, [] {}));
        EXPECT_TRUE(watcher.running());
        watcher.stop();
        EXPECT_FALSE(watcher.running());
        EXPECT_TRUE(watcher.start(&context, [] {})); // the destructor stops this one
    }
    if (saved.isNull()) {
        qunsetenv("PULSE_SERVER");
    } else {
        qputenv("PULSE_SERVER", saved);
    }
}

} // namespace
