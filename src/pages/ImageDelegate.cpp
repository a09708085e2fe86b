/*
 * Sets the icon of a column 0 cell from the number under the image role, using the function
 * supplied at construction.
 */
#include "pages/ImageDelegate.h"

ImageDelegate::ImageDelegate(int imageRole, std::function<QIcon(int image)> icons, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_role(imageRole)
    , m_icons(std::move(icons))
{
}

void ImageDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    // The base class fills the option first, so the icon set below replaces its decoration.
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.column() != 0) {
        return;
    }
    const QVariant image = index.data(m_role);
    if (image.isValid()) {
        option->icon = m_icons(image.toInt());
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->decorationSize = QSize(16, 16);
    }
}
