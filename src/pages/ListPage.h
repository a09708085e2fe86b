#pragma once

#include <QList>
#include <QPoint>
#include <memory>

#include "windows/controls/CBaseDialog.h"

class CListCtrl_SortItemsEx;
class PageHost;
class QLineEdit;
class QContextMenuEvent;
class QMenu;

// What the history and contacts pages share: a list with a filter box under it. Escape in the
// filter box empties it and is consumed; Enter in the list acts on the selection; Escape elsewhere
// hides the main window; the context menu's choice comes back as a command.
class ListPage : public CBaseDialog
{
    Q_OBJECT

public:
    // The context menu for the current selection (its actions carry the command ids as data).
    virtual std::unique_ptr<QMenu> contextMenu() = 0;
    virtual void onCommand(int command) = 0;
    // The selected rows, ascending.
    QList<int> selectedRows() const;
    // Where the context menu opens: at the mouse, or from the keyboard 40, 8 pixels into the first
    // selected row, or without a selection at keyboardMenuPoint() of the page.
    QPoint menuPosition(const QContextMenuEvent& event) const;

protected:
    // host is not owned and outlives the page.
    ListPage(PageHost& host, int idd, QWidget* parent);
    // The list and the filter box whose keys this page handles; both are the page's children.
    void watchKeys(CListCtrl_SortItemsEx* list, QLineEdit* filter);
    // Enter in the list with the selection rows (ascending, never empty).
    virtual void onEnter(const QList<int>& rows) = 0;
    // Any other key in the list; true when it was used.
    virtual bool onListKey(int key);
    // The keyboard's menu place on the page without a selected row.
    virtual QPoint keyboardMenuPoint() const;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    PageHost& m_host; // not owned

private:
    CListCtrl_SortItemsEx* m_keyList = nullptr;
    QLineEdit* m_keyFilter = nullptr;
};
