/*
 * Holds only the order, never the rows; nothing here sorts.
 */
#include "windows/controls/ListSortState.h"

int ListSortState::sortColumn() const
{
    return m_sortColumn;
}

bool ListSortState::sortAscending() const
{
    return m_sortAscending;
}

void ListSortState::click(int column)
{
    // From column 2 ascending, click(2) gives descending, and click(0) then gives column 0
    // ascending.
    if (column == m_sortColumn) {
        m_sortAscending = !m_sortAscending;
        return;
    }
    m_sortColumn = column;
    m_sortAscending = true;
}

void ListSortState::set(int column, bool ascending)
{
    m_sortColumn = column;
    m_sortAscending = ascending;
}
