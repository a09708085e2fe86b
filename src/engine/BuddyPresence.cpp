/*
 * Picks the presence image from the buddy's status and activity first, then lets the status text
 * of an online buddy override it and tell the queue state.
 */
#include "engine/BuddyPresence.h"

BuddyPresence DecideBuddyPresence(const StackBuddyInfo& info, const QString& queueMarker)
{
    BuddyPresence out;
    out.text = info.statusText;
    switch (info.status) {
    case BuddyStatus::Online:
        out.image = info.activity == BuddyActivity::Away   ? PresenceAway
                    : info.activity == BuddyActivity::Busy ? PresenceBusy
                                                           : PresenceOnline;
        break;
    case BuddyStatus::Offline:
        out.image = PresenceOffline;
        break;
    default:
        out.image = PresenceUnknown;
        break;
    }
    if (info.status != BuddyStatus::Online) {
        return out;
    }
    // The empty test matters because every string contains the empty one; without it each buddy
    // would count as a queue.
    const bool queueBuddy = !queueMarker.isEmpty() && info.uri.contains(queueMarker);
    if (info.statusText == QLatin1String("On the phone")) {
        out.image = PresenceOnThePhone;
        if (queueBuddy) {
            out.queue = BuddyPresence::QueueLoggedOut;
        }
    } else if (info.statusText.left(4) == QLatin1String("Ring")) {
        // Matches by prefix, so "Ringing" counts too. Ringing leaves the queue state unchanged.
        out.image = PresenceOnThePhone;
        out.ringing = true;
    } else if (queueBuddy) {
        out.queue = BuddyPresence::QueueLoggedIn;
    }
    return out;
}
