#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>

// Codec ids ("name/clock rate/channels"), their display names and their priorities.

// The display-name table: id, name, id, name ... for the codecs the program knows.
QStringList DefaultCodecNames();

// True for an entry of the form text/text/text ("/" after at least one character, a second "/" after it).
bool IsCodecIdForm(const QString& entry);

// Adds each stack codec missing from codecNames (display name: the id followed by "~") and removes
// every pair whose id does not resolve to exactly one stack codec.
void SyncCodecNames(QStringList& codecNames, const QStringList& stackCodecIds);

// The stack codecs that an id resolves to: those whose id begins with it, ignoring case; an exact
// match wins alone.
QStringList ResolveCodecId(const QString& id, const QStringList& stackCodecIds);

// Priorities for audioCodecs: 128 for the first entry, one less for each following entry (also for a
// skipped one). Only entries that resolve to exactly one stack codec are listed, with that codec's id.
QList<QPair<QString, int>> AudioCodecPriorities(const QString& audioCodecs, const QStringList& stackCodecIds);

// One video codec setting: its id ("H264/99"), and whether it stays enabled.
struct VideoCodecSetting
{
    QString id;
    bool enabled;
};
QList<VideoCodecSetting> VideoCodecSettings(bool h264, bool h263, bool vp8, bool vp9);
