#pragma once

#include <QIcon>

// The shared 16-pixel pictures of the pages: the presence images of contacts and shortcut buttons
// (0 blank, 1 unknown, 2 offline, 3 away, 4 online, 5 on the phone, 6 busy, 7 no state; 8 to 14
// the starred variants) and the mute boxes. Drawn here, so that no image file is needed.
namespace PresenceImages {

QIcon icon(int image);
QIcon muteIcon(bool microphone, bool muted);

} // namespace PresenceImages
