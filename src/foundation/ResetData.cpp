/*
 * Deletes the user's data for a reset. ResetTargets lists the paths for an installed or a portable
 * copy, and ResetUserData deletes them one by one. A trailing "/" marks a target as a folder; all
 * others go through removeEntry. DeleteFolderRecursive and removeEntry call each other to work
 * down a tree.
 */
#include "foundation/ResetData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include "foundation/AppSettings.h"

namespace {
Q_LOGGING_CATEGORY(lcReset, "velmarodin.reset")
} // namespace

namespace {

void removeEntry(const QString& path)
{
    const QFileInfo info(path);
    // isDir() follows links, so the link test is what keeps the deletion out of a link's target. A
    // dangling link does not exist() and needs its own test below.
    if (info.isDir() && !info.isSymLink()) {
        DeleteFolderRecursive(path);
    } else if (info.exists() || info.isSymLink()) {
        QFile::remove(path);
    }
}

} // namespace

void DeleteFolderRecursive(const QString& path)
{
    // QDir takes an empty path as the current directory, whose contents would otherwise be
    // deleted.
    if (path.isEmpty()) {
        return;
    }
    QString folder = path;
    // With a trailing slash a link would be resolved to its target and not be recognised as a
    // link. The size test keeps "/" itself intact.
    if (folder.size() > 1 && folder.endsWith(u'/')) {
        folder.chop(1);
    }
    const QFileInfo info(folder);
    if (info.isSymLink() || !info.isDir()) {
        QFile::remove(folder);
        return;
    }
    QDir dir(folder);
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        removeEntry(dir.filePath(name));
    }
    // rmdir removes only an empty folder, so it must come last, and it fails if any entry could
    // not be deleted.
    QDir().rmdir(folder);
}

QStringList ResetTargets(const AppSettings& settings)
{
    QStringList targets;
    if (settings.installed()) {
        targets << settings.appDataDir;
        if (!QFileInfo::exists(settings.localAppDataDir + u"Uninstall.exe")) {
            targets << settings.localAppDataDir;
        }
        return targets;
    }
    // A portable copy keeps its data next to the program file: only the files it made itself go.
    targets << settings.iniFile << settings.dataDir + u"Contacts.xml" << settings.logFile
            << settings.localDir + u"stack/";
    const QDir local(settings.localDir);
    const QStringList crashFiles = local.entryList({QStringLiteral("crash-dump_*.txt"),
                                                    QStringLiteral("crash-dump_*.dmp"),
                                                    QStringLiteral("block_*.dat"),
                                                    QStringLiteral("crash-pending_*.txt")},
                                                   QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : crashFiles) {
        targets << local.filePath(name);
    }
    targets.removeDuplicates();
    return targets;
}

void ResetUserData(const AppSettings& settings)
{
    for (const QString& target : ResetTargets(settings)) {
        qCInfo(lcReset) << "deleting" << target;
        if (target.endsWith(u'/')) {
            DeleteFolderRecursive(target);
        } else {
            removeEntry(target);
        }
    }
}
