#pragma once

#include <QtGlobal>
#include <deque>
#include <map>

// When the stack next needs a turn while no call runs. liblinphone cannot be asked for its next
// timer, so this reads what its SIP layer logs about its timers: the refreshes it schedules
// (registrations, subscriptions, publications), our requests still waiting for their answer
// (retransmitted on timers from 500 ms up), and the turns in which it did anything, since a timer
// it starts then without a word (the keep-alive) runs from that moment. Whatever else it keeps
// runs within IdleMaxMs, as the stack's own once-a-second housekeeping expects.
class StackPace
{
public:
    static constexpr int BusyMs = 20; // calls, unanswered requests, and a while after any work
    static constexpr int IdleMaxMs = 1000;
    static constexpr int LingerMs = 500; // after work: what the stack put off to its next turns
    static constexpr int MarginMs = 2; // a due turn comes just after the timer, never before

    // The period of the keep-alives the stack sends on a timer of its own; 0: none.
    void setKeepAlivePeriod(int periodMs);
    // One line the stack logged at message level on its own thread, at nowMs.
    void feed(const char* line, qint64 nowMs);
    // A turn ended at nowMs. It worked when the stack logged anything but keep-alives meanwhile,
    // or when something was handed to it; a keep-alive sent in it sets the keep-alive's phase.
    void turnEnded(qint64 nowMs);
    // Something was handed to the stack at nowMs (a request to send, an account, a buddy ...).
    void handedWork(qint64 nowMs);
    // Milliseconds until the next turn is due: BusyMs while the stack is busy, otherwise until its
    // next known timer, at most IdleMaxMs.
    int nextTurnMs(qint64 nowMs) const;
    void clear();

private:
    void worked(qint64 nowMs);
    void prune(qint64 nowMs);

    std::map<quint64, qint64> m_refreshDue; // refresher -> when its timer fires
    std::map<quint64, qint64> m_waiting; // our transaction that retransmits -> since
    std::deque<qint64> m_timerStarts; // moments a keep-alive timer may have started, newest last
    qint64 m_lastWork = 0;
    bool m_hasWorked = false;
    bool m_workInTurn = false;
    bool m_keepAliveInTurn = false;
    int m_keepAliveMs = 0;
};
