/*
 * Works out the user's folders afresh on each call from environment variables, the password
 * database and the user-dirs file. The config and state folders fall back to places below home(),
 * and desktop() builds on both configHome() and home().
 */
#include "platform/paths/StandardFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <pwd.h>
#include <unistd.h>

namespace StandardFolders {

namespace {
QString fromEnvAbsolute(const char* name)
{
    // An unset variable reads as an empty string, which is not absolute, so callers see unset and
    // relative values alike as empty.
    const QString value = qEnvironmentVariable(name);
    // Relative values are invalid under the base-directory rules and are ignored.
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}
} // namespace

QString home()
{
    QString h = fromEnvAbsolute("HOME");
    if (h.isEmpty()) {
        // The password entry serves when HOME is unset or relative. With no entry either, the
        // result is empty.
        if (const passwd* pw = ::getpwuid(::getuid())) {
            h = QFile::decodeName(pw->pw_dir);
        }
    }
    return h;
}

QString configHome()
{
    const QString v = fromEnvAbsolute("XDG_CONFIG_HOME");
    return v.isEmpty() ? home() + u"/.config" : v;
}

QString stateHome()
{
    const QString v = fromEnvAbsolute("XDG_STATE_HOME");
    return v.isEmpty() ? home() + u"/.local/state" : v;
}

QString desktop()
{
    QFile file(configHome() + u"/user-dirs.dirs");
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&file);
        while (!in.atEnd()) {
            const QString line = in.readLine().trimmed();
            if (!line.startsWith(u"XDG_DESKTOP_DIR=")) {
                continue;
            }
            // The prefix is 16 characters long. A line with "$HOME/Desk" in quotes loses the
            // quotes and then gets home() put in.
            QString value = line.mid(16);
            if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) {
                value = value.mid(1, value.size() - 2);
            }
            value.replace(QStringLiteral("$HOME"), home());
            // A value that is still relative is passed over and the search goes on, so the first
            // absolute one wins.
            if (QDir::isAbsolutePath(value)) {
                return QDir::cleanPath(value);
            }
        }
    }
    return home() + u"/Desktop";
}

QString executablePath()
{
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString target = self.symLinkTarget();
    return target.isEmpty() ? QString() : target;
}

} // namespace StandardFolders
