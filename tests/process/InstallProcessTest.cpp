/*
 * Checks the program's two layouts: an installation made through CMake into a temporary prefix,
 * and a portable copy in a test user's folder. The installation is made once for the suite and
 * shared by its tests through static members; they look at the files laid out, the desktop entry
 * and a real start. Both starts are judged by the log lines printed up to the running line, and
 * are ended by a second start with /exit.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "ProgramCopy.h"

namespace {

const QString kRunning = QStringLiteral("velmarodin.startup: running\n");
const QStringList kSounds = {"ringtone.wav", "ringing.wav", "ringing2.wav", "hangup.wav", "msgin.wav", "msgout.wav"};

// Builds the whole log line, newline included, so that a match ties one sound to one state: folder
// /p, name hangup.wav and state missing give "velmarodin.startup: sound /p/hangup.wav missing" and
// a line end.
QString soundLine(const QString& folder, const QString& name, const char* state)
{
    return QStringLiteral("velmarodin.startup: sound %1/%2 %3\n").arg(folder, name, QLatin1String(state));
}

// One installation of this build into a temporary prefix, made the way a user or a package makes it.
class Installed : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite. It only records the outcome and the
    // installer's output; SetUp turns them into an assertion for each test.
    static void SetUpTestSuite()
    {
        s_prefix = std::make_unique<QTemporaryDir>();
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(VELMARODIN_CMAKE_COMMAND),
                      {"--install", QStringLiteral(VELMARODIN_BINARY_DIR), "--prefix", s_prefix->path()});
        install.waitForFinished(120000);
        s_installLog = QString::fromLocal8Bit(install.readAll());
        s_installed = install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0;
    }
    static void TearDownTestSuite()
    {
        // Deletes the installed files as soon as the suite is done; the static pointer would
        // otherwise keep them until the test program ends.
        s_prefix.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_installed) << s_installLog.toStdString();
    }

    // Symbolic links are resolved, so that the paths expected in the program's log are the real
    // ones. The prefix must still exist at that point, since canonicalFilePath gives an empty
    // string for a missing path.
    static QString prefix()
    {
        return QFileInfo(s_prefix->path()).canonicalFilePath();
    }
    static QString file(const QString& relative)
    {
        return prefix() + u'/' + relative;
    }

    static inline std::unique_ptr<QTemporaryDir> s_prefix;
    static inline QString s_installLog;
    static inline bool s_installed = false;
};

TEST_F(Installed, LaysOutProgramSoundsSampleAndIcons)
{
    EXPECT_TRUE(QFileInfo(file("bin/velmarodin")).isExecutable());
    EXPECT_TRUE(QFile::exists(file("lib/velmarodin/libvelmarodin_crmweb.so")));
    for (const QString& sound : kSounds) {
        // size() is 0 for a missing file, so this check catches an absent sound as well as an
        // empty or cut-off one.
        EXPECT_GT(QFileInfo(file("share/velmarodin/" + sound)).size(), 1000) << sound.toStdString();
        EXPECT_FALSE(QFile::exists(file("bin/" + sound))) << "sounds belong in share/, not bin/";
    }
    // The sample stays out of the folder the program reads packs from: it would turn every
    // installed copy's texts German.
    EXPECT_TRUE(QFile::exists(file("share/velmarodin/examples/langpack_example.txt")));
    EXPECT_TRUE(QDir(file("share/velmarodin")).entryList({"langpack_*.txt"}, QDir::Files).isEmpty());

    EXPECT_TRUE(QFile::exists(file("share/icons/hicolor/scalable/apps/velmarodin.svg")));
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const QImage icon(file(QStringLiteral("share/icons/hicolor/%1x%1/apps/velmarodin.png").arg(size)));
        // A missing or unreadable file gives a null image of size 0x0. Asserting the size
        // therefore also keeps the pixel reads below inside a real picture.
        ASSERT_EQ(icon.size(), QSize(size, size));
        // A drawn picture: an opaque middle, transparent corners.
        EXPECT_EQ(qAlpha(icon.pixel(size / 2, size / 2)), 255);
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
    }
}

TEST_F(Installed, DesktopEntryValidatesAndCarriesTheExitActionAndLinkHandlers)
{
    const QString entry = file("share/applications/velmarodin.desktop");
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    ASSERT_FALSE(validator.isEmpty()) << "desktop-file-validate missing: scripts/setup installs desktop-file-utils";
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {entry});
    ASSERT_TRUE(validate.waitForFinished(30000));
    const QString complaints = QString::fromLocal8Bit(validate.readAll());
    EXPECT_EQ(validate.exitCode(), 0) << complaints.toStdString();
    // The validator has to stay silent as well as succeed: a warning printed with exit code 0
    // fails the test too.
    EXPECT_TRUE(complaints.trimmed().isEmpty()) << complaints.toStdString();

    QFile text(entry);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(text.readAll()).split(u'\n');
    // The list's contains() compares whole lines, so an extra argument or a trailing blank in the
    // entry makes these checks fail.
    EXPECT_TRUE(lines.contains("Exec=velmarodin %u"));
    EXPECT_TRUE(lines.contains("Icon=velmarodin"));
    EXPECT_TRUE(lines.contains("Actions=Exit;"));
    const qsizetype action = lines.indexOf("[Desktop Action Exit]");
    ASSERT_GE(action, 0);
    // Only the lines from the action's heading onwards count, so a matching command further up in
    // the entry does not satisfy this.
    EXPECT_TRUE(lines.mid(action).contains("Exec=velmarodin /exit"));
    QString mime;
    for (const QString& line : lines) {
        if (line.startsWith("MimeType=")) {
            // Drops the nine characters of "MimeType=". The rest is split at semicolons below,
            // where a closing semicolon only adds an empty last part.
            mime = line.mid(9);
        }
    }
    for (const char* scheme : {"sip", "tel", "callto", "tvnx"}) {
        EXPECT_TRUE(mime.split(u';').contains(QStringLiteral("x-scheme-handler/") + QLatin1String(scheme))) << scheme;
    }
}

TEST_F(Installed, ProgramFindsItsSoundsInTheShareFolder)
{
    TestUser user;
    const QString exe = file("bin/velmarodin");
    Program program(exe, user.environment());
    program.start();
    ASSERT_TRUE(program.waitForOutput(kRunning)) << program.output().toStdString();
    // One snapshot serves the checks below, so the installed and sound lines must have been
    // printed by the time the running line was seen.
    const QString out = program.output();
    EXPECT_TRUE(out.contains("velmarodin.startup: installed: true\n")) << out.toStdString();
    // The browser engine waits for the first pop-up page: a start maps none of it.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    // The kernel lists the files mapped into the process with their paths, so a loaded library
    // shows up by its name.
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_FALSE(mapped.contains("WebEngine")) << "the browser engine was loaded at start";
    EXPECT_FALSE(mapped.contains("velmarodin_crmweb"));
    for (const QString& sound : kSounds) {
        EXPECT_TRUE(out.contains(soundLine(file("share/velmarodin"), sound, "found"))) << out.toStdString();
    }
    // An installed copy keeps the user's files in the user's folders, never beside the program.
    EXPECT_TRUE(QFile::exists(user.path("config/Velmarodin/velmarodin.ini")));
    EXPECT_FALSE(QFile::exists(file("bin/velmarodin.ini")));

    // The same executable and the same user environment as the first start, so that /exit reaches
    // that copy, which must then end with code 0.
    Program exit(exe, user.environment());
    exit.start({"/exit"});
    EXPECT_TRUE(exit.waitForExit());
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 0);
    // The entry carries the link handlers: no exit takes it away.
    EXPECT_TRUE(QFile::exists(file("share/applications/velmarodin.desktop")));
}

// installCopy brings only the executable, so the test itself puts the sounds beside it, leaving
// out one to see both states in the log.
TEST(PortableCopy, FindsItsSoundsBesideItself)
{
    TestUser user;
    const QString exe = user.installCopy("portable");
    const QString folder = QFileInfo(QFileInfo(exe).absolutePath()).canonicalFilePath();
    // Every sound but one: the line for the missing one must say so.
    for (const QString& sound : kSounds) {
        if (sound != "hangup.wav") {
            // A failed copy stops the test here; otherwise the sound would be reported missing
            // later, as if the program had not found it.
            ASSERT_TRUE(QFile::copy(QStringLiteral(VELMARODIN_BINARY_DIR "/src/") + sound, folder + u'/' + sound));
        }
    }
    Program program(exe, user.environment());
    program.start();
    ASSERT_TRUE(program.waitForOutput(kRunning)) << program.output().toStdString();
    const QString out = program.output();
    EXPECT_TRUE(out.contains("velmarodin.startup: installed: false\n")) << out.toStdString();
    for (const QString& sound : kSounds) {
        EXPECT_TRUE(out.contains(soundLine(folder, sound, sound == "hangup.wav" ? "missing" : "found")))
            << out.toStdString();
    }
    Program exit(exe, user.environment());
    exit.start({"/exit"});
    EXPECT_TRUE(exit.waitForExit());
    EXPECT_TRUE(program.waitForExit());
}

} // namespace
