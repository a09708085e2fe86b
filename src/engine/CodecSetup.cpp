/*
 * Matches configured codec ids against those the stack reports and derives the name table and the
 * priorities from the result. ResolveCodecId is the common step: SyncCodecNames and
 * AudioCodecPriorities accept an id only when it yields exactly one codec, so unknown and
 * ambiguous ids drop out alike. Name lists are flat, with each id directly followed by its display
 * name.
 */
#include "engine/CodecSetup.h"

QStringList DefaultCodecNames()
{
    static const char* const table =
        "opus/48000/2;Opus 24 kHz;PCMA/8000/1;G.711 A-law;PCMU/8000/1;G.711 u-law;G722/16000/1;G.722 16 kHz;"
        "G7221/16000/1;G.722.1 16 kHz;G7221/32000/1;G.722.1 32 kHz;G723/8000/1;G.723 8 kHz;G729/8000/1;G.729 8 kHz;"
        "GSM/8000/1;GSM 8 kHz;GSM-EFR/8000/1;GSM-EFR 8 kHz;AMR/8000/1;AMR 8 kHz;AMR-WB/16000/1;AMR-WB 16 kHz;"
        "iLBC/8000/1;iLBC 8 kHz;speex/32000/1;Speex 32 kHz;speex/16000/1;Speex 16 kHz;speex/8000/1;Speex 8 kHz;"
        "SILK/24000/1;SILK 24 kHz;SILK/16000/1;SILK 16 kHz;SILK/12000/1;SILK 12 kHz;SILK/8000/1;SILK 8 kHz;"
        "L16/8000/1;LPCM 8 kHz;L16/8000/2;LPCM 8 kHz Stereo;L16/16000/1;LPCM 16 kHz;L16/16000/2;LPCM 16 kHz Stereo;"
        "L16/44100/1;LPCM 44 kHz;L16/44100/2;LPCM 44 kHz Stereo;L16/48000/1;LPCM 48 kHz;L16/48000/2;LPCM 48 kHz Stereo";
    return QString::fromLatin1(table).split(u';', Qt::SkipEmptyParts);
}

bool IsCodecIdForm(const QString& entry)
{
    const int first = entry.indexOf(u'/');
    // For "PCMA/8000/1" the slashes are at 4 and 9; with no second slash indexOf gives -1, which
    // fails the comparison.
    return first > 0 && entry.indexOf(u'/', first + 1) > first;
}

QStringList ResolveCodecId(const QString& id, const QStringList& stackCodecIds)
{
    QStringList matches;
    if (id.isEmpty()) {
        return matches;
    }
    for (const QString& codec : stackCodecIds) {
        if (codec.compare(id, Qt::CaseInsensitive) == 0) {
            // Returning here discards prefix matches collected earlier, so a complete id stays
            // unique even when longer ids begin with it.
            return {codec};
        }
        if (codec.startsWith(id, Qt::CaseInsensitive)) {
            matches.append(codec);
        }
    }
    return matches;
}

void SyncCodecNames(QStringList& codecNames, const QStringList& stackCodecIds)
{
    for (const QString& id : stackCodecIds) {
        if (!codecNames.contains(id)) {
            codecNames.append(id);
            codecNames.append(id + u'~');
        }
    }
    QStringList kept;
    // Steps by pairs; the i + 1 bound leaves out a last id that has no name.
    for (int i = 0; i + 1 < codecNames.size(); i += 2) {
        if (ResolveCodecId(codecNames.at(i), stackCodecIds).size() == 1) {
            kept.append(codecNames.at(i));
            kept.append(codecNames.at(i + 1));
        }
    }
    codecNames = kept;
}

QList<QPair<QString, int>> AudioCodecPriorities(const QString& audioCodecs, const QStringList& stackCodecIds)
{
    QList<QPair<QString, int>> result;
    int priority = 128;
    for (const QString& entry : audioCodecs.split(u' ', Qt::SkipEmptyParts)) {
        if (IsCodecIdForm(entry)) {
            const QStringList codec = ResolveCodecId(entry, stackCodecIds);
            if (codec.size() == 1) {
                result.append({codec.first(), priority});
            }
        }
        // Stands outside the test so that position alone sets the priority: if the second of three
        // entries resolves to nothing, the others still get 128 and 126.
        --priority;
    }
    return result;
}

QList<VideoCodecSetting> VideoCodecSettings(bool h264, bool h263, bool vp8, bool vp9)
{
    return {{QStringLiteral("H264/99"), h264},
            {QStringLiteral("H263-1998/98"), h263},
            {QStringLiteral("VP8/100"), vp8},
            {QStringLiteral("VP9/101"), vp9}};
}
