/*
 * Runs a real AudioDeviceWatcher against a PULSE_SERVER address inside a temporary folder, first
 * with nothing listening there, then with a private pulseaudio that comes and goes. AudioLog
 * replaces the Qt message handler for the length of a test and keeps the audio lines, which the
 * second test counts. PULSE_SERVER is set before the watcher starts and put back at the end.
 */
#include "platform/audio/AudioDeviceWatcher.h"

#include <QCoreApplication>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/CoreApplication.h"
#include "support/WaitFor.h"

namespace {

// Without a sound server the watcher waits for one, and still stops (joining its thread) at once.
TEST(AudioDeviceWatcher, WaitsForAMissingServerAndStops)
{
    ensureCoreApplication("unit_platform");
    QTemporaryDir dir;
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing, so the end of the test can restore either state.
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("none")).toUtf8());
    QObject context;
    {
        // The inner scope destroys the watcher before the environment is restored.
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

// The lines of the audio category, from whichever thread logs them.
class AudioLog
{
public:
    AudioLog()
    {
        QMutexLocker lock(&mutex);
        lines().clear();
        // The previous handler is kept only to be put back; messages are not passed on to it.
        previous = qInstallMessageHandler(&AudioLog::handle);
    }
    ~AudioLog()
    {
        qInstallMessageHandler(previous);
    }

    int count(const QString& text) const
    {
        QMutexLocker lock(&mutex);
        return int(lines().filter(text).size());
    }
    QString all() const
    {
        QMutexLocker lock(&mutex);
        return lines().join(u'\n');
    }

private:
    // Static like the mutex, because Qt takes a plain function as handler and gives it no object.
    static QStringList& lines()
    {
        static QStringList list;
        return list;
    }
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& text)
    {
        // The handler runs on the thread that logs, hence the lock around the list. Messages of
        // other categories are dropped.
        if (context.category != nullptr && QLatin1String(context.category) == QLatin1String("velmarodin.audio")) {
            QMutexLocker lock(&mutex);
            lines().append(text);
        }
    }

    static inline QMutex mutex;
    QtMessageHandler previous = nullptr;
};

// A sound server that is missing for a while is logged once when it goes and once when it comes,
// however often the watcher tries it meanwhile: a desktop without one would fill the log forever.
TEST(AudioDeviceWatcher, LogsAMissingServerOnceAndItsReturnOnce)
{
    ensureCoreApplication("unit_platform");
    const QString pulseaudio = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (pulseaudio.isEmpty()) {
        GTEST_SKIP() << "pulseaudio not installed";
    }
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("native")).toUtf8());
    // Declared before the watcher: destruction runs backwards, so the watcher is gone before the
    // old handler returns.
    AudioLog log;
    QObject context;
    AudioDeviceWatcher watcher;
    ASSERT_TRUE(watcher.start(&context, [] {}));
    // Four attempts give the watcher three chances to repeat the line, which makes the count of 1
    // meaningful.
    ASSERT_TRUE(waitFor([&] { return watcher.connectAttempts() >= 4; }, 20000));
    EXPECT_EQ(log.count(QStringLiteral("not reachable")), 1) << log.all().toStdString();

    // The server comes, then goes again.
    QProcess server;
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path());
    env.insert("XDG_RUNTIME_DIR", dir.path());
    server.setProcessEnvironment(env);
    // With -n the default startup script is not loaded, so the server has just the one module, on
    // the socket the watcher is trying. An idle time of -1 keeps it from quitting by itself.
    server.start(
        pulseaudio,
        {"-n",
         "--daemonize=no",
         "--use-pid-file=no",
         "--exit-idle-time=-1",
         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + dir.filePath(QStringLiteral("native"))});
    ASSERT_TRUE(server.waitForStarted(5000));
    EXPECT_TRUE(waitFor([&] { return log.count(QStringLiteral("reachable again")) == 1; }, 20000))
        << log.all().toStdString();
    server.terminate();
    server.waitForFinished(5000);
    // Read after the server has ended, so the three further attempts fall into the second outage.
    const int attemptsAtEnd = watcher.connectAttempts();
    EXPECT_TRUE(waitFor([&] { return watcher.connectAttempts() >= attemptsAtEnd + 3; }, 20000));
    watcher.stop();
    // One line for the outage before the server came and one for the outage after it left.
    EXPECT_EQ(log.count(QStringLiteral("not reachable")), 2) << log.all().toStdString();
    EXPECT_EQ(log.count(QStringLiteral("reachable again")), 1) << log.all().toStdString();

    if (saved.isNull()) {
        qunsetenv("PULSE_SERVER");
    } else {
        qputenv("PULSE_SERVER", saved);
    }
}

} // namespace
