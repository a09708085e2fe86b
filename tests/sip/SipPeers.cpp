/*
 * Starts real SIP programs as child processes and lets a test drive and observe them. Kamailio,
 * Sipp and Baresip each pair a temporary folder and a loopback address with a PeerProcess, which
 * runs the program in its own process group and ends that group. A start writes or copies the
 * configuration, launches the program and, where it has to be reachable, polls until it answers or
 * holds its port. Results come back through log files, a control socket or kamcmd. MessageSink
 * takes the engine's messages on the test's side, and the WAV functions measure what a peer
 * recorded.
 */
#include "sip/SipPeers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QtEndian>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/MainMessage.h"
#include "engine/WavFile.h"
#include "support/CoreApplication.h"
#include "support/WaitFor.h"

namespace SipPeers {

void ensureApplication()
{
    ensureCoreApplication("sip_tests");
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    return waitFor(done, timeoutMs);
}

namespace {

// Tries a real bind and closes the socket at once, so the answer holds only for that moment and
// nothing stays reserved. A socket that cannot be created counts as not bindable.
bool bindable(const QString& address, int type, int port)
{
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) {
        return false;
    }
    // Lets a TCP bind succeed while old connections of that port are still in TIME_WAIT; a
    // listening socket there still makes it fail.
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
    // bindable() leaves nothing bound, so without this set two calls made before the first peer
    // starts would return the same address. Entries stay for the life of the process, also after
    // the peer has stopped.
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
    // Empty when every candidate is taken; the start() methods of Kamailio and Baresip check for
    // it.
    return QString();
}

QString peersDir()
{
    return QStringLiteral(VELMARODIN_PEERS_DIR);
}

// Sends one hand-written request and waits for one datagram, without a retransmission; callers
// that wait for a server repeat the call. The socket is connected, so only datagrams from that
// address and port arrive, and a refused port ends the wait early with a failing recv() instead of
// using up the time.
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
    // The prefix is the one RFC 3261 demands of a branch. Pid and random number make each probe a
    // transaction of its own, and the same text serves as Call-ID.
    const QByteArray branch = "z9hG4bK" + QByteArray::number(qint64(::getpid())) + QByteArray::number(qint64(::rand()));
    // A server answers for itself only when the URI names its port.
    const QByteArray target = address.toLatin1() + (port != 5060 ? ':' + QByteArray::number(port) : QByteArray());
    QByteArray msg = "OPTIONS sip:" + target + " SIP/2.0\r\n";
    // Port 9 is not where the probe listens: rport asks the server to answer to the port the
    // request came from.
    msg += "Via: SIP/2.0/UDP 127.0.0.1:9;branch=" + branch + ";rport\r\n";
    msg += "Max-Forwards: 5\r\nFrom: <sip:probe@test.invalid>;tag=1\r\nTo: <sip:" + target + ">\r\n";
    msg += "Call-ID: " + branch + "@probe\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0
        && ::send(fd, msg.constData(), size_t(msg.size()), 0) > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) > 0) {
            char buffer[2048];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // "SIP/2.0 200" has 11 characters. A shorter datagram, an error (-1) or another status
            // counts as no answer.
            ok = n >= 11 && QByteArray(buffer, 11) == "SIP/2.0 200";
        }
    }
    ::close(fd);
    return ok;
}

bool portTaken(const QString& address, int port, bool tcp)
{
    in_addr a{};
    if (inet_pton(AF_INET, address.toLatin1().constData(), &a) != 1) {
        return false;
    }
    // The kernel lists addresses as the hex of their bytes in memory order.
    const QString wanted = QStringLiteral("%1:%2")
                               .arg(quint32(a.s_addr), 8, 16, QLatin1Char('0'))
                               .arg(port, 4, 16, QLatin1Char('0'))
                               .toUpper();
    QFile table(tcp ? QStringLiteral("/proc/net/tcp") : QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : table.readAll().split('\n')) {
        // Field 1 is the local address and field 3 the state. simplified() folds the padding,
        // without which the split would yield empty fields and shift these positions. The heading
        // line has words there and never matches.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // For TCP only a listening socket (state 0A) counts.
        if (fields.size() > 3 && QString::fromLatin1(fields.at(1)) == wanted && (!tcp || fields.at(3) == "0A")) {
            return true;
        }
    }
    return false;
}

// ---- PeerProcess

PeerProcess::PeerProcess() = default;

PeerProcess::~PeerProcess()
{
    stop();
}

// Ends a process started earlier by this object before it launches the next. True means that the
// guard script was started, not that the peer is ready or even runs: callers must probe for that.
bool PeerProcess::start(const QString& program, const QStringList& arguments, const QString& logFile)
{
    stop();
    m_process = std::make_unique<QProcess>();
    // The guard leads a process group of its own and takes the peer and its children down with it,
    // also when this program dies without cleaning up.
    m_process->setProgram(peersDir() + QStringLiteral("/guard.sh"));
    m_process->setArguments(QStringList{QString::number(::getpid()), program} + arguments);
    // Runs in the child between fork and exec, so only plain system calls belong here. setpgid(0,
    // 0) makes the group id equal to the child's pid, which is what lets stop() and kill() address
    // the whole group as -pid. The death signal set by prctl stays in force across exec.
    m_process->setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    if (logFile.isEmpty()) {
        m_process->setStandardOutputFile(QProcess::nullDevice());
        m_process->setStandardErrorFile(QProcess::nullDevice());
    } else {
        m_process->setStandardOutputFile(logFile);
        // Append, because standard output already goes to the same file and must not be cut off by
        // a second truncating open.
        m_process->setStandardErrorFile(logFile, QIODevice::Append);
    }
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->start();
    return m_process->waitForStarted(5000);
}

// With no process there is nothing to wait for and the result is true. On a time-out the process
// object is gone afterwards, so exitCode() then gives -1.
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
        // Blocks for up to 5 ms, which keeps the loop from spinning and lets QProcess notice the
        // end of the child.
        m_process->waitForFinished(5);
    }
    return true;
}

// -1 stands for no process or one ended by a signal. Ask only after waitFinished() returned true:
// QProcess has no valid exit code while the child runs.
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

void PeerProcess::kill()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        const pid_t pid = pid_t(m_process->processId());
        // Without this check a pid of 0 would become ::kill(0, ...), which signals this program's
        // own group.
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
        }
        // The child must be reaped before stop() runs; otherwise stop() would still see it running
        // and go through its SIGTERM wait.
        m_process->waitForFinished(3000);
    }
    stop();
}

// Asks the group to end with SIGTERM, gives it 3 s, then forces it with SIGKILL and waits again.
// Calling it without a process does nothing, so destructors and start() may call it at any time.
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

Kamailio::Kamailio(const QString& config)
    : m_config(config)
{
}

Kamailio::~Kamailio()
{
    m_process.stop();
}

void Kamailio::stop()
{
    m_process.stop();
}

// Every start takes a new address, so read address() only after it has returned. When the 5 s run
// out the process is left to stop() or the destructor.
bool Kamailio::start(int port)
{
    m_port = port;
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
    // The server works on copies, so registrations never change the peers folder. QFile::copy()
    // does not overwrite: a second start of the same object keeps the tables as the first run left
    // them.
    for (const QString& table : db.entryList(QDir::Files)) {
        QFile::copy(db.filePath(table), run + QStringLiteral("/db/") + table);
    }
    // -DD keeps the server in the foreground, so running() tells whether it lives, and -E sends
    // its log to standard error and so into kamailio.log. No shell takes part: the inner quotes of
    // DBURL and CTLSOCK reach kamailio as part of the values.
    const QStringList args = {QStringLiteral("-DD"),
                              QStringLiteral("-E"),
                              QStringLiteral("-f"),
                              peersDir() + QStringLiteral("/kamailio/") + m_config,
                              QStringLiteral("-Y"),
                              run,
                              QStringLiteral("-m"),
                              QStringLiteral("32"),
                              QStringLiteral("-M"),
                              QStringLiteral("8"),
                              QStringLiteral("-A"),
                              QStringLiteral("SIP_ADDR=") + m_address,
                              QStringLiteral("-A"),
                              QStringLiteral("SIP_PORT=%1").arg(port),
                              QStringLiteral("-A"),
                              QStringLiteral("DBURL=\"text://%1/db\"").arg(run),
                              QStringLiteral("-A"),
                              QStringLiteral("CTLSOCK=\"unix:%1/ctl\"").arg(run)};
    if (!m_process.start(QStringLiteral("kamailio"), args, run + QStringLiteral("/kamailio.log"))) {
        return false;
    }
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        // One ping lasts at most 100 ms, so a lost request is soon repeated. The check for a dead
        // process below ends the wait early when, say, the configuration is refused.
        if (sipPing(m_address, port, 100)) {
            return true;
        }
        if (!m_process.running()) {
            return false;
        }
        QThread::msleep(10);
    }
    return false;
}

// Asks through the control socket in the run folder and blocks for up to 3 s. When kamcmd does not
// start or prints nothing the text is empty, which registered() reads as not registered.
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

bool Kamailio::registeredAt(const QString& user, const QString& address) const
{
    // The address must end there: 127.0.1.2 is not 127.0.1.23.
    const QRegularExpression contact(QStringLiteral("sip:%1@%2(?![0-9])")
                                         .arg(QRegularExpression::escape(user), QRegularExpression::escape(address)));
    return lookup(user).contains(contact);
}

// Takes the first "Expires:" followed by digits, so with several contacts it is the value of the
// one listed first.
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

// A bare name is looked up in the peers folder; a name with a slash is used as it stands. That is
// how a path returned by changedScenario() can be given straight to start().
QString Sipp::scenarioPath(const QString& scenario) const
{
    return scenario.contains(u'/') ? scenario : peersDir() + QStringLiteral("/sipp/") + scenario;
}

QString
Sipp::changedScenario(const QString& scenario, const QString& name, const QByteArray& from, const QByteArray& to) const
{
    QFile source(scenarioPath(scenario));
    if (!source.open(QIODevice::ReadOnly)) {
        return QString();
    }
    const QString path = m_dir.filePath(name);
    QFile changed(path);
    // A plain byte replacement: when from does not occur, the copy equals the source and its path
    // is returned all the same.
    if (!changed.open(QIODevice::WriteOnly) || changed.write(source.readAll().replace(from, to)) < 0) {
        return QString();
    }
    return path;
}

bool Sipp::start(const QString& scenario, const QString& remote, const QStringList& arguments, bool trace)
{
    QStringList args;
    if (!remote.isEmpty()) {
        args << remote;
    }
    // One call (-m 1), begun without delay by the high rate. After 10 s sipp gives up, and
    // -timeout_error turns that into a failing exit code, which finish() depends on. The fixed
    // ports do not clash because each run normally has its own address.
    args << QStringLiteral("-sf") << scenarioPath(scenario) << QStringLiteral("-i") << m_address << QStringLiteral("-p")
         << QStringLiteral("5060") << QStringLiteral("-m") << QStringLiteral("1") << QStringLiteral("-r")
         << QStringLiteral("1000") << QStringLiteral("-nostdin") << QStringLiteral("-timeout") << QStringLiteral("10s")
         << QStringLiteral("-timeout_error") << QStringLiteral("-mp") << QStringLiteral("26000");
    if (trace) {
        args << QStringLiteral("-trace_msg") << QStringLiteral("-message_file")
             << m_dir.path() + QStringLiteral("/messages.log");
    }
    args << arguments;
    if (!m_process.start(QStringLiteral("sipp"), args, m_dir.path() + QStringLiteral("/sipp.log"))) {
        return false;
    }
    if (!remote.isEmpty()) {
        return true;
    }
    // A request sent to a UAS before it holds its port is lost (or refused) and the test waits
    // for a retransmission at best: a slow start must not cost that.
    const auto ready = [this] { return portTaken(m_address, 5060, false) || portTaken(m_address, 5060, true); };
    // The wait ends when the port is held or sipp has died; running() afterwards tells the two
    // apart. Either protocol will do, since the extra arguments may choose TCP.
    return waitUntil([&] { return !m_process.running() || ready(); }) && m_process.running();
}

// Success needs both an end in time and exit code 0; a run that takes too long is stopped and
// counts as failed.
bool Sipp::finish(int timeoutMs)
{
    return m_process.waitFinished(timeoutMs) && m_process.exitCode() == 0;
}

bool Sipp::run(const QString& scenario, const QString& remote, const QStringList& arguments, int timeoutMs)
{
    return start(scenario, remote, arguments) && finish(timeoutMs);
}

void Sipp::stop()
{
    m_process.stop();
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

// ---- Baresip

Baresip::Baresip(const QString& address)
    : m_address(address.isEmpty() ? freeLoopbackAddress() : address)
{
}

Baresip::~Baresip()
{
    stop();
}

// Drops the control connection before killing the process. With m_socket at -1, pump() and
// command() do nothing more, while events already collected stay readable.
void Baresip::stop()
{
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
    // Baresip takes seconds over a call it was asked to leave; nothing of it is kept anyway.
    m_process.kill();
}

QString Baresip::uri() const
{
    return QStringLiteral("sip:peer@%1").arg(m_address);
}

// Fills the configuration template, writes the account, launches baresip and connects to its
// control port. With a server it also waits for the registration, so a test may place calls as
// soon as this returns true.
bool Baresip::start(const Options& options)
{
    if (!m_dir.isValid() || m_address.isEmpty()) {
        return false;
    }
    QFile in(peersDir() + QStringLiteral("/baresip/config.in"));
    if (!in.open(QIODevice::ReadOnly)) {
        return false;
    }
    QString config = QString::fromUtf8(in.readAll());
    // Each peer has an address of its own, so the RTP ports may be the same for all.
    config.replace(QStringLiteral("@ADDR@:5060"), QStringLiteral("%1:%2").arg(m_address).arg(options.sipPort));
    // Must follow the replacement with the port: done first, it would turn "@ADDR@:5060" into a
    // plain address and options.sipPort would never get in.
    config.replace(QStringLiteral("@ADDR@"), m_address);
    config.replace(QStringLiteral("@RTP_PORTS@"), options.rtpPorts);
    config.replace(QStringLiteral("ausine,1000"), QStringLiteral("ausine,%1").arg(options.toneHz));
    // Commands come over the control socket only: no terminal.
    config.replace(QRegularExpression(QStringLiteral("\\nmodule\\s+stdio\\.so")), QString());
    if (options.record) {
        config += QStringLiteral("\nmodule\t\t\tsndfile.so\nsnd_path\t\t%1\n").arg(m_dir.path());
    }
    QFile out(m_dir.path() + QStringLiteral("/config"));
    if (!out.open(QIODevice::WriteOnly)) {
        return false;
    }
    out.write(config.toUtf8());
    out.close();
    QString account;
    // Without a server the peer's own address is its domain and regint=0 turns registration off.
    // With one, it registers there and refreshes every 300 s.
    if (options.server.isEmpty()) {
        account = QStringLiteral("<sip:%1@%2>;regint=0").arg(options.user, m_address);
    } else {
        account = QStringLiteral("<sip:%1@%2;transport=udp>;auth_pass=%3;regint=300")
                      .arg(options.user, options.server, options.password);
    }
    account += QStringLiteral(";answermode=%1;mwi=no;pubint=0;call_transfer=yes\n").arg(options.answerMode);
    QFile accounts(m_dir.path() + QStringLiteral("/accounts"));
    QFile contacts(m_dir.path() + QStringLiteral("/contacts"));
    if (!accounts.open(QIODevice::WriteOnly) || !contacts.open(QIODevice::WriteOnly)) {
        return false;
    }
    accounts.write(account.toUtf8());
    accounts.close();
    contacts.close();
    if (!m_process.start(QStringLiteral("baresip"),
                         {QStringLiteral("-f"), m_dir.path()},
                         m_dir.path() + QStringLiteral("/baresip.log"))) {
        return false;
    }
    QDeadlineTimer deadline(5000);
    while (m_socket < 0 && !deadline.hasExpired()) {
        // A new socket for every attempt, since one whose connect failed should not be used again.
        // The one that connects passes to m_socket and is closed by stop().
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(4444);
        ::inet_pton(AF_INET, m_address.toLatin1().constData(), &sa.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
            m_socket = fd;
            break;
        }
        ::close(fd);
        if (!m_process.running()) {
            return false;
        }
        QThread::msleep(10);
    }
    if (m_socket < 0) {
        return false;
    }
    if (options.server.isEmpty()) {
        return true;
    }
    // Read from baresip's log: "200 OK" and "binding" must stand on the same line, as the dot does
    // not match a line break.
    static const QRegularExpression registered(QStringLiteral("\\} 200 OK .*binding"));
    return waitUntil([this] { return registered.match(log()).hasMatch(); }, 5000);
}

// Takes in whatever has arrived without waiting, then cuts whole messages out of m_buffer and
// sorts them into responses and events. Everything that looks at those lists calls it first.
void Baresip::pump()
{
    if (m_socket < 0) {
        return;
    }
    char chunk[4096];
    for (;;) {
        pollfd p{m_socket, POLLIN, 0};
        // A timeout of 0 makes this a mere check; without it recv() would block once the socket is
        // empty.
        if (::poll(&p, 1, 0) <= 0) {
            break;
        }
        const ssize_t n = ::recv(m_socket, chunk, sizeof chunk, 0);
        if (n <= 0) {
            break;
        }
        m_buffer.append(chunk, int(n));
    }
    // Netstrings: "<length>:<json>,".
    for (;;) {
        const int colon = int(m_buffer.indexOf(':'));
        if (colon <= 0) {
            break;
        }
        bool ok = false;
        const int length = m_buffer.left(colon).toInt(&ok);
        // An incomplete message stays in m_buffer until a later call brings the rest. For
        // 27:{"response":true,"ok":true}, the colon is at 2, so 2 + 1 + 27 + 1 = 31 bytes must be
        // there, the closing comma included.
        if (!ok || m_buffer.size() < colon + 1 + length + 1) {
            break;
        }
        // The length counts bytes, so the piece is cut out before it is decoded from UTF-8.
        const QString json = QString::fromUtf8(m_buffer.mid(colon + 1, length));
        m_buffer.remove(0, colon + 1 + length + 1);
        if (json.contains(QLatin1String("\"response\":true"))) {
            m_responses.append(json);
        } else {
            m_events.append(json);
        }
    }
}

// Sends the command and pumps until a response with its token shows up. True means answered, not
// carried out: the content of the response is not examined.
bool Baresip::command(const QString& name, const QString& params, int timeoutMs)
{
    if (m_socket < 0) {
        return false;
    }
    // A new token each time (t1, t2, ...) keeps a late answer to an earlier command from passing
    // for this one. The marker includes the closing quote, so t1 does not match t12.
    const QString token = QStringLiteral("t%1").arg(++m_token);
    QString escaped = params;
    // Backslashes first: the other way round, those added before the quotes would be doubled
    // again.
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    // arg() with three strings fills all places in one pass, so a "%3" inside the parameters stays
    // as it is.
    const QByteArray json =
        QStringLiteral("{\"command\":\"%1\",\"params\":\"%2\",\"token\":\"%3\"}").arg(name, escaped, token).toUtf8();
    const QByteArray message = QByteArray::number(json.size()) + ':' + json + ',';
    // MSG_NOSIGNAL: when baresip has closed the connection, send() fails here instead of ending
    // the test program with SIGPIPE.
    if (::send(m_socket, message.constData(), size_t(message.size()), MSG_NOSIGNAL) != message.size()) {
        return false;
    }
    const QString marker = QStringLiteral("\"token\":\"%1\"").arg(token);
    return waitUntil(
        [&] {
            pump();
            for (const QString& r : m_responses) {
                if (r.contains(marker)) {
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

// Searches all events kept since the last clearEvents(), so one that came earlier satisfies it at
// once. To wait for a new one, clear before the action that causes it.
bool Baresip::waitEvent(const QString& type, const QString& containing, int timeoutMs)
{
    const QString marker = QStringLiteral("\"type\":\"%1\"").arg(type);
    return waitUntil(
        [&] {
            pump();
            for (const QString& e : m_events) {
                if (e.contains(marker) && (containing.isEmpty() || e.contains(containing))) {
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

int Baresip::eventCount(const QString& type) const
{
    // The cast is needed because fetching what has arrived changes the buffers, although the
    // caller only reads.
    const_cast<Baresip*>(this)->pump();
    const QString marker = QStringLiteral("\"type\":\"%1\"").arg(type);
    int n = 0;
    for (const QString& e : m_events) {
        n += e.contains(marker) ? 1 : 0;
    }
    return n;
}

QStringList Baresip::events() const
{
    const_cast<Baresip*>(this)->pump();
    return m_events;
}

void Baresip::clearEvents()
{
    // Events still waiting in the socket are fetched first, or they would turn up after the
    // clearing.
    pump();
    m_events.clear();
}

// Full paths, sorted by file name. A recording still being written is listed too;
// ClosedWavSeconds() tells when it is complete.
QStringList Baresip::recordings(const QString& side) const
{
    QStringList files;
    const QDir dir(m_dir.path());
    for (const QString& name : dir.entryList({QStringLiteral("dump-*-%1.wav").arg(side)}, QDir::Files, QDir::Name)) {
        files.append(dir.filePath(name));
    }
    return files;
}

QString Baresip::log() const
{
    QFile file(m_dir.path() + QStringLiteral("/baresip.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Lets sox filter the file and print statistics, without writing audio (-n). For 1000 Hz the band
// is 960 to 1040 Hz, so other tones hardly count. A level near 0 means the tone is absent, while
// -1 means that no measurement was made.
double SoxToneLevel(const QString& wavPath, int frequencyHz, double startSeconds, double lengthSeconds)
{
    QStringList args = {wavPath, QStringLiteral("-n")};
    // With a length of 0 trim gets only the start and runs to the end of the file; with both 0 it
    // is left out.
    if (startSeconds > 0 || lengthSeconds > 0) {
        args << QStringLiteral("trim") << QString::number(startSeconds);
        if (lengthSeconds > 0) {
            args << QString::number(lengthSeconds);
        }
    }
    // Mixed down to one channel, then a narrow band around the tone.
    args << QStringLiteral("remix") << QStringLiteral("-") << QStringLiteral("sinc")
         << QStringLiteral("%1-%2").arg(frequencyHz - 40).arg(frequencyHz + 40) << QStringLiteral("stat");
    QProcess sox;
    sox.start(QStringLiteral("sox"), args);
    if (!sox.waitForFinished(10000) || sox.exitCode() != 0) {
        return -1;
    }
    static const QRegularExpression rms(QStringLiteral("RMS\\s+amplitude:\\s+([0-9.eE+-]+)"));
    // sox prints its statistics to standard error, not to standard output.
    const QRegularExpressionMatch m = rms.match(QString::fromUtf8(sox.readAllStandardError()));
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

double ClosedWavSeconds(const QString& wavPath)
{
    QFile file(wavPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // While the file is written its RIFF length is a placeholder; closing sets it to the file's.
    const QByteArray head = file.read(12);
    // The RIFF length leaves out the first 8 bytes: a finished file of 16044 bytes holds 16036
    // there. Any mismatch gives -1, so a test can poll until the value is valid. The final seek
    // puts the reader back at the header.
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE"
        || qint64(qFromLittleEndian<quint32>(head.constData() + 4)) + 8 != file.size() || !file.seek(0)) {
        return -1;
    }
    WavReader reader;
    if (!reader.open(&file) || reader.format().sampleRate <= 0) {
        return -1;
    }
    // Frames, not samples, so the channel count plays no part: 8000 frames at 8000 Hz are 1 s.
    return double(reader.framesLeft()) / reader.format().sampleRate;
}

// ---- MessageSink

MessageSink::MessageSink()
{
    // Keep one sink at a time: each constructor names itself as the receiver, and each destructor
    // names none.
    setMainMessageReceiver(this);
}

MessageSink::~MessageSink()
{
    setMainMessageReceiver(nullptr);
}

int MessageSink::count(int message) const
{
    int n = 0;
    for (const Received& r : received) {
        n += r.message == message ? 1 : 0;
    }
    return n;
}

bool MessageSink::event(QEvent* e)
{
    // Only this type may be cast to MainMessage; all others go on to QObject.
    if (e->type() != MainMessage::eventType()) {
        return QObject::event(e);
    }
    const auto* m = static_cast<MainMessage*>(e);
    // Stored before the handler runs, so onMessage already finds the message in received. A
    // pointer obtained from last() points into this list and may become invalid when the next
    // message is added.
    received.append({m->message, m->payload});
    if (onMessage) {
        onMessage(*m);
    }
    return true;
}

} // namespace SipPeers
