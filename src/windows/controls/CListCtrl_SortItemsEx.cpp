#include "windows/controls/CListCtrl_SortItemsEx.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

#include "windows/controls/PlainText.h"

CListCtrl_SortItemsEx::CListCtrl_SortItemsEx(QWidget* parent)
    : QTreeView(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // The view sorts through SortColumn only, never by itself.
    setSortingEnabled(false);
    header()->setSectionsMovable(true);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    connect(header(), &QHeaderView::sectionClicked, this, &CListCtrl_SortItemsEx::OnLvnColumnclick);
}

int CListCtrl_SortItemsEx::sortColumn() const
{
    return m_sort.sortColumn();
}

bool CListCtrl_SortItemsEx::sortAscending() const
{
    return m_sort.sortAscending();
}

bool CListCtrl_SortItemsEx::SortColumn(int column, bool ascending)
{
    m_sort.set(column, ascending);
    if (model() != nullptr) {
        model()->sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
    return true;
}

void CListCtrl_SortItemsEx::SetSortArrow(int column, bool ascending)
{
    // The header shows one indicator: moving it to this column clears it on every other.
    header()->setSortIndicatorShown(column >= 0);
    header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CListCtrl_SortItemsEx::OnLvnColumnclick(int column)
{
    setFocus();
    m_sort.click(column);
    if (SortColumn(m_sort.sortColumn(), m_sort.sortAscending())) {
        SetSortArrow(m_sort.sortColumn(), m_sort.sortAscending());
    }
}

bool CListCtrl_SortItemsEx::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip) {
        return QTreeView::viewportEvent(event);
    }
    // A cell cut short shows its whole text as a tip; names and numbers come from outside, so the
    // tip is plain text.
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QString text = index.data(Qt::DisplayRole).toString();
    const QRect cell = visualRect(index);
    if (index.isValid() && !text.isEmpty()
        && QFontMetrics(font()).horizontalAdvance(text)
               > cell.width() - 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin)) {
        QToolTip::showText(help->globalPos(), PlainText::toolTip(text), viewport(), cell);
    } else {
        QToolTip::hideText();
        event->ignore();
    }
    return true;
}
