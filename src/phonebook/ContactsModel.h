#pragma once

#include <QAbstractTableModel>

#include "phonebook/RowListener.h"

class Contacts;

// The contacts page's list as an item model: the rows of a Contacts store, three columns.
class ContactsModel : public QAbstractTableModel, private RowListener
{
    Q_OBJECT

public:
    // The row image (presence image, +7 when starred, 0 in the dark blink phase) as an int.
    static constexpr int ImageRole = Qt::UserRole + 1;

    explicit ContactsModel(Contacts& contacts, QObject* parent = nullptr);
    ~ContactsModel() override;

    Contacts& contacts();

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

    Contacts& m_contacts; // not owned
};
