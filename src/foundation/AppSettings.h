#pragma once

#include <QDateTime>
#include <QString>
#include <memory>

#include "foundation/Account.h"

class ProfileIni;

// Where the settings come from: the program file, the user's folders and the install prefix.
// Tests fill it with temporary folders; the program takes SettingsEnvironment::current().
struct SettingsEnvironment
{
    QString exePath;
    QString appDataRoot; // roaming data: $XDG_CONFIG_HOME
    QString localAppDataRoot; // local data: $XDG_STATE_HOME
    QString desktopDir;
    QString installDir; // the folder an installed copy runs from: <prefix>/bin, its files in <prefix>/share/velmarodin
    QString installIni; // install-time values: <prefix>/share/velmarodin/install.ini
    QString commandLine; // the arguments after the program name, joined by blanks

    static SettingsEnvironment current();
};

// The program's one settings object: the [Settings] keys, the active and the local account, and
// the folders resolved at start-up.
class AppSettings
{
public:
    AppSettings();
    ~AppSettings();

    void Load();
    void Load(const SettingsEnvironment& env);
    // False when the settings file could not be written.
    bool Save();
    // The first of the folders the program keeps its files in (settings and contacts, log, the
    // stack's data) that cannot be written, created first when missing; empty when all can.
    QString unwritableFolder() const;
    bool AccountLoad(int n, Account& account);
    void AccountSave(int n, const Account& account);

    // The store of iniFile (valid after Load).
    ProfileIni& ini();
    // True when Load found an installed copy.
    bool installed() const;
    // recordingPath as a folder: a relative one lies in the program's folder, not the working directory.
    QString RecordingFolder() const;

    QString ProvisioningUrl;
    QString queuesCode;
    int accountId = 0;
    Account account;
    Account localAccount;

    bool singleMode = false;
    QString ringingSound;
    QString audioRingDevice;
    QString audioOutputDevice;
    QString audioInputDevice;
    bool micAmplification = false;
    bool swLevelAdjustment = false;
    QString audioCodecs;
    bool VAD = false;
    bool EC = false;
    bool forceCodec = false;
    bool opusStereo = false;
    QString recordingPath;
    QString recordingFormat;
    bool autoRecording = false;
    bool recordingButton = false;
    bool buttonAC = false;
    bool buttonCONF = false;
    bool disableMessaging = false;
    bool disableVideo = false;
    QString videoCaptureDevice;
    QString videoCodec;
    bool videoH264 = false;
    bool videoH263 = false;
    bool videoVP8 = false;
    bool videoVP9 = false;
    int videoBitrate = 0;
    bool rport = false;
    int sourcePort = 0;
    int rtpPortMin = 0;
    int rtpPortMax = 0;
    bool dnsSrv = false;
    QString dnsSrvNs;
    QString STUN;
    bool enableSTUN = false;
    int DTMFMethod = 0;
    bool AA = false;
    bool AC = false;
    bool DND = false;
    QString autoAnswer;
    int autoAnswerDelay = 0;
    QString autoAnswerNumber;
    QString autoAnswerCalls;
    QString forwarding;
    QString forwardingNumber;
    int forwardingDelay = 0;
    bool FWD = false;
    QString featureCodeCP;
    QString featureCodeBT;
    QString featureCodeAT;
    bool enableFeatureCodeCP = false;
    bool enableFeatureCodeBT = false;
    bool enableFeatureCodeAT = false;
    QString denyIncoming;
    QString usersDirectory;
    QString defaultAction;
    bool enableMediaButtons = false;
    bool headsetSupport = false;
    bool localDTMF = false;
    bool enableLocalAccount = false;
    bool enableLog = false;
    bool bringToFrontOnIncoming = false;
    bool randomAnswerBox = false;
    bool disableNameLookup = false;
    QString userAgent;
    QString portKnockerHost;
    QString portKnockerPorts;
    QString lastCallNumber;
    bool lastCallHasVideo = false;
    QString updatesInterval;
    QString updatesServer; // scheme and host of the update notice
    QString updatesDomain; // downloads are trusted only from hosts under it
    int activeTab = 0;
    bool alwaysOnTop = false;
    bool multiMonitor = false;
    bool networkChanges = false;
    int mainX = 0;
    int mainY = 0;
    int mainW = 0;
    int mainH = 0;
    bool noResize = false;
    int messagesX = 0;
    int messagesY = 0;
    int messagesW = 0;
    int messagesH = 0;
    int ringinX = 0;
    int ringinY = 0;
    int callsWidth0 = 0;
    int callsWidth1 = 0;
    int callsWidth2 = 0;
    int callsWidth3 = 0;
    int callsWidth4 = 0;
    int callsWidth5 = 0;
    int contactsWidth0 = 0;
    int contactsWidth1 = 0;
    int contactsWidth2 = 0;
    int volumeRing = 0;
    int volumeOutput = 0;
    int volumeInput = 0;

    // Paths, "/"-separated; dataDir, localDir, appDataDir and localAppDataDir end with "/".
    QString iniFile;
    QString logFile;
    QString exePath;
    QString dataDir;
    QString localDir;
    QString exeDir;
    // The program's sounds and language packs: <prefix>/share/velmarodin when installed, else exeDir.
    QString resourceDir;
    QString appDataDir;
    QString appDataRoot;
    QString localAppDataDir;
    QString localAppDataRoot;

    int checkUpdatesTime = 0;
    bool minimized = false;
    int autoHangUpTime = 0;
    int maxConcurrentCalls = 0;
    bool callWaiting = false;
    bool noIgnoreCall = false;
    QString cmdOutgoingCall;
    QString cmdIncomingCall;
    QString cmdCallRing;
    QString cmdCallAnswer;
    QString cmdCallAnswerVideo;
    QString cmdCallBusy;
    QString cmdCallStart;
    QString cmdCallEnd;
    bool enableShortcuts = false;
    bool shortcutsBottom = false;

private:
    void resolveFolders(const SettingsEnvironment& env);
    void prepareIniFile();
    void applyInstallerAutostart(const SettingsEnvironment& env);
    void readKeys();

    std::shared_ptr<ProfileIni> m_ini;
    bool m_installed = false;
    QString m_desktopDir;
};

extern AppSettings appSettings;
extern bool firstRun; // this load created the INI file
extern QDateTime startTime; // when Load began

// The version text stored as [Settings] version.
inline constexpr const char* kProgramVersion = VELMARODIN_VERSION;
