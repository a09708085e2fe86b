#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

class QObject;

// The file a call recording goes to, and turning the stack's finished WAV into the chosen format.
enum class RecordingFormat
{
    Wav,
    Mp3, // the stack records WAV; LAME encodes it when the recording ends
};

// "mp3" asks for MP3; every other value, the empty default included, records WAV.
RecordingFormat recordingFormatFromSetting(const QString& recordingFormat);

// What the recording's name is made of.
struct RecordingNameParts
{
    QString folder; // the recording folder; empty: the working folder
    QDateTime start; // local time
    QString remoteUser; // the remote party's user, the asserted identity applied
    bool outgoing = false;
    int accountId = 0;
    QString accountLabel; // the active account's label
    QString localUser; // user part of the call's local address
};

// "20240305-140709-100-outgoing-Office": start, remote user, direction and account label (the local
// user without a label or with the local account), characters that are unsafe in names made "_".
QString recordingBaseName(const RecordingNameParts& parts);

struct RecordingTarget
{
    RecordingFormat format = RecordingFormat::Wav;
    QString recorderPath; // the WAV the stack writes
    QString finalPath; // the file the user keeps: the same WAV, or the MP3 made from it
};

RecordingTarget recordingTargetFor(const RecordingNameParts& parts, RecordingFormat format);

// Creates the recording folder (one level; an existing one is fine).
bool prepareRecordingFolder(const QString& folder, QString* error = nullptr);

struct RecordingResult
{
    bool ok = false;
    QString path; // the file kept: the final file, or the WAV when encoding failed
    QString error;
};

// After the stack has closed the WAV: checks that something was recorded and, for MP3, encodes it
// and removes the WAV. A failed encoding keeps the WAV, so nothing recorded is lost.
RecordingResult finishRecording(const RecordingTarget& target);
// The same on a worker thread (encoding a long call takes a while); done runs on the application's
// thread, and only while context still exists.
void finishRecordingAsync(const RecordingTarget& target,
                          QObject* context,
                          std::function<void(const RecordingResult&)> done);
