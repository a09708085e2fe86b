#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QMenu;

// The items of the main menu for a given state; QMenu is built from them only when it opens.
struct MainMenuItem
{
    int command = 0; // 0: a separator or a submenu
    QString text;
    bool checked = false;
    bool enabled = true;
    QList<MainMenuItem> submenu;

    bool isSeparator() const
    {
        return command == 0 && text.isEmpty();
    }
};

struct MainMenuInput
{
    QStringList accounts; // account n at n - 1, as listed in the menu
    int accountId = 0;
    bool provisioned = false; // the login record holds an extension
    bool enableLocalAccount = false;
    bool alwaysOnTop = false;
    bool enableLog = false;
};

namespace MainMenu {
// The menu's text of an account: its label, else user@domain.
QString accountText(const QString& label, const QString& username, const QString& domain);
QList<MainMenuItem> build(const MainMenuInput& in);
// Adds the items to menu; each action carries its command as data.
void fill(QMenu& menu, const QList<MainMenuItem>& items);
} // namespace MainMenu
