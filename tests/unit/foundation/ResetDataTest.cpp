/*
 * Checks on real temporary folders what a reset of user data deletes and, just as important, what
 * it leaves. The first group calls DeleteFolderRecursive directly; the second loads AppSettings
 * from a made-up environment, asks ResetTargets for the folders and runs ResetUserData. Whether
 * the copy counts as installed decides between removing whole data folders and removing single
 * files beside the program. Load has to come first, because the tests take their paths from the
 * loaded settings.
 */
#include "foundation/ResetData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "foundation/AppSettings.h"

namespace {

// Creates missing parent folders first, since opening a file does not. An existing file is
// truncated and overwritten. A failed assertion leaves only this helper, so the calling test is
// marked as failed but runs on.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

class DeleteFolder : public ::testing::Test
{
protected:
    QTemporaryDir dir;
};

// The hidden file matters because Qt's directory listings omit such files unless asked, and one
// left behind would keep its folder from being removed. The trailing slash checks that both
// spellings of the path work.
TEST_F(DeleteFolder, RemovesEverythingDeepestFirst)
{
    const QString root = dir.filePath("data");
    touch(root + "/a.txt");
    touch(root + "/.hidden");
    touch(root + "/sub/deeper/b.txt");
    DeleteFolderRecursive(root + "/");
    EXPECT_FALSE(QFileInfo::exists(root));
}

TEST_F(DeleteFolder, RemovesLinksNotWhatTheyPointAt)
{
    const QString root = dir.filePath("data");
    const QString outside = dir.filePath("outside");
    touch(outside + "/keep.txt");
    touch(root + "/a.txt");
    ASSERT_TRUE(QFile::link(outside, root + "/link"));
    ASSERT_TRUE(QFile::link(outside + "/keep.txt", root + "/filelink"));
    DeleteFolderRecursive(root);
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
}

// Qt takes an empty path for the current directory, so without a guard an unset setting could wipe
// the working folder.
TEST_F(DeleteFolder, EmptyPathDoesNothing)
{
    const QString keep = QDir::currentPath();
    DeleteFolderRecursive(QString());
    EXPECT_TRUE(QFileInfo::exists(keep));
}

// A program folder, user folders and an install prefix inside one temporary folder.
class ResetFixture : public ::testing::Test
{
protected:
    // Both variants share the same user folders and install folder; only the place of the program
    // differs. With true it lies in prefix/bin, equal to installDir; with false it lies in a
    // separate folder named portable.
    SettingsEnvironment environment(bool installed)
    {
        SettingsEnvironment env;
        const QString programDir = dir.filePath(installed ? "prefix/bin" : "portable");
        QDir().mkpath(programDir);
        env.exePath = programDir + "/velmarodin";
        touch(env.exePath);
        env.appDataRoot = dir.filePath("config");
        env.localAppDataRoot = dir.filePath("state");
        env.desktopDir = dir.filePath("Desktop");
        env.installDir = dir.filePath("prefix/bin");
        env.installIni = dir.filePath("prefix/share/velmarodin/install.ini");
        return env;
    }

    QTemporaryDir dir;
    AppSettings settings;
};

TEST_F(ResetFixture, InstalledCopyDeletesBothDataFolders)
{
    settings.Load(environment(true));
    ASSERT_TRUE(settings.installed());
    touch(settings.localAppDataDir + "velmarodin_log.txt");
    const QStringList targets = ResetTargets(settings);
    EXPECT_EQ(targets, (QStringList{settings.appDataDir, settings.localAppDataDir}));
    ResetUserData(settings);
    EXPECT_FALSE(QFileInfo::exists(settings.appDataDir));
    EXPECT_FALSE(QFileInfo::exists(settings.localAppDataDir));
    EXPECT_TRUE(QFileInfo::exists(settings.exePath));
}

// Uninstall.exe in the local folder takes that folder off the target list, so the uninstaller
// survives the reset. The file has to exist before ResetTargets is called.
TEST_F(ResetFixture, InstalledCopyKeepsLocalFolderWithUninstaller)
{
    settings.Load(environment(true));
    touch(settings.localAppDataDir + "Uninstall.exe");
    EXPECT_EQ(ResetTargets(settings), QStringList{settings.appDataDir});
    ResetUserData(settings);
    EXPECT_FALSE(QFileInfo::exists(settings.appDataDir));
    EXPECT_TRUE(QFileInfo::exists(settings.localAppDataDir + "Uninstall.exe"));
}

TEST_F(ResetFixture, PortableCopyDeletesOnlyItsOwnFiles)
{
    settings.Load(environment(false));
    ASSERT_FALSE(settings.installed());
    // An installed copy's folders exist too; a portable reset must leave them alone.
    touch(settings.appDataDir + "velmarodin.ini");
    touch(settings.localAppDataDir + "velmarodin_log.txt");
    const QString exeDir = settings.exeDir + "/";
    touch(exeDir + "Contacts.xml");
    touch(exeDir + "velmarodin_log.txt");
    touch(exeDir + "crash-dump_3.22.4.0.txt");
    touch(exeDir + "crash-dump_3.22.4.0.dmp");
    touch(exeDir + "block_3.22.4.0.dat");
    touch(exeDir + "langpack_de.txt");
    touch(exeDir + "Recordings/call.wav");
    // No touch call above makes an ini file in the program folder, so this makes sure there is one
    // to delete before its absence is checked.
    ASSERT_TRUE(QFileInfo::exists(settings.iniFile));

    ResetUserData(settings);

    for (const char* gone : {"velmarodin.ini",
                             "Contacts.xml",
                             "velmarodin_log.txt",
                             "crash-dump_3.22.4.0.txt",
                             "crash-dump_3.22.4.0.dmp",
                             "block_3.22.4.0.dat"}) {
        EXPECT_FALSE(QFileInfo::exists(exeDir + gone)) << gone;
    }
    // The program itself, language packs and recordings sit in the same folder, so a portable
    // reset has to pick files by name and must not clear the folder.
    for (const char* kept : {"velmarodin", "langpack_de.txt", "Recordings/call.wav"}) {
        EXPECT_TRUE(QFileInfo::exists(exeDir + kept)) << kept;
    }
    EXPECT_TRUE(QFileInfo::exists(settings.appDataDir + "velmarodin.ini"));
    EXPECT_TRUE(QFileInfo::exists(settings.localAppDataDir + "velmarodin_log.txt"));
}

} // namespace
