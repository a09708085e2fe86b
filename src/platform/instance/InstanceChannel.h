#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// The channel through which a second start of the same program file talks to the running copy: a
// Unix socket in the user's runtime folder, named from the program file's canonical path, and a
// lock file whose holder is the running copy. Copies in different folders use different names and
// so run side by side.
//
// A request is one frame: the 4 bytes "VLM1", the kind and the text length in bytes (each a 32-bit
// little-endian number), then the text in UTF-16LE. The answer is one 32-bit little-endian number.
namespace InstanceChannel {

enum class Kind : quint32
{
    RunNow = 1, // run the command line at once; answer 0 when it ran
    Queue = 2, // run it later; answer 0
    Close = 3, // answered after the running copy closed its window and saved its settings
    Show = 4, // show and raise the running window
    // The second start's activation token (text), for the running copy to raise its window with
    // the next time it comes to the front; answer 0. Sent before the request it belongs to.
    Activate = 5,
};

// The longest activation token passed on.
inline constexpr qsizetype MaxActivationTokenLength = 1024;

inline constexpr qsizetype HeaderBytes = 12;
// The longest command line: 32767 UTF-16 units.
inline constexpr quint32 MaxTextBytes = 65534;

// The per-user folder of the socket and lock files (created with owner-only rights); empty when
// no safe folder is available.
QString runtimeDir();
// "velmarodin-" and 16 hexadecimal digits of the path's SHA-256.
QString baseName(const QString& exePath);
QString socketPath(const QString& exePath);
QString lockPath(const QString& exePath);

QByteArray encodeRequest(quint32 kind, const QString& text);
// Sends one request and waits for its answer; nothing when no copy answered in time.
std::optional<quint32> send(const QString& socketPath, quint32 kind, const QString& text, int timeoutMs);
std::optional<quint32> sendRaw(const QString& socketPath, const QByteArray& bytes, int timeoutMs);
// True when something accepts connections on the path.
bool probe(const QString& socketPath);

// The token the desktop gave this start for raising a window (XDG_ACTIVATION_TOKEN, else
// DESKTOP_STARTUP_ID); empty when there is none or it is not one.
QString activationTokenFromEnvironment();
// Printable ASCII without blanks, at most MaxActivationTokenLength characters.
bool isActivationToken(const QString& token);

} // namespace InstanceChannel

// Held by the running copy for its whole life. The system releases it when the process ends, also
// by a crash or by an exec, so a stale lock never blocks a new start.
class InstanceLock
{
public:
    static std::unique_ptr<InstanceLock> tryAcquire(const QString& path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(int fd);
    int m_fd;
};

// What the search for a running copy of this program file found.
struct RunningInstanceSearch
{
    bool found = false; // another copy holds the lock
    std::unique_ptr<InstanceLock> lock; // ours when no other copy runs
    QString socketPath;
};

// Takes the lock when no copy runs; otherwise waits up to waitMs for the running copy to accept
// connections (it may still be starting), and reports it found either way.
RunningInstanceSearch FindRunningInstance(const QString& exePath, int waitMs = 5000);

class QSocketNotifier;
class QTimer;

// The running copy's end of the channel. Each request is handed to the handler on the window
// thread; its result is the answer. Only connections of the same user are served; malformed or
// oversized requests and requests not complete within a few seconds are dropped unanswered.
class InstanceServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<quint32(quint32 kind, const QString& text)>;

    explicit InstanceServer(Handler handler, QObject* parent = nullptr);
    ~InstanceServer() override;

    bool listen(const QString& path);
    void close();
    bool isListening() const;

private:
    struct Connection
    {
        int fd = -1;
        QByteArray buffer;
        QSocketNotifier* notifier = nullptr; // owned by the server
        QTimer* deadline = nullptr; // owned by the server
    };

    void acceptPending();
    void readFrom(int fd);
    void drop(int fd);
    void serve(int fd, quint32 kind, const QString& text);

    Handler m_handler;
    QString m_path;
    int m_listenFd = -1;
    QSocketNotifier* m_listenNotifier = nullptr;
    std::map<int, Connection> m_connections;
};
