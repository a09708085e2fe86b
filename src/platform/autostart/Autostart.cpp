/*
 * Manages the desktop-session autostart entry as one file at a fixed path in the user's
 * configuration folder. SetRunAtStartup writes or removes it, and RunAtStartupStartsThisCopy
 * compares its Exec line with the one this executable would write. Both build that line through
 * execValue, so a change to quoting or arguments also decides which existing entries count as this
 * copy's.
 */
#include "platform/autostart/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/ini/ProfileIni.h"
#include "platform/paths/StandardFolders.h"

QString AutostartEntryPath()
{
    return StandardFolders::configHome() + QStringLiteral("/autostart/velmarodin.desktop");
}

namespace {
// Quoted as desktop entries want: the quoting rule escapes " ` $ \ with a backslash, and the
// string rule applied before it doubles every backslash again; a literal % is doubled.
QString quoteExec(const QString& path)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c == u'\\') {
            // Four backslashes in the file: the string rule halves them to two, and the quoting
            // rule makes those one.
            out += QStringLiteral("\\\\\\\\");
        } else if (c == u'"' || c == u'`' || c == u'$') {
            // A path holding a$b is written as a\\$b; the string rule leaves a\$b and the quoting
            // rule a$b.
            out += QStringLiteral("\\\\");
            out += c;
        } else if (c == u'\n') {
            out += QStringLiteral("\\n");
        } else if (c == u'%') {
            out += QStringLiteral("%%");
        } else {
            out += c;
        }
    }
    out += u'"';
    return out;
}
} // namespace

namespace {
QString execValue(const QString& exe)
{
    return quoteExec(exe) + QStringLiteral(" /minimized");
}
} // namespace

bool RunAtStartupStartsThisCopy()
{
    QFile file(AutostartEntryPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QString wanted = QStringLiteral("Exec=") + execValue(StandardFolders::executablePath());
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The whole line must match, so an entry with the same program but other arguments does
        // not count as this copy's.
        if (QString::fromUtf8(line).trimmed() == wanted) {
            return true;
        }
    }
    return false;
}

void SetRunAtStartup(bool enable)
{
    const QString path = AutostartEntryPath();
    if (!enable) {
        // The entry of another copy of the program is that copy's business.
        if (RunAtStartupStartsThisCopy()) {
            QFile::remove(path);
        }
        return;
    }
    // The autostart folder may not exist yet; without it there is nowhere to write the entry.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return;
    }
    const QString exe = StandardFolders::executablePath();
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Velmarodin\nExec=") + execValue(exe)
                          + QStringLiteral("\nX-GNOME-Autostart-enabled=true\n");
    ProfileIni::replaceFile(path, entry.toUtf8());
}

// True for another copy's entry as well, since only the file's existence is checked.
bool IsRunAtStartup()
{
    return QFileInfo::exists(AutostartEntryPath());
}
