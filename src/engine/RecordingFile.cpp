/*
 * Names a call recording, chooses its paths and finishes it once the WAV is closed. The target
 * computed at the start carries both paths and the format to the finishing step, which checks the
 * WAV and converts it if asked. The asynchronous variant runs that same step on a worker.
 */
#include "engine/RecordingFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "engine/Mp3Encoder.h"
#include "foundation/OffThread.h"

namespace {

bool isUnsafeNameChar(QChar c)
{
    // Path separators are in the set, so a remote user or label cannot add a folder level. The
    // hyphen is not, so the separators between the name's parts survive.
    static const QString unsafe = QStringLiteral("/\\?%*:|\"<>. ");
    return unsafe.contains(c);
}

} // namespace

RecordingFormat recordingFormatFromSetting(const QString& recordingFormat)
{
    return recordingFormat == u"mp3" ? RecordingFormat::Mp3 : RecordingFormat::Wav;
}

QString recordingBaseName(const RecordingNameParts& parts)
{
    const QString account =
        parts.accountId != 0 && !parts.accountLabel.isEmpty() ? parts.accountLabel : parts.localUser;
    QString name = parts.start.toString(QStringLiteral("yyyyMMdd-HHmmss")) + u'-' + parts.remoteUser + u'-'
                   + (parts.outgoing ? u"outgoing" : u"incoming") + u'-' + account;
    // Runs over the finished name but not the folder, so "a.b/c" as the remote user becomes
    // "a_b_c" while the folder keeps its slashes.
    for (QChar& c : name) {
        if (isUnsafeNameChar(c)) {
            c = u'_';
        }
    }
    return name;
}

RecordingTarget recordingTargetFor(const RecordingNameParts& parts, RecordingFormat format)
{
    QString base = parts.folder;
    if (!base.isEmpty() && !base.endsWith(u'/')) {
        base += u'/';
    }
    base += recordingBaseName(parts);
    RecordingTarget target;
    target.format = format;
    target.recorderPath = base + u".wav";
    target.finalPath = format == RecordingFormat::Mp3 ? base + u".mp3" : target.recorderPath;
    return target;
}

bool prepareRecordingFolder(const QString& folder, QString* error)
{
    // mkdir fails for a folder that exists, so that is tested first. The parent must already
    // exist.
    if (folder.isEmpty() || QFileInfo(folder).isDir() || QDir().mkdir(folder)) {
        return true;
    }
    if (error) {
        *error = QStringLiteral("cannot create the folder %1").arg(folder);
    }
    return false;
}

RecordingResult finishRecording(const RecordingTarget& target)
{
    RecordingResult result;
    // Set up front so that each early return below names the WAV; only a successful encoding
    // replaces it.
    result.path = target.recorderPath;
    const QFileInfo wav(target.recorderPath);
    if (!wav.isFile() || wav.size() == 0) {
        result.error = QStringLiteral("%1: nothing was recorded").arg(target.recorderPath);
        return result;
    }
    if (target.format == RecordingFormat::Wav) {
        result.ok = true;
        return result;
    }
    if (!EncodeWavToMp3(target.recorderPath, target.finalPath, &result.error)) {
        return result;
    }
    // Only now, with the MP3 committed, may the WAV go.
    QFile::remove(target.recorderPath);
    result.ok = true;
    result.path = target.finalPath;
    return result;
}

void finishRecordingAsync(const RecordingTarget& target,
                          QObject* context,
                          std::function<void(const RecordingResult&)> done)
{
    // The target is captured by copy, since the caller's object may be gone when the worker runs.
    runOffThread(
        context, [target] { return finishRecording(target); }, std::move(done));
}
