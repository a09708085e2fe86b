/*
 * Turns keys and context menu requests on a page with a list and a filter box into calls that the
 * derived page implements. The event filter sees a key before the list or the box does, and what
 * it does not consume goes on to normal handling. watchKeys must run before selectedRows or
 * menuPosition needs the list, since the stored pointer is used unchecked.
 */
#include "pages/ListPage.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <algorithm>

#include "pages/PageHost.h"
#include "windows/controls/CListCtrl_SortItemsEx.h"

ListPage::ListPage(PageHost& host, int idd, QWidget* parent)
    : CBaseDialog(idd, parent)
    , m_host(host)
{
}

void ListPage::watchKeys(CListCtrl_SortItemsEx* list, QLineEdit* filter)
{
    m_keyList = list;
    m_keyFilter = filter;
    m_keyList->installEventFilter(this);
    m_keyFilter->installEventFilter(this);
}

QList<int> ListPage::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex& index : m_keyList->selectionModel()->selectedRows()) {
        rows.append(index.row());
    }
    // The selection model promises no row order; sorting makes rows.first() the topmost selected
    // row for menuPosition.
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool ListPage::onListKey(int key)
{
    Q_UNUSED(key)
    return false;
}

bool ListPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (watched == m_keyFilter && key == Qt::Key_Escape) {
            m_keyFilter->clear();
            return true;
        }
        if (watched == m_keyList && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            const QList<int> rows = selectedRows();
            if (!rows.isEmpty()) {
                onEnter(rows);
            }
            // Enter is consumed even without a selection, so it does not travel on to the dialog.
            return true;
        }
        if (watched == m_keyList && onListKey(key)) {
            return true;
        }
    }
    return CBaseDialog::eventFilter(watched, event);
}

void ListPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        m_host.hideMainWindow();
        return;
    }
    CBaseDialog::keyPressEvent(event);
}

QPoint ListPage::keyboardMenuPoint() const
{
    return QPoint(9, 9);
}

QPoint ListPage::menuPosition(const QContextMenuEvent& event) const
{
    if (event.reason() != QContextMenuEvent::Keyboard) {
        return event.globalPos();
    }
    // From the keyboard: beside the selected row, or near the page's corner without one.
    const QList<int> rows = selectedRows();
    if (rows.isEmpty()) {
        return mapToGlobal(keyboardMenuPoint());
    }
    const QRect row = m_keyList->visualRect(m_keyList->model()->index(rows.first(), 0));
    // visualRect is in viewport coordinates, so the viewport does the mapping, not the list
    // widget.
    return m_keyList->viewport()->mapToGlobal(row.topLeft() + QPoint(40, 8));
}

void ListPage::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() != QContextMenuEvent::Keyboard && !rect().contains(event->pos())) {
        event->ignore();
        return;
    }
    // The menu has to live until the chosen action's data has been read; exec returns null when it
    // is dismissed.
    const std::unique_ptr<QMenu> menu = contextMenu();
    QAction* chosen = menu->exec(menuPosition(*event));
    if (chosen != nullptr) {
        onCommand(chosen->data().toInt());
    }
}
