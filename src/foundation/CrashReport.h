#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

class AppSettings;

// The crash files of this version, the signal handlers that write them, and the report that the
// next start sends for a crash.
namespace CrashReport {

// "3.22.4.0": the four parts of the file version.
QByteArray versionText();
QString crashTextPath(const QString& localDir);
QString dumpPath(const QString& localDir);
QString markerPath(const QString& localDir);
QString pendingPath(const QString& localDir);
// Where the handler leaves its record when the local data folder cannot take it.
QString pendingFallbackPath(const QString& exePath);

// The handler's record of a crash, read at the next start.
struct Pending
{
    qint64 time = 0;
    QString tracking; // local time of the crash, %Y%m%d%H%M%S
    bool blocked = false; // the block marker existed at the crash
    bool restarted = false; // the handler started the program again
};
std::optional<Pending> parsePending(const QByteArray& text);
std::optional<Pending> readPending(const AppSettings& settings);
void removePending(const AppSettings& settings);

// Installs the handlers with the settings' folders and flags (CrashExceptionFilter).
void installCrashExceptionFilter(const AppSettings& settings);

// The crash-report server (scheme and host) and the download page: the [Settings] keys
// "crashReportServer" and "downloadPage", else the install-time values, else the build's.
QString serverAddress(const AppSettings& settings);
QString downloadPage(const AppSettings& settings);

QByteArray reportBody();

struct ReportResult
{
    bool answered = false;
    long status = 0;
    bool stop = false; // status 200 and the first line of the answer is exactly "stop"
};
// One POST to "/crash-report?rev=2" on the server, with time-outs.
ReportResult sendReport(const QString& server, int timeoutMs = 10000);

enum class Outcome
{
    Continue,
    Quit, // the user chose to update
};
// Runs what the crash handler left for this start: the report, the block marker, and the message
// to the user.
Outcome handlePendingCrash(AppSettings& settings);

} // namespace CrashReport
