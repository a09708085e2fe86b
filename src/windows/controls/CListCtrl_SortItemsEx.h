#pragma once

#include <QTreeView>

#include "windows/controls/ListSortState.h"

// The report list of the history and contacts pages: full-row selection, movable columns, tips
// with the whole text of a cut cell, and sorting by header clicks. The rules of the order live in
// the model's sort() (the phone-book classes); this view keeps the column and direction and shows
// them in the header.
class CListCtrl_SortItemsEx : public QTreeView
{
    Q_OBJECT

public:
    explicit CListCtrl_SortItemsEx(QWidget* parent = nullptr);

    int sortColumn() const;
    bool sortAscending() const;

    // Sorts the rows by the model's rules; the pages call it after loading rows. Always true.
    virtual bool SortColumn(int column, bool ascending);
    // Shows the direction on that column's header and on no other.
    void SetSortArrow(int column, bool ascending);
    // A header click: the same column reverses, another one sorts ascending.
    void OnLvnColumnclick(int column);

protected:
    bool viewportEvent(QEvent* event) override;

private:
    ListSortState m_sort;
};
