/*
 * Mirrors the tab bar as a list of keys, so that a release can be matched to the tab that was
 * pressed. Each insertion, removal and move must be reported in order, or the indexes drift from
 * the bar. index() names a tab to close only after Release::Close.
 */
#include "windows/controls/TabCloseTracker.h"

void TabCloseTracker::inserted(int index)
{
    // Keys start at 1, which leaves 0 to mean no press.
    m_keys.insert(qBound(0, index, int(m_keys.size())), m_nextKey++);
}

void TabCloseTracker::removed(int index)
{
    if (index >= 0 && index < m_keys.size()) {
        m_keys.removeAt(index);
    }
}

void TabCloseTracker::moved(int from, int to)
{
    if (from >= 0 && from < m_keys.size() && to >= 0 && to < m_keys.size()) {
        m_keys.move(from, to);
    }
}

int TabCloseTracker::count() const
{
    return int(m_keys.size());
}

void TabCloseTracker::press(int index)
{
    if (index < 0 || index >= m_keys.size()) {
        cancel();
        return;
    }
    m_pressedKey = m_keys.at(index);
    m_pressedIndex = index;
}

bool TabCloseTracker::pressed() const
{
    return m_pressedKey != 0;
}

TabCloseTracker::Release TabCloseTracker::release(bool inside)
{
    if (m_pressedKey == 0) {
        return Release::NotPressed;
    }
    const quint64 key = m_pressedKey;
    const int pressedIndex = m_pressedIndex;
    cancel();
    // A removed tab gives -1, which never equals a pressed index.
    const int now = int(m_keys.indexOf(key));
    if (!inside || now != pressedIndex) {
        return Release::Nothing;
    }
    m_pressedIndex = now;
    return Release::Close;
}

int TabCloseTracker::index() const
{
    return m_pressedIndex;
}

void TabCloseTracker::cancel()
{
    m_pressedKey = 0;
    m_pressedIndex = -1;
}
