#pragma once

#include <QStyledItemDelegate>
#include <functional>

// Puts a row's picture (the model's image role, an int) in front of the first column's text.
class ImageDelegate : public QStyledItemDelegate
{
public:
    ImageDelegate(int imageRole, std::function<QIcon(int image)> icons, QObject* parent);

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    int m_role;
    std::function<QIcon(int)> m_icons;
};
