/*
 * Builds translated menu commands that carry their number as data, finds them again by that number
 * through nested submenus, and reports failed file writes in a message box.
 */
#include "pages/PageMenus.h"

#include <QAction>
#include <QDir>
#include <QMenu>

#include "foundation/LanguagePack.h"
#include "windows/MessageBox.h"

namespace PageMenus {

QAction* add(QMenu& menu, int command, const QString& text, bool enabled)
{
    QAction* action = menu.addAction(LookupTranslation(text));
    action->setData(command);
    action->setEnabled(enabled);
    return action;
}

QAction* find(const QMenu& menu, int command)
{
    for (QAction* action : menu.actions()) {
        // An action without data reads as 0, so without the separator test a search for command 0
        // could return a separator.
        if (!action->isSeparator() && action->data().toInt() == command) {
            return action;
        }
        if (QMenu* sub = action->menu()) {
            if (QAction* inner = find(*sub, command)) {
                return inner;
            }
        }
    }
    return nullptr;
}

void showWriteFailure(QWidget* parent, const QString& path)
{
    UserMessage::Box box;
    // The path is joined on after the lookup, which keeps the text to translate constant.
    box.text =
        LookupTranslation(QStringLiteral("The file could not be written:")) + u' ' + QDir::toNativeSeparators(path);
    box.icon = UserMessage::Icon::Error;
    MessageBox::show(box, parent);
}

} // namespace PageMenus
