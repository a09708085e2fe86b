/*
 * Checks loading and saving of the program settings against real ini files in a temporary folder.
 * The fixture describes the surroundings in a SettingsEnvironment, a test writes an ini file,
 * calls load(), and then compares both the object in memory and the text left on disk, since
 * loading itself may rewrite the file. Covered are defaults, value parsing, choice and migration
 * of accounts, password encryption, file encodings, and the folders of portable and installed
 * copies. The global firstRun and the password passphrase are shared by the whole process.
 */
#include "foundation/AppSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "foundation/PasswordCrypto.h"
#include "foundation/UserMessage.h"
#include "platform/autostart/Autostart.h"
#include "platform/ini/ProfileIni.h"
#include "support/NamedCase.h"

namespace {

// A file that cannot be opened gives an empty array, so a missing file looks like an empty one.
QByteArray readRaw(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates missing parent folders first. The ASSERT ends only this helper, so the calling test goes
// on after a failure.
void writeRaw(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A program folder, user folders and an install prefix, all inside one temporary folder.
class SettingsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // Autostart entries go below XDG_CONFIG_HOME: keep them inside the fixture.
        savedConfigHome = qgetenv("XDG_CONFIG_HOME");
        // Set before any load, because a first run of an installed copy writes an autostart entry.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
        // The program lies outside installDir, so tests run as a portable copy unless they change
        // exePath.
        env.exePath = makeProgram(QStringLiteral("portable"));
        env.appDataRoot = root.filePath(QStringLiteral("config"));
        env.localAppDataRoot = root.filePath(QStringLiteral("state"));
        env.desktopDir = root.filePath(QStringLiteral("Desktop"));
        env.installDir = root.filePath(QStringLiteral("prefix/bin"));
        // Only the path is set. Tests that need an install file write it themselves.
        env.installIni = root.filePath(QStringLiteral("prefix/share/velmarodin/install.ini"));
        QDir().mkpath(env.installDir);
    }

    void TearDown() override
    {
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
        // Loading may take another passphrase from the install file, and it would then stay for
        // the tests that follow.
        setPasswordPassphrase(QStringLiteral("Cu0Gv"));
    }

    // Creates a small file where the program would be and returns its path; the folder is relative
    // to the temporary root.
    QString makeProgram(const QString& folder)
    {
        const QString dir = root.filePath(folder);
        QDir().mkpath(dir);
        const QString exe = dir + QStringLiteral("/velmarodin");
        writeRaw(exe, "#!");
        return exe;
    }

    QString portableIni() const
    {
        return root.filePath(QStringLiteral("portable/velmarodin.ini"));
    }

    // encodeUtf16 puts the byte-order mark in front, so files written here need no conversion on
    // load.
    void writeIni(const QString& text)
    {
        writeRaw(portableIni(), ProfileIni::encodeUtf16(text));
    }

    // Opens the file again for each call, so it shows what is on disk. The "<missing>" default
    // tells an absent key from one with an empty value.
    QString stored(const QString& section, const QString& key)
    {
        ProfileIni ini(portableIni());
        return ini.readString(section, key, QStringLiteral("<missing>"), 2000);
    }

    // Uses env as it is at the moment of the call, so a test changes the environment first and
    // loads afterwards.
    AppSettings load()
    {
        AppSettings s;
        s.Load(env);
        return s;
    }

    // Declared first, so it is destroyed last, and its folder goes with it.
    QTemporaryDir root;
    SettingsEnvironment env;
    QByteArray savedConfigHome;
};

TEST_F(SettingsFixture, EmptyFileLoadsEveryDefaultAndGetsVersion)
{
    writeIni(QStringLiteral("[Settings]"));
    AppSettings s = load();
    // A file with nothing but the section header is not a first run.
    EXPECT_FALSE(firstRun);
    EXPECT_TRUE(s.singleMode);
    EXPECT_EQ(s.audioCodecs, QStringLiteral("PCMA/8000/1 PCMU/8000/1"));
    EXPECT_TRUE(s.EC);
    EXPECT_FALSE(s.VAD);
    EXPECT_EQ(s.autoAnswer, QStringLiteral("button"));
    EXPECT_EQ(s.denyIncoming, QStringLiteral("button"));
    EXPECT_EQ(s.featureCodeCP, QStringLiteral("**"));
    EXPECT_EQ(s.featureCodeBT, QStringLiteral("##"));
    EXPECT_EQ(s.featureCodeAT, QStringLiteral("*2"));
    EXPECT_TRUE(s.enableFeatureCodeCP);
    EXPECT_TRUE(s.videoH264 && s.videoH263 && s.videoVP8 && s.videoVP9 && s.rport);
    EXPECT_FALSE(s.disableVideo);
    EXPECT_EQ(s.volumeRing, 100);
    EXPECT_EQ(s.volumeOutput, 100);
    EXPECT_EQ(s.volumeInput, 100);
    EXPECT_TRUE(s.localDTMF && s.callWaiting && s.networkChanges && s.bringToFrontOnIncoming);
    EXPECT_TRUE(s.recordingButton && s.buttonAC && s.buttonCONF);
    EXPECT_EQ(s.recordingPath, QStringLiteral("Recordings"));
    EXPECT_EQ(s.accountId, 0);
    // The failed migration leaves only the record's defaults.
    EXPECT_TRUE(s.account.domain.isEmpty() && s.account.username.isEmpty() && s.account.password.isEmpty());
    EXPECT_EQ(s.account.transport, QStringLiteral("udp"));
    // The file had no version, so loading has written it.
    EXPECT_EQ(stored(QStringLiteral("Settings"), QStringLiteral("version")), QStringLiteral("3.22.4"));
    EXPECT_EQ(s.localAccount.label, QStringLiteral("Local (call by IP address)"));
    EXPECT_EQ(s.localAccount.transport, QStringLiteral("udp"));
}

struct ValueCase
{
    const char* name;
    const char* line;
    // Fetches the field as a QVariant, so one table can hold switches, numbers and texts.
    std::function<QVariant(const AppSettings&)> member;
    QVariant expected;
};

VELMARODIN_NAMED_CASE_PRINTER(ValueCase);

class SettingsValues : public SettingsFixture, public ::testing::WithParamInterface<ValueCase>
{
};

TEST_P(SettingsValues, ReadByKind)
{
    // The case supplies one line of the [Settings] section; everything else keeps its default.
    writeIni(QStringLiteral("[Settings]\r\n") + QString::fromUtf8(GetParam().line) + u"\r\n");
    const AppSettings s = load();
    EXPECT_EQ(GetParam().member(s), GetParam().expected);
}

// Takes any expression that can follow "s.", not just a field name; userAgent.size() is used as
// well.
#define M(field) [](const AppSettings& s) { return QVariant(s.field); }
// Switches are read in three ways. VAD, EC and singleMode take the leading number, so 7x is true,
// while "yes" and an empty value are false. disableVideo and noResize are true only for exactly 1.
// videoH264 is false for 0 but true when empty. Volumes turn an empty value into 100 but a word
// into 0. For texts an empty value is kept, not replaced by the default.
INSTANTIATE_TEST_SUITE_P(
    Kinds,
    SettingsValues,
    ::testing::Values(
        ValueCase{"BoolFromOne", "VAD=1", M(VAD), true},
        ValueCase{"BoolFromNonZero", "singleMode=2", M(singleMode), true},
        ValueCase{"BoolFromLeadingDigits", "VAD=7x", M(VAD), true},
        ValueCase{"BoolFromWord", "EC=yes", M(EC), false},
        ValueCase{"BoolEmptyIsFalse", "EC=", M(EC), false},
        ValueCase{"Bool1OnlyExactOne", "disableVideo=yes", M(disableVideo), false},
        ValueCase{"Bool1One", "disableVideo=1", M(disableVideo), true},
        ValueCase{"Bool1Two", "noResize=2", M(noResize), false},
        ValueCase{"BoolNot0Empty", "videoH264=", M(videoH264), true},
        ValueCase{"BoolNot0Zero", "videoH264=0", M(videoH264), false},
        ValueCase{"IntSigned", "mainX=-120", M(mainX), -120},
        ValueCase{"IntLeadingDigits", "sourcePort=5060abc", M(sourcePort), 5060},
        ValueCase{"IntGarbage", "sourcePort=abc", M(sourcePort), 0},
        ValueCase{"Int100Empty", "volumeRing=", M(volumeRing), 100},
        ValueCase{"Int100Word", "volumeRing=abc", M(volumeRing), 0},
        ValueCase{"Int100Value", "volumeInput=42", M(volumeInput), 42},
        ValueCase{"TextQuoted", "autoAnswer=\"all\"", M(autoAnswer), QStringLiteral("all")},
        ValueCase{"TextEmptyIsNotDefault", "autoAnswer=", M(autoAnswer), QString()},
        ValueCase{"TextCutAt255",
                  "userAgent="
                  "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                  "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                  "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                  M(userAgent.size()),
                  255},
        ValueCase{"QuotedTextLeadingBlank", "audioInputDevice=\" Mic\"", M(audioInputDevice), QStringLiteral(" Mic")},
        ValueCase{"Dtmf9KeptInMemory", "DTMFMethod=9", M(DTMFMethod), 9}),
    [](const auto& info) { return std::string(info.param.name); });
#undef M

TEST_F(SettingsFixture, DtmfMethodOutOfRangeIsSavedAsZero)
{
    writeIni(QStringLiteral("[Settings]\r\nDTMFMethod=9\r\n"));
    AppSettings s = load();
    s.Save();
    // The limit applies to what is written; the object in memory keeps the 9 it was given.
    EXPECT_EQ(s.DTMFMethod, 9);
    EXPECT_EQ(stored(QStringLiteral("Settings"), QStringLiteral("DTMFMethod")), QStringLiteral("0"));
    // A value in range goes to the file unchanged, so saving does not simply write 0.
    s.DTMFMethod = 3;
    s.Save();
    EXPECT_EQ(stored(QStringLiteral("Settings"), QStringLiteral("DTMFMethod")), QStringLiteral("3"));
}

TEST_F(SettingsFixture, DeviceNamesAndCommandsKeepTheirBlanks)
{
    writeIni(QStringLiteral("[Settings]"));
    AppSettings s = load();
    // An ini reader drops blanks around a bare value, so these survive only if they are saved in
    // quotes.
    s.audioOutputDevice = QStringLiteral(" Speaker (USB) ");
    s.cmdCallEnd = QStringLiteral("  notify-send end");
    s.Save();
    const AppSettings again = load();
    EXPECT_EQ(again.audioOutputDevice, QStringLiteral(" Speaker (USB) "));
    EXPECT_EQ(again.cmdCallEnd, QStringLiteral("  notify-send end"));
}

TEST_F(SettingsFixture, SaveWritesEveryKeyInOrderAndNeverVersion)
{
    writeIni(QStringLiteral("[Settings]\r\nversion=1.0\r\nunknown=kept\r\n"));
    AppSettings s;
    s.Load(env);
    // Loading updates the version, so it is removed here. If it were back after Save, Save would
    // have written it.
    ProfileIni::open(portableIni())->deleteKey(QStringLiteral("Settings"), QStringLiteral("version"));
    s.Save();
    ProfileIni ini(portableIni());
    const QStringList keys = ini.keys(QStringLiteral("Settings"));
    // Save writes 118 keys, and "unknown" makes 119.
    ASSERT_EQ(keys.size(), 119);
    // A key the program does not know is kept, and it stays ahead of the keys that Save adds after
    // it.
    EXPECT_EQ(keys[0], QStringLiteral("unknown"));
    EXPECT_EQ(keys[1], QStringLiteral("accountId"));
    EXPECT_EQ(keys[2], QStringLiteral("singleMode"));
    EXPECT_EQ(keys[4], QStringLiteral("volumeRing"));
    EXPECT_EQ(keys[38], QStringLiteral("DTMFMethod"));
    EXPECT_EQ(keys[118], QStringLiteral("lastCallHasVideo"));
    EXPECT_FALSE(keys.contains(QStringLiteral("version")));
    EXPECT_FALSE(keys.contains(QStringLiteral("callsLastKey")));
    EXPECT_EQ(ini.readString(QStringLiteral("Settings"), QStringLiteral("audioRingDevice"), QString(), 255), QString());
    // Reading through ProfileIni strips the quotes, so the raw text is needed to see that an empty
    // device name is written as "". The first two bytes are the mark.
    EXPECT_TRUE(QString::fromUtf16(reinterpret_cast<const char16_t*>(readRaw(portableIni()).constData() + 2))
                    .contains(QStringLiteral("audioRingDevice=\"\"\r\n")));
}

TEST_F(SettingsFixture, SaveReplacesTheFileOnce)
{
    writeIni(QStringLiteral("[Settings]"));
    AppSettings s = load();
    // The object is already loaded, so Save must produce the whole file from memory.
    QFile::remove(portableIni());
    // A store that wrote key by key would have recreated the file with the first key only.
    s.Save();
    ProfileIni ini(portableIni());
    // Only Save's own keys: the version that loading had written went away with the old file.
    EXPECT_EQ(ini.keys(QStringLiteral("Settings")).size(), 118);
}

TEST_F(SettingsFixture, UpdateServerAndDomainHaveTheBuildsDefaults)
{
    writeIni(QStringLiteral("[Settings]\r\n"));
    AppSettings s = load();
    // These defaults are macros set when the program is built, so the test compares with the
    // macros, not with fixed text.
    EXPECT_EQ(s.updatesServer, QStringLiteral(VELMARODIN_UPDATES_SERVER));
    EXPECT_EQ(s.updatesDomain, QStringLiteral(VELMARODIN_UPDATES_DOMAIN));
    writeIni(
        QStringLiteral("[Settings]\r\nupdatesServer=https://updates.example.org\r\nupdatesDomain=example.org\r\n"));
    s = load();
    EXPECT_EQ(s.updatesServer, QStringLiteral("https://updates.example.org"));
    EXPECT_EQ(s.updatesDomain, QStringLiteral("example.org"));
}

struct AccountIdCase
{
    const char* name;
    // Whole lines for the [Settings] section, each ending in CRLF, since other sections are
    // appended straight after them.
    const char* settings;
    bool withAccount1;
    bool withAccount7;
    int expectedId;
    const char* expectedDomain;
};

VELMARODIN_NAMED_CASE_PRINTER(AccountIdCase);

class AccountIdRules : public SettingsFixture, public ::testing::WithParamInterface<AccountIdCase>
{
};

TEST_P(AccountIdRules, PickTheActiveAccount)
{
    const AccountIdCase& c = GetParam();
    QString text = QStringLiteral("[Settings]\r\n") + QString::fromUtf8(c.settings);
    if (c.withAccount1) {
        text += QStringLiteral("[Account1]\r\ndomain=one.example\r\n");
    }
    if (c.withAccount7) {
        text += QStringLiteral("[Account7]\r\ndomain=seven.example\r\n");
    }
    // Section 0 is the local account. It is loaded in each case, whichever account is active.
    text += QStringLiteral("[Account0]\r\nlabel=LAN\r\n");
    writeIni(text);
    const AppSettings s = load();
    EXPECT_EQ(s.accountId, c.expectedId);
    EXPECT_EQ(s.account.domain, QString::fromUtf8(c.expectedDomain));
    EXPECT_EQ(s.localAccount.label, QStringLiteral("LAN"));
}

// Id 0 means account 1 unless the local account is enabled. An id whose section is missing, such
// as 7, becomes 0 and does not fall back to account 1. A negative id is kept and loads nothing. An
// empty id starts the migration of old keys, which finds none and ends at 0 even though Account1
// exists.
INSTANTIATE_TEST_SUITE_P(
    Rules,
    AccountIdRules,
    ::testing::Values(AccountIdCase{"ZeroWithoutLocalLoadsOne", "accountId=0\r\n", true, false, 1, "one.example"},
                      AccountIdCase{
                          "ZeroWithLocalStaysZero", "accountId=0\r\nenableLocalAccount=1\r\n", true, false, 0, ""},
                      AccountIdCase{"MissingSectionGivesZero", "accountId=7\r\n", true, false, 0, ""},
                      AccountIdCase{"ExistingSeven", "accountId=7\r\n", false, true, 7, "seven.example"},
                      AccountIdCase{"NegativeStays", "accountId=-1\r\n", true, false, -1, ""},
                      AccountIdCase{"EmptyRunsMigrationWhichFindsNothing", "accountId=\r\n", true, false, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// An old file keeps its single account in [Settings] and has no accountId. Loading moves it into
// [Account1], encrypts the password and makes the account active.
TEST_F(SettingsFixture, LegacyAccountMovesIntoAccountOne)
{
    writeIni(QStringLiteral("[Settings]\r\nserver=sip.example\r\ndomain=example.org\r\nusername=alice\r\n"
                            "password=secret\r\nSTUN=stun.example\r\nid=x\r\npasswordSize=6\r\nVAD=1\r\n"));
    const AppSettings s = load();
    EXPECT_EQ(s.accountId, 1);
    EXPECT_EQ(s.account.domain, QStringLiteral("example.org"));
    EXPECT_EQ(s.account.password, QStringLiteral("secret"));
    // The value stays in memory although its key is removed from [Settings] below.
    EXPECT_EQ(s.STUN, QStringLiteral("stun.example"));
    ProfileIni ini(portableIni());
    // The moved keys must be gone, along with id and passwordSize. Otherwise the readable password
    // would remain in the file.
    for (const char* key : {"server", "domain", "username", "password", "STUN", "id", "passwordSize"}) {
        EXPECT_FALSE(ini.hasKey(QStringLiteral("Settings"), QString::fromLatin1(key))) << key;
    }
    EXPECT_EQ(ini.readString(QStringLiteral("Settings"), QStringLiteral("accountId")), QStringLiteral("1"));
    EXPECT_EQ(ini.readString(QStringLiteral("Account1"), QStringLiteral("server")), QStringLiteral("sip.example"));
    EXPECT_EQ(ini.readString(QStringLiteral("Account1"), QStringLiteral("username")), QStringLiteral("alice"));
    // The stored form is longer than the password itself, so the read gets a generous limit.
    QString password = ini.readString(QStringLiteral("Account1"), QStringLiteral("password"), QString(), 1040);
    EXPECT_NE(password, QStringLiteral("secret"));
    // Decrypts in place and returns whether it worked, so the variable holds the plain text
    // afterwards.
    EXPECT_TRUE(DecryptPassword(password));
    EXPECT_EQ(password, QStringLiteral("secret"));
    // Settings that are not part of the account stay where they were.
    EXPECT_TRUE(ini.readString(QStringLiteral("Settings"), QStringLiteral("VAD")) == QStringLiteral("1"));
}

// The domain decides whether there is an old account to move. Without one nothing is moved, and
// the old keys must stay, or the user's data would be deleted without a new home.
TEST_F(SettingsFixture, LegacyKeysWithoutDomainAreNotLost)
{
    writeIni(QStringLiteral("[Settings]\r\nserver=sip.example\r\nusername=alice\r\npassword=secret\r\n"));
    const AppSettings s = load();
    EXPECT_EQ(s.accountId, 0);
    EXPECT_EQ(stored(QStringLiteral("Settings"), QStringLiteral("server")), QStringLiteral("sip.example"));
    EXPECT_EQ(stored(QStringLiteral("Settings"), QStringLiteral("username")), QStringLiteral("alice"));
    EXPECT_EQ(stored(QStringLiteral("Account1"), QStringLiteral("domain")), QStringLiteral("<missing>"));
}

TEST_F(SettingsFixture, ReadablePasswordIsEncryptedInTheFileButPlainInMemory)
{
    writeIni(QStringLiteral("[Settings]\r\naccountId=3\r\n[Account3]\r\ndomain=d.example\r\nusername=bob\r\n"
                            "password=hunter2\r\n"));
    const AppSettings s = load();
    EXPECT_EQ(s.account.password, QStringLiteral("hunter2"));
    EXPECT_TRUE(s.account.rememberCredentials);
    const QString inFile = stored(QStringLiteral("Account3"), QStringLiteral("password"));
    // Can be compared directly, because the same text under the same passphrase encrypts to the
    // same result.
    EXPECT_EQ(inFile, EncryptPassword(QStringLiteral("hunter2")));
    EXPECT_NE(inFile, QStringLiteral("hunter2"));
    const AppSettings again = load();
    EXPECT_EQ(again.account.password, QStringLiteral("hunter2"));
    // The second load recognises the encrypted form. If it took it for plain text, the password
    // would be encrypted once more at each start.
    EXPECT_EQ(stored(QStringLiteral("Account3"), QStringLiteral("password")), inFile);
}

TEST_F(SettingsFixture, PasswordUnderAnotherPassphraseIsTakenAsPlain)
{
    setPasswordPassphrase(QStringLiteral("Other"));
    const QString foreign = EncryptPassword(QStringLiteral("pw"));
    // Put back before loading, so the stored value cannot be decrypted with the passphrase in use.
    setPasswordPassphrase(QStringLiteral("Cu0Gv"));
    writeIni(QStringLiteral("[Settings]\r\naccountId=1\r\n[Account1]\r\ndomain=d\r\npassword=") + foreign + u"\r\n");
    const AppSettings s = load();
    EXPECT_EQ(s.account.password, foreign);
    // The undecipherable text counts as a password someone typed in, so it is itself encrypted in
    // the file.
    EXPECT_EQ(stored(QStringLiteral("Account1"), QStringLiteral("password")), EncryptPassword(foreign));
}

TEST_F(SettingsFixture, PassphraseComesFromTheInstallFile)
{
    writeRaw(env.installIni, "[Install]\npasswordPassphrase=Zq9x1\n");
    writeIni(QStringLiteral("[Settings]\r\naccountId=1\r\n[Account1]\r\ndomain=d\r\npassword=pw\r\n"));
    // Only the side effects matter: the passphrase has to be taken over before the account's
    // password is encrypted.
    load();
    EXPECT_EQ(passwordPassphrase(), QStringLiteral("Zq9x1"));
    QString value = stored(QStringLiteral("Account1"), QStringLiteral("password"));
    setPasswordPassphrase(QStringLiteral("Cu0Gv"));
    // Failing under the other passphrase shows that the value was encrypted with the one from the
    // install file.
    EXPECT_FALSE(DecryptPassword(value));
}

struct ClampCase
{
    const char* name;
    // A null pointer leaves the key out of the file, which is not the same as an empty value.
    const char* registerRefresh;
    const char* keepAlive;
    int expectedRefresh;
    int expectedKeepAlive;
};

VELMARODIN_NAMED_CASE_PRINTER(ClampCase);

class AccountClamps : public SettingsFixture, public ::testing::WithParamInterface<ClampCase>
{
};

TEST_P(AccountClamps, AdjustOnLoadAndSaveTheAdjustedValues)
{
    const ClampCase& c = GetParam();
    writeIni(QStringLiteral("[Settings]\r\naccountId=1\r\n[Account1]\r\ndomain=d\r\n")
             + (c.registerRefresh ? QStringLiteral("registerRefresh=%1\r\n").arg(c.registerRefresh) : QString())
             + (c.keepAlive ? QStringLiteral("keepAlive=%1\r\n").arg(c.keepAlive) : QString()));
    AppSettings s = load();
    EXPECT_EQ(s.account.registerRefresh, c.expectedRefresh);
    EXPECT_EQ(s.account.keepAlive, c.expectedKeepAlive);
    // The file still holds the original numbers until the account is saved.
    s.AccountSave(1, s.account);
    EXPECT_EQ(stored(QStringLiteral("Account1"), QStringLiteral("registerRefresh")),
              QString::number(c.expectedRefresh));
    EXPECT_EQ(stored(QStringLiteral("Account1"), QStringLiteral("keepAlive")), QString::number(c.expectedKeepAlive));
}

// Zero, negative numbers and words count as not set and give 300 and 15. Small positive values are
// raised to the minimum: a refresh of 5 becomes 10 and a keep-alive of 1 becomes 2. From 10 and 2
// upward the values stay.
INSTANTIATE_TEST_SUITE_P(Cases,
                         AccountClamps,
                         ::testing::Values(ClampCase{"Missing", nullptr, nullptr, 300, 15},
                                           ClampCase{"Five", "5", "1", 10, 2},
                                           ClampCase{"Zero", "0", "0", 300, 15},
                                           ClampCase{"Negative", "-3", "-3", 300, 15},
                                           ClampCase{"Ten", "10", "2", 10, 2},
                                           ClampCase{"Eleven", "11", "30", 11, 30},
                                           ClampCase{"Word", "abc", "x", 300, 15}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFixture, AccountRoundTripAndForgottenCredentials)
{
    writeIni(QStringLiteral("[Settings]"));
    AppSettings s = load();
    Account a;
    a.label = QStringLiteral("Work");
    a.server = QStringLiteral("sip.example:5070");
    a.domain = QStringLiteral("example.org");
    a.username = QStringLiteral("1001");
    a.password = QStringLiteral("pässwörd");
    a.rememberCredentials = true;
    // Inner quotes and a letter outside ASCII must survive the quoting and encoding of the file.
    a.displayName = QStringLiteral("Zoë \"Z\" Smith");
    a.hideCID = true;
    a.transport = QStringLiteral("tls");
    a.registerRefresh = 120;
    a.keepAlive = 30;
    // Switches are set to true so that one lost on the way shows up in the comparison below.
    a.publish = a.ICE = a.allowRewrite = a.disableSessionTimer = true;
    s.AccountSave(2, a);
    Account b;
    EXPECT_TRUE(s.AccountLoad(2, b));
    EXPECT_EQ(b, a);

    a.rememberCredentials = false;
    s.AccountSave(2, a);
    // Both keys are still written, but empty. A missing key would read as "<missing>", and old
    // credentials left in place would show here.
    EXPECT_EQ(stored(QStringLiteral("Account2"), QStringLiteral("username")), QString());
    EXPECT_EQ(stored(QStringLiteral("Account2"), QStringLiteral("password")), QString());
    Account c;
    EXPECT_TRUE(s.AccountLoad(2, c));
    EXPECT_FALSE(c.rememberCredentials);
    EXPECT_TRUE(c.password.isEmpty());
}

// A section counts as an account only if it has a domain.
TEST_F(SettingsFixture, SectionWithoutDomainIsNotFound)
{
    writeIni(QStringLiteral("[Settings]\r\n[Account2]\r\nserver=s\r\n"));
    AppSettings s = load();
    Account a;
    EXPECT_FALSE(s.AccountLoad(2, a));
    // The record is filled even though the result is false, so callers have to go by the result,
    // not by the contents.
    EXPECT_EQ(a.server, QStringLiteral("s"));
    EXPECT_FALSE(s.AccountLoad(5, a));
    // The local account is found without a section of its own, with its default label.
    EXPECT_TRUE(s.AccountLoad(0, a));
    EXPECT_EQ(a.label, QStringLiteral("Local (call by IP address)"));
}

struct EncodingCase
{
    const char* name;
    // Raw file contents, written without any conversion.
    QByteArray bytes;
};

VELMARODIN_NAMED_CASE_PRINTER(EncodingCase);

class LegacyEncoding : public SettingsFixture, public ::testing::WithParamInterface<EncodingCase>
{
};

TEST_P(LegacyEncoding, FileWithoutMarkIsRewrittenAsUtf16)
{
    writeRaw(portableIni(), GetParam().bytes);
    const AppSettings s = load();
    EXPECT_EQ(s.lastCallNumber, QStringLiteral("Müller"));
    EXPECT_EQ(s.forwardingNumber, QStringLiteral("1002"));
    const QByteArray raw = readRaw(portableIni());
    ASSERT_GE(raw.size(), 2);
    // FF FE is the byte-order mark of little-endian UTF-16.
    EXPECT_EQ(raw.left(2), QByteArray("\xFF\xFE"));
    EXPECT_FALSE(firstRun);
}

// A lone FC byte is "ü" in Windows-1252 but not valid UTF-8, where the same letter is C3 BC. That
// is how the two can be told apart without a mark. The second case also uses bare line feeds.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    LegacyEncoding,
    ::testing::Values(EncodingCase{"Windows1252",
                                   "[Settings]\r\nlastCallNumber=M\xFCller\r\nforwardingNumber=1002\r\n"},
                      EncodingCase{"Utf8", "[Settings]\nlastCallNumber=M\xC3\xBCller\nforwardingNumber=1002\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Settings files in other encodings or with stray bytes: every value is kept, and a file whose
// text had to be guessed or repaired is kept beside it once, with one message saying where.
struct IniFileCase
{
    const char* name;
    // Turns the common text into the bytes of this case. A plain function pointer is enough, as
    // the lambdas capture nothing.
    QByteArray (*bytes)(const QString& text);
    // True if the text had to be guessed or repaired, so a copy of the original is expected.
    bool keptAside;
};

VELMARODIN_NAMED_CASE_PRINTER(IniFileCase);

// High byte first and no mark; the case that needs one adds it in front.
QByteArray utf16Be(const QString& text)
{
    QByteArray out;
    for (const QChar c : text) {
        out += static_cast<char>(c.unicode() >> 8);
        out += static_cast<char>(c.unicode() & 0xFF);
    }
    return out;
}

class IniFileEncoding : public SettingsFixture, public ::testing::WithParamInterface<IniFileCase>
{
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // Collects messages instead of showing them, and answers Ok at once so that loading does
        // not wait for a user.
        UserMessage::setHandler([this](const UserMessage::Box& box) {
            messages.append(box.text);
            return UserMessage::Answer::Ok;
        });
    }
    void TearDown() override
    {
        // The handler is shared by the process and holds a pointer to this fixture, so it must be
        // removed before the fixture is destroyed.
        UserMessage::setHandler({});
        SettingsFixture::TearDown();
    }
    // Lists the copies kept beside the portable ini file, found by their name pattern.
    QStringList backups() const
    {
        return QDir(root.filePath(QStringLiteral("portable")))
            .entryList({QStringLiteral("velmarodin-backup-*.ini")}, QDir::Files);
    }

    QStringList messages;
};

TEST_P(IniFileEncoding, KeepsEveryValue)
{
    // Letters outside ASCII stand in settings, account and call list, so a wrong guess at the
    // encoding damages at least one value checked below.
    const QString text = QStringLiteral("[Settings]\r\naccountId=1\r\nlastCallNumber=J\u00fcrgen\r\n"
                                        "forwardingNumber=1002\r\nrecordingPath=/home/zo\u00eb/Aufnahmen\r\n"
                                        "[Account1]\r\nlabel=B\u00fcro\r\nserver=sip.example\r\n"
                                        "domain=example.org\r\nusername=j\u00fcrgen\r\npassword=p\u00e4sswort\r\n"
                                        "[Calls]\r\n0=100;J\u00fcrgen\r\n");
    const QByteArray bytes = GetParam().bytes(text);
    writeRaw(portableIni(), bytes);
    const AppSettings s = load();
    EXPECT_EQ(s.lastCallNumber, QStringLiteral("J\u00fcrgen"));
    EXPECT_EQ(s.forwardingNumber, QStringLiteral("1002"));
    EXPECT_EQ(s.recordingPath, QStringLiteral("/home/zo\u00eb/Aufnahmen"));
    EXPECT_EQ(s.accountId, 1);
    EXPECT_EQ(s.account.label, QStringLiteral("B\u00fcro"));
    EXPECT_EQ(s.account.domain, QStringLiteral("example.org"));
    EXPECT_EQ(s.account.username, QStringLiteral("j\u00fcrgen"));
    EXPECT_EQ(s.account.password, QStringLiteral("p\u00e4sswort"));
    // The call list is checked in the file: the rewrite has to carry over sections besides the
    // settings and the account.
    EXPECT_EQ(stored(QStringLiteral("Calls"), QStringLiteral("0")), QStringLiteral("100;J\u00fcrgen"));
    EXPECT_TRUE(readRaw(portableIni()).startsWith("\xFF\xFE"));

    const QStringList kept = backups();
    if (GetParam().keptAside) {
        ASSERT_EQ(kept.size(), 1);
        // The copy must be the original byte for byte, or a wrong guess could not be undone.
        EXPECT_EQ(readRaw(root.filePath(QStringLiteral("portable/")) + kept[0]), bytes);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(kept[0])) << messages[0].toStdString();
    } else {
        EXPECT_TRUE(kept.isEmpty());
        EXPECT_TRUE(messages.isEmpty());
    }

    // Told once: the file is clean from now on.
    const AppSettings again = load();
    // By now the password is stored encrypted, so this also shows that encryption keeps the
    // umlaut.
    EXPECT_EQ(again.account.password, QStringLiteral("p\u00e4sswort"));
    EXPECT_EQ(backups(), kept);
    // No second message and no second copy: the first load left a file with a proper mark.
    EXPECT_EQ(messages.size(), GetParam().keptAside ? 1 : 0);
}

// With a mark, or as valid UTF-8, the encoding is certain and no copy is kept. One stray byte E9
// breaks the UTF-8 and calls for a repair. UTF-16 without a mark and Windows-1252 can only be
// guessed. For the letters used here, Latin-1 and Windows-1252 give the same bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    IniFileEncoding,
    ::testing::Values(
        IniFileCase{
            "Utf16LeWithMark", [](const QString& t) -> QByteArray { return ProfileIni::encodeUtf16(t); }, false},
        IniFileCase{"Utf8", [](const QString& t) -> QByteArray { return t.toUtf8(); }, false},
        IniFileCase{"Utf16BeWithMark", [](const QString& t) -> QByteArray { return "\xFE\xFF" + utf16Be(t); }, false},
        IniFileCase{
            "Utf8WithAStrayByte", [](const QString& t) -> QByteArray { return t.toUtf8() + "; caf\xE9\r\n"; }, true},
        IniFileCase{"Utf16LeWithoutMark",
                    [](const QString& t) -> QByteArray { return ProfileIni::encodeUtf16(t).sliced(2); },
                    true},
        IniFileCase{"Utf16BeWithoutMark", [](const QString& t) -> QByteArray { return utf16Be(t); }, true},
        IniFileCase{"Windows1252", [](const QString& t) -> QByteArray { return t.toLatin1(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFixture, MissingOrEmptyFileIsAFirstRun)
{
    writeRaw(portableIni(), QByteArray());
    load();
    EXPECT_TRUE(firstRun);
    const QByteArray raw = readRaw(portableIni());
    // The empty file is given a mark and a [Settings] header, so that the next start does not
    // count as the first.
    EXPECT_TRUE(raw.startsWith(ProfileIni::encodeUtf16(QStringLiteral("[Settings]"))));
    QFile::remove(portableIni());
    load();
    EXPECT_TRUE(firstRun);
    load();
    // The load before this one created the file, so only now is it an ordinary start.
    EXPECT_FALSE(firstRun);
}

// With /reset the path is still worked out, but loading leaves no ini file behind.
TEST_F(SettingsFixture, ResetCreatesNoFile)
{
    env.commandLine = QStringLiteral("/reset");
    const AppSettings s = load();
    EXPECT_FALSE(QFile::exists(portableIni()));
    EXPECT_EQ(s.iniFile, portableIni());
}

TEST_F(SettingsFixture, PortableCopyKeepsEverythingNextToTheProgram)
{
    const AppSettings s = load();
    const QString exeDir = root.filePath(QStringLiteral("portable"));
    EXPECT_FALSE(s.installed());
    EXPECT_EQ(s.exeDir, exeDir);
    // dataDir and localDir end in a slash, so file names can be appended directly; exeDir and
    // resourceDir do not.
    EXPECT_EQ(s.dataDir, exeDir + u'/');
    EXPECT_EQ(s.localDir, exeDir + u'/');
    EXPECT_EQ(s.iniFile, exeDir + QStringLiteral("/velmarodin.ini"));
    EXPECT_EQ(s.logFile, exeDir + QStringLiteral("/velmarodin_log.txt"));
    // Sounds and language packs lie beside the program.
    EXPECT_EQ(s.resourceDir, exeDir);
    // Relative to the program, whatever the working directory is.
    EXPECT_EQ(s.RecordingFolder(), exeDir + QStringLiteral("/Recordings"));
    EXPECT_FALSE(QFile::exists(AutostartEntryPath())) << "a portable first run never touches autostart";
}

TEST_F(SettingsFixture, InstalledCopyUsesUserFoldersAndMovesOldFiles)
{
    // Placing the program in installDir is what makes it an installed copy.
    env.exePath = makeProgram(QStringLiteral("prefix/bin"));
    // The ini file starts out in the local state folder and has to move to the configuration
    // folder.
    const QString oldIni = env.localAppDataRoot + QStringLiteral("/Velmarodin/velmarodin.ini");
    writeRaw(oldIni, ProfileIni::encodeUtf16(QStringLiteral("[Settings]\r\nlastCallNumber=42\r\n")));
    writeRaw(env.localAppDataRoot + QStringLiteral("/Velmarodin/Contacts.xml"), "<contacts/>");
    // The target folder already has contacts. They must win over the old file, or the move would
    // overwrite newer data.
    writeRaw(env.appDataRoot + QStringLiteral("/Velmarodin/Contacts.xml"), "<contacts>newer</contacts>");
    const AppSettings s = load();
    EXPECT_TRUE(s.installed());
    EXPECT_EQ(s.dataDir, env.appDataRoot + QStringLiteral("/Velmarodin/"));
    EXPECT_EQ(s.localDir, env.localAppDataRoot + QStringLiteral("/Velmarodin/"));
    EXPECT_EQ(s.iniFile, s.dataDir + QStringLiteral("velmarodin.ini"));
    EXPECT_EQ(s.logFile, s.localDir + QStringLiteral("velmarodin_log.txt"));
    // Sounds and language packs come from the prefix's share folder, not from bin/.
    EXPECT_EQ(s.resourceDir,
              QFileInfo(root.filePath(QStringLiteral("prefix"))).canonicalFilePath()
                  + QStringLiteral("/share/velmarodin"));
    EXPECT_EQ(s.lastCallNumber, QStringLiteral("42"));
    EXPECT_FALSE(QFile::exists(oldIni));
    EXPECT_EQ(readRaw(s.dataDir + QStringLiteral("Contacts.xml")), QByteArray("<contacts>newer</contacts>"));
    // An installed copy records to the desktop by default, not beside the program.
    EXPECT_EQ(s.recordingPath, env.desktopDir + QStringLiteral("/Recordings"));
    // The moved file counts as existing settings, so an update does not look like a new
    // installation.
    EXPECT_FALSE(firstRun);
}

struct AutostartCase
{
    const char* name;
    const char* installIni; // nullptr: no file
    bool expected;
};

VELMARODIN_NAMED_CASE_PRINTER(AutostartCase);

class FirstRunAutostart : public SettingsFixture, public ::testing::WithParamInterface<AutostartCase>
{
};

// Only installed copies ask for autostart on a first run, so the program is placed in the install
// folder and no ini file is written.
TEST_P(FirstRunAutostart, FollowsTheInstallersChoice)
{
    env.exePath = makeProgram(QStringLiteral("prefix/bin"));
    if (GetParam().installIni) {
        writeRaw(env.installIni, GetParam().installIni);
    }
    load();
    EXPECT_TRUE(firstRun);
    EXPECT_EQ(IsRunAtStartup(), GetParam().expected);
    if (GetParam().expected) {
        QFile entry(AutostartEntryPath());
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        // At login the program should start without opening its window.
        EXPECT_TRUE(entry.readAll().contains("/minimized"));
    }
}

// With no install file autostart is turned on; only the explicit 0 keeps it off.
INSTANTIATE_TEST_SUITE_P(Cases,
                         FirstRunAutostart,
                         ::testing::Values(AutostartCase{"MissingMeansOn", nullptr, true},
                                           AutostartCase{"One", "[Install]\nRunAtSystemStartup=1\n", true},
                                           AutostartCase{"Zero", "[Install]\nRunAtSystemStartup=0\n", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
