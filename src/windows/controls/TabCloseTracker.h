#pragma once

#include <QList>

// Which tab a press on a close box meant. The press remembers the tab itself (a key that follows
// it through insertions, removals and moves), not its index: the conversation window removes and
// adds tabs on its own while the button is down, and an index would then name another peer.
class TabCloseTracker
{
public:
    enum class Release
    {
        NotPressed, // no press on a close box: the control's own handling
        Nothing, // the press is used up, nothing closes
        Close, // close the tab at index()
    };

    // The tab bar's changes, in its indexes.
    void inserted(int index);
    void removed(int index);
    void moved(int from, int to);
    int count() const;

    // A left press on the close box of the tab at index.
    void press(int index);
    bool pressed() const;
    // The release of that press; inside: over the control. A release elsewhere, or after the tab
    // was removed or moved to another place, closes nothing.
    Release release(bool inside);
    // The index to close after Release::Close.
    int index() const;
    void cancel();

private:
    QList<quint64> m_keys; // one per tab, in tab order
    quint64 m_nextKey = 1;
    quint64 m_pressedKey = 0;
    int m_pressedIndex = -1;
};
