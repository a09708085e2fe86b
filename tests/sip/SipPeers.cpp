#include "sip/SipPeers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/MainMessage.h"

namespace SipPeers {

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "sip_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        new QCoreApplication(argc, argv);
    }
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

namespace {

bool bindable(const QString& address, int type, int port)
{
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) {
        return false;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, address.toLatin1().constData(), &sa.sin_addr);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

} // namespace

QString freeLoopbackAddress()
{
    static QSet<QString> handedOut;
    // Start from a place of our own, so that test programs running side by side rarely meet.
    const int base = 20 + int(::getpid() % 200);
    for (int third = 0; third < 230; ++third) {
        for (int fourth = 2; fourth < 250; ++fourth) {
            const QString address = QStringLiteral("127.0.%1.%2").arg((base + third) % 230 + 20).arg(fourth);
            if (handedOut.contains(address)) {
                continue;
            }
            if (bindable(address, SOCK_DGRAM, 5060) && bindable(address, SOCK_STREAM, 5060)
                && bindable(address, SOCK_DGRAM, 5061) && bindable(address, SOCK_STREAM, 5061)) {
                handedOut.insert(address);
                return address;
            }
        }
    }
    return QString();
}

QString peersDir()
{
    return QStringLiteral(VELMARODIN_PEERS_DIR);
}

bool sipPing(const QString& address, int port, int timeoutMs)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, address.toLatin1().constData(), &sa.sin_addr);
    const QByteArray branch = "z9hG4bK" + QByteArray::number(qint64(::getpid())) + QByteArray::number(qint64(::rand()));
    QByteArray msg = "OPTIONS sip:" + address.toLatin1() + " SIP/2.0\r\n";
    msg += "Via: SIP/2.0/UDP 127.0.0.1:9;branch=" + branch + ";rport\r\n";
    msg += "Max-Forwards: 5\r\nFrom: <sip:probe@test.invalid>;tag=1\r\nTo: <sip:" + address.toLatin1() + ">\r\n";
    msg += "Call-ID: " + branch + "@probe\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0
        && ::send(fd, msg.constData(), size_t(msg.size()), 0) > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) > 0) {
            char buffer[2048];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            ok = n >= 11 && QByteArray(buffer, 11) == "SIP/2.0 200";
        }
    }
    ::close(fd);
    return ok;
}

// ---- PeerProcess

PeerProcess::PeerProcess() = default;

PeerProcess::~PeerProcess()
{
    stop();
}

bool PeerProcess::start(const QString& program, const QStringList& arguments, const QString& logFile)
{
    stop();
    m_process = std::make_unique<QProcess>();
    // The guard leads a process group of its own and takes the peer and its children down with it,
    // also when this program dies without cleaning up.
    m_process->setProgram(peersDir() + QStringLiteral("/guard.sh"));
    m_process->setArguments(QStringList{QString::number(::getpid()), program} + arguments);
    m_process->setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    if (logFile.isEmpty()) {
        m_process->setStandardOutputFile(QProcess::nullDevice());
        m_process->setStandardErrorFile(QProcess::nullDevice());
    } else {
        m_process->setStandardOutputFile(logFile);
        m_process->setStandardErrorFile(logFile, QIODevice::Append);
    }
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->start();
    return m_process->waitForStarted(5000);
}

bool PeerProcess::waitFinished(int timeoutMs)
{
    if (!m_process) {
        return true;
    }
    QDeadlineTimer deadline(timeoutMs);
    while (m_process->state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            stop();
            return false;
        }
        // Keep the engine's event loop going while a peer runs.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        m_process->waitForFinished(5);
    }
    return true;
}

int PeerProcess::exitCode() const
{
    if (!m_process || m_process->exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return m_process->exitCode();
}

bool PeerProcess::running() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

void PeerProcess::stop()
{
    if (!m_process) {
        return;
    }
    if (m_process->state() != QProcess::NotRunning) {
        const pid_t pid = pid_t(m_process->processId());
        if (pid > 0) {
            ::kill(-pid, SIGTERM);
        }
        if (!m_process->waitForFinished(3000) && pid > 0) {
            ::kill(-pid, SIGKILL);
            m_process->waitForFinished(3000);
        }
    }
    // Children of the group that outlived their parent.
    const pid_t pid = pid_t(m_process->processId());
    if (pid > 0) {
        ::kill(-pid, SIGKILL);
    }
    m_process.reset();
}

// ---- Kamailio

Kamailio::Kamailio() = default;

Kamailio::~Kamailio()
{
    m_process.stop();
}

bool Kamailio::start()
{
    if (!m_dir.isValid()) {
        return false;
    }
    m_address = freeLoopbackAddress();
    if (m_address.isEmpty()) {
        return false;
    }
    const QString run = m_dir.path();
    QDir().mkpath(run + QStringLiteral("/db"));
    const QDir db(peersDir() + QStringLiteral("/kamailio/db"));
    for (const QString& table : db.entryList(QDir::Files)) {
        QFile::copy(db.filePath(table), run + QStringLiteral("/db/") + table);
    }
    const QStringList args = {QStringLiteral("-DD"),
                              QStringLiteral("-E"),
                              QStringLiteral("-f"),
                              peersDir() + QStringLiteral("/kamailio/kamailio.cfg"),
                              QStringLiteral("-Y"),
                              run,
                              QStringLiteral("-m"),
                              QStringLiteral("32"),
                              QStringLiteral("-M"),
                              QStringLiteral("8"),
                              QStringLiteral("-A"),
                              QStringLiteral("SIP_ADDR=") + m_address,
                              QStringLiteral("-A"),
                              QStringLiteral("SIP_PORT=5060"),
                              QStringLiteral("-A"),
                              QStringLiteral("DBURL=\"text://%1/db\"").arg(run),
                              QStringLiteral("-A"),
                              QStringLiteral("CTLSOCK=\"unix:%1/ctl\"").arg(run)};
    if (!m_process.start(QStringLiteral("kamailio"), args, run + QStringLiteral("/kamailio.log"))) {
        return false;
    }
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (sipPing(m_address, 5060, 100)) {
            return true;
        }
        if (!m_process.running()) {
            return false;
        }
        QThread::msleep(10);
    }
    return false;
}

QString Kamailio::lookup(const QString& user) const
{
    QProcess kamcmd;
    kamcmd.start(QStringLiteral("kamcmd"),
                 {QStringLiteral("-s"),
                  QStringLiteral("unix:%1/ctl").arg(m_dir.path()),
                  QStringLiteral("ul.lookup"),
                  QStringLiteral("location"),
                  QStringLiteral("s:") + user});
    kamcmd.waitForFinished(3000);
    return QString::fromUtf8(kamcmd.readAllStandardOutput());
}

bool Kamailio::registered(const QString& user) const
{
    return lookup(user).contains(QStringLiteral("AoR: ") + user);
}

int Kamailio::expiresOf(const QString& user) const
{
    static const QRegularExpression expires(QStringLiteral("Expires: (\\d+)"));
    const QRegularExpressionMatch m = expires.match(lookup(user));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString Kamailio::log() const
{
    QFile file(m_dir.path() + QStringLiteral("/kamailio.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// ---- Sipp

Sipp::Sipp(const QString& address)
    : m_address(address.isEmpty() ? freeLoopbackAddress() : address)
{
}

Sipp::~Sipp()
{
    m_process.stop();
}

QString Sipp::scenarioPath(const QString& scenario) const
{
    return scenario.contains(u'/') ? scenario : peersDir() + QStringLiteral("/sipp/") + scenario;
}

bool Sipp::start(const QString& scenario, const QString& remote, const QStringList& arguments, bool trace)
{
    QStringList args;
    if (!remote.isEmpty()) {
        args << remote;
    }
    args << QStringLiteral("-sf") << scenarioPath(scenario) << QStringLiteral("-i") << m_address << QStringLiteral("-p")
         << QStringLiteral("5060") << QStringLiteral("-m") << QStringLiteral("1") << QStringLiteral("-r")
         << QStringLiteral("1000") << QStringLiteral("-nostdin") << QStringLiteral("-timeout") << QStringLiteral("10s")
         << QStringLiteral("-timeout_error") << QStringLiteral("-mp") << QStringLiteral("26000");
    if (trace) {
        args << QStringLiteral("-trace_msg") << QStringLiteral("-message_file")
             << m_dir.path() + QStringLiteral("/messages.log");
    }
    args << arguments;
    return m_process.start(QStringLiteral("sipp"), args, m_dir.path() + QStringLiteral("/sipp.log"));
}

bool Sipp::finish(int timeoutMs)
{
    return m_process.waitFinished(timeoutMs) && m_process.exitCode() == 0;
}

bool Sipp::run(const QString& scenario, const QString& remote, const QStringList& arguments, int timeoutMs)
{
    return start(scenario, remote, arguments) && finish(timeoutMs);
}

QString Sipp::trace() const
{
    QFile file(m_dir.path() + QStringLiteral("/messages.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString Sipp::log() const
{
    QFile file(m_dir.path() + QStringLiteral("/sipp.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// ---- MessageSink

MessageSink::MessageSink()
{
    SetMainMessageReceiver(this);
}

MessageSink::~MessageSink()
{
    SetMainMessageReceiver(nullptr);
}

int MessageSink::count(int message) const
{
    int n = 0;
    for (const Received& r : received) {
        n += r.message == message ? 1 : 0;
    }
    return n;
}

const MessageSink::Received* MessageSink::last(int message) const
{
    for (auto it = received.crbegin(); it != received.crend(); ++it) {
        if (it->message == message) {
            return &*it;
        }
    }
    return nullptr;
}

bool MessageSink::event(QEvent* e)
{
    if (e->type() != MainMessage::eventType()) {
        return QObject::event(e);
    }
    const auto* m = static_cast<MainMessage*>(e);
    received.append({m->message, m->wParam, m->lParam, m->text, m->text2, m->hasText, m->data});
    if (onMessage) {
        onMessage(received.last());
    }
    return true;
}

} // namespace SipPeers
