#pragma once

// The order a sortable list shows: the column sorted last (-1 before any sort) and its direction.
// A click on that column's header reverses the direction; a click on another sorts it ascending.
class ListSortState
{
public:
    int sortColumn() const;
    bool sortAscending() const;

    // A header click.
    void click(int column);
    // An order set by the page itself (after loading rows).
    void set(int column, bool ascending);

private:
    int m_sortColumn = -1;
    bool m_sortAscending = true;
};
