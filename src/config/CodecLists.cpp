/*
 * Sorts the stack's codecs into an enabled and an available list of display names, moves items
 * between and within them, and turns the enabled names back into a string of ids. The pair table
 * links both directions: fill goes from id to name, audioCodecs from name to id. The moves keep
 * the selection indexes in step with the lists, and fill resets them.
 */
#include "config/CodecLists.h"

#include <QSet>

namespace {
const QString kDefaultCodecs = QStringLiteral("PCMA/8000/1 PCMU/8000/1");

// The display name of an id in the pair table; empty when the table lacks it.
QString displayName(const QStringList& codecNames, const QString& id)
{
    for (qsizetype i = 0; i + 1 < codecNames.size(); i += 2) {
        if (codecNames[i] == id) {
            return codecNames[i + 1];
        }
    }
    return QString();
}
} // namespace

void CodecLists::fill(const QList<CodecEntry>& stackCodecs, const QStringList& codecNames, const QString& audioCodecs)
{
    available.clear();
    enabled.clear();
    availableSelection = -1;
    enabledSelection = -1;
    QSet<QString> noted;
    for (const CodecEntry& codec : stackCodecs) {
        const QString name = displayName(codecNames, codec.id);
        if (name.isEmpty()) {
            continue;
        }
        // Only whether audioCodecs is empty matters here, not what it lists. When it is empty,
        // just the codecs in kDefaultCodecs stay enabled, whatever priority the others have.
        if (codec.priority == 0 || (audioCodecs.isEmpty() && !kDefaultCodecs.contains(codec.id))) {
            noted.insert(codec.id);
            continue;
        }
        // Ids that share a display name give one enabled item.
        bool listed = false;
        for (const QString& item : enabled) {
            listed = listed || item.compare(name, Qt::CaseInsensitive) == 0;
        }
        if (!listed) {
            enabled.append(name);
        }
    }
    // A second pass over the table, so that the available names come out in its order and not in
    // the stack's.
    for (qsizetype i = 0; i + 1 < codecNames.size(); i += 2) {
        if (noted.contains(codecNames[i])) {
            available.append(codecNames[i + 1]);
        }
    }
}

bool CodecLists::take(QStringList& from, int& selection, QStringList& to)
{
    if (selection < 0 || selection >= from.size()) {
        return false;
    }
    to.append(from.takeAt(selection));
    // The index stays put, which selects the item that moved up into the gap. Taking the last of
    // three (index 2) steps back to 1.
    if (from.isEmpty()) {
        selection = -1;
    } else if (selection >= from.size()) {
        selection = static_cast<int>(from.size()) - 1;
    }
    return true;
}

bool CodecLists::enableSelected()
{
    return take(available, availableSelection, enabled);
}

bool CodecLists::disableSelected()
{
    return take(enabled, enabledSelection, available);
}

bool CodecLists::moveUp()
{
    if (enabledSelection <= 0 || enabledSelection >= enabled.size()) {
        return false;
    }
    enabled.move(enabledSelection, enabledSelection - 1);
    --enabledSelection;
    return true;
}

bool CodecLists::moveDown()
{
    if (enabledSelection < 0 || enabledSelection + 1 >= enabled.size()) {
        return false;
    }
    enabled.move(enabledSelection, enabledSelection + 1);
    ++enabledSelection;
    return true;
}

QString CodecLists::audioCodecs(const QStringList& enabledItems, const QStringList& codecNames, bool* stereo)
{
    QStringList ids;
    bool anyStereo = false;
    for (const QString& item : enabledItems) {
        // Names sit at the odd positions, each with its id just before it, hence the start at 1
        // and the step of 2.
        qsizetype at = 1;
        while (at < codecNames.size() && codecNames[at] != item) {
            at += 2;
        }
        if (at >= codecNames.size()) {
            continue;
        }
        const QString& id = codecNames[at - 1];
        ids.append(id);
        anyStereo = anyStereo || (id.endsWith(QStringLiteral("/2")) && !id.startsWith(QStringLiteral("opus")));
    }
    if (stereo) {
        *stereo = anyStereo;
    }
    return ids.join(u' ');
}
