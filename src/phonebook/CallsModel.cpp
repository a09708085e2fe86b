/*
 * Presents the call history to Qt views as a flat table. It keeps no copy of the rows: each read
 * goes straight to Calls, and changes come back through the RowListener calls, which are turned
 * into the matching notifications of QAbstractTableModel. The model registers itself on
 * construction and deregisters on destruction, so the Calls object must outlive it.
 */
#include "phonebook/CallsModel.h"

#include "phonebook/Calls.h"

CallsModel::CallsModel(Calls& calls, QObject* parent)
    : QAbstractTableModel(parent)
    , m_calls(calls)
{
    m_calls.setListener(this);
}

CallsModel::~CallsModel()
{
    m_calls.setListener(nullptr);
}

Calls& CallsModel::calls()
{
    return m_calls;
}

int CallsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and the cells of a table have no children.
    return parent.isValid() ? 0 : m_calls.rowCount();
}

int CallsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Calls::ColumnCount;
}

QVariant CallsModel::data(const QModelIndex& index, int role) const
{
    // Stale or foreign indexes stop here, so rowRecord and CellText get only rows and columns that
    // exist.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return m_calls.CellText(index.row(), index.column());
    case ImageRole:
        return index.column() == Calls::ColumnName ? QVariant(m_calls.rowRecord(index.row()).type) : QVariant();
    default:
        return {};
    }
}

QVariant CallsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case Calls::ColumnName:
        return QStringLiteral("Name");
    case Calls::ColumnNumber:
        return QStringLiteral("Number");
    case Calls::ColumnTime:
        return QStringLiteral("Time");
    case Calls::ColumnDuration:
        return QStringLiteral("Duration");
    case Calls::ColumnInfo:
        return QStringLiteral("Info");
    default:
        return {};
    }
}

void CallsModel::sort(int column, Qt::SortOrder order)
{
    // No layout signal is sent here; views learn of a new order only through the listener calls
    // below.
    m_calls.SortColumn(column, order == Qt::AscendingOrder);
}

void CallsModel::beginResetRows()
{
    beginResetModel();
}

void CallsModel::endResetRows()
{
    endResetModel();
}

void CallsModel::beginInsertRow(int row)
{
    beginInsertRows(QModelIndex(), row, row);
}

void CallsModel::endInsertRow()
{
    endInsertRows();
}

void CallsModel::beginRemoveRow(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
}

void CallsModel::endRemoveRow()
{
    endRemoveRows();
}

void CallsModel::rowChanged(int row)
{
    // A changed record can alter several cells, so the range covers the whole row, columns 0 to 4.
    emit dataChanged(index(row, 0), index(row, Calls::ColumnCount - 1));
}
