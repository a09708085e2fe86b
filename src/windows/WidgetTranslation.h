#pragma once

class QMenu;
class QWidget;

// Translation of windows in place through the language table.

// Looks up the window's text (a window's title, a label's, button's, group's or read-only edit's
// text; at most 2047 characters) and replaces it only when the table has an entry for it.
void TranslateWindowText(QWidget* window);
// For each child of a dialog: translates labels (links included), buttons, groups and read-only
// edits; editable fields, lists and combo boxes keep their contents. Always true.
bool TranslateChildProc(QWidget* child);
// The window's own title and every child, as a dialog does when it opens.
void TranslateDialog(QWidget* dialog);
// Every item of the menu: the text before a tab is translated, the tab and accelerator stay.
void TranslateMenu(QMenu* menu);
// Right-to-left layout for all windows when the pack asks for it.
void ApplyLanguageLayout();
