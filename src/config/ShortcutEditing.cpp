/*
 * Turns editor rows into the list of shortcuts to store, and compares the new state with the
 * laid-out page to decide how far the page must be redone.
 */
#include "config/ShortcutEditing.h"

#include "config/ConfigTables.h"

namespace {
QString withoutSeparator(QString text)
{
    return text.remove(u';');
}
} // namespace

QList<Shortcut> ShortcutEditing::entries(const QList<Row>& rows)
{
    QList<Shortcut> list;
    for (const Row& row : rows) {
        if (row.typeIndex < 0 || row.typeIndex >= shortcutTypeValues.size()) {
            continue;
        }
        Shortcut s;
        s.label = withoutSeparator(row.label);
        s.number = withoutSeparator(row.number);
        s.number2 = row.toggle ? withoutSeparator(row.number2) : QString();
        s.type = shortcutTypeValues[row.typeIndex];
        s.presence = row.presence;
        const bool transfer = s.type == u"transfer" || s.type == u"attendedTransfer";
        // Tested after the separators are gone, so a label of just ";" counts as empty and drops
        // the row. Only transfers may lack a number.
        if (s.label.isEmpty() || (s.number.isEmpty() && !transfer)) {
            continue;
        }
        list.append(s);
    }
    return list;
}

ShortcutEditing::Follow ShortcutEditing::follow(const Layout& atLayout, bool enabled, bool bottom, int count)
{
    if (!enabled && !atLayout.enabled) {
        return Follow::Nothing;
    }
    if (enabled != atLayout.enabled || bottom != atLayout.bottom) {
        return Follow::SaveAndRestart;
    }
    // With 3 laid out at the bottom, 4 need a restart but 2 are rebuilt in place. Away from the
    // bottom the count does not matter.
    if (bottom && count > atLayout.count) {
        return Follow::Restart;
    }
    return Follow::Rebuild;
}
