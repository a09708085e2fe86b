#include "windows/StatusIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

namespace {

// Colours by meaning: green connected or online, amber away or fair, red failed or poor, grey
// nothing to tell, blue the program itself and held calls.
const QColor kGreen(0x2f, 0xa8, 0x4f);
const QColor kAmber(0xe8, 0xa3, 0x17);
const QColor kRed(0xd3, 0x2f, 0x2f);
const QColor kGrey(0xb4, 0xb4, 0xb4);
const QColor kBlue(0x1f, 0x6f, 0xbf);
const QColor kWhite(Qt::white);

void disc(QPainter& p, const QColor& colour)
{
    p.setPen(QPen(colour.darker(150), 0.8));
    p.setBrush(colour);
    p.drawEllipse(QRectF(1, 1, 14, 14));
}

void tile(QPainter& p, const QColor& colour)
{
    p.setPen(QPen(colour.darker(150), 0.8));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3.5, 3.5);
}

// A telephone handset lying in the box: a curved grip with an ear and a mouth piece.
void handset(QPainter& p, const QRectF& box, const QColor& colour)
{
    const double w = box.width();
    const double h = box.height();
    const double cx = box.x() + 0.5 * w;
    const double cy = box.y() + 0.8 * h;
    const double rx = 0.34 * w;
    const double ry = 0.55 * h;
    QPen grip(colour, 0.2 * w, Qt::SolidLine, Qt::RoundCap);
    p.setPen(grip);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(cx - rx, cy - ry, 2 * rx, 2 * ry), 25 * 16, 130 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const double angle = 25.0 * M_PI / 180.0;
    const double ex = rx * std::cos(angle);
    const double ey = cy - ry * std::sin(angle) + 0.08 * h;
    const QSizeF piece(0.38 * w, 0.34 * h);
    p.drawEllipse(QRectF(QPointF(cx + ex - piece.width() / 2, ey - piece.height() / 2), piece));
    p.drawEllipse(QRectF(QPointF(cx - ex - piece.width() / 2, ey - piece.height() / 2), piece));
}

void bubble(QPainter& p, const QColor& colour)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(1, 1.5, 14, 10), 3, 3);
    QPolygonF tail;
    tail << QPointF(3.5, 11) << QPointF(2.5, 15) << QPointF(7.5, 11);
    path.addPolygon(tail);
    path.setFillRule(Qt::WindingFill);
    p.setPen(QPen(colour.darker(150), 0.8));
    p.setBrush(colour);
    p.drawPath(path.simplified());
    handset(p, QRectF(3.5, 3, 9, 7), kWhite);
}

void padlock(QPainter& p)
{
    const QColor dark(0x5a, 0x46, 0x00);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(dark, 1.3));
    p.drawArc(QRectF(10.4, 6.6, 4.2, 5.4), 0, 180 * 16);
    p.setPen(QPen(dark, 0.7));
    p.setBrush(QColor(0xf2, 0xc2, 0x1b));
    p.drawRect(QRectF(9.5, 9.5, 6, 5.5));
}

void whiteLine(QPainter& p, const QList<QPointF>& points, double width = 2.0)
{
    p.setPen(QPen(kWhite, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(points.constData(), int(points.size()));
}

void check(QPainter& p)
{
    whiteLine(p, {QPointF(4.5, 8.2), QPointF(7, 10.8), QPointF(11.5, 5.2)});
}

void arrow(QPainter& p, const QPointF& from, const QPointF& to, const QColor& colour)
{
    p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
    const QPointF d = to - from;
    const double length = std::hypot(d.x(), d.y());
    const QPointF unit = d / length;
    const QPointF normal(-unit.y(), unit.x());
    p.drawLine(from, to - unit * 2.0);
    QPolygonF head;
    head << to << to - unit * 3.5 + normal * 2.2 << to - unit * 3.5 - normal * 2.2;
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(head);
}

void draw(QPainter& p, int id)
{
    switch (id) {
    case 127: // the notification icon
        tile(p, kBlue);
        handset(p, QRectF(2.5, 3.5, 11, 9), kWhite);
        break;
    case 144: // the notification icon while offline
        tile(p, QColor(0x8a, 0x8a, 0x8a));
        handset(p, QRectF(2.5, 3.5, 11, 9), QColor(0xe6, 0xe6, 0xe6));
        break;
    case 180: // the notification icon with a missed call
        tile(p, kBlue);
        handset(p, QRectF(1.5, 5, 10, 8), kWhite);
        p.setPen(QPen(kWhite, 0.8));
        p.setBrush(kRed);
        p.drawEllipse(QRectF(9.5, 0.5, 6, 6));
        break;
    case 130: // a connected call; also logged in to the queues
        bubble(p, kGreen);
        break;
    case 162:
        bubble(p, kGreen);
        padlock(p);
        break;
    case 183: // poor quality; also logged out of the queues
        bubble(p, kRed);
        break;
    case 186:
        bubble(p, kRed);
        padlock(p);
        break;
    case 185: // fair quality
        bubble(p, kAmber);
        break;
    case 188:
        bubble(p, kAmber);
        padlock(p);
        break;
    case 131: // away: a clock
        disc(p, kAmber);
        whiteLine(p, {QPointF(8, 4.2), QPointF(8, 8), QPointF(10.8, 9.6)}, 1.6);
        break;
    case 133: // do not disturb
        disc(p, kRed.darker(115));
        p.setPen(Qt::NoPen);
        p.setBrush(kWhite);
        p.drawRect(QRectF(3.8, 6.9, 8.4, 2.2));
        break;
    case 134: // incoming call being set up
        handset(p, QRectF(0.5, 6.5, 11, 8.5), kGreen.darker(110));
        arrow(p, QPointF(15, 1), QPointF(9, 7), kGreen.darker(110));
        break;
    case 137: // outgoing call being set up
        handset(p, QRectF(0.5, 6.5, 11, 8.5), kBlue);
        arrow(p, QPointF(9, 7), QPointF(15, 1), kBlue);
        break;
    case 140: // nothing to tell
        disc(p, kGrey);
        p.setPen(Qt::NoPen);
        p.setBrush(kWhite);
        p.drawEllipse(QRectF(5.5, 5.5, 5, 5));
        break;
    case 143: // on hold
        disc(p, kBlue);
        p.setPen(Qt::NoPen);
        p.setBrush(kWhite);
        p.drawRect(QRectF(5.2, 4.5, 2, 7));
        p.drawRect(QRectF(8.8, 4.5, 2, 7));
        break;
    case 153: // failed
        disc(p, kRed);
        whiteLine(p, {QPointF(5.2, 5.2), QPointF(10.8, 10.8)});
        whiteLine(p, {QPointF(10.8, 5.2), QPointF(5.2, 10.8)});
        break;
    case 154: // registered and online
        disc(p, kGreen);
        check(p);
        break;
    case 161: // online over TLS
        disc(p, kGreen);
        check(p);
        padlock(p);
        break;
    case 192: // calls forwarded
        disc(p, kGreen);
        whiteLine(p, {QPointF(4.5, 11.5), QPointF(4.5, 7.5), QPointF(9.5, 7.5)}, 1.7);
        p.setPen(Qt::NoPen);
        p.setBrush(kWhite);
        p.drawPolygon(QPolygonF{QPointF(9.2, 4.6), QPointF(12.6, 7.5), QPointF(9.2, 10.4)});
        break;
    case 138: // a tab's close box, on the selected or hot tab
    case 139: // the same on the other tabs
    {
        const QColor cross = id == 138 ? QColor(0x50, 0x50, 0x50) : QColor(0xa0, 0xa0, 0xa0);
        p.setPen(QPen(cross.lighter(170), 0.8));
        p.setBrush(id == 138 ? QColor(0xe4, 0xe4, 0xe4) : QColor(0xf4, 0xf4, 0xf4));
        p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2.5, 2.5);
        p.setPen(QPen(cross, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5, 5), QPointF(11, 11));
        p.drawLine(QPointF(11, 5), QPointF(5, 11));
        break;
    }
    case 146: // a message to the number
        bubble(p, kBlue);
        break;
    case 157: // a video call: a camera
        p.setPen(QPen(kBlue.darker(150), 0.8));
        p.setBrush(kBlue);
        p.drawRoundedRect(QRectF(0.5, 4, 10, 8), 1.5, 1.5);
        p.drawPolygon(QPolygonF{QPointF(11, 7.2), QPointF(15.5, 4.5), QPointF(15.5, 11.5), QPointF(11, 8.8)});
        break;
    case 165: // the main menu: three bars
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x40, 0x40, 0x40));
        for (const double y : {3.0, 7.0, 11.0}) {
            p.drawRoundedRect(QRectF(2, y, 12, 2), 1, 1);
        }
        break;
    case 170: // transfer the call
        handset(p, QRectF(0.5, 6.5, 11, 8.5), kBlue);
        arrow(p, QPointF(7, 3), QPointF(15, 3), kBlue);
        break;
    case 181: // a held call, to take back
        disc(p, kBlue);
        p.setPen(Qt::NoPen);
        p.setBrush(kWhite);
        p.drawPolygon(QPolygonF{QPointF(6, 4.5), QPointF(11.5, 8), QPointF(6, 11.5)});
        break;
    case 191: // send the ringing call elsewhere
        handset(p, QRectF(0.5, 6.5, 11, 8.5), kGreen.darker(110));
        arrow(p, QPointF(7, 3), QPointF(15, 3), kGreen.darker(110));
        break;
    default:
        break;
    }
}

const QList<int> kIds = {127, 130, 131, 133, 134, 137, 138, 139, 140, 143, 144, 146, 153, 154,
                         157, 161, 162, 165, 170, 180, 181, 183, 185, 186, 188, 191, 192};

} // namespace

namespace StatusIcons {

QList<int> ids()
{
    return kIds;
}

bool known(int id)
{
    return kIds.contains(id);
}

QPixmap drawn(int size, const std::function<void(QPainter&)>& draw)
{
    if (size <= 0) {
        return QPixmap();
    }
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    draw(p);
    return picture;
}

QPixmap pixmap(int id, int size)
{
    if (!known(id)) {
        return QPixmap();
    }
    return drawn(size, [id](QPainter& p) { draw(p, id); });
}

QIcon icon(int id)
{
    // Not cached: pixmaps must not outlive the application, and drawing them is cheap.
    QIcon made;
    if (!known(id)) {
        return made;
    }
    for (int size : {16, 20, 24, 32, 48, 64}) {
        made.addPixmap(pixmap(id, size));
    }
    return made;
}

} // namespace StatusIcons
