/*
 * Turns the settings into the plain values a stack start needs. BuildStackConfig gathers them with
 * the help of the list splitter and the codec scan; the update-check functions stand apart and
 * count in seconds. No results are kept between calls, so changed settings show up when the next
 * configuration is built.
 */
#include "engine/StackSetup.h"

#include <QRegularExpression>
#include <algorithm>

#include "engine/AccountSetup.h"
#include "engine/IncomingCallPolicy.h"
#include "foundation/AppSettings.h"

QStringList SplitServerList(const QString& text, int max)
{
    QStringList result;
    static const QRegularExpression separators(QStringLiteral("[;,]"));
    for (const QString& piece : text.split(separators)) {
        const QString trimmed = piece.trimmed();
        if (trimmed.isEmpty()) {
            continue;
        }
        // Tested after blanks are skipped, so they use up no places: "a; ,b,c" with max 2 gives a
        // and b.
        if (result.size() >= max) {
            break;
        }
        result.append(trimmed);
    }
    return result;
}

void DeriveClockRate(const QString& audioCodecs, bool ec, int& clockRate, int& channelCount)
{
    // Set first, so an empty codec list gives 8000 and one channel.
    clockRate = 8000;
    channelCount = 1;
    for (const QString& id : audioCodecs.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = id.split(u'/');
        const QString name = parts.first();
        const bool opus = name == QLatin1String("opus");
        // An id reads name/rate/channels: "PCMA/8000/1 L16/44100/2" gives 44100 and, without the
        // echo canceller, 2 channels. A rate that is missing or not a number counts as 0 and so
        // cannot lower the result.
        const int rate = opus ? 24000 : (parts.size() > 1 ? parts.at(1).toInt() : 0);
        clockRate = qMax(clockRate, rate);
        if (!ec && !opus && parts.size() > 1 && parts.size() > 2 && parts.at(2) == QLatin1String("2")) {
            channelCount = 2;
        }
    }
}

qint64 UpdateCheckInterval(const QString& updatesInterval)
{
    if (updatesInterval == QLatin1String("never")) {
        return 0;
    }
    if (updatesInterval == QLatin1String("daily")) {
        return 86400;
    }
    if (updatesInterval == QLatin1String("monthly")) {
        return 2592000;
    }
    if (updatesInterval == QLatin1String("quarterly")) {
        return 7776000;
    }
    // One week, which is also the answer for any text not named above.
    return 604800;
}

bool UpdateCheckDue(const QString& updatesInterval, qint64 checkUpdatesTime, qint64 now)
{
    // Asked first, because the interval for "never" is 0 and would make a past check due at once.
    if (updatesInterval == QLatin1String("never")) {
        return false;
    }
    // The comparison is strict: "daily" with a last check at 1000 is due from 87401.
    return updatesInterval == QLatin1String("always") || checkUpdatesTime + UpdateCheckInterval(updatesInterval) < now;
}

QString StackUserAgent(const QString& userAgent)
{
    if (!userAgent.isEmpty()) {
        return userAgent;
    }
    return QStringLiteral("%1/%2").arg(QStringLiteral("Velmarodin"), QStringLiteral(VELMARODIN_VERSION));
}

QStringList ConfiguredNameServers(const AppSettings& settings)
{
    return settings.dnsSrv && !settings.dnsSrvNs.isEmpty() ? SplitServerList(settings.dnsSrvNs, 4) : QStringList();
}

StackConfig BuildStackConfig(const AppSettings& settings)
{
    StackConfig config;
    config.userAgent = StackUserAgent(settings.userAgent);
    if (settings.enableSTUN && !settings.STUN.isEmpty()) {
        config.stunServers = SplitServerList(settings.STUN, 8);
    }
    config.nameServers = ConfiguredNameServers(settings);
    config.rport = settings.rport;
    config.vad = settings.VAD;
    // Stereo opus turns the echo canceller off even when EC is set.
    config.ecTailMs = settings.EC && !settings.opusStereo ? 20 : 0;
    int channels = 1;
    DeriveClockRate(settings.audioCodecs, settings.EC, config.clockRate, channels);
    // DeriveClockRate leaves opus out of the channel count, so stereo opus is applied here.
    config.channelCount = settings.opusStereo ? 2 : channels;
    if (settings.enableLog) {
        config.logFile = settings.logFile;
    }
    // The program's own local folder: beside the program file for a portable copy.
    config.dataDir = (settings.localDir.isEmpty() ? settings.dataDir : settings.localDir) + QStringLiteral("stack/");
    config.rtpPortMin = settings.rtpPortMin;
    config.rtpPortMax = settings.rtpPortMax;
    // With account id 0 the local account supplies the keep-alive and rewriting values.
    const Account& media = settings.accountId != 0 ? settings.account : settings.localAccount;
    config.keepAliveSeconds = media.keepAlive > 0 ? media.keepAlive : DefaultKeepAliveSeconds;
    config.natHelper = media.allowRewrite;
    config.video = !settings.disableVideo;
    // A forwarding or automatic answer that waits longer than the ring time-out still comes first.
    const int longestWait =
        std::clamp(std::max(settings.forwardingDelay, settings.autoAnswerDelay), 0, kMaxTimerDelaySeconds);
    // The 60 s are added to the longest delay: 200 s, if below the cap, asks for 260 s, and the
    // default wins when it is larger. Negative delays count as 0.
    config.ringTimeoutSeconds = std::max(StackConfig::DefaultRingTimeoutSeconds, longestWait + 60);
    return config;
}
