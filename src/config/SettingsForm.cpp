/*
 * Holds four tables that tie control ids to AppSettings members, plus the few rules that a plain
 * table row cannot express. Each row carries a pointer to member, so no settings object is needed
 * here: code that walks a table applies the pointer to whichever AppSettings it has, in either
 * direction. The tables are built on first use and returned by const reference, so they stay the
 * same for the whole run. deriveFlags() has an order to respect: it reads text members that must
 * already hold their new values.
 */
#include "config/SettingsForm.h"

#include <QDir>
#include <QFileInfo>

#include "config/ConfigTables.h"
#include "foundation/AppSettings.h"

// A new check box needs a row here with its id, key, caption and bool member. Two rows, dnsSrv and
// enableSTUN, are not settled by the tick alone: deriveFlags() combines each with its text field,
// so a walk that writes ticks straight to the members must be followed by that call.
const QList<SettingsForm::Box>& SettingsForm::boxes()
{
    static const QList<Box> table = {
        {IDC_SINGLE_MODE, "singleMode", "Single Call Mode", &AppSettings::singleMode},
        {IDC_MIC_AMPLIFICATION, "micAmplification", "Microphone Amplification", &AppSettings::micAmplification},
        {IDC_SW_LEVEL_ADJUSTMENT, "swLevelAdjustment", "Software Level Adjustment", &AppSettings::swLevelAdjustment},
        {IDC_VAD, "VAD", "VAD", &AppSettings::VAD},
        {IDC_EC, "EC", "EC", &AppSettings::EC},
        {IDC_OPUS_STEREO, "opusStereo", "Opus 2ch", &AppSettings::opusStereo},
        {IDC_FORCE_CODEC, "forceCodec", "Force Codec for Incoming", &AppSettings::forceCodec},
        {IDC_DISABLE_VIDEO, "disableVideo", "Disable Video", &AppSettings::disableVideo},
        {IDC_VIDEO_H264, "videoH264", "H.264", &AppSettings::videoH264},
        {IDC_VIDEO_H263, "videoH263", "H.263+", &AppSettings::videoH263},
        {IDC_VIDEO_VP8, "videoVP8", "VP8", &AppSettings::videoVP8},
        {IDC_VIDEO_VP9, "videoVP9", "VP9", &AppSettings::videoVP9},
        {IDC_RPORT, "rport", "rport", &AppSettings::rport},
        {IDC_DNS_SRV, "dnsSrv", "DNS SRV", &AppSettings::dnsSrv},
        {IDC_ENABLE_STUN, "enableSTUN", "STUN Server", &AppSettings::enableSTUN},
        {IDC_AUTO_RECORDING, "autoRecording", "Call Recording", &AppSettings::autoRecording},
        {IDC_RECORDING_BUTTON, "recordingButton", "REC", &AppSettings::recordingButton},
        {IDC_MEDIA_BUTTONS, "enableMediaButtons", "Handle Media Buttons", &AppSettings::enableMediaButtons},
        {IDC_HEADSET_SUPPORT, "headsetSupport", "Headset Support", &AppSettings::headsetSupport},
        {IDC_LOCAL_DTMF, "localDTMF", "Sound Events", &AppSettings::localDTMF},
        {IDC_ENABLE_LOG, "enableLog", "Enable Log File", &AppSettings::enableLog},
        {IDC_BRING_TO_FRONT,
         "bringToFrontOnIncoming",
         "Bring to Front on Incoming Call",
         &AppSettings::bringToFrontOnIncoming},
        {IDC_ENABLE_LOCAL_ACCOUNT, "enableLocalAccount", "Enable Local Account", &AppSettings::enableLocalAccount},
        {IDC_RANDOM_POPUP, "randomAnswerBox", "Random Popup Position", &AppSettings::randomAnswerBox},
        {IDC_CALL_WAITING, "callWaiting", "Call Waiting", &AppSettings::callWaiting},
        {IDC_DISABLE_MESSAGING, "disableMessaging", "Disable Messaging", &AppSettings::disableMessaging},
        {IDC_MULTI_MONITOR, "multiMonitor", "Multi Monitor Support", &AppSettings::multiMonitor},
        {IDC_NETWORK_CHANGES, "networkChanges", "Handle IP changes", &AppSettings::networkChanges},
        {IDC_DISABLE_NAME_LOOKUP,
         "disableNameLookup",
         "Disable name lookup in directory",
         &AppSettings::disableNameLookup},
    };
    return table;
}

// The bool says whether surrounding spaces are dropped on the way back. With true, as for STUN, "
// host " is to be stored as "host"; with false, as for forwardingNumber, the spaces stay. The
// trimmed form also matters to deriveFlags(), where a field of blanks must count as empty.
const QList<SettingsForm::Text>& SettingsForm::texts()
{
    static const QList<Text> table = {
        {IDC_RINGTONE, "ringingSound", &AppSettings::ringingSound, false, kSettingsTextMax},
        {IDC_DNS_SRV_NS, "dnsSrvNs", &AppSettings::dnsSrvNs, true, kSettingsTextMax},
        {IDC_STUN, "STUN", &AppSettings::STUN, true, kSettingsTextMax},
        {IDC_RECORDING_PATH, "recordingPath", &AppSettings::recordingPath, true, kSettingsTextMax},
        {IDC_FORWARDING_NUMBER, "forwardingNumber", &AppSettings::forwardingNumber, false, kSettingsTextMax},
        {IDC_USERS_DIRECTORY, "usersDirectory", &AppSettings::usersDirectory, true, kSettingsTextMax},
        {IDC_PROVISIONING_URL, "ProvisioningUrl", &AppSettings::ProvisioningUrl, false, kSettingsTextMax},
    };
    return table;
}

// Rows hold only the binding to an int member. No minimum or maximum is kept here, nor any
// relation between two rows such as rtpPortMin and rtpPortMax.
const QList<SettingsForm::Number>& SettingsForm::numbers()
{
    static const QList<Number> table = {
        {IDC_VIDEO_BITRATE, "videoBitrate", &AppSettings::videoBitrate},
        {IDC_SOURCE_PORT, "sourcePort", &AppSettings::sourcePort},
        {IDC_RTP_PORT_MIN, "rtpPortMin", &AppSettings::rtpPortMin},
        {IDC_RTP_PORT_MAX, "rtpPortMax", &AppSettings::rtpPortMax},
        {IDC_FORWARDING_DELAY, "forwardingDelay", &AppSettings::forwardingDelay},
    };
    return table;
}

// Labels and values pair up by position, so both lists of a row must keep the same length and
// order. In autoAnswer, item 2 shows "SIP Header" and stores "header"; in forwarding, item 2 shows
// "All Calls" and stores "all". The null first value in the three rows written out here makes "No"
// store an empty setting. Values are what settings hold, so a label can be reworded freely but a
// changed value no longer matches stored ones.
const QList<SettingsForm::Choice>& SettingsForm::choices()
{
    static const QList<Choice> table = {
        {IDC_AUTO_ANSWER,
         "autoAnswer",
         &AppSettings::autoAnswer,
         {"No", "Control Button", "SIP Header", "All Calls"},
         {QString(), "button", "header", "all"}},
        {IDC_FORWARDING,
         "forwarding",
         &AppSettings::forwarding,
         {"No", "Control Button", "All Calls"},
         {QString(), "button", "all"}},
        {IDC_DENY_INCOMING,
         "denyIncoming",
         &AppSettings::denyIncoming,
         {"No",
          "Control Button",
          "Different User",
          "Different Domain",
          "Different User or Domain",
          "Different Remote Domain",
          "All Calls"},
         {QString(), "button", "user", "domain", "userdomain", "remotedomain", "all"}},
        {IDC_DEFAULT_ACTION, "defaultAction", &AppSettings::defaultAction, defaultActionLabels, defaultActionValues},
    };
    return table;
}

// Texts only, with no member and no stored values beside them, which is why this list is not a row
// of choices().
const QStringList& SettingsForm::dtmfLabels()
{
    static const QStringList labels = {"Auto", "In-band", "RFC2833", "SIP-INFO"};
    return labels;
}

// Call this after the text fields have been stored, because it tests dnsSrvNs and STUN in settings
// and not the controls. Ticked with "host" in STUN gives enableSTUN true; ticked with an empty
// STUN gives false, so the flag is never on without a server to go with it. The ticks come in as
// arguments, so earlier values of the two flags play no part.
void SettingsForm::deriveFlags(AppSettings& settings, bool dnsSrvTicked, bool stunTicked)
{
    settings.dnsSrv = dnsSrvTicked && !settings.dnsSrvNs.isEmpty();
    settings.enableSTUN = stunTicked && !settings.STUN.isEmpty();
}

// The comparison is exact and case-sensitive: "WAV" and an empty setting both give false.
bool SettingsForm::wavSelected(const QString& recordingFormat)
{
    return recordingFormat == u"wav";
}

QString SettingsForm::ringToneSetting(const QString& chosenPath, const QString& soundDir)
{
    const QFileInfo chosen(chosenPath);
    // cleanPath() removes "." and ".." parts and doubled separators, so two spellings of one
    // folder compare equal. With soundDir "/app/sounds", "/app/sounds/bell.wav" becomes
    // "bell.wav", while "/app/sounds/old/bell.wav" keeps its full path, since its folder differs.
    // An empty soundDir is ruled out first because QDir would take it as the current directory.
    if (!soundDir.isEmpty()
        && QDir::cleanPath(chosen.absolutePath()) == QDir::cleanPath(QDir(soundDir).absolutePath())) {
        return chosen.fileName();
    }
    return chosen.absoluteFilePath();
}
