#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "engine/stack/SipStack.h"

// The two codec lists of the settings dialog: Enabled Codecs in the stack's priority order,
// Available Codecs in the order of the codec-name table, shown by display name; the moves between
// and within them; and audioCodecs built back from Enabled Codecs.
class CodecLists
{
public:
    // codecNames: id, display name, id, display name, ...
    void fill(const QList<CodecEntry>& stackCodecs, const QStringList& codecNames, const QString& audioCodecs);

    QStringList available;
    QStringList enabled;
    int availableSelection = -1;
    int enabledSelection = -1;

    // Between the lists (the selected item goes to the end of the other list); false without a selection.
    bool enableSelected();
    bool disableSelected();
    // Within Enabled Codecs; false at the edge or without a selection.
    bool moveUp();
    bool moveDown();

    // The ids of the items, blank-separated; stereo is set when an enabled id other than Opus has two channels.
    static QString audioCodecs(const QStringList& enabledItems, const QStringList& codecNames, bool* stereo = nullptr);

private:
    static bool take(QStringList& from, int& selection, QStringList& to);
};
