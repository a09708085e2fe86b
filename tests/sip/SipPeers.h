#pragma once

#include <QByteArray>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "engine/MainMessage.h"
#include "foundation/Account.h"

class QProcess;

// Peers for SIP tests, each on a loopback address of its own (127.0.x.y, port 5060): the stack
// drops non-default ports when it talks to IP peers. Every process is started in a process group
// of its own, dies with the test program, and is stopped by its owner's destructor, so a failing
// test leaves nothing running.
namespace SipPeers {

// Creates the QCoreApplication the engine needs, once.
void ensureApplication();

// Pumps the event loop until done() holds or the time is up.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// A loopback address whose SIP ports (5060-5061, UDP and TCP) nobody uses, never handed out twice
// by this process.
QString freeLoopbackAddress();

// The folder of the copied peer configurations.
QString peersDir();

// One OPTIONS over UDP; true when a 200 comes back within timeoutMs.
bool sipPing(const QString& address, int port = 5060, int timeoutMs = 300);

// True when something on this host listens on address:port (TCP) or holds it (UDP).
bool portTaken(const QString& address, int port, bool tcp);

// A child process stopped (SIGTERM, then SIGKILL) with its whole process group.
class PeerProcess
{
public:
    PeerProcess();
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool start(const QString& program, const QStringList& arguments, const QString& logFile = QString());
    // Waits for the process to end by itself; false on time-out (it is then stopped).
    bool waitFinished(int timeoutMs);
    int exitCode() const;
    bool running() const;
    void stop();
    // Kills the group at once, for peers that linger over their calls when asked to stop.
    void kill();

private:
    std::unique_ptr<QProcess> m_process;
};

// The test SIP server (kamailio): registrar with digest auth (users 1001-1006, password
// pass<user>; 1005 and 1006 are refused with 403), presence and message summaries, proxy.
class Kamailio
{
public:
    Kamailio();
    // Another configuration of the peers folder's kamailio directory, e.g. "proxy.cfg": a plain
    // forwarding proxy.
    explicit Kamailio(const QString& config);
    ~Kamailio();
    // Listens on its own address and the port (UDP and TCP).
    bool start(int port = 5060);
    // Stops the server, as when it goes away under its clients.
    void stop();
    QString address() const
    {
        return m_address;
    }
    int port() const
    {
        return m_port;
    }
    // The registrar's entry for a user: contact and seconds left, via the control socket.
    QString lookup(const QString& user) const;
    bool registered(const QString& user) const;
    // Registered with a contact on this address: other engines may hold the same user.
    bool registeredAt(const QString& user, const QString& address) const;
    int expiresOf(const QString& user) const; // -1 when not registered
    QString log() const;

    // An account of user 1001 at the server on this address, over UDP, refreshed every 300 s.
    static Account account(const QString& serverAddress)
    {
        Account a;
        a.server = serverAddress;
        a.domain = serverAddress;
        a.username = QStringLiteral("1001");
        a.password = QStringLiteral("pass1001");
        a.transport = QStringLiteral("udp");
        a.registerRefresh = 300;
        return a;
    }

private:
    QTemporaryDir m_dir;
    QString m_address;
    int m_port = 5060;
    QString m_config = QStringLiteral("kamailio.cfg");
    PeerProcess m_process;
};

// One sipp run of a scenario from the peers folder.
class Sipp
{
public:
    explicit Sipp(const QString& address = QString());
    ~Sipp();
    QString address() const
    {
        return m_address;
    }
    // Runs the scenario against remote (empty for a UAS) with extra arguments; returns at once
    // for a UAC, and for a UAS once it holds its port.
    bool start(const QString& scenario, const QString& remote, const QStringList& arguments, bool trace = false);
    // Waits for the scenario to end; true when sipp reported success.
    bool finish(int timeoutMs = 10000);
    bool run(const QString& scenario, const QString& remote, const QStringList& arguments, int timeoutMs = 10000);
    void stop();
    // The messages sipp logged with -trace_msg.
    QString trace() const;
    QString log() const; // what sipp printed
    QString scenarioPath(const QString& scenario) const;
    // A copy of the scenario in this run's folder, named name, with every from replaced by to; its
    // path, or empty when it could not be made.
    QString
    changedScenario(const QString& scenario, const QString& name, const QByteArray& from, const QByteArray& to) const;
    QString dir() const
    {
        return m_dir.path();
    }

private:
    QTemporaryDir m_dir;
    QString m_address;
    PeerProcess m_process;
};

// A headless baresip on its own loopback address: a tone source instead of a microphone, no
// speaker, driven and watched through its TCP control socket. With recording on, it keeps what it
// hears ("dec") and what it sends ("enc") of each call as WAV files.
class Baresip
{
public:
    struct Options
    {
        QString user = QStringLiteral("peer");
        QString server; // registrar address; empty: no registration, called by address
        QString password;
        QString answerMode = QStringLiteral("auto"); // auto, manual, early
        int toneHz = 1000;
        bool record = false;
        int sipPort = 5060; // another port only for a peer that shares an address and never is called
        QString rtpPorts = QStringLiteral("30000-30040");
    };

    explicit Baresip(const QString& address = QString());
    ~Baresip();
    Baresip(const Baresip&) = delete;
    Baresip& operator=(const Baresip&) = delete;

    // Starts, waits for the control socket and, with a server, for the registration.
    bool start(const Options& options);
    void stop();
    QString address() const
    {
        return m_address;
    }
    QString uri() const; // sip:user@address
    // A menu command ("dial", "hangup", "hold", "resume", "transfer", "sndcode", ...); true when
    // baresip answered it.
    bool command(const QString& name, const QString& params = QString(), int timeoutMs = 3000);
    // Waits for an event of the type whose JSON also holds the text (when given).
    bool waitEvent(const QString& type, const QString& containing = QString(), int timeoutMs = 5000);
    int eventCount(const QString& type) const;
    QStringList events() const;
    void clearEvents();
    // The WAV files of recorded calls whose name ends in "-dec.wav" (heard) or "-enc.wav" (sent).
    QStringList recordings(const QString& side = QStringLiteral("dec")) const;
    QString log() const;

private:
    void pump();

    QTemporaryDir m_dir;
    QString m_address;
    PeerProcess m_process;
    int m_socket = -1;
    QByteArray m_buffer;
    QStringList m_events;
    QStringList m_responses;
    int m_token = 0;
};

// The level of a tone in a WAV file, as sox measures it through a band-pass around the frequency
// (RMS amplitude, full scale 1.0), over the stretch from startSeconds lasting lengthSeconds
// (0: to the end). -1 when sox cannot read the file.
double SoxToneLevel(const QString& wavPath, int frequencyHz, double startSeconds = 0, double lengthSeconds = 0);

// The seconds of audio in a WAV file once its writer closed it; -1 before. Baresip fills in the
// header's lengths only when it closes a recording, just after the call is gone.
double ClosedWavSeconds(const QString& wavPath);

// Receives the main-window messages in place of the main window and keeps what they carry; each
// is then handed to onMessage (the engine's one entry, as the window does).
class MessageSink : public QObject
{
public:
    struct Received
    {
        int message;
        MainPayload payload;
    };
    MessageSink();
    ~MessageSink() override;
    QList<Received> received;
    std::function<void(const MainMessage&)> onMessage;
    int count(int message) const;
    // What the last message of that kind carried; null when none came.
    template <class Payload> const Payload* last() const
    {
        for (auto it = received.crbegin(); it != received.crend(); ++it) {
            if (const auto* payload = std::get_if<Payload>(&it->payload)) {
                return payload;
            }
        }
        return nullptr;
    }
    // Every message of that kind, in order.
    template <class Payload> QList<Payload> all() const
    {
        QList<Payload> result;
        for (const Received& r : received) {
            if (const auto* payload = std::get_if<Payload>(&r.payload)) {
                result.append(*payload);
            }
        }
        return result;
    }

protected:
    bool event(QEvent* e) override;
};

} // namespace SipPeers
