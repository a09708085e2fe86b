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
            out += QStringLiteral("\\\\\\\\");
        } else if (c == u'"' || c == u'`' || c == u'$') {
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
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Velmarodin\nExec=") + quoteExec(exe)
                          + QStringLiteral(" /minimized\nX-GNOME-Autostart-enabled=true\n");
    ProfileIni::replaceFile(path, entry.toUtf8());
}

bool IsRunAtStartup()
{
    return QFileInfo::exists(AutostartEntryPath());
}
