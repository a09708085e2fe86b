#pragma once

// Told about every change of a list's rows, before and after, the way an item model needs it.
class RowListener
{
public:
    virtual ~RowListener() = default;

    virtual void beginResetRows() = 0;
    virtual void endResetRows() = 0;
    virtual void beginInsertRow(int row) = 0;
    virtual void endInsertRow() = 0;
    virtual void beginRemoveRow(int row) = 0;
    virtual void endRemoveRow() = 0;
    virtual void rowChanged(int row) = 0;
};
