#pragma once

#include <QString>

class QAction;
class QMenu;
class QWidget;

// What the pages' context menus and commands share.
namespace PageMenus {

// Appends a translated command whose data is its id.
QAction* add(QMenu& menu, int command, const QString& text, bool enabled);
// The action with that command id, or null.
QAction* find(const QMenu& menu, int command);
// A file that could not be written, said to the user (the path as plain text).
void showWriteFailure(QWidget* parent, const QString& path);

} // namespace PageMenus
