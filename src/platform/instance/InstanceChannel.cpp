/*
 * Lets a second start of the program find the copy already running and hand it a request over a
 * Unix socket. FindRunningInstance() either wins a lock file, which makes the caller the running
 * copy, or reports that another one holds it. The winner keeps the lock and listens with
 * InstanceServer, while a later start uses send() and waits for a four-byte answer. Both sides
 * share one frame: four magic bytes, a kind, a length in bytes, then UTF-16 text, with numbers in
 * little-endian order. The server runs on Qt notifiers and non-blocking sockets and collects each
 * request in a buffer of its own.
 */
#include "platform/instance/InstanceChannel.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcInstance, "velmarodin.instance")
} // namespace

namespace {

// Compared as raw bytes at the start of a request. There is no terminating NUL, so it has to be
// handled with its length of 4.
constexpr char kMagic[4] = {'V', 'L', 'M', '1'};
// A request must arrive whole within this time, so a stalled peer cannot hold a connection open.
constexpr int kRequestTimeoutMs = 5000;

// lstat() looks at the entry itself, so a symbolic link is refused even if it points to a suitable
// folder. Mode 0700 passes, while 0750 leaves 050 under the mask and fails.
bool safeDir(const QByteArray& path)
{
    struct stat st = {};
    if (::lstat(path.constData(), &st) != 0) {
        return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool fillAddress(const QString& path, sockaddr_un& addr)
{
    const QByteArray native = QFile::encodeName(path);
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating NUL, which the memset above supplies. An empty path
    // is refused here, so callers may pass on the empty result of socketPath() unchecked.
    if (native.isEmpty() || static_cast<size_t>(native.size()) >= sizeof addr.sun_path) {
        return false;
    }
    std::memcpy(addr.sun_path, native.constData(), static_cast<size_t>(native.size()));
    return true;
}

// poll() takes a negative timeout as waiting without end, so the result is held at zero or above.
int remainingMs(const QDeadlineTimer& deadline)
{
    const qint64 ms = deadline.remainingTime();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

// Connects without blocking past the deadline; -1 on failure.
int connectTo(const QString& path, const QDeadlineTimer& deadline)
{
    sockaddr_un addr;
    if (!fillAddress(path, addr)) {
        return -1;
    }
    for (;;) {
        // Each attempt starts with a new socket, as the previous one was closed after its failure.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            return -1;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            return fd;
        }
        const int error = errno;
        ::close(fd);
        // A full backlog answers EAGAIN: the running copy is busy, try again until the deadline.
        if (error != EAGAIN || deadline.hasExpired()) {
            return -1;
        }
        QThread::msleep(20);
    }
}

bool writeAll(int fd, const QByteArray& bytes, const QDeadlineTimer& deadline)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a peer that has gone away into an error return; a plain send would
        // raise SIGPIPE, which ends the process by default.
        const ssize_t n = ::send(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The socket buffer is full. Waiting for room uses what is left of the common deadline, so
        // many small pieces cannot stretch the total time.
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, remainingMs(deadline)) <= 0) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

// Succeeds with exactly size bytes or fails. After a failure the start of out may already be
// overwritten.
bool readExactly(int fd, char* out, size_t size, const QDeadlineTimer& deadline)
{
    size_t done = 0;
    while (done < size) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        const ssize_t n = ::recv(fd, out + done, size - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace InstanceChannel {

// Both the starting and the running copy derive their paths from this folder, so they must see the
// same environment to meet. An empty result means that no private folder could be had.
QString runtimeDir()
{
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && xdg.startsWith('/') && safeDir(xdg)) {
        return QFile::decodeName(xdg);
    }
    // No usable runtime folder: a private folder of our own under /tmp, refused when someone else
    // made it or opened it to others.
    const QByteArray fallback = "/tmp/velmarodin-" + QByteArray::number(::getuid());
    // An existing folder is no error yet; the owner and mode test below decides whether it is
    // used.
    if (::mkdir(fallback.constData(), 0700) != 0 && errno != EEXIST) {
        return QString();
    }
    return safeDir(fallback) ? QFile::decodeName(fallback) : QString();
}

// The name depends on the exact path text, so copies started from different paths do not meet.
// Eight digest bytes give 16 hex digits, a fixed length that keeps a long program path from
// overflowing the socket address.
QString baseName(const QString& exePath)
{
    const QByteArray digest = QCryptographicHash::hash(exePath.toUtf8(), QCryptographicHash::Sha256);
    return u"velmarodin-" + QString::fromLatin1(digest.left(8).toHex());
}

QString socketPath(const QString& exePath)
{
    const QString dir = runtimeDir();
    return dir.isEmpty() ? QString() : dir + u'/' + baseName(exePath) + u".sock";
}

QString lockPath(const QString& exePath)
{
    const QString dir = runtimeDir();
    return dir.isEmpty() ? QString() : dir + u'/' + baseName(exePath) + u".lock";
}

// Expects a text whose byte length fits the 32-bit field; send() checks that beforehand. For "ab"
// the length field holds 4 and the payload is 61 00 62 00.
QByteArray encodeRequest(quint32 kind, const QString& text)
{
    QByteArray frame(HeaderBytes, '\0');
    std::memcpy(frame.data(), kMagic, 4);
    const quint32 length = static_cast<quint32>(text.size()) * 2;
    qToLittleEndian<quint32>(kind, frame.data() + 4);
    qToLittleEndian<quint32>(length, frame.data() + 8);
    QByteArray payload(static_cast<qsizetype>(length), '\0');
    qToLittleEndian<char16_t>(text.utf16(), text.size(), payload.data());
    return frame + payload;
}

std::optional<quint32> sendRaw(const QString& socketPath, const QByteArray& bytes, int timeoutMs)
{
    // One deadline covers connecting, writing and waiting for the answer, so timeoutMs bounds the
    // whole exchange.
    const QDeadlineTimer deadline(timeoutMs);
    const int fd = connectTo(socketPath, deadline);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<quint32> answer;
    char raw[4];
    // Closing our side tells the running copy that the request is complete.
    if (writeAll(fd, bytes, deadline) && ::shutdown(fd, SHUT_WR) == 0 && readExactly(fd, raw, sizeof raw, deadline)) {
        answer = qFromLittleEndian<quint32>(raw);
    }
    ::close(fd);
    // Nothing is returned if any step failed. That does not prove the request had no effect, since
    // the wait for the answer may run out while the handler is still working.
    return answer;
}

std::optional<quint32> send(const QString& socketPath, quint32 kind, const QString& text, int timeoutMs)
{
    // Widened before doubling so that the product cannot wrap. The server drops longer texts, so
    // they are refused before a connection is made.
    if (static_cast<quint64>(text.size()) * 2 > MaxTextBytes) {
        return std::nullopt;
    }
    return sendRaw(socketPath, encodeRequest(kind, text), timeoutMs);
}

// Sends no bytes. The server sees a connection that ends with an empty buffer and drops it without
// calling the handler.
bool probe(const QString& socketPath)
{
    const int fd = connectTo(socketPath, QDeadlineTimer(0));
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool isActivationToken(const QString& token)
{
    if (token.isEmpty() || token.size() > MaxActivationTokenLength) {
        return false;
    }
    for (const QChar c : token) {
        // Accepts "!" to "~" in ASCII, so blanks, control characters and letters beyond ASCII are
        // refused.
        if (c.unicode() <= u' ' || c.unicode() > u'~') {
            return false;
        }
    }
    return true;
}

QString activationTokenFromEnvironment()
{
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const QString token = qEnvironmentVariable(name);
        if (!token.isEmpty()) {
            // The first variable that is set decides. If its content is malformed the result is
            // empty, and the second variable is not consulted.
            return isActivationToken(token) ? token : QString();
        }
    }
    return QString();
}

} // namespace InstanceChannel

// Null means that the lock is held elsewhere or the file could not be opened. What counts is the
// lock and not the existence of the file: the kernel releases it when its holder ends, so a
// leftover file blocks nobody.
std::unique_ptr<InstanceLock> InstanceLock::tryAcquire(const QString& path)
{
    if (path.isEmpty()) {
        return nullptr;
    }
    // O_CLOEXEC keeps programs started later from inheriting the descriptor, which would hold the
    // lock beyond the life of this process.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

InstanceLock::InstanceLock(int fd)
    : m_fd(fd)
{
}

// Closing the descriptor gives up the lock. The file stays in place: if it were deleted, one
// process could hold the old file and another a new one of the same name, both believing they are
// alone.
InstanceLock::~InstanceLock()
{
    ::close(m_fd);
}

// Has three outcomes: lock set means the caller is the running copy and must keep the lock while
// it listens, found means another copy holds it, and neither means the check was not possible.
RunningInstanceSearch FindRunningInstance(const QString& exePath, int waitMs)
{
    RunningInstanceSearch search;
    search.socketPath = InstanceChannel::socketPath(exePath);
    const QString lockFile = InstanceChannel::lockPath(exePath);
    if (lockFile.isEmpty()) {
        qCWarning(lcInstance) << "no private runtime folder; running without the single-instance check";
        return search;
    }
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        // Tried anew in each round, because the holder may end while this copy waits and the
        // caller then takes over its role.
        search.lock = InstanceLock::tryAcquire(lockFile);
        if (search.lock) {
            return search;
        }
        // The holder may be a copy that is still starting or one that is about to end: wait until
        // it listens or lets the lock go.
        if (InstanceChannel::probe(search.socketPath) || deadline.hasExpired()) {
            search.found = true;
            return search;
        }
        QThread::msleep(25);
    }
}

InstanceServer::InstanceServer(Handler handler, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
}

InstanceServer::~InstanceServer()
{
    close();
}

bool InstanceServer::isListening() const
{
    return m_listenFd >= 0;
}

// Can be called again: a previous socket and its connections are closed first. The lock from
// FindRunningInstance() must be held, since an existing socket file is removed without asking.
bool InstanceServer::listen(const QString& path)
{
    close();
    sockaddr_un addr;
    if (!fillAddress(path, addr)) {
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    // The caller holds the lock, so a socket file left here belongs to a copy that ended.
    ::unlink(addr.sun_path);
    // The socket file takes its permissions from the mask at bind(). The mask belongs to the whole
    // process, so it is put back directly afterwards.
    const mode_t oldMask = ::umask(077);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(oldMask);
    if (!bound || ::listen(fd, 16) != 0) {
        qCWarning(lcInstance) << "cannot listen on" << path << std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_listenFd = fd;
    m_path = path;
    m_listenNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_listenNotifier, &QSocketNotifier::activated, this, &InstanceServer::acceptPending);
    return true;
}

// Does nothing on a server that is already closed, so both the destructor and listen() can call it
// freely.
void InstanceServer::close()
{
    while (!m_connections.empty()) {
        // drop() erases the entry it is given, which is what brings this loop to its end.
        drop(m_connections.begin()->first);
    }
    if (m_listenFd >= 0) {
        // The notifier goes before the descriptor, so it does not watch a closed number that the
        // system may hand out again.
        delete m_listenNotifier;
        m_listenNotifier = nullptr;
        ::close(m_listenFd);
        m_listenFd = -1;
        ::unlink(QFile::encodeName(m_path).constData());
    }
}

void InstanceServer::acceptPending()
{
    // One activation may stand for several waiting connections, so they are accepted until the
    // non-blocking call has none left.
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            return;
        }
        ucred peer = {};
        socklen_t size = sizeof peer;
        // The kernel supplies the peer's user id, so it does not depend on anything the peer
        // sends.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
            qCWarning(lcInstance) << "refused a connection of another user";
            ::close(fd);
            continue;
        }
        Connection& c = m_connections[fd];
        c.fd = fd;
        c.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        // The callbacks capture the descriptor and not the Connection, whose entry may be gone by
        // then; readFrom() and drop() look it up again.
        connect(c.notifier, &QSocketNotifier::activated, this, [this, fd] { readFrom(fd); });
        c.deadline = new QTimer(this);
        c.deadline->setSingleShot(true);
        connect(c.deadline, &QTimer::timeout, this, [this, fd] { drop(fd); });
        // Started once and not extended by arriving data, so a peer that trickles bytes is dropped
        // as well.
        c.deadline->start(kRequestTimeoutMs);
    }
}

// Called whenever data arrives, perhaps with part of a frame. It adds to the buffer and returns
// until the frame is whole, then hands it to serve(). After drop() or serve() the reference c is
// dangling, so each of those calls is followed by leaving the method.
void InstanceServer::readFrom(int fd)
{
    auto it = m_connections.find(fd);
    if (it == m_connections.end()) {
        return;
    }
    Connection& c = it->second;
    char chunk[4096];
    bool ended = false;
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            c.buffer.append(chunk, n);
            // Never hold more than one whole frame: anything beyond it is a malformed request.
            if (c.buffer.size()
                > InstanceChannel::HeaderBytes + static_cast<qsizetype>(InstanceChannel::MaxTextBytes)) {
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            break;
        }
        // The peer closed its side (a probe does) or the read failed.
        ended = true;
        break;
    }

    if (c.buffer.size() < InstanceChannel::HeaderBytes) {
        // A wrong start is recognised from four bytes on, without waiting for the rest of the
        // header. A short but matching start stays open until more arrives or the timer fires.
        if (ended || (c.buffer.size() >= 4 && std::memcmp(c.buffer.constData(), kMagic, 4) != 0)) {
            drop(fd);
        }
        return;
    }
    const quint32 kind = qFromLittleEndian<quint32>(c.buffer.constData() + 4);
    const quint32 length = qFromLittleEndian<quint32>(c.buffer.constData() + 8);
    // The length is checked before it is used for sizes below. An odd one is refused because the
    // text consists of two-byte units.
    if (std::memcmp(c.buffer.constData(), kMagic, 4) != 0 || length > InstanceChannel::MaxTextBytes
        || length % 2 != 0) {
        qCWarning(lcInstance) << "dropped a malformed request";
        drop(fd);
        return;
    }
    const qsizetype total = InstanceChannel::HeaderBytes + static_cast<qsizetype>(length);
    // An ended stream matters only while bytes are missing. The sender closes its writing side
    // after a whole frame, and that request is still served.
    if (c.buffer.size() < total) {
        if (ended) {
            drop(fd);
        }
        return;
    }
    if (c.buffer.size() > total) {
        qCWarning(lcInstance) << "dropped a request longer than it declared";
        drop(fd);
        return;
    }
    // The text is exactly what was declared; a NUL inside it ends it, as for a C string.
    QString text(static_cast<qsizetype>(length / 2), Qt::Uninitialized);
    qFromLittleEndian<char16_t>(c.buffer.constData() + InstanceChannel::HeaderBytes, text.size(), text.data());
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0) {
        text.truncate(nul);
    }
    serve(fd, kind, text);
}

// Expects fd to be in the table, as readFrom() has just found it. The handler runs right here, so
// other connections wait until it returns.
void InstanceServer::serve(int fd, quint32 kind, const QString& text)
{
    // Taken out of the table first: the handler may close the server (the program ends), and the
    // answer must still go out afterwards.
    auto it = m_connections.find(fd);
    Connection c = it->second;
    m_connections.erase(it);
    // Disabled at once but deleted later, because this code runs inside the notifier's own signal
    // and deleting it now would destroy the sender during its call.
    c.notifier->setEnabled(false);
    c.notifier->deleteLater();
    c.deadline->stop();
    c.deadline->deleteLater();

    // Without a handler the answer is 1. From here on only local values are used, so it does not
    // matter if the handler has closed the server.
    const quint32 answer = m_handler ? m_handler(kind, text) : 1;
    char raw[4];
    qToLittleEndian<quint32>(answer, raw);
    ssize_t n;
    do {
        n = ::send(fd, raw, sizeof raw, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
}

// Ends a connection without an answer, so the sender's read fails. An unknown descriptor is
// ignored. The notifier is switched off before the descriptor is closed, since the next accepted
// connection may receive the same number.
void InstanceServer::drop(int fd)
{
    auto it = m_connections.find(fd);
    if (it == m_connections.end()) {
        return;
    }
    it->second.notifier->setEnabled(false);
    it->second.notifier->deleteLater();
    it->second.deadline->stop();
    it->second.deadline->deleteLater();
    ::close(fd);
    m_connections.erase(it);
}
