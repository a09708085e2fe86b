/*
 * The constructor runs openssl twice: once to make a self-signed certificate and key in a
 * temporary folder, then to serve that folder over TLS on a port the system picks. It blocks until
 * the server has printed its port or has failed, and a port of 0 tells the test that there is no
 * server. Tests pass caFile() to the client as the authority to trust and put answers in place
 * with serve(), before or between requests.
 */
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

// An HTTPS server on 127.0.0.1 (openssl s_server) with a certificate of its own: each file put in
// its folder is sent back whole, as the raw HTTP answer, for the path of the same name.
class LocalHttpsServer
{
public:
    LocalHttpsServer()
    {
        const QString dir = m_dir.path();
        QProcess req;
        req.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"),
                   QStringLiteral("-x509"),
                   QStringLiteral("-newkey"),
                   QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"),
                   QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"),
                   dir + QStringLiteral("/key.pem"),
                   QStringLiteral("-out"),
                   caFile(),
                   QStringLiteral("-days"),
                   QStringLiteral("2"),
                   QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
        // Without a certificate the server is not started, and m_port stays 0.
        if (!req.waitForFinished(10000) || req.exitCode() != 0) {
            return;
        }
        // s_server looks up requested paths relative to its working directory, which is where
        // serve() writes.
        m_server.setWorkingDirectory(dir);
        // With both output streams merged, the ACCEPT line is found whichever one it is printed
        // on.
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(QStringLiteral("openssl"),
                       {QStringLiteral("s_server"),
                        QStringLiteral("-HTTP"),
                        QStringLiteral("-accept"),
                        QStringLiteral("127.0.0.1:0"),
                        QStringLiteral("-cert"),
                        caFile(),
                        QStringLiteral("-key"),
                        dir + QStringLiteral("/key.pem")});
        static const QRegularExpression accept(QStringLiteral("ACCEPT 127\\.0\\.0\\.1:(\\d+)"));
        QByteArray output;
        QDeadlineTimer deadline(10000);
        // A busy machine may take longer than one wait to start it: only its exit ends the wait early.
        while (m_port == 0 && !deadline.hasExpired()) {
            if (!m_server.waitForReadyRead(100) && m_server.state() == QProcess::NotRunning) {
                break;
            }
            // Output is gathered across reads, because the line may arrive in pieces.
            output += m_server.readAll();
            const auto match = accept.match(QString::fromLatin1(output));
            if (match.hasMatch()) {
                m_port = match.captured(1).toInt();
            }
        }
    }

    ~LocalHttpsServer()
    {
        m_server.kill();
        // Waits for the process to be gone before its folder is removed.
        m_server.waitForFinished(5000);
    }

    int port() const
    {
        return m_port;
    }

    QString caFile() const
    {
        return m_dir.path() + QStringLiteral("/cert.pem");
    }

    QByteArray url(const QByteArray& name) const
    {
        return "https://127.0.0.1:" + QByteArray::number(m_port) + '/' + name;
    }

    // The answer must be complete, with status line, headers, blank line and body, since s_server
    // adds nothing to it. A second call with the same name replaces the first answer.
    void serve(const QString& name, const QByteArray& answer)
    {
        QFile file(m_dir.path() + u'/' + name);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(answer);
        }
    }

private:
    // Declared before m_server so that it is destroyed after it: the folder outlasts the process
    // that works in it.
    QTemporaryDir m_dir;
    QProcess m_server;
    int m_port = 0;
};
