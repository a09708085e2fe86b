/*
 * Gives a test a sound server separate from the one on the desktop. Starting writes a
 * configuration into a temporary folder, points PULSE_SERVER at a socket there, launches
 * pulseaudio and polls until it answers. Stopping ends the process and restores the variable, and
 * the destructor does the same if the caller has not. The variable belongs to the whole process,
 * so sound clients have to be started after start() and finished before stop().
 */
#pragma once

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "sip/SipPeers.h"

// A sound server of the test's own (pulseaudio, started and stopped here) in a temporary folder;
// PULSE_SERVER points at it until it stops, then comes back as it was.
class PrivateSoundServer
{
public:
    PrivateSoundServer() = default;
    // Not copyable: two objects would both stop the same server and both restore the environment.
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;
    ~PrivateSoundServer()
    {
        stop();
    }

    // Starts it with the given configuration lines after its socket's; true once it answers.
    bool start(const QString& configuration)
    {
        QFile conf(m_dir.filePath(QStringLiteral("pa.conf")));
        if (!conf.open(QIODevice::WriteOnly)) {
            return false;
        }
        // The socket lies in the temporary folder, and the same path is used for PULSE_SERVER
        // below; the two have to be changed together.
        conf.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1/native\n")
                       .arg(m_dir.path())
                       .toUtf8());
        conf.write(configuration.toUtf8());
        // Closing writes out the buffered lines before pulseaudio opens the file.
        conf.close();
        m_savedServer = qgetenv("PULSE_SERVER");
        // Set before the launch, so that stop() restores the variable even if the process never
        // starts. The old value must already be saved at this point, which is also why a second
        // start needs a stop() first.
        m_started = true;
        qputenv("PULSE_SERVER", QStringLiteral("unix:%1/native").arg(m_dir.path()).toUtf8());
        // Launching through env gives pulseaudio its own HOME and runtime folder without changing
        // them for the test process. It reads only the configuration written above and does not
        // quit when idle.
        if (!m_process.start(QStringLiteral("env"),
                             {QStringLiteral("HOME=") + m_dir.path(),
                              QStringLiteral("XDG_RUNTIME_DIR=") + m_dir.path(),
                              "pulseaudio",
                              "-n",
                              "-F",
                              conf.fileName(),
                              "--daemonize=no",
                              "--use-pid-file=no",
                              "--exit-idle-time=-1",
                              "--disallow-exit=1"},
                             m_dir.filePath(QStringLiteral("pa.log")))) {
            return false;
        }
        // A launched process is not yet a listening one. pactl finds the server through
        // PULSE_SERVER and is run again until it succeeds, for about 10 s in all.
        return SipPeers::waitUntil(
            [] {
                QProcess pactl;
                pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
                return pactl.waitForFinished(3000) && pactl.exitCode() == 0;
            },
            10000);
    }

    // Harmless to repeat: after the first call the flag is down, so the destructor neither stops
    // the process nor touches the variable again.
    void stop()
    {
        if (!m_started) {
            return;
        }
        m_started = false;
        m_process.stop();
        // Null stands for a variable that was not set at all, so it is removed again and not left
        // behind empty.
        if (m_savedServer.isNull()) {
            qunsetenv("PULSE_SERVER");
        } else {
            qputenv("PULSE_SERVER", m_savedServer);
        }
    }

private:
    // Declared before the process, so that the folder is removed after the process object has
    // gone.
    QTemporaryDir m_dir;
    SipPeers::PeerProcess m_process;
    QByteArray m_savedServer;
    bool m_started = false;
};
