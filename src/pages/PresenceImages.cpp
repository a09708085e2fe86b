/*
 * Paints 16 x 16 icons for presence states and for the mute boxes. Presence icons are painted once
 * per number and then served from a cache, while mute icons are painted anew on each call.
 */
#include "pages/PresenceImages.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace PresenceImages {

namespace {

// Takes the number without its star, 1 to 7; 7 gets the light grey of the default.
QColor colourOf(int base)
{
    switch (base) {
    case 1:
        return QColor(160, 160, 160);
    case 2:
        return QColor(120, 120, 120);
    case 3:
        return QColor(255, 190, 0);
    case 4:
        return QColor(40, 180, 70);
    case 5:
        return QColor(230, 120, 0);
    case 6:
        return QColor(220, 40, 40);
    default:
        return QColor(200, 200, 200);
    }
}

} // namespace

QIcon icon(int image)
{
    // Shared by all callers and without a lock; like QPixmap itself, it belongs to the GUI thread.
    static QHash<int, QIcon> cache;
    const auto found = cache.constFind(image);
    if (found != cache.cend()) {
        return *found;
    }
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    // Numbers outside 1 to 14 keep the transparent pixmap, so they take up the same space as the
    // others.
    if (image > 0 && image <= 14) {
        const bool starred = image > 7;
        // Starred numbers lie 7 above their plain ones: 11 gives base 4, the green disc, plus the
        // yellow square.
        const int base = starred ? image - 7 : image;
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor(60, 60, 60));
        p.setBrush(colourOf(base));
        p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
        if (starred) {
            p.setBrush(QColor(255, 215, 0));
            p.drawRect(QRectF(10.5, 0.5, 5, 5));
        }
    }
    QIcon result(pixmap);
    cache.insert(image, result);
    return result;
}

QIcon muteIcon(bool microphone, bool muted)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    if (microphone) {
        p.drawRoundedRect(QRectF(6, 2, 4, 8), 2, 2);
        p.drawLine(QPointF(8, 11), QPointF(8, 14));
    } else {
        p.drawPolygon(
            QPolygonF({QPointF(3, 6), QPointF(6, 6), QPointF(10, 2), QPointF(10, 14), QPointF(6, 10), QPointF(3, 10)}));
    }
    if (muted) {
        p.setPen(QPen(QColor(220, 40, 40), 2));
        p.drawLine(QPointF(2, 14), QPointF(14, 2));
    }
    return QIcon(pixmap);
}

} // namespace PresenceImages
