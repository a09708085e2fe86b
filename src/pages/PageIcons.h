#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QSize>

class QPainter;
class QRectF;

// The pages' own pictures, by the resource numbers the pages ask for: the history's row icons
// (135 missed, 136 answered elsewhere), the mute boxes (149 and 152 speaker, 148 and 151
// microphone), the filter box (158), the contact editor (182), the voicemail buttons and the
// keypad's logo; any other number is StatusIcons'. Drawn here, so that no image file is needed.
namespace PageIcons {

constexpr int Logo = 327;

QList<int> ids();
bool known(int id);
// A null icon for an id drawn nowhere.
QIcon icon(int id);
QPixmap pixmap(int id, int size);

// The voicemail button: a tape reel pair; waiting adds a red badge. Width x height in pixels.
QPixmap voicemail(bool waiting, const QSize& size);

// The logo's width-to-height proportion, and the logo drawn into a rectangle of that shape.
QSize logoSize();
void paintLogo(QPainter& painter, const QRectF& box);

} // namespace PageIcons
