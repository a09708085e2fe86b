#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <ctime>

// Signal handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT (std::terminate ends in
// SIGABRT). Everything a crash needs is prepared at install time; the handler itself only does
// async-signal-safe work: it writes the crash text, the dump and the pending record, then starts
// the program again or lets the signal end the process. Reporting and messages are left to the
// next start, which reads the pending record.
//
// Crash text (lines end with CR LF):
//   Time: <local %Y-%m-%d %H:%M:%S> (<seconds since 1970, low 32 bits>)
//   ExceptionCode: <signal number, hex>
//   ExceptionInformation(0): <si_code, hex>
//   ExceptionInformation(1): <fault address, hex>
//   Wine version: <uname: system, release and kernel version>
//   Windows version: <kernel major>.<minor> (<patch>) <64|32>-bit
//   Name: <product>
//   Version: <version>
//   State: <stack state number>
//   Video: yes
//   Log enabled: <1|0>
//   and, with the log enabled, an empty line followed by the log file byte for byte.
//
// Dump (text, with one binary section):
//   "VELMARODIN-DUMP 1" LF
//   "signal <n>", "code <n>", "address 0x<hex>", "pid <n>", "time <seconds>" lines
//   "registers" LF, one "<name> 0x<hex>" line per register, "end registers" LF
//   "backtrace" LF, one line per frame (module(symbol+offset) [address]), "end backtrace" LF
//   "stack 0x<address> <n>" LF, then exactly n raw bytes read upwards from the stack pointer, LF
//   "maps" LF, the process's /proc/self/maps, "end maps" LF
//
// Pending record ("key=value" lines, LF): time=<seconds>, tracking=<local %Y%m%d%H%M%S>,
// blocked=<1 when the block marker existed>, restarted=<1 when the handler started the program again>.
struct CrashHandlerConfig
{
    QString crashTextPath;
    QString dumpPath;
    QString markerPath;
    QString pendingPath;
    QString pendingFallbackPath; // used when pendingPath cannot be written
    QString logPath;
    QString restartPath; // the program file started again after a crash
    QByteArray productName; // percent-encoded
    QByteArray version; // "3.22.4.0"
    const bool* logEnabled = nullptr; // read at crash time
    const std::atomic<bool>* stackRunning = nullptr;
    const std::atomic<int>* stackState = nullptr;
    std::time_t startTime = 0;
    // A restart needs strictly more than this many seconds since startTime...
    int minimumRunSeconds = 10;
    // ...and, in a copy that was itself started by a crash, this many, so that a crash at start
    // cannot turn into a restart loop.
    bool startedByRestart = false;
    int minimumRunSecondsAfterRestart = 60;
};

namespace CrashHandler {

void install(const CrashHandlerConfig& config);
void uninstall();

// The restart rule: the stack runs and the copy has run long enough.
bool restartAllowed(bool stackRunning,
                    std::time_t startTime,
                    std::time_t now,
                    bool startedByRestart,
                    int minimumRunSeconds,
                    int minimumRunSecondsAfterRestart);

// The two system lines of the crash text, from uname.
QByteArray hostLine();
QByteArray systemLine();

} // namespace CrashHandler
