/*
 * Builds the main menu in two steps: build turns the input into a plain list of items, with no
 * widgets involved, and fill turns such a list into QMenu actions, calling itself for submenus.
 * Each action carries its command id as data, which is how a chosen entry can be told apart.
 */
#include "windows/MainMenu.h"

#include <QMenu>

#include "foundation/AppSettings.h"
#include "foundation/LanguagePack.h"
#include "windows/CommandIds.h"

namespace {

MainMenuItem item(int command, const QString& english, const QString& suffix = QString())
{
    MainMenuItem entry;
    entry.command = command;
    // The suffix is added after the lookup, so translations are keyed by the bare English text.
    // Its leading tab makes Qt show the rest in the shortcut column.
    entry.text = LookupTranslation(english) + suffix;
    return entry;
}

MainMenuItem separator()
{
    return MainMenuItem{};
}

} // namespace

QString MainMenu::accountText(const QString& label, const QString& username, const QString& domain)
{
    // An empty label with username 100 and domain pbx gives 100@pbx.
    return label.isEmpty() ? username + u'@' + domain : label;
}

QList<MainMenuItem> MainMenu::build(const MainMenuInput& in)
{
    QList<MainMenuItem> items;
    // Provisioning hides the whole account block, adding included; the local account's entry below
    // depends on its own flag.
    if (!in.provisioned) {
        // Ids past the cap would run into the edit range and beyond.
        const int listed = static_cast<int>(qMin<qsizetype>(in.accounts.size(), MENU_ACCOUNTS_MAX));
        for (int n = 1; n <= listed; ++n) {
            MainMenuItem entry;
            // Accounts are numbered from 1 like accountId, while ids start at the base: account 3
            // gets CMD_ACCOUNT_MAKE_ACTIVE + 2.
            entry.command = CMD_ACCOUNT_MAKE_ACTIVE + n - 1;
            entry.text = listed == 1 && in.accounts.size() == 1 ? LookupTranslation(QStringLiteral("Make Active"))
                                                                : in.accounts[n - 1];
            entry.checked = n == in.accountId;
            items.append(entry);
        }
        if (listed >= 2) {
            items.append(separator());
        }
        // An accountId of 0 or beyond the listed accounts counts as none active. With three
        // listed, accountId 2 gives one plain edit entry, and accountId 0 gives a submenu to pick
        // the account from.
        const bool activeListed = in.accountId >= 1 && in.accountId <= listed;
        if (listed == 1 || (listed >= 2 && activeListed)) {
            items.append(item(CMD_ACCOUNT_EDIT, QStringLiteral("Edit Account"), QStringLiteral("\tCtrl+M")));
        } else if (listed >= 2) {
            MainMenuItem sub;
            sub.text = LookupTranslation(QStringLiteral("Edit Account"));
            for (int n = 1; n <= listed; ++n) {
                MainMenuItem entry;
                // The first row has the same id as the plain edit entry; the following rows count
                // up from it.
                entry.command = CMD_ACCOUNT_EDIT + n - 1;
                entry.text = in.accounts[n - 1];
                sub.submenu.append(entry);
            }
            items.append(sub);
        }
        items.append(item(CMD_ACCOUNT_ADD, QStringLiteral("Add Account...")));
    }
    if (in.enableLocalAccount) {
        items.append(item(CMD_ACCOUNT_LOCAL_EDIT, QStringLiteral("Edit Local Account"), QStringLiteral("\tCtrl+L")));
    }
    items.append(item(CMD_SETTINGS, QStringLiteral("Settings"), QStringLiteral("\tCtrl+P")));
    items.append(separator());
    items.append(item(CMD_SHORTCUTS, QStringLiteral("Shortcuts"), QStringLiteral("\tCtrl+S")));
    items.append(separator());
    MainMenuItem onTop = item(CMD_ALWAYS_ON_TOP, QStringLiteral("Always on Top"));
    onTop.checked = in.alwaysOnTop;
    items.append(onTop);
    MainMenuItem log = item(CMD_VIEW_LOG, QStringLiteral("View Log File"));
    // Without logging the entry stays visible but greyed out.
    log.enabled = in.enableLog;
    items.append(log);
    items.append(separator());
    items.append(item(CMD_WEBSITE, QStringLiteral("Visit Website"), QStringLiteral("\tCtrl+W")));
    items.append(separator());
    items.append(item(CMD_HELP, QStringLiteral("Help"), QStringLiteral("\tv") + QLatin1String(kProgramVersion)));
    items.append(separator());
    items.append(item(CMD_EXIT, QStringLiteral("Exit"), QStringLiteral("\tCtrl+Q")));
    if (!items.isEmpty() && items.first().isSeparator()) {
        items.removeFirst();
    }
    return items;
}

void MainMenu::fill(QMenu& menu, const QList<MainMenuItem>& items)
{
    for (const MainMenuItem& entry : items) {
        if (entry.isSeparator()) {
            menu.addSeparator();
            continue;
        }
        // build gives a submenu's entry no command, so 0 marks it here; separators have been dealt
        // with above.
        if (entry.command == 0) {
            QMenu* sub = menu.addMenu(entry.text);
            fill(*sub, entry.submenu);
            continue;
        }
        // Account labels are plain text: no accelerator is taken from them.
        QString text = entry.text;
        // Qt reads a single & as an accelerator mark and shows && as one, so R&D is passed as
        // R&&D. The replacement works on a copy because the items are const.
        QAction* action = menu.addAction(text.replace(u'&', QStringLiteral("&&")));
        action->setData(entry.command);
        // Checkable has to be set first, as setChecked has no effect on an action that is not
        // checkable. Unchecked entries stay plain, without an empty check box.
        action->setCheckable(entry.checked);
        action->setChecked(entry.checked);
        action->setEnabled(entry.enabled);
    }
}
