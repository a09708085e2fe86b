#pragma once

#include <QList>
#include <QString>

#include "foundation/Shortcut.h"

// The rules of the shortcuts editor: which rows become buttons, what a field may hold, and how the
// keypad page follows a save.
class ShortcutEditing
{
public:
    static constexpr int Rows = 8;
    // Three of these, the longest type and the separators still fit the 1023 characters a stored
    // line is read back with.
    static constexpr int FieldMax = 330;

    // One row as the editor shows it.
    struct Row
    {
        QString label;
        QString number;
        QString number2; // kept only while toggle is ticked
        int typeIndex = 0; // into shortcutTypeValues; -1 none selected
        bool toggle = false;
        bool presence = false;
    };

    // The rows that make buttons, in order and without gaps: a label, a type, and a number unless
    // the type is one of the two transfers. ";" would shift the stored fields and never gets in.
    static QList<Shortcut> entries(const QList<Row>& rows);

    // The buttons as the keypad page was laid out.
    struct Layout
    {
        bool enabled = false;
        bool bottom = false;
        int count = 0;
    };
    enum class Follow
    {
        Nothing,
        SaveAndRestart, // the page's layout changes
        Restart, // more buttons at the bottom than the page has room for
        Rebuild, // the buttons are rebuilt in place
    };
    static Follow follow(const Layout& atLayout, bool enabled, bool bottom, int count);
};
