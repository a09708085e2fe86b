/*
 * Records a crash of the running process and, when allowed, starts the program again. install()
 * copies the configuration into static storage and registers onCrash() for the fatal signals; from
 * then on a crash reads that storage instead of Qt objects. onCrash() writes the crash text, then
 * the dump, then the pending record, and finally either replaces the process through execve() or
 * lets the signal end it. The first crashing thread claims g_handling, which is what allows the
 * static buffers to be used without locks. uninstall() puts back the signal actions that install()
 * saved.
 */
#include "platform/crash/CrashHandler.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

extern char** environ;

namespace {

// The position in this list is also the index into g_previous, so both loops over the signals must
// walk it in the same order.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kPathMax = 4096;

// Everything the handler reads, copied at install time into fixed storage: no allocation and no
// Qt object is touched after a crash.
struct Prepared
{
    // An empty path switches its part off: createFile() refuses to open it, and the marker, log
    // and restart paths are tested for it before use.
    char crashText[kPathMax];
    char dump[kPathMax];
    char marker[kPathMax];
    char pending[kPathMax];
    char pendingFallback[kPathMax];
    char log[kPathMax];
    char restart[kPathMax];
    char product[256];
    char version[64];
    char host[512];
    char system[128];
    // These three are pointers, not copies, so that the handler sees the values at the moment of
    // the crash. What they point to must stay alive while the handlers are installed. Null is
    // accepted and reads as false or 0.
    const bool* logEnabled;
    const std::atomic<bool>* stackRunning;
    const std::atomic<int>* stackState;
    std::time_t startTime;
    long utcOffset; // seconds east of UTC when installed
    int minimumRunSeconds;
    bool startedByRestart;
    int minimumRunSecondsAfterRestart;
};

// Written by install() and read by the handler without a lock, which is why install() removes its
// old handlers before it changes anything here.
Prepared g_prepared;
std::atomic<bool> g_installed{false};
// Set by the first crash and not reset afterwards, because handling ends with the process gone or
// replaced.
std::atomic<bool> g_handling{false};
// Slot i holds the action that kSignals[i] had before install().
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];
alignas(16) char g_altStack[64 * 1024];
// Static because 16 KiB on the stack would use up a quarter of the 64 KiB the handler may be
// running on.
char g_stackCopy[16 * 1024];
// Shared by the log copy and the maps copy, which run one after the other in the single thread
// that handles the crash.
char g_copyBuffer[4096];

// Cuts input that is too long and terminates the result in either case: a 64-byte field keeps at
// most 63 bytes. The size must be at least 1, or size - 1 would wrap around.
void copyInto(char* out, size_t size, const QByteArray& in)
{
    const size_t n = std::min(size - 1, static_cast<size_t>(in.size()));
    std::memcpy(out, in.constData(), n);
    out[n] = '\0';
}

// A small line builder that only uses the stack and write().
class Writer
{
public:
    // The descriptor stays with the caller. Callers put the Writer in an inner block so that its
    // destructor writes the remaining bytes before they close the descriptor.
    explicit Writer(int fd)
        : m_fd(fd)
    {
    }
    ~Writer()
    {
        flush();
    }
    Writer& text(const char* s)
    {
        while (*s) {
            byte(*s++);
        }
        return *this;
    }
    // Digits are produced from the lowest up and then written in reverse: -42 stores '2' and '4',
    // and the output is '-', '4', '2'. Negating in unsigned arithmetic also works for the smallest
    // long long, whose positive value does not fit the signed type.
    Writer& dec(long long value)
    {
        char digits[24];
        int n = 0;
        unsigned long long v =
            value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        // A do loop, so that zero still yields one digit.
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (value < 0) {
            byte('-');
        }
        while (n > 0) {
            byte(digits[--n]);
        }
        return *this;
    }
    // Lower case, without leading zeros or a prefix; callers that want "0x" write it themselves. A
    // 64-bit value needs at most 16 digits, so the buffer is large enough.
    Writer& hex(unsigned long long value)
    {
        char digits[20];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 15];
            value >>= 4;
        } while (value != 0);
        while (n > 0) {
            byte(digits[--n]);
        }
        return *this;
    }
    // Writes exactly width digits, filled with zeros on the left: 7 with width 2 gives "07".
    // Higher digits that do not fit are dropped. The value must not be negative, and width must
    // not exceed the 12 bytes of the buffer.
    Writer& padded(int value, int width)
    {
        char digits[12];
        for (int i = width - 1; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        for (int i = 0; i < width; ++i) {
            byte(digits[i]);
        }
        return *this;
    }
    Writer& crlf()
    {
        return text("\r\n");
    }
    // Continues after a short write and repeats one that a signal interrupted. Any other failure,
    // such as a full disk, drops the buffered bytes, so the handler goes on instead of looping
    // here.
    void flush()
    {
        size_t done = 0;
        while (done < m_len) {
            const ssize_t n = ::write(m_fd, m_buf + done, m_len - done);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                break;
            }
            done += static_cast<size_t>(n);
        }
        m_len = 0;
    }
    // Sends a block past the line buffer, for data of any length that may contain zero bytes. The
    // buffered text has to go out first, or it would land behind the block in the file.
    void raw(const char* data, size_t size)
    {
        flush();
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(m_fd, data + done, size - done);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                break;
            }
            done += static_cast<size_t>(n);
        }
    }

private:
    // Makes room before storing, so m_len cannot pass the end of the buffer and lines longer than
    // 512 bytes are simply written in pieces.
    void byte(char c)
    {
        if (m_len == sizeof m_buf) {
            flush();
        }
        m_buf[m_len++] = c;
    }

    int m_fd;
    char m_buf[512];
    size_t m_len = 0;
};

struct LocalTime
{
    int year, month, day, hour, minute, second;
};

// Calendar date from seconds, without the C library's locale and time-zone machinery (which is
// not safe in a signal handler); the offset was taken at install time.
LocalTime localTime(std::time_t now, long offset)
{
    long long t = static_cast<long long>(now) + offset;
    long long days = t / 86400;
    long long rest = t % 86400;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For t =
    // -1 days is 0 and rest is -1; this turns them into day -1 and second 86399, which is 23:59:59
    // of the day before.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
    days += 719468;
    // The shifted count starts at 1 March of year 0, and 146097 days make one 400-year cycle. For
    // 1970-01-01 it is 719468, giving era 4 and doe 135080. The subtraction for negative counts
    // makes the division round down.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    // Takes out the leap days before dividing by 365. In the 1970-01-01 example this gives year
    // 369 of the cycle and, below, day 306 counted from 1 March.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, so the leap day falls at the end of the year and five months in a
    // row span 153 days. Day 306 gives mp 10, which becomes 1 January.
    const long long mp = (5 * doy + 2) / 153;
    LocalTime lt;
    lt.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    lt.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February still belong to the year that began the March before, hence the extra
    // 1: 369 + 4 * 400 + 1 = 1970.
    lt.year = static_cast<int>(yoe + era * 400 + (lt.month <= 2 ? 1 : 0));
    lt.hour = static_cast<int>(rest / 3600);
    lt.minute = static_cast<int>(rest / 60 % 60);
    lt.second = static_cast<int>(rest % 60);
    return lt;
}

// Returns -1 for an unset path just as for a failed open, so callers need one test. An existing
// file is emptied, and a newly created one is accessible to its owner alone.
int createFile(const char* path)
{
    if (path[0] == '\0') {
        return -1;
    }
    return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// Gives up silently when the file cannot be created; onCrash() then still writes the dump and the
// pending record.
void writeCrashText(int sig, const siginfo_t* info, std::time_t now)
{
    const int fd = createFile(g_prepared.crashText);
    if (fd < 0) {
        return;
    }
    {
        Writer w(fd);
        const LocalTime lt = localTime(now, g_prepared.utcOffset);
        w.text("Time: ")
            .padded(lt.year, 4)
            .text("-")
            .padded(lt.month, 2)
            .text("-")
            .padded(lt.day, 2)
            .text(" ")
            .padded(lt.hour, 2)
            .text(":")
            .padded(lt.minute, 2)
            .text(":")
            .padded(lt.second, 2)
            .text(" (")
            .dec(static_cast<long long>(static_cast<unsigned long long>(now) & 0xFFFFFFFFULL))
            .text(")")
            .crlf();
        w.text("ExceptionCode: ").hex(static_cast<unsigned>(sig)).crlf();
        // The cast through unsigned keeps a negative code to eight digits: -6 is written as
        // fffffffa.
        w.text("ExceptionInformation(0): ").hex(static_cast<unsigned>(info ? info->si_code : 0)).crlf();
        w.text("ExceptionInformation(1): ")
            .hex(reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr))
            .crlf();
        w.text("Wine version: ").text(g_prepared.host).crlf();
        w.text("Windows version: ").text(g_prepared.system).crlf();
        w.text("Name: ").text(g_prepared.product).crlf();
        w.text("Version: ").text(g_prepared.version).crlf();
        const int state = g_prepared.stackState ? g_prepared.stackState->load(std::memory_order_relaxed) : 0;
        w.text("State: ").dec(state).crlf();
        w.text("Video: yes").crlf();
        const bool logEnabled = g_prepared.logEnabled && *g_prepared.logEnabled;
        w.text("Log enabled: ").dec(logEnabled ? 1 : 0).crlf();
        // The log is copied in blocks of up to 4096 bytes until its end or a read error. If it
        // cannot be opened, the crash text just ends with the empty line.
        if (logEnabled && g_prepared.log[0] != '\0') {
            w.crlf();
            w.flush();
            const int log = ::open(g_prepared.log, O_RDONLY | O_CLOEXEC);
            if (log >= 0) {
                for (;;) {
                    const ssize_t n = ::read(log, g_copyBuffer, sizeof g_copyBuffer);
                    if (n < 0 && errno == EINTR) {
                        continue;
                    }
                    if (n <= 0) {
                        break;
                    }
                    w.raw(g_copyBuffer, static_cast<size_t>(n));
                }
                ::close(log);
            }
        }
    }
    ::close(fd);
}

// The opening and closing lines are written even without a context or on another processor type,
// so a reader finds the section in any case and may find it empty.
void writeRegisters(Writer& w, const void* context)
{
    w.text("registers\n");
    if (context) {
        const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
        static const struct
        {
            const char* name;
            int index;
        } regs[] = {{"rip", REG_RIP},
                    {"rsp", REG_RSP},
                    {"rbp", REG_RBP},
                    {"rax", REG_RAX},
                    {"rbx", REG_RBX},
                    {"rcx", REG_RCX},
                    {"rdx", REG_RDX},
                    {"rsi", REG_RSI},
                    {"rdi", REG_RDI},
                    {"r8", REG_R8},
                    {"r9", REG_R9},
                    {"r10", REG_R10},
                    {"r11", REG_R11},
                    {"r12", REG_R12},
                    {"r13", REG_R13},
                    {"r14", REG_R14},
                    {"r15", REG_R15},
                    {"eflags", REG_EFL}};
        for (const auto& r : regs) {
            w.text(r.name).text(" 0x").hex(static_cast<unsigned long long>(uc->uc_mcontext.gregs[r.index])).text("\n");
        }
#elif defined(__aarch64__)
        w.text("pc 0x").hex(uc->uc_mcontext.pc).text("\n");
        w.text("sp 0x").hex(uc->uc_mcontext.sp).text("\n");
        w.text("pstate 0x").hex(uc->uc_mcontext.pstate).text("\n");
        for (int i = 0; i < 31; ++i) {
            w.text("x").dec(i).text(" 0x").hex(uc->uc_mcontext.regs[i]).text("\n");
        }
#endif
    }
    w.text("end registers\n");
}

// Returns 0 when the stack pointer is not known; writeDump() then leaves out the stack copy.
unsigned long long stackPointer(const void* context)
{
    if (!context) {
        return 0;
    }
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return uc->uc_mcontext.sp;
#else
    (void)uc;
    return 0;
#endif
}

void writeDump(int sig, const siginfo_t* info, const void* context, std::time_t now)
{
    const int fd = createFile(g_prepared.dump);
    if (fd < 0) {
        return;
    }
    {
        Writer w(fd);
        w.text("VELMARODIN-DUMP 1\n");
        w.text("signal ").dec(sig).text("\n");
        w.text("code ").dec(info ? info->si_code : 0).text("\n");
        w.text("address 0x").hex(reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr)).text("\n");
        w.text("pid ").dec(::getpid()).text("\n");
        w.text("time ").dec(static_cast<long long>(now)).text("\n");
        writeRegisters(w, context);

        w.text("backtrace\n");
        // backtrace_symbols_fd() writes to the descriptor directly, so the text still in the
        // buffer must go out first to keep its place above the frames.
        w.flush();
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        w.text("end backtrace\n");

        // Read through the kernel, so an unmapped page ends the copy instead of faulting again.
        const unsigned long long sp = stackPointer(context);
        ssize_t copied = 0;
        if (sp != 0) {
            iovec local{g_stackCopy, sizeof g_stackCopy};
            iovec remote{reinterpret_cast<void*>(sp), sizeof g_stackCopy};
            // A failed call counts as zero bytes. The section is still written, with a length of 0
            // and no data.
            copied = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
            if (copied < 0) {
                copied = 0;
            }
        }
        // The length comes before the data because the raw bytes may contain line feeds or text
        // that looks like a section name.
        w.text("stack 0x").hex(sp).text(" ").dec(copied).text("\n");
        w.raw(g_stackCopy, static_cast<size_t>(copied));
        w.text("\n");

        w.text("maps\n");
        w.flush();
        // The mappings let the addresses in the registers, the backtrace and the stack copy be
        // matched to the modules loaded in this run.
        const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        if (maps >= 0) {
            for (;;) {
                const ssize_t n = ::read(maps, g_copyBuffer, sizeof g_copyBuffer);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                w.raw(g_copyBuffer, static_cast<size_t>(n));
            }
            ::close(maps);
        }
        w.text("end maps\n");
    }
    ::close(fd);
}

// Can run twice in one crash. The file is truncated on opening, so the second record replaces the
// first. It is synced to disk before closing, since the process is about to end or be replaced.
void writePending(std::time_t now, bool blocked, bool restarting)
{
    int fd = createFile(g_prepared.pending);
    if (fd < 0) {
        fd = createFile(g_prepared.pendingFallback);
    }
    if (fd < 0) {
        return;
    }
    {
        Writer w(fd);
        const LocalTime lt = localTime(now, g_prepared.utcOffset);
        w.text("time=").dec(static_cast<long long>(now)).text("\n");
        // The same local time as in the crash text, without separators: 2024-03-05 07:08:09
        // becomes 20240305070809.
        w.text("tracking=")
            .padded(lt.year, 4)
            .padded(lt.month, 2)
            .padded(lt.day, 2)
            .padded(lt.hour, 2)
            .padded(lt.minute, 2)
            .padded(lt.second, 2)
            .text("\n");
        w.text("blocked=").dec(blocked ? 1 : 0).text("\n");
        w.text("restarted=").dec(restarting ? 1 : 0).text("\n");
    }
    ::fsync(fd);
    ::close(fd);
}

// Everything above standard error, with system calls only.
void closeInheritedDescriptors()
{
    // One call covers the whole range from 3 up. It fails on a kernel without this system call,
    // and the loop below then closes the descriptors one by one.
    if (::close_range(3, ~0U, 0) == 0) {
        return;
    }
    rlimit limit = {};
    // Bounds the loop when the limit is infinite or very high. With a limit of 1024 it closes 3 to
    // 1023.
    rlim_t last = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < last) {
        last = limit.rlim_cur;
    }
    for (rlim_t fd = 3; fd < last; ++fd) {
        ::close(static_cast<int>(fd));
    }
}

// Ends the process with the real signal, so that the parent sees a death by signal and the system
// can write a core file. The signal is blocked while its handler runs, so it has to be unblocked
// for raise() to take effect. Should the process survive that, it exits with the shell's
// convention, 139 for signal 11.
void endBySignal(int sig)
{
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

void onCrash(int sig, siginfo_t* info, void* context)
{
    // A second crash while the first is handled (another thread, or the handler itself) waits for
    // the first to end the process.
    if (g_handling.exchange(true)) {
        for (;;) {
            ::pause();
        }
    }
    // Taken once, so that the three files carry the same time and the restart rule uses it too.
    const std::time_t now = ::time(nullptr);
    const bool blocked = g_prepared.marker[0] != '\0' && ::access(g_prepared.marker, F_OK) == 0;
    writeCrashText(sig, info, now);
    writeDump(sig, info, context, now);

    const bool stackRunning = g_prepared.stackRunning && g_prepared.stackRunning->load();
    const bool restart = g_prepared.restart[0] != '\0'
                         && CrashHandler::restartAllowed(stackRunning,
                                                         g_prepared.startTime,
                                                         now,
                                                         g_prepared.startedByRestart,
                                                         g_prepared.minimumRunSeconds,
                                                         g_prepared.minimumRunSecondsAfterRestart);
    // Must come before execve(), which does not return on success. The record therefore announces
    // the restart in advance and is rewritten below if it fails.
    writePending(now, blocked, restart);

    if (restart) {
        // The new image must not inherit the crashed one's sockets and devices (the SIP port, the
        // sound card), or it could not open them again.
        closeInheritedDescriptors();
        // The new image must not start with the crash signal blocked.
        sigset_t none;
        // execve() resets handlers to the default but keeps the signal mask, and all of kSignals
        // are blocked at this point.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The new process gets the program path as its single argument and the current
        // environment; the arguments of the crashed run are not passed on.
        char* argv[] = {g_prepared.restart, nullptr};
        ::execve(g_prepared.restart, argv, environ);
        // Not restarted after all: the next start must tell the user.
        writePending(now, blocked, false);
    }
    // Reached when no restart is allowed and also when execve() has failed.
    endBySignal(sig);
}

} // namespace

namespace CrashHandler {

// Works on its arguments alone, so the handler can call it. With a start at 1000 and a minimum of
// 10, a crash at 1010 is refused and one at 1011 allowed. A clock set back to before the start
// gives a negative run time and no restart.
bool restartAllowed(bool stackRunning,
                    std::time_t startTime,
                    std::time_t now,
                    bool startedByRestart,
                    int minimumRunSeconds,
                    int minimumRunSecondsAfterRestart)
{
    const long long ran = static_cast<long long>(now) - static_cast<long long>(startTime);
    // Taking the larger value means the limit for a restarted copy can lengthen the wait but not
    // shorten it: 10 and 60 give 60, 10 and 5 give 10.
    const int needed =
        startedByRestart ? std::max(minimumRunSeconds, minimumRunSecondsAfterRestart) : minimumRunSeconds;
    return stackRunning && ran > needed;
}

// Builds a QByteArray and so allocates memory, which is why install() stores the result ahead of
// time.
QByteArray hostLine()
{
    utsname u;
    if (::uname(&u) != 0) {
        return QByteArrayLiteral("n/a");
    }
    return QByteArray(u.sysname) + ' ' + QByteArray(u.release) + ' ' + QByteArray(u.version);
}

// Reads up to three numbers from the kernel release: "6.8.0-45-generic" on x86_64 gives "6.8 (0)
// 64-bit". Parts that are not found stay 0, and if uname() fails the result is "0.0 (0) 32-bit".
QByteArray systemLine()
{
    utsname u;
    int parts[3] = {0, 0, 0};
    QByteArray machine;
    if (::uname(&u) == 0) {
        machine = u.machine;
        const char* p = u.release;
        for (int i = 0; i < 3 && *p; ++i) {
            if (*p < '0' || *p > '9') {
                break;
            }
            int value = 0;
            while (*p >= '0' && *p <= '9') {
                value = value * 10 + (*p - '0');
                ++p;
            }
            parts[i] = value;
            // Anything but a dot ends the version, so "6.8-rc1" gives 6 and 8 and leaves the third
            // part at 0.
            if (*p != '.') {
                break;
            }
            ++p;
        }
    }
    // Names such as x86_64 and aarch64 contain the 64; s390x is a 64-bit machine whose name does
    // not.
    const bool wide = machine.contains("64") || machine == "s390x";
    return QByteArray::number(parts[0]) + '.' + QByteArray::number(parts[1]) + " (" + QByteArray::number(parts[2])
           + ") " + (wide ? "64" : "32") + "-bit";
}

void install(const CrashHandlerConfig& config)
{
    // Without this, a second install() would save onCrash() itself as the previous action, and
    // uninstall() would then put it back instead of removing it.
    uninstall();
    copyInto(g_prepared.crashText, kPathMax, QFile::encodeName(config.crashTextPath));
    copyInto(g_prepared.dump, kPathMax, QFile::encodeName(config.dumpPath));
    copyInto(g_prepared.marker, kPathMax, QFile::encodeName(config.markerPath));
    copyInto(g_prepared.pending, kPathMax, QFile::encodeName(config.pendingPath));
    copyInto(g_prepared.pendingFallback, kPathMax, QFile::encodeName(config.pendingFallbackPath));
    copyInto(g_prepared.log, kPathMax, QFile::encodeName(config.logPath));
    copyInto(g_prepared.restart, kPathMax, QFile::encodeName(config.restartPath));
    copyInto(g_prepared.product, sizeof g_prepared.product, config.productName);
    copyInto(g_prepared.version, sizeof g_prepared.version, config.version);
    copyInto(g_prepared.host, sizeof g_prepared.host, hostLine());
    copyInto(g_prepared.system, sizeof g_prepared.system, systemLine());
    g_prepared.logEnabled = config.logEnabled;
    g_prepared.stackRunning = config.stackRunning;
    g_prepared.stackState = config.stackState;
    g_prepared.startTime = config.startTime;
    g_prepared.minimumRunSeconds = config.minimumRunSeconds;
    g_prepared.startedByRestart = config.startedByRestart;
    g_prepared.minimumRunSecondsAfterRestart = config.minimumRunSecondsAfterRestart;
    const std::time_t now = ::time(nullptr);
    tm local = {};
    ::localtime_r(&now, &local);
    g_prepared.utcOffset = local.tm_gmtoff;

    // The first backtrace() loads the unwinder; do it now rather than inside the handler.
    void* frames[2];
    ::backtrace(frames, 2);

    // An own stack for the handler, so a stack overflow can still be reported.
    stack_t alt = {};
    // The registration applies to the thread that calls install().
    alt.ss_sp = g_altStack;
    alt.ss_size = sizeof g_altStack;
    ::sigaltstack(&alt, nullptr);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onCrash;
    // SA_SIGINFO selects the three-argument handler, which supplies the fault address and the
    // registers; SA_ONSTACK makes it run on the alternate stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // A fault inside the handler itself then ends the process at once instead of entering the
    // handler again and waiting there forever.
    sigemptyset(&action.sa_mask);
    for (const int sig : kSignals) {
        sigaddset(&action.sa_mask, sig);
    }
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
    // Set once g_previous is filled, since uninstall() takes this flag as proof that there are
    // saved actions to restore.
    g_installed = true;
}

void uninstall()
{
    // The exchange lets one caller restore the actions and makes further calls do nothing,
    // including the one from the first install().
    if (!g_installed.exchange(false)) {
        return;
    }
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    }
}

} // namespace CrashHandler
