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
// Quoted as the desktop-entry rules want: inside double quotes, \ " ` $ are escaped.
QString quoteExec(const QString& path)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c == u'\\' || c == u'"' || c == u'`' || c == u'$') {
            out += u'\\';
        }
        out += c;
    }
    out += u'"';
    // A literal % must be doubled in Exec.
    return out.replace(u'%', QStringLiteral("%%"));
}
} // namespace

void SetRunAtStartup(bool enable)
{
    const QString path = AutostartEntryPath();
    if (!enable) {
        QFile::remove(path);
        return;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return;
    }
    const QString exe = StandardFolders::executablePath();
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Velmarodin\nExec=")
                          + quoteExec(exe) + QStringLiteral(" /minimized\nX-GNOME-Autostart-enabled=true\n");
    ProfileIni::replaceFile(path, entry.toUtf8());
}

bool IsRunAtStartup()
{
    return QFileInfo::exists(AutostartEntryPath());
}
