/*
 * Paints the pages' pictures as vector shapes and returns them as pixmaps and icons by number. A
 * number in kIds goes through pixmap to draw, which picks the shapes and lets small helpers such
 * as handset and strike paint them; other numbers are passed on to StatusIcons. draw works in
 * coordinates between 0 and 16 whatever the size asked for: the pixel size goes to
 * StatusIcons::drawn alone. The voicemail button and the logo bypass the numbers and scale a grid
 * of their own.
 */
#include "pages/PageIcons.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>

#include "windows/StatusIcons.h"

namespace PageIcons {

namespace {

const QColor kInk(0x3c, 0x46, 0x50);
const QColor kBlue(0x1f, 0x6f, 0xbf);
const QColor kGreen(0x2f, 0xa8, 0x4f);
const QColor kRed(0xd3, 0x2f, 0x2f);
const QColor kAmber(0xe8, 0xa3, 0x17);
const QColor kGrey(0x8c, 0x8c, 0x8c);

QPen line(const QColor& colour, double width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A handset seen from the side, in the box: grip arc with an ear and a mouth piece.
void handset(QPainter& p, const QRectF& box, const QColor& colour)
{
    // The measures are fractions of the box, so one shape serves both the 11 x 8 row icons and the
    // 28 x 20 logo.
    const double w = box.width();
    const double h = box.height();
    p.setPen(line(colour, 0.22 * w));
    p.setBrush(Qt::NoBrush);
    const QRectF arc(box.x() + 0.16 * w, box.y() + 0.2 * h, 0.68 * w, 1.1 * h);
    // Qt counts angles in sixteenths of a degree, counterclockwise from the right: this runs from
    // 30 to 150 degrees, over the top. The arc's rectangle reaches below the box, but both ends
    // stop at 0.475 of its height, where the two ellipses cover them.
    p.drawArc(arc, 30 * 16, 120 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(box.x(), box.y() + 0.42 * h, 0.38 * w, 0.34 * h));
    p.drawEllipse(QRectF(box.x() + 0.62 * w, box.y() + 0.42 * h, 0.38 * w, 0.34 * h));
}

void arrowHead(QPainter& p, const QPointF& tip, const QPointF& direction, const QColor& colour)
{
    // The direction must have length 1, as (1, 0) and (0.6, -0.8) do, because it sets the head's
    // size. With the tip at (15.5, 3.5) and direction (1, 0), the base corners are (12.3, 5.7) and
    // (12.3, 1.3).
    const QPointF normal(-direction.y(), direction.x());
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(QPolygonF{tip, tip - direction * 3.2 + normal * 2.2, tip - direction * 3.2 - normal * 2.2});
}

void speaker(QPainter& p, const QColor& colour)
{
    p.setPen(line(colour, 1.0));
    p.setBrush(colour);
    p.drawPolygon(
        QPolygonF{QPointF(2, 6), QPointF(5, 6), QPointF(9, 2.5), QPointF(9, 13.5), QPointF(5, 10), QPointF(2, 10)});
}

void microphone(QPainter& p, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(5.5, 1.5, 5, 8.5), 2.5, 2.5);
    p.setPen(line(colour, 1.2));
    p.setBrush(Qt::NoBrush);
    // The lower half of an ellipse whose bottom is at y = 12.5, exactly where the stem starts.
    p.drawArc(QRectF(3.5, 4.5, 9, 8), 180 * 16, 180 * 16);
    p.drawLine(QPointF(8, 12.5), QPointF(8, 14.5));
    p.drawLine(QPointF(5.5, 14.5), QPointF(10.5, 14.5));
}

void strike(QPainter& p)
{
    // The wider white stroke goes first and leaves a rim of 0.7 on each side of the red one, which
    // keeps it apart from the picture below. Call this after the picture is painted.
    p.setPen(line(Qt::white, 3.2));
    p.drawLine(QPointF(2.5, 14), QPointF(14, 2.5));
    p.setPen(line(kRed, 1.8));
    p.drawLine(QPointF(2.5, 14), QPointF(14, 2.5));
}

void draw(QPainter& p, int id)
{
    switch (id) {
    case 135: // missed: the call came and turned back
        handset(p, QRectF(0.5, 7, 11, 8), kRed);
        // handset leaves the painter without a pen, so the line would not show if the pen were not
        // set again. The other helpers change pen and brush too, and none of them restores what it
        // found.
        p.setPen(line(kRed, 1.5));
        p.drawPolyline(QPolygonF{QPointF(9, 1.5), QPointF(12, 5), QPointF(15, 1.5)});
        arrowHead(p, QPointF(15.5, 1), QPointF(0.6, -0.8), kRed);
        break;
    case 136: // answered elsewhere: the call went on to another phone
        handset(p, QRectF(0.5, 7, 11, 8), kGrey);
        p.setPen(line(kGrey, 1.5));
        p.drawLine(QPointF(8, 3.5), QPointF(13, 3.5));
        arrowHead(p, QPointF(15.5, 3.5), QPointF(1, 0), kGrey);
        break;
    case 149: // speaker on: sound waves
        speaker(p, kInk);
        p.setPen(line(kInk, 1.2));
        p.setBrush(Qt::NoBrush);
        // Both waves span 50 degrees either side of the horizontal, so they open away from the
        // cone.
        p.drawArc(QRectF(7, 5, 5, 6), -50 * 16, 100 * 16);
        p.drawArc(QRectF(6.5, 2.5, 8, 11), -50 * 16, 100 * 16);
        break;
    case 152: // speaker muted
        speaker(p, kInk);
        strike(p);
        break;
    case 148: // microphone on
        microphone(p, kInk);
        break;
    case 151: // microphone muted
        microphone(p, kInk);
        strike(p);
        break;
    case 158: // the filter box: a magnifier
        p.setPen(line(kInk, 1.6));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
        p.setPen(line(kInk, 2.4));
        p.drawLine(QPointF(9.5, 9.5), QPointF(14.5, 14.5));
        break;
    case 182: // the contact editor: a person on a card
        p.setPen(line(kBlue.darker(140), 0.8));
        p.setBrush(QColor(0xe8, 0xf0, 0xfa));
        p.drawRoundedRect(QRectF(0.5, 1.5, 15, 13), 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawEllipse(QRectF(5.5, 3.5, 5, 5));
        // The upper half of an ellipse, cut flat at y = 13, so the shoulders end inside the card's
        // edge at 14.5.
        p.drawChord(QRectF(3, 8.5, 10, 9), 0, 180 * 16);
        break;
    default:
        break;
    }
}

// Keep this in step with the cases in draw: a case not listed here is never reached, because
// pixmap sends its number to StatusIcons, and a number listed without a case paints nothing.
const QList<int> kIds = {135, 136, 148, 149, 151, 152, 158, 182};

} // namespace

QList<int> ids()
{
    return kIds;
}

bool known(int id)
{
    return kIds.contains(id) || StatusIcons::known(id);
}

QPixmap pixmap(int id, int size)
{
    if (!kIds.contains(id)) {
        return StatusIcons::pixmap(id, size);
    }
    return StatusIcons::drawn(size, [id](QPainter& p) { draw(p, id); });
}

QIcon icon(int id)
{
    QIcon made;
    // An unknown number leaves before a pixmap is added, so the caller gets an icon for which
    // isNull() is true.
    if (!known(id)) {
        return made;
    }
    // Each size is painted afresh, so that QIcon has a picture near the wanted size and need not
    // stretch a small one.
    for (int size : {16, 20, 24, 32, 48}) {
        made.addPixmap(pixmap(id, size));
    }
    return made;
}

QPixmap voicemail(bool waiting, const QSize& size)
{
    // QSize counts as empty when either side is zero or less; a painter cannot work on the null
    // pixmap that would result.
    if (size.isEmpty()) {
        return QPixmap();
    }
    QPixmap picture(size);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 28 x 14 grid, scaled to the button.
    p.scale(size.width() / 28.0, size.height() / 14.0);
    // Width and height scale separately: 56 x 28 doubles the picture evenly, while a size that is
    // not 2 to 1 turns the reels into ovals.
    p.setPen(line(kInk, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(3, 2.5, 8, 8));
    p.drawEllipse(QRectF(15, 2.5, 8, 8));
    p.drawLine(QPointF(7, 10.5), QPointF(19, 10.5));
    // Painted last, since the badge overlaps the right reel; its white outline separates the two.
    if (waiting) {
        p.setPen(line(Qt::white, 0.8));
        p.setBrush(kRed);
        p.drawEllipse(QRectF(20.5, 0.5, 7, 7));
    }
    return picture;
}

QSize logoSize()
{
    // These numbers must match the divisors in paintLogo, or the logo is stretched.
    return QSize(150, 44);
}

void paintLogo(QPainter& painter, const QRectF& box)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.translate(box.topLeft());
    // Everything below is in units of a 150 x 44 grid: a 300 x 88 box doubles it, font included.
    painter.scale(box.width() / 150.0, box.height() / 44.0);
    // The program's tile: a white handset on blue, as its icon has it.
    QLinearGradient tile(0, 2, 0, 42);
    tile.setColorAt(0, QColor(0x2f, 0x86, 0xd8));
    tile.setColorAt(1, QColor(0x1a, 0x5f, 0xa8));
    painter.setPen(QPen(QColor(0x15, 0x50, 0x8a), 1.5));
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(2, 2, 40, 40), 9, 9);
    handset(painter, QRectF(8, 11, 28, 20), Qt::white);
    // The name beside it.
    QFont font = painter.font();
    font.setFamily(QStringLiteral("Sans Serif"));
    font.setBold(true);
    const QString name = QStringLiteral("Velmarodin");
    // As large as fits beside the tile, whatever font the system gives.
    for (int pixels = 20; pixels >= 8; --pixels) {
        font.setPixelSize(pixels);
        // The first size whose name is at most 100 units wide wins, which fits the 102 units of
        // the text rectangle. If even 8 is too wide, the font stays at 8.
        if (QFontMetricsF(font).horizontalAdvance(name) <= 100) {
            break;
        }
    }
    painter.setFont(font);
    painter.setPen(QColor(0x1a, 0x5f, 0xa8));
    painter.drawText(QRectF(48, 4, 102, 36), Qt::AlignLeft | Qt::AlignVCenter, name);
    painter.restore();
}

} // namespace PageIcons
