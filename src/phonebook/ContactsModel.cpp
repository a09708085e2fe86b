/*
 * Presents the rows of a Contacts store to Qt views while holding no row data of its own. Reads go
 * straight to the store by row and column. Changes come the other way: the store calls the
 * listener methods, and each passes the news on through the matching QAbstractItemModel call.
 * Construction registers the model as the store's listener and destruction clears it, so the store
 * has to outlive the model.
 */
#include "phonebook/ContactsModel.h"

#include "phonebook/Contacts.h"

ContactsModel::ContactsModel(Contacts& contacts, QObject* parent)
    : QAbstractTableModel(parent)
    , m_contacts(contacts)
{
    m_contacts.setListener(this);
}

ContactsModel::~ContactsModel()
{
    // Without this the store would go on notifying a destroyed model.
    m_contacts.setListener(nullptr);
}

Contacts& ContactsModel::contacts()
{
    return m_contacts;
}

int ContactsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and the cells of a table have no children.
    return parent.isValid() ? 0 : m_contacts.rowCount();
}

int ContactsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Contacts::ColumnCount;
}

QVariant ContactsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return m_contacts.cellText(index.row(), index.column());
    case ImageRole:
        return index.column() == Contacts::ColumnName ? QVariant(m_contacts.rowImage(index.row())) : QVariant();
    default:
        return {};
    }
}

QVariant ContactsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case Contacts::ColumnName:
        return QStringLiteral("Name");
    case Contacts::ColumnNumber:
        return QStringLiteral("Number");
    case Contacts::ColumnInfo:
        return QStringLiteral("Info");
    default:
        return {};
    }
}

void ContactsModel::sort(int column, Qt::SortOrder order)
{
    // No signal is needed here: the store sorts inside a Bulk, which calls back beginResetRows and
    // endResetRows.
    m_contacts.SortColumn(column, order == Qt::AscendingOrder);
}

void ContactsModel::beginResetRows()
{
    beginResetModel();
}

void ContactsModel::endResetRows()
{
    endResetModel();
}

void ContactsModel::beginInsertRow(int row)
{
    // First and last are both inclusive, so the same number twice means one row.
    beginInsertRows(QModelIndex(), row, row);
}

void ContactsModel::endInsertRow()
{
    endInsertRows();
}

void ContactsModel::beginRemoveRow(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
}

void ContactsModel::endRemoveRow()
{
    endRemoveRows();
}

void ContactsModel::rowChanged(int row)
{
    // No roles are named, so views reread every role of the row, ImageRole included.
    emit dataChanged(index(row, 0), index(row, Contacts::ColumnCount - 1));
}
