/*
 * Carries a crash over from one run to the next start. Installing tells the handler where to leave
 * its files; handlePendingCrash later takes the record, asks the server whether this version is to
 * be stopped, and shows a message if one is due. The marker file keeps a stop answer for later
 * crashes of the same version. Installing reads the restart flag from the record that handling
 * removes, so it has to run first for the flag to be seen.
 */
#include "foundation/CrashReport.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>
#include <algorithm>

#include "foundation/AppSettings.h"
#include "foundation/ExternalCommands.h"
#include "foundation/LanguagePack.h"
#include "foundation/StackState.h"
#include "foundation/UserMessage.h"
#include "platform/crash/CrashHandler.h"
#include "platform/ini/ProfileIni.h"
#include "platform/instance/InstanceChannel.h"
#include "platform/net/HttpClient.h"

#ifndef VELMARODIN_CRASH_REPORT_SERVER
#define VELMARODIN_CRASH_REPORT_SERVER ""
#endif
#ifndef VELMARODIN_DOWNLOAD_PAGE
#define VELMARODIN_DOWNLOAD_PAGE ""
#endif

namespace {
Q_LOGGING_CATEGORY(lcCrash, "velmarodin.crash")
} // namespace

namespace {

const QString kProduct = QStringLiteral("Velmarodin");
// Upper limit for reading a record, which needs only a few short lines, so that a damaged large
// file is not loaded whole.
constexpr qint64 kMaxPendingBytes = 4096;

QString versionedName(const QString& folder, const char* prefix, const char* suffix)
{
    // The folder is joined without a separator and so has to end in one. With the version in the
    // name, another version neither finds this one's record nor is held back by its marker.
    return folder + QString::fromLatin1(prefix) + QString::fromLatin1(CrashReport::versionText())
           + QString::fromLatin1(suffix);
}

QString configuredValue(const AppSettings& settings, const QString& key, const char* buildDefault)
{
    QString value = settings.iniFile.isEmpty()
                        ? QString()
                        : ProfileIni::open(settings.iniFile)->readString(QStringLiteral("Settings"), key);
    // An empty value counts as not set, so a key left blank in the settings still falls through to
    // the install file and then to the build's value.
    if (value.isEmpty()) {
        const QString installIni = SettingsEnvironment::current().installIni;
        if (!installIni.isEmpty() && QFileInfo::exists(installIni)) {
            value = ProfileIni(installIni).readString(QStringLiteral("Install"), key);
        }
    }
    return value.isEmpty() ? QString::fromUtf8(buildDefault) : value;
}

} // namespace

namespace CrashReport {

QByteArray versionText()
{
    QByteArray version = VELMARODIN_VERSION;
    while (version.count('.') < 3) {
        version += ".0";
    }
    return version;
}

QString crashTextPath(const QString& localDir)
{
    return versionedName(localDir, "crash-dump_", ".txt");
}

QString dumpPath(const QString& localDir)
{
    return versionedName(localDir, "crash-dump_", ".dmp");
}

QString markerPath(const QString& localDir)
{
    return versionedName(localDir, "block_", ".dat");
}

QString pendingPath(const QString& localDir)
{
    return versionedName(localDir, "crash-pending_", ".txt");
}

QString pendingFallbackPath(const QString& exePath)
{
    const QString dir = InstanceChannel::runtimeDir();
    // The name is built from the program path and not from versionText. Without a runtime folder
    // the path is empty, which readPending and removePending take as no such place.
    return dir.isEmpty() ? QString() : dir + u'/' + InstanceChannel::baseName(exePath) + u".crash";
}

std::optional<Pending> parsePending(const QByteArray& text)
{
    Pending pending;
    bool hasTime = false;
    // Lines may come in any order; those without "=" or with another key are skipped, and of a
    // repeated key the last one counts. trimmed() also takes off the CR of a CR LF ending.
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) {
            continue;
        }
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (key == "time") {
            pending.time = value.toLongLong(&hasTime);
        } else if (key == "tracking") {
            // Fourteen characters hold year, month, day, hour, minute and second; anything longer
            // is cut before it can get into the message.
            pending.tracking = QString::fromLatin1(value.left(14));
        } else if (key == "blocked") {
            pending.blocked = value == "1";
        } else if (key == "restarted") {
            pending.restarted = value == "1";
        }
    }
    // The time decides whether this is a record at all: an empty file, or one whose time is no
    // number, gives nothing even if other keys were read.
    if (!hasTime) {
        return std::nullopt;
    }
    return pending;
}

std::optional<Pending> readPending(const AppSettings& settings)
{
    for (const QString& path : {pendingPath(settings.localDir), pendingFallbackPath(settings.exePath)}) {
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            continue;
        }
        // A record that can be opened but not parsed does not end the search; the fallback place
        // is tried next.
        if (auto pending = parsePending(file.read(kMaxPendingBytes))) {
            return pending;
        }
    }
    return std::nullopt;
}

void removePending(const AppSettings& settings)
{
    // Both places are cleared, whichever one was read; a record left in the other would count as a
    // new crash at the next start.
    QFile::remove(pendingPath(settings.localDir));
    const QString fallback = pendingFallbackPath(settings.exePath);
    if (!fallback.isEmpty()) {
        QFile::remove(fallback);
    }
}

void installCrashExceptionFilter(const AppSettings& settings)
{
    // Read only for the restart flag and left in place, as handlePendingCrash still needs it.
    const std::optional<Pending> pending = readPending(settings);
    CrashHandlerConfig config;
    // With an empty folder the names would be relative to the working directory, so these paths
    // keep their defaults and only the fallback place is given.
    if (!settings.localDir.isEmpty()) {
        config.crashTextPath = crashTextPath(settings.localDir);
        config.dumpPath = dumpPath(settings.localDir);
        config.markerPath = markerPath(settings.localDir);
        config.pendingPath = pendingPath(settings.localDir);
    }
    config.pendingFallbackPath = pendingFallbackPath(settings.exePath);
    config.logPath = settings.logFile;
    config.restartPath = settings.exePath;
    config.productName = QUrl::toPercentEncoding(kProduct);
    config.version = versionText();
    // The handler gets addresses, not values, so that it can see the state at the moment of the
    // crash. The settings object therefore has to live as long as the handler may read through
    // them.
    config.logEnabled = &settings.enableLog;
    config.stackRunning = &sipReady;
    config.stackState = &sipStackState;
    config.startTime = startTime.isValid() ? static_cast<std::time_t>(startTime.toSecsSinceEpoch()) : ::time(nullptr);
    config.startedByRestart = pending && pending->restarted;
    CrashHandler::install(config);
}

QString serverAddress(const AppSettings& settings)
{
    return configuredValue(settings, QStringLiteral("crashReportServer"), VELMARODIN_CRASH_REPORT_SERVER);
}

QString downloadPage(const AppSettings& settings)
{
    return configuredValue(settings, QStringLiteral("downloadPage"), VELMARODIN_DOWNLOAD_PAGE);
}

QByteArray reportBody()
{
    return "name=" + QUrl::toPercentEncoding(kProduct) + "&version=" + versionText() + "&video=1";
}

ReportResult sendReport(const QString& server, int timeoutMs)
{
    ReportResult result;
    QString base = server.trimmed();
    // Trailing slashes go, so that the path added below does not begin with two.
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    const QUrl url(base + u"/crash-report?rev=2", QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
        qCWarning(lcCrash) << "crash-report server is no http address:" << server;
        return result;
    }
    HttpClient::Request request;
    request.url = url.toString(QUrl::FullyEncoded).toUtf8();
    request.post = true;
    request.body = reportBody();
    request.headers = {QByteArrayLiteral("Content-Type: application/x-www-form-urlencoded")};
    // The answer has to come from the configured server itself; a redirect status such as 302
    // counts as answered but not as a stop.
    request.followRedirects = false;
    // Connecting gets at most 5 seconds of the whole: 5000 of the default 10000, but all of a
    // limit of 3000.
    request.connectTimeoutMs = std::min(timeoutMs, 5000);
    request.timeoutMs = timeoutMs;
    const HttpClient::Answer answer = HttpClient::exchange(request);
    // Status 0 stands for no HTTP answer. An error status such as 500 still counts as answered.
    if (answer.status != 0) {
        result.answered = true;
        result.status = answer.status;
        const QByteArray& body = answer.body;
        QByteArray first = body.left(body.indexOf('\n') < 0 ? body.size() : body.indexOf('\n'));
        if (first.endsWith('\r')) {
            first.chop(1);
        }
        // "stop" followed by LF or CR LF and more lines is a stop; "Stop", "stopped" or "stop " is
        // not.
        result.stop = result.status == 200 && first == "stop";
    } else {
        qCInfo(lcCrash) << "crash report not sent:" << answer.error;
    }
    return result;
}

Outcome handlePendingCrash(AppSettings& settings)
{
    const std::optional<Pending> pending = readPending(settings);
    if (!pending) {
        return Outcome::Continue;
    }
    // Removed before anything is sent or shown, so that a start ended during these steps does not
    // bring the same crash up again.
    removePending(settings);
    const QString marker = markerPath(settings.localDir);
    bool blocked = pending->blocked || QFileInfo::exists(marker);
    // Once a version is known to be blocked the server is not asked again. A server that cannot be
    // reached leaves stop false, so a failed request does not block the version.
    if (!blocked) {
        const QString server = serverAddress(settings);
        if (!server.isEmpty() && sendReport(server).stop) {
            // Only the existence of the marker is ever tested, so an empty file will do. If it
            // cannot be created, this start still treats the version as blocked.
            QFile file(marker);
            if (file.open(QIODevice::WriteOnly)) {
                file.close();
            }
            blocked = true;
        }
    }
    // After a restart by the handler the program simply goes on; only a blocked version interrupts
    // the user then.
    if (!blocked && pending->restarted) {
        return Outcome::Continue;
    }

    // The messages are translated: the pack is read now, before the main window reads it again.
    FindLanguagePack(settings.resourceDir);
    UserMessage::Box box;
    box.caption = kProduct;
    box.icon = UserMessage::Icon::Error;
    Outcome outcome = Outcome::Continue;
    if (blocked) {
        box.text = LookupTranslation(QStringLiteral("A crash happened. It is strongly recommended that you update your "
                                                    "version to continue using the software safely."))
                   + u' ' + LookupTranslation(QStringLiteral("Would you like to update it now?"));
        box.buttons = UserMessage::Buttons::YesNo;
        // With No the program starts as usual, and the question comes back after the next crash of
        // this version.
        if (UserMessage::show(box) == UserMessage::Answer::Yes) {
            OpenInBrowser(downloadPage(settings));
            outcome = Outcome::Quit;
        }
    } else {
        // Reached only when the version is not blocked and the handler did not restart the
        // program.
        box.text = QStringLiteral("A crash happened. Check your video card driver or try to install the LITE version "
                                  "(without video). Tracking info: %1N")
                       .arg(pending->tracking);
        UserMessage::show(box);
    }
    FreeLanguageTable();
    return outcome;
}

} // namespace CrashReport
