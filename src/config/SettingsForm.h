#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class AppSettings;

// What the settings dialog shows and what Save writes: one row per control, bound to its
// [Settings] member, so that the dialog and its tests walk the same tables.
class SettingsForm
{
public:
    static constexpr int IDD = 108;
    static constexpr int IDC_SINGLE_MODE = 1036;
    static constexpr int IDC_RINGTONE = 1003;
    static constexpr int IDC_RINGTONE_BROWSE = 1004;
    static constexpr int IDC_RINGTONE_CLEAR = 1005;
    static constexpr int IDC_VOLUME_RING = 1075;
    static constexpr int IDC_RING_DEVICE = 1006;
    static constexpr int IDC_SPEAKER = 1007;
    static constexpr int IDC_MICROPHONE = 1008;
    static constexpr int IDC_MIC_AMPLIFICATION = 1009;
    static constexpr int IDC_SW_LEVEL_ADJUSTMENT = 1010;
    static constexpr int IDC_CODECS_AVAILABLE = 1011;
    static constexpr int IDC_CODECS_ENABLED = 1012;
    static constexpr int IDC_CODEC_ENABLE = 1013;
    static constexpr int IDC_CODEC_ORDER = 1014;
    static constexpr int IDC_VAD = 1015;
    static constexpr int IDC_EC = 1016;
    static constexpr int IDC_OPUS_STEREO = 1025;
    static constexpr int IDC_FORCE_CODEC = 1017;
    static constexpr int IDC_DISABLE_VIDEO = 1093;
    static constexpr int IDC_CAMERA = 1018;
    static constexpr int IDC_PREVIEW = 1019;
    static constexpr int IDC_VIDEO_CODEC = 1020;
    static constexpr int IDC_VIDEO_H264 = 1021;
    static constexpr int IDC_VIDEO_H263 = 1022;
    static constexpr int IDC_VIDEO_VP8 = 1023;
    static constexpr int IDC_VIDEO_VP9 = 1026;
    static constexpr int IDC_VIDEO_BITRATE = 1024;
    static constexpr int IDC_SOURCE_PORT = 1044;
    static constexpr int IDC_RPORT = 1043;
    static constexpr int IDC_RTP_PORT_MIN = 1045;
    static constexpr int IDC_RTP_PORT_MAX = 1046;
    static constexpr int IDC_DNS_SRV_NS = 1049;
    static constexpr int IDC_DNS_SRV = 1050;
    static constexpr int IDC_ENABLE_STUN = 1031;
    static constexpr int IDC_STUN = 1032;
    static constexpr int IDC_AUTO_RECORDING = 1061;
    static constexpr int IDC_RECORDING_PATH = 1062;
    static constexpr int IDC_RECORDING_BROWSE = 1063;
    static constexpr int IDC_RECORDING_CLEAR = 1064;
    static constexpr int IDC_RECORDING_MP3 = 1079;
    static constexpr int IDC_RECORDING_WAV = 1080;
    static constexpr int IDC_RECORDING_BUTTON = 1081;
    static constexpr int IDC_DTMF_METHOD = 1027;
    static constexpr int IDC_AUTO_ANSWER = 1028;
    static constexpr int IDC_AUTO_ANSWER_OPTIONS = 1076;
    static constexpr int IDC_FORWARDING = 1090;
    static constexpr int IDC_FORWARDING_NUMBER = 1091;
    static constexpr int IDC_FORWARDING_DELAY = 1092;
    static constexpr int IDC_FEATURE_CODES = 1110;
    static constexpr int IDC_DENY_INCOMING = 1029;
    static constexpr int IDC_USERS_DIRECTORY = 1030;
    static constexpr int IDC_DEFAULT_ACTION = 1071;
    static constexpr int IDC_MEDIA_BUTTONS = 1033;
    static constexpr int IDC_HEADSET_SUPPORT = 1089;
    static constexpr int IDC_LOCAL_DTMF = 1034;
    static constexpr int IDC_ENABLE_LOG = 1035;
    static constexpr int IDC_BRING_TO_FRONT = 1042;
    static constexpr int IDC_ENABLE_LOCAL_ACCOUNT = 1037;
    static constexpr int IDC_RANDOM_POPUP = 1038;
    static constexpr int IDC_CALL_WAITING = 1077;
    static constexpr int IDC_DISABLE_MESSAGING = 1094;
    static constexpr int IDC_MULTI_MONITOR = 1111;
    static constexpr int IDC_NETWORK_CHANGES = 1112;
    static constexpr int IDC_DISABLE_NAME_LOOKUP = 1113;
    static constexpr int IDC_PROVISIONING_URL = 11041;
    static constexpr int IDC_RUN_AT_STARTUP = 1041;
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;

    // A check box: ticked when the member is true; ticked = true.
    struct Box
    {
        int id;
        const char* key;
        const char* text;
        bool AppSettings::*member;
    };
    // A text field: the value; written back trimmed or as typed, at most maxLength characters.
    struct Text
    {
        int id;
        const char* key;
        QString AppSettings::*member;
        bool trimmed;
        int maxLength;
    };
    // A number field: "%d"; written back as the integer value of the text.
    struct Number
    {
        int id;
        const char* key;
        int AppSettings::*member;
    };
    // A drop-down list: item texts (translated when shown) and the value each item stores.
    struct Choice
    {
        int id;
        const char* key;
        QString AppSettings::*member;
        QStringList labels;
        QStringList values;
    };

    static const QList<Box>& boxes();
    static const QList<Text>& texts();
    static const QList<Number>& numbers();
    static const QList<Choice>& choices();
    static const QStringList& dtmfLabels();

    // The nameserver and STUN boxes store true only while their field holds something.
    static void deriveFlags(AppSettings& settings, bool dnsSrvTicked, bool stunTicked);
    // recordingFormat: "wav" only when exactly "wav".
    static bool wavSelected(const QString& recordingFormat);

    // What the ring-tone picker stores for a chosen file: its bare name when it lies directly in
    // the program's sound folder (where a bare name is looked up), else the full path.
    static QString ringToneSetting(const QString& chosenPath, const QString& soundDir);
};
