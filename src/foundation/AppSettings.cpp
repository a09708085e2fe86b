/*
 * Loads the program's settings and SIP accounts from an INI file into AppSettings and writes them
 * back. The kKeys table ties each [Settings] key to a member and a Kind, and both readKeys() and
 * Save() walk it, so a plain setting needs only a table row. Load() first works out the folders,
 * since the INI path depends on them, then sets the password passphrase, prepares the file,
 * applies the installer's autostart choice and reads the keys. Accounts have their own sections
 * and their own load and save methods. All of them share the ProfileIni in m_ini.
 */
#include "foundation/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <limits>
#include <variant>

#include "foundation/LanguagePack.h"
#include "foundation/PasswordCrypto.h"
#include "foundation/UserMessage.h"
#include "platform/autostart/Autostart.h"
#include "platform/ini/ProfileIni.h"
#include "platform/paths/StandardFolders.h"

AppSettings appSettings;
// Set by prepareIniFile() when the settings file is missing or empty, and read right after by
// applyInstallerAutostart().
bool firstRun = false;
QDateTime startTime;

namespace {

const QString kSettings = QStringLiteral("Settings");
// Names the program's own folder under both per-user roots.
const QString kProduct = QStringLiteral("Velmarodin");

// The decimal value of a text the way the C runtime reads it: optional sign, leading digits.
int decimalValue(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Text without leading digits gives 0, and anything after the digits is ignored: " -12x" gives
    // -12.
    qint64 value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        // Tested after each digit, so the 64-bit sum cannot overflow itself. A value such as
        // "99999999999" stops at the largest int, and with a minus sign at the smallest.
        if (value > std::numeric_limits<int>::max()) {
            return negative ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
        }
    }
    return static_cast<int>(negative ? -value : value);
}

// How a value's text is read and written. The three bool kinds differ on odd input: "2" is true
// for Bool and BoolNot0 but false for Bool1, and a missing key is false for Bool1, true for
// BoolNot0 and the default text's value for Bool.
enum class Kind
{
    Bool, // default text, then nonzero decimal value
    Bool1, // exactly "1"
    BoolNot0, // anything but "0"
    Int,
    Int100, // empty or missing gives 100
    Text,
    // Read exactly like Text; the difference is that Save() puts double quotes around the value.
    QuotedText,
    Dtmf, // int, written 0-3
};

using Member = std::variant<bool AppSettings::*, int AppSettings::*, QString AppSettings::*>;

// One row of the settings table. The member's type must fit the kind (bool, int or QString),
// because std::get throws when the variant holds another type.
struct Key
{
    const char* name;
    Kind kind;
    Member member;
    // Used when the key is missing. Bool1 and BoolNot0 decide by the key's presence instead, so a
    // default here has no effect on them.
    const char* defaultText = "";
    // The length limit handed to readString(); a longer setting needs its own value, as
    // audioCodecs has.
    int maxChars = 255;
};

// The [Settings] keys in the order Save writes them.
const Key kKeys[] = {
    {"accountId", Kind::Int, &AppSettings::accountId},
    {"singleMode", Kind::Bool, &AppSettings::singleMode, "1"},
    {"ringingSound", Kind::Text, &AppSettings::ringingSound},
    {"volumeRing", Kind::Int100, &AppSettings::volumeRing},
    {"audioRingDevice", Kind::QuotedText, &AppSettings::audioRingDevice},
    {"audioOutputDevice", Kind::QuotedText, &AppSettings::audioOutputDevice},
    {"audioInputDevice", Kind::QuotedText, &AppSettings::audioInputDevice},
    {"micAmplification", Kind::Bool, &AppSettings::micAmplification, "0"},
    {"swLevelAdjustment", Kind::Bool, &AppSettings::swLevelAdjustment, "0"},
    {"audioCodecs", Kind::Text, &AppSettings::audioCodecs, "PCMA/8000/1 PCMU/8000/1", 511},
    {"VAD", Kind::Bool, &AppSettings::VAD, "0"},
    {"EC", Kind::Bool, &AppSettings::EC, "1"},
    {"forceCodec", Kind::Bool, &AppSettings::forceCodec, "0"},
    {"opusStereo", Kind::Bool, &AppSettings::opusStereo, "0"},
    {"disableMessaging", Kind::Bool, &AppSettings::disableMessaging, "0"},
    {"disableVideo", Kind::Bool1, &AppSettings::disableVideo},
    {"videoCaptureDevice", Kind::QuotedText, &AppSettings::videoCaptureDevice},
    {"videoCodec", Kind::Text, &AppSettings::videoCodec},
    {"videoH264", Kind::BoolNot0, &AppSettings::videoH264},
    {"videoH263", Kind::BoolNot0, &AppSettings::videoH263},
    {"videoVP8", Kind::BoolNot0, &AppSettings::videoVP8},
    {"videoVP9", Kind::BoolNot0, &AppSettings::videoVP9},
    {"videoBitrate", Kind::Int, &AppSettings::videoBitrate},
    {"rport", Kind::BoolNot0, &AppSettings::rport},
    {"sourcePort", Kind::Int, &AppSettings::sourcePort},
    {"rtpPortMin", Kind::Int, &AppSettings::rtpPortMin},
    {"rtpPortMax", Kind::Int, &AppSettings::rtpPortMax},
    {"dnsSrvNs", Kind::Text, &AppSettings::dnsSrvNs},
    {"dnsSrv", Kind::Bool1, &AppSettings::dnsSrv},
    {"STUN", Kind::Text, &AppSettings::STUN},
    {"enableSTUN", Kind::Bool1, &AppSettings::enableSTUN},
    {"recordingPath", Kind::Text, &AppSettings::recordingPath}, // default set at Load
    {"recordingFormat", Kind::Text, &AppSettings::recordingFormat},
    {"autoRecording", Kind::Bool, &AppSettings::autoRecording, "0"},
    {"recordingButton", Kind::Bool, &AppSettings::recordingButton, "1"},
    {"buttonAC", Kind::Bool, &AppSettings::buttonAC, "1"},
    {"buttonCONF", Kind::Bool, &AppSettings::buttonCONF, "1"},
    {"DTMFMethod", Kind::Dtmf, &AppSettings::DTMFMethod},
    {"autoAnswer", Kind::Text, &AppSettings::autoAnswer, "button"},
    {"autoAnswerDelay", Kind::Int, &AppSettings::autoAnswerDelay},
    {"autoAnswerNumber", Kind::Text, &AppSettings::autoAnswerNumber},
    {"autoAnswerCalls", Kind::Text, &AppSettings::autoAnswerCalls},
    {"forwarding", Kind::Text, &AppSettings::forwarding},
    {"forwardingNumber", Kind::Text, &AppSettings::forwardingNumber},
    {"forwardingDelay", Kind::Int, &AppSettings::forwardingDelay},
    {"featureCodeCP", Kind::Text, &AppSettings::featureCodeCP, "**"},
    {"featureCodeBT", Kind::Text, &AppSettings::featureCodeBT, "##"},
    {"featureCodeAT", Kind::Text, &AppSettings::featureCodeAT, "*2"},
    {"enableFeatureCodeCP", Kind::Bool, &AppSettings::enableFeatureCodeCP, "1"},
    {"enableFeatureCodeBT", Kind::Bool, &AppSettings::enableFeatureCodeBT, "0"},
    {"enableFeatureCodeAT", Kind::Bool, &AppSettings::enableFeatureCodeAT, "0"},
    {"denyIncoming", Kind::Text, &AppSettings::denyIncoming, "button"},
    {"usersDirectory", Kind::Text, &AppSettings::usersDirectory},
    {"defaultAction", Kind::Text, &AppSettings::defaultAction},
    {"enableMediaButtons", Kind::Bool, &AppSettings::enableMediaButtons, "0"},
    {"headsetSupport", Kind::Bool, &AppSettings::headsetSupport, "0"},
    {"localDTMF", Kind::Bool, &AppSettings::localDTMF, "1"},
    {"enableLog", Kind::Bool, &AppSettings::enableLog, "0"},
    {"bringToFrontOnIncoming", Kind::Bool, &AppSettings::bringToFrontOnIncoming, "1"},
    {"enableLocalAccount", Kind::Bool, &AppSettings::enableLocalAccount, "0"},
    {"randomAnswerBox", Kind::Bool, &AppSettings::randomAnswerBox, "0"},
    {"disableNameLookup", Kind::Bool, &AppSettings::disableNameLookup, "0"},
    {"callWaiting", Kind::Bool, &AppSettings::callWaiting, "1"},
    {"multiMonitor", Kind::Bool, &AppSettings::multiMonitor, "0"},
    {"networkChanges", Kind::Bool, &AppSettings::networkChanges, "1"},
    {"updatesInterval", Kind::Text, &AppSettings::updatesInterval},
    {"updatesServer", Kind::Text, &AppSettings::updatesServer, VELMARODIN_UPDATES_SERVER},
    {"updatesDomain", Kind::Text, &AppSettings::updatesDomain, VELMARODIN_UPDATES_DOMAIN},
    {"ProvisioningUrl", Kind::Text, &AppSettings::ProvisioningUrl},
    {"checkUpdatesTime", Kind::Int, &AppSettings::checkUpdatesTime},
    {"noResize", Kind::Bool1, &AppSettings::noResize},
    {"userAgent", Kind::Text, &AppSettings::userAgent},
    {"autoHangUpTime", Kind::Int, &AppSettings::autoHangUpTime},
    {"maxConcurrentCalls", Kind::Int, &AppSettings::maxConcurrentCalls},
    {"noIgnoreCall", Kind::Bool1, &AppSettings::noIgnoreCall},
    {"cmdOutgoingCall", Kind::QuotedText, &AppSettings::cmdOutgoingCall},
    {"cmdIncomingCall", Kind::QuotedText, &AppSettings::cmdIncomingCall},
    {"cmdCallRing", Kind::QuotedText, &AppSettings::cmdCallRing},
    {"cmdCallAnswer", Kind::QuotedText, &AppSettings::cmdCallAnswer},
    {"cmdCallAnswerVideo", Kind::QuotedText, &AppSettings::cmdCallAnswerVideo},
    {"cmdCallBusy", Kind::QuotedText, &AppSettings::cmdCallBusy},
    {"cmdCallStart", Kind::QuotedText, &AppSettings::cmdCallStart},
    {"cmdCallEnd", Kind::QuotedText, &AppSettings::cmdCallEnd},
    {"minimized", Kind::Bool, &AppSettings::minimized, "0"},
    {"portKnockerHost", Kind::Text, &AppSettings::portKnockerHost},
    {"portKnockerPorts", Kind::Text, &AppSettings::portKnockerPorts},
    {"mainX", Kind::Int, &AppSettings::mainX},
    {"mainY", Kind::Int, &AppSettings::mainY},
    {"mainW", Kind::Int, &AppSettings::mainW},
    {"mainH", Kind::Int, &AppSettings::mainH},
    {"messagesX", Kind::Int, &AppSettings::messagesX},
    {"messagesY", Kind::Int, &AppSettings::messagesY},
    {"messagesW", Kind::Int, &AppSettings::messagesW},
    {"messagesH", Kind::Int, &AppSettings::messagesH},
    {"ringinX", Kind::Int, &AppSettings::ringinX},
    {"ringinY", Kind::Int, &AppSettings::ringinY},
    {"callsWidth0", Kind::Int, &AppSettings::callsWidth0},
    {"callsWidth1", Kind::Int, &AppSettings::callsWidth1},
    {"callsWidth2", Kind::Int, &AppSettings::callsWidth2},
    {"callsWidth3", Kind::Int, &AppSettings::callsWidth3},
    {"callsWidth4", Kind::Int, &AppSettings::callsWidth4},
    {"callsWidth5", Kind::Int, &AppSettings::callsWidth5},
    {"contactsWidth0", Kind::Int, &AppSettings::contactsWidth0},
    {"contactsWidth1", Kind::Int, &AppSettings::contactsWidth1},
    {"contactsWidth2", Kind::Int, &AppSettings::contactsWidth2},
    {"volumeOutput", Kind::Int100, &AppSettings::volumeOutput},
    {"volumeInput", Kind::Int100, &AppSettings::volumeInput},
    {"activeTab", Kind::Int, &AppSettings::activeTab},
    {"FWD", Kind::Bool, &AppSettings::FWD, "0"},
    {"AA", Kind::Bool, &AppSettings::AA, "0"},
    {"AC", Kind::Bool, &AppSettings::AC, "0"},
    {"DND", Kind::Bool, &AppSettings::DND, "0"},
    {"queuesCode", Kind::Text, &AppSettings::queuesCode},
    {"alwaysOnTop", Kind::Bool, &AppSettings::alwaysOnTop, "0"},
    {"enableShortcuts", Kind::Bool, &AppSettings::enableShortcuts, "0"},
    {"shortcutsBottom", Kind::Bool, &AppSettings::shortcutsBottom, "0"},
    {"lastCallNumber", Kind::Text, &AppSettings::lastCallNumber},
    {"lastCallHasVideo", Kind::Bool1, &AppSettings::lastCallHasVideo},
};
// Change the number together with the table; it turns a row added or lost by accident into a
// compile error.
static_assert(std::size(kKeys) == 118);

// Account keys that once stood in [Settings], deleted there after AccountLoad(-2) has moved them
// to [Account1]. STUN is also a row of kKeys: readKeys() has read it by then, so the value stays
// in memory and the next Save() writes it again.
const char* const kLegacyAccountKeys[] = {"server",
                                          "proxy",
                                          "SRTP",
                                          "transport",
                                          "publicAddr",
                                          "publish",
                                          "STUN",
                                          "ICE",
                                          "allowRewrite",
                                          "domain",
                                          "authID",
                                          "username",
                                          "passwordSize",
                                          "password",
                                          "id",
                                          "displayName"};

QString boolText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// The test avoids a double slash when the folder already ends in one, as the root folder does.
QString joinPath(const QString& dir, const QString& name)
{
    return dir.endsWith(u'/') ? QString(dir + name) : QString(dir + u'/' + name);
}

// Install-time values stand where the installer's registry values stood on the original platform.
QString installValue(const SettingsEnvironment& env, const QString& key, const QString& fallback = QString())
{
    // Without an install file each value falls back to the caller's default, and no ProfileIni is
    // made for a path that does not exist.
    if (env.installIni.isEmpty() || !QFileInfo::exists(env.installIni)) {
        return fallback;
    }
    ProfileIni ini(env.installIni);
    return ini.readString(QStringLiteral("Install"), key, fallback);
}

} // namespace

// Gathers what Load() needs from the running system into one struct, so that Load(env) can also be
// given other folders and another command line.
SettingsEnvironment SettingsEnvironment::current()
{
    SettingsEnvironment env;
    env.exePath = StandardFolders::executablePath();
    env.appDataRoot = StandardFolders::configHome();
    env.localAppDataRoot = StandardFolders::stateHome();
    env.desktopDir = StandardFolders::desktop();
    QString prefix = QDir::cleanPath(QStringLiteral(VELMARODIN_INSTALL_PREFIX));
    // Installed under another prefix than the build's (cmake --install --prefix, a moved package):
    // the program file lies in bin/ beside share/velmarodin/.
    const QFileInfo exe(env.exePath);
    const QString exeDir = exe.absolutePath();
    // Both signs are required: a program in /opt/phone/bin with a folder
    // /opt/phone/share/velmarodin gives the prefix /opt/phone. With just one of them the build's
    // prefix stays.
    if (exe.dir().dirName() == u"bin" && QFileInfo(exeDir + u"/../share/velmarodin").isDir()) {
        prefix = QDir::cleanPath(exeDir + u"/..");
    }
    env.installDir = prefix + u"/bin";
    env.installIni = prefix + u"/share/velmarodin/install.ini";
    // The arguments can be had only once the application object exists; before that the command
    // line stays empty.
    if (QCoreApplication::instance()) {
        QStringList args = QCoreApplication::arguments();
        if (!args.isEmpty()) {
            // The first argument is the program itself. Without this the comparison with "/reset"
            // in Load() could not match.
            args.removeFirst();
        }
        env.commandLine = args.join(u' ');
    }
    return env;
}

AppSettings::AppSettings() = default;
AppSettings::~AppSettings() = default;

// Opens the file on first use, for callers that come before resolveFolders() has opened it;
// iniFile must hold the path by then.
ProfileIni& AppSettings::ini()
{
    if (!m_ini) {
        m_ini = ProfileIni::open(iniFile);
    }
    return *m_ini;
}

bool AppSettings::installed() const
{
    return m_installed;
}

// A relative path counts from the program's folder, not from the working directory, which depends
// on how the program was started. An empty path stays empty.
QString AppSettings::RecordingFolder() const
{
    if (recordingPath.isEmpty() || QDir::isAbsolutePath(recordingPath)) {
        return recordingPath;
    }
    return QDir::cleanPath(exeDir + u'/' + recordingPath);
}

void AppSettings::Load()
{
    Load(SettingsEnvironment::current());
}

// Sets every path from env and resets what an earlier load left. It must run before anything
// touches the INI file.
void AppSettings::resolveFolders(const SettingsEnvironment& env)
{
    firstRun = false;
    accountId = 0;
    startTime = QDateTime::currentDateTime();

    exePath = env.exePath.left(4096);
    const QFileInfo exe(exePath);
    exeDir = exe.absolutePath();
    // The log and INI files take the program file's name up to its last dot: "phone.x64" gives
    // phone.ini and phone_log.txt. A copy under another name therefore has its own settings. A
    // name such as ".phone" has no base, so the whole name is used.
    const QString base = exe.completeBaseName().isEmpty() ? exe.fileName() : exe.completeBaseName();
    const QString logName = base + u"_log.txt";
    const QString iniName = base + u".ini";
    dataDir.clear();
    localDir.clear();

    appDataRoot = env.appDataRoot;
    appDataDir = joinPath(appDataRoot, kProduct) + u'/';
    localAppDataRoot = env.localAppDataRoot;
    localAppDataDir = joinPath(localAppDataRoot, kProduct) + u'/';
    m_desktopDir = env.desktopDir;

    // Installed: the program file lies in the install folder (resolved, so a link to it counts too).
    const QString installDir = QFileInfo(env.installDir).canonicalFilePath();
    // Resolving links on both sides makes the comparison hold when the program is started through
    // a linked folder. A folder that does not exist resolves to an empty text, which never counts
    // as installed.
    const QString realExeDir = QFileInfo(exeDir).canonicalFilePath();
    m_installed = !installDir.isEmpty() && installDir == realExeDir;
    resourceDir = m_installed ? QDir::cleanPath(installDir + u"/../share/velmarodin") : exeDir;

    // An installed program keeps its data in the per-user folders; otherwise everything lies
    // beside the program file and dataDir and localDir are the same.
    if (m_installed) {
        QDir().mkpath(appDataDir);
        dataDir = appDataDir;
        QDir().mkpath(localAppDataDir);
        localDir = localAppDataDir;
        logFile = localDir + logName;
        // Files an older version left in the local folder move to the roaming one, never over one there.
        for (const QString& name : {iniName, QStringLiteral("Contacts.xml")}) {
            if (!QFileInfo::exists(dataDir + name) && QFileInfo::exists(localDir + name)) {
                QFile::rename(localDir + name, dataDir + name);
            }
        }
    } else {
        dataDir = exeDir + u'/';
        localDir = dataDir;
        logFile = localDir + logName;
    }
    iniFile = dataDir + iniName;
    // Opened anew on each load, because iniFile may have changed and ini() would go on using the
    // earlier store.
    m_ini = ProfileIni::open(iniFile);
}

// Leaves a UTF-16 file with its byte order mark in place, converts one in another encoding, and
// creates one if it is missing or empty. Only the last case counts as a first run.
void AppSettings::prepareIniFile()
{
    QFile file(iniFile);
    const QFileInfo info(iniFile);
    if (info.exists() && info.size() != 0) {
        // A file that exists but cannot be read is left alone and is not taken for a first run, so
        // existing settings are not replaced by an empty file.
        if (!file.open(QIODevice::ReadOnly)) {
            return;
        }
        const QByteArray bytes = file.readAll();
        file.close();
        // FF FE is the byte order mark of little-endian UTF-16, the form this method writes, so a
        // converted file goes no further than this on later starts.
        if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF
            && static_cast<unsigned char>(bytes[1]) == 0xFE) {
            return;
        }
        // A file of an older version or another program: rewrite it once as UTF-16 with the mark.
        bool clean = true;
        const QString text = ProfileIni::decode(bytes, &clean);
        if (!clean) {
            // Its encoding was guessed or some bytes were repaired: the original stays beside it.
            const QString backup = ProfileIni::keepAside(iniFile);
            // Without a copy set aside the conversion is given up, as rewriting could lose what
            // the decoding got wrong.
            if (backup.isEmpty()) {
                return;
            }
            UserMessage::Box box;
            box.text = LookupTranslation(QStringLiteral("The settings file was not stored as expected and has been "
                                                        "converted; please check your settings and accounts. The "
                                                        "original file is kept as:"))
                       + u' ' + QDir::toNativeSeparators(backup);
            box.icon = UserMessage::Icon::Warning;
            UserMessage::show(box);
        }
        ProfileIni::replaceFile(iniFile, ProfileIni::encodeUtf16(text));
        // The file was replaced without going through m_ini, which had been opened on it earlier,
        // so the store has to be told before any key is read.
        m_ini->invalidate();
        return;
    }
    firstRun = true;
    // The section heading alone is enough: each key is missing and takes its default in
    // readKeys().
    ProfileIni::replaceFile(iniFile, ProfileIni::encodeUtf16(QStringLiteral("[Settings]")));
    m_ini->invalidate();
}

// Acts on the first run of an installed program only, so a later start does not undo what the user
// has chosen since.
void AppSettings::applyInstallerAutostart(const SettingsEnvironment& env)
{
    if (!firstRun || !m_installed) {
        return;
    }
    // Missing means on, as the installer's default choice.
    const QString value = installValue(env, QStringLiteral("RunAtSystemStartup"), QStringLiteral("-1"));
    // The fallback "-1" is nonzero and turns autostart on; "0" turns it off, and so does text
    // without digits, which reads as 0.
    SetRunAtStartup(decimalValue(value) != 0);
}

void AppSettings::Load(const SettingsEnvironment& env)
{
    // Everything below relies on the paths and on m_installed, which this sets.
    resolveFolders(env);
    // Set before any account is read: AccountLoad() decrypts stored passwords, and it takes one
    // that fails to decrypt for plain text and encrypts it again.
    const QString passphrase = installValue(env, QStringLiteral("passwordPassphrase"));
    if (!passphrase.isEmpty()) {
        setPasswordPassphrase(passphrase);
    }
    // Returns with the folders known but the INI file neither read nor created, so the settings
    // keep the values they had. The command line must be exactly this one argument.
    if (env.commandLine == u"/reset") {
        return;
    }
    prepareIniFile();
    applyInstallerAutostart(env);
    readKeys();
}

void AppSettings::readKeys()
{
    ProfileIni& store = *m_ini;
    // AccountLoad() and AccountSave() open batches of their own inside this one, so batches nest
    // here.
    ProfileIni::Batch batch(store);
    // An installed program records to a folder on the desktop by default. Otherwise the relative
    // name is kept, and RecordingFolder() places it beside the program.
    const QString recordingDefault = m_installed ? m_desktopDir + u"/Recordings" : QStringLiteral("Recordings");
    for (const Key& key : kKeys) {
        const QString name = QString::fromLatin1(key.name);
        // Handled after the loop, where an empty value has a meaning of its own: the account may
        // still lie in [Settings].
        if (name == u"accountId") {
            continue;
        }
        QString defaultText = QString::fromLatin1(key.defaultText);
        if (name == u"recordingPath") {
            defaultText = recordingDefault;
        }
        // Asked separately because readString() returns the default for a missing key, which would
        // hide the difference Bool1 and BoolNot0 depend on.
        const bool present = store.hasKey(kSettings, name);
        const QString text = store.readString(kSettings, name, defaultText, key.maxChars);
        switch (key.kind) {
        case Kind::Bool:
            this->*std::get<bool AppSettings::*>(key.member) = decimalValue(text) != 0;
            break;
        case Kind::Bool1:
            this->*std::get<bool AppSettings::*>(key.member) = present && text == u"1";
            break;
        case Kind::BoolNot0:
            this->*std::get<bool AppSettings::*>(key.member) = !present || text != u"0";
            break;
        case Kind::Int:
        case Kind::Dtmf:
            this->*std::get<int AppSettings::*>(key.member) = decimalValue(text);
            break;
        case Kind::Int100:
            // Only an empty text means 100. A stored "0" stays 0, so a muted volume survives a
            // restart.
            this->*std::get<int AppSettings::*>(key.member) = text.isEmpty() ? 100 : decimalValue(text);
            break;
        case Kind::Text:
        case Kind::QuotedText:
            this->*std::get<QString AppSettings::*>(key.member) = text;
            break;
        }
    }

    const QString version = QString::fromLatin1(kProgramVersion);
    // Compared first, so the file is written only when the version differs and not on every start.
    if (store.readString(kSettings, QStringLiteral("version")) != version) {
        store.writeString(kSettings, QStringLiteral("version"), version);
    }

    const QString id = store.readString(kSettings, QStringLiteral("accountId"));
    // No account was chosen yet, so the old layout is tried. If it held an account, that is now
    // [Account1], and the number is stored at once so the move is not tried again.
    if (id.isEmpty()) {
        accountId = 0;
        if (AccountLoad(-2, account)) {
            accountId = 1;
            store.writeString(kSettings, QStringLiteral("accountId"), QStringLiteral("1"));
        }
    } else {
        accountId = decimalValue(id);
        // Account 0 is the local one. If it is not enabled, account 1 is tried in its place;
        // enableLocalAccount already has its value from the loop above.
        if (accountId == 0 && !enableLocalAccount) {
            accountId = 1;
        }
        // An account whose section is missing or has no domain cannot be used, and the choice
        // falls back to 0.
        if (accountId > 0 && !AccountLoad(accountId, account)) {
            accountId = 0;
        }
    }
    // Loaded whichever account is active. The result can be ignored, since account 0 needs no
    // section: missing values take their defaults.
    AccountLoad(0, localAccount);
}

// Returns the first folder that cannot be written to, in the system's notation for showing to the
// user, or an empty text if all can.
QString AppSettings::unwritableFolder() const
{
    for (const QString& folder : {dataDir, localDir, localAppDataDir}) {
        if (folder.isEmpty()) {
            continue;
        }
        // Tried with a file: permissions alone do not tell (a read-only mount, a file of that name).
        QTemporaryFile probe(QDir(folder).filePath(QStringLiteral("write-test-XXXXXX")));
        // The folder is created first if need be, or the probe would fail for a folder that is
        // merely missing. QTemporaryFile removes the probe when it goes out of scope.
        if (!QDir().mkpath(folder) || !probe.open()) {
            return QDir::toNativeSeparators(QDir::cleanPath(folder));
        }
    }
    return QString();
}

// Writes all keys of the table from memory, including those still at their defaults. Accounts are
// not written here; AccountSave() does that. The result is that of closing the batch.
bool AppSettings::Save()
{
    ProfileIni& store = ini();
    store.beginBatch();
    for (const Key& key : kKeys) {
        const QString name = QString::fromLatin1(key.name);
        QString text;
        switch (key.kind) {
        case Kind::Bool:
        case Kind::Bool1:
        case Kind::BoolNot0:
            text = boolText(this->*std::get<bool AppSettings::*>(key.member));
            break;
        case Kind::Int:
        case Kind::Int100:
            text = QString::number(this->*std::get<int AppSettings::*>(key.member));
            break;
        case Kind::Dtmf: {
            const int method = this->*std::get<int AppSettings::*>(key.member);
            // Any number outside 1 to 3 is written as 0: a 7 read from the file stays 7 in memory
            // but is saved as "0".
            text = QString::number(method >= 1 && method <= 3 ? method : 0);
            break;
        }
        case Kind::Text:
            text = this->*std::get<QString AppSettings::*>(key.member);
            break;
        case Kind::QuotedText:
            text = u'"' + this->*std::get<QString AppSettings::*>(key.member) + u'"';
            break;
        }
        store.writeString(kSettings, name, text);
    }
    return store.endBatch();
}

// Fills acc from one section: -2 stands for the old account keys in [Settings], 0 for the local
// account, other numbers for [Account<n>]. acc is overwritten even when the result is false, so
// callers must go by the result.
bool AppSettings::AccountLoad(int n, Account& acc)
{
    ProfileIni& store = ini();
    ProfileIni::Batch batch(store);
    const QString section = n == -2 ? kSettings : QStringLiteral("Account%1").arg(n);
    const bool exists = store.hasSection(section);
    auto text = [&](const char* key, int maxChars, const QString& def = QString()) {
        return store.readString(section, QString::fromLatin1(key), def, maxChars);
    };
    // Stricter than the Bool kind of the settings table: only "1" sets an account flag, and a
    // missing key leaves it off.
    auto flag = [&](const char* key) { return text(key, 255) == u"1"; };

    acc.label = text("label", 255, n == 0 ? QStringLiteral("Local (call by IP address)") : QString());
    acc.server = text("server", 1040);
    acc.proxy = text("proxy", 1040);
    acc.domain = text("domain", 1040);
    acc.username = text("username", 1040);
    acc.password = text("password", 1040);
    // DecryptPassword() works on acc.password itself. When it returns false, the text is taken to
    // be a readable password.
    if (!acc.password.isEmpty() && !DecryptPassword(acc.password)) {
        // A readable password is replaced in the file by its encrypted form; memory keeps the text.
        const QString encrypted = EncryptPassword(acc.password);
        // If encryption fails, the file is left as it was and the password still works from
        // memory.
        if (!encrypted.isEmpty()) {
            store.writeString(section, QStringLiteral("password"), encrypted);
        }
    }
    acc.authID = text("authID", 1040);
    acc.displayName = text("displayName", 1040);
    acc.dialingPrefix = text("dialingPrefix", 255);
    acc.dialPlan = text("dialPlan", 255);
    acc.hideCID = flag("hideCID");
    acc.voicemailNumber = text("voicemailNumber", 255);
    acc.SRTP = text("SRTP", 255);
    acc.transport = text("transport", 255, QStringLiteral("udp"));
    acc.publicAddr = text("publicAddr", 255);
    acc.registerRefresh = decimalValue(text("registerRefresh", 255, QStringLiteral("300")));
    // Zero, negative and non-numeric values give 300, and 1 to 10 become 10. So "0" gives 300, "5"
    // gives 10, and "45" stays 45.
    if (acc.registerRefresh <= 0) {
        acc.registerRefresh = 300;
    } else if (acc.registerRefresh <= 10) {
        acc.registerRefresh = 10;
    }
    acc.keepAlive = decimalValue(text("keepAlive", 255, QStringLiteral("15")));
    // The same pattern with other limits: "0" or text without digits gives 15, 1 is raised to 2,
    // and larger values stay.
    if (acc.keepAlive <= 0) {
        acc.keepAlive = 15;
    } else if (acc.keepAlive == 1) {
        acc.keepAlive = 2;
    }
    acc.publish = flag("publish");
    acc.allowRewrite = flag("allowRewrite");
    acc.ICE = flag("ICE");
    acc.disableSessionTimer = flag("disableSessionTimer");
    // Not stored as a key of its own. AccountSave() blanks the username when credentials are not
    // to be remembered, so an empty one here means the same.
    acc.rememberCredentials = !acc.username.isEmpty();

    if (n == -2) {
        // Without a domain there is no old account to move, and [Settings] stays untouched.
        if (!exists || acc.domain.isEmpty()) {
            return false;
        }
        // Writes over the same keys of an [Account1] that already exists, with the password
        // encrypted again on the way.
        AccountSave(1, acc);
        // Only once [Account1] holds them may the legacy keys go.
        if (!store.hasSection(QStringLiteral("Account1"))) {
            // The old keys remain in [Settings], so the account is not lost if the new section
            // could not be written.
            return false;
        }
        for (const char* key : kLegacyAccountKeys) {
            store.deleteKey(kSettings, QString::fromLatin1(key));
        }
        return true;
    }
    // The local account is usable without a section or a domain.
    if (n == 0) {
        return true;
    }
    return exists && !acc.domain.isEmpty();
}

// Writes each field to [Account<n>] with the same key names AccountLoad() reads. A new field must
// be added to both, or it is lost on the next load.
void AppSettings::AccountSave(int n, const Account& acc)
{
    ProfileIni& store = ini();
    ProfileIni::Batch batch(store);
    const QString section = QStringLiteral("Account%1").arg(n);
    auto put = [&](const char* key, const QString& value) {
        store.writeString(section, QString::fromLatin1(key), value);
    };
    put("label", acc.label);
    put("server", acc.server);
    put("proxy", acc.proxy);
    put("domain", acc.domain);
    // Credentials are stored only on request; the caller's acc keeps them in memory either way.
    if (acc.rememberCredentials) {
        put("username", acc.username);
        const QString encrypted = EncryptPassword(acc.password);
        // A failed encryption writes nothing, so no password is ever stored readable.
        if (acc.password.isEmpty() || !encrypted.isEmpty()) {
            // An empty password is written too, which clears the stored one. When a password could
            // not be encrypted, the earlier stored value stays.
            put("password", encrypted);
        }
    } else {
        // Written as empty instead of being skipped, so that credentials saved earlier do not
        // remain in the file.
        put("username", QString());
        put("password", QString());
    }
    put("authID", acc.authID);
    put("displayName", acc.displayName);
    put("dialingPrefix", acc.dialingPrefix);
    put("dialPlan", acc.dialPlan);
    put("hideCID", boolText(acc.hideCID));
    put("voicemailNumber", acc.voicemailNumber);
    put("transport", acc.transport);
    put("publicAddr", acc.publicAddr);
    put("SRTP", acc.SRTP);
    // This and keepAlive are written as given. Their lower limits are applied in AccountLoad(), so
    // a 5 saved here comes back as 10.
    put("registerRefresh", QString::number(acc.registerRefresh));
    put("keepAlive", QString::number(acc.keepAlive));
    put("publish", boolText(acc.publish));
    put("ICE", boolText(acc.ICE));
    put("allowRewrite", boolText(acc.allowRewrite));
    put("disableSessionTimer", boolText(acc.disableSessionTimer));
}
