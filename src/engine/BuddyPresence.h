#pragma once

#include <QString>

#include "engine/stack/SipStack.h"

// Presence images: 1 no information, 2 offline, 3 away, 4 online, 5 on the phone or ringing, 6 busy.
enum PresenceImage : int
{
    PresenceUnknown = 1,
    PresenceOffline = 2,
    PresenceAway = 3,
    PresenceOnline = 4,
    PresenceOnThePhone = 5,
    PresenceBusy = 6,
    PresenceNone = 7, // a contact or button without any presence state
};

// What a buddy's presence shows, and what it says of the call-centre queue.
struct BuddyPresence
{
    int image = PresenceUnknown;
    bool ringing = false;
    QString text;
    enum Queue
    {
        QueueUnchanged,
        QueueLoggedIn, // call-centre button icon 130, logged in
        QueueLoggedOut, // call-centre button icon 183, not logged in
    } queue = QueueUnchanged;
};

// queueMarker is queuesCode followed by the account's user name (empty: no queue).
BuddyPresence DecideBuddyPresence(const StackBuddyInfo& info, const QString& queueMarker);
