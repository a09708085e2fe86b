#pragma once

#include <QAbstractTableModel>

#include "phonebook/RowListener.h"

class Calls;

// The history page's list as an item model: the rows of the call history, five columns.
class CallsModel : public QAbstractTableModel, private RowListener
{
    Q_OBJECT

public:
    // The row image: the entry's type (0 outgoing, 1 incoming, 2 missed, 3 answered elsewhere).
    static constexpr int ImageRole = Qt::UserRole + 1;

    explicit CallsModel(Calls& calls, QObject* parent = nullptr);
    ~CallsModel() override;

    Calls& calls();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    void beginResetRows() override;
    void endResetRows() override;
    void beginInsertRow(int row) override;
    void endInsertRow() override;
    void beginRemoveRow(int row) override;
    void endRemoveRow() override;
    void rowChanged(int row) override;

    Calls& m_calls; // not owned
};
