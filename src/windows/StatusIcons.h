#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <functional>

class QPainter;

// The program's own small pictures for the status bar, the notification icon, the icon buttons and
// the call-centre button, by the resource numbers the windows ask for (130 connected, 153 failed, 127 the
// notification icon, ...). Drawn here, so that no image file is needed.
namespace StatusIcons {

// A call's Hold button, off and on hold.
constexpr int HoldIcon = 143;
constexpr int HeldIcon = 181;

// Every id this library draws.
QList<int> ids();
bool known(int id);
// A null icon for an id it does not draw.
QIcon icon(int id);
// The picture at size x size device pixels.
QPixmap pixmap(int id, int size);

// A size x size picture that `draw` paints on a 16 x 16 canvas, antialiased; the pages draw
// their own pictures the same way.
QPixmap drawn(int size, const std::function<void(QPainter&)>& draw);

} // namespace StatusIcons
