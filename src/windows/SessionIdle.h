#pragma once

#include <QtGlobal>

// When the user last gave input anywhere in the session, where the desktop tells it: the screen
// saver extension of an X11 session, loaded when the system has it. Elsewhere (Wayland, no display)
// there is no answer and idle detection stays off.
class SessionIdle
{
public:
    // The tick (milliseconds of the monotonic clock) of the last input; false when unknown. The same
    // input gives the same tick on every call.
    bool LastInputTick(quint64& tick);

private:
    quint64 m_last = 0;
    bool m_haveLast = false;
};
