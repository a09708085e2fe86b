#pragma once

#include <QObject>
#include <functional>
#include <map>

class QTimer;

// A window's timers by their fixed ids: SetTimer starts one or restarts it (so that repeated
// triggers postpone it), KillTimer stops it, and every expiry goes to one handler with the id.
class WindowTimers : public QObject
{
    Q_OBJECT

public:
    explicit WindowTimers(std::function<void(int id)> onTimer, QObject* parent = nullptr);

    void SetTimer(int id, int intervalMs);
    // One expiry delivered at once, after the messages already waiting (a posted timer message).
    void PostTimer(int id);
    void KillTimer(int id);
    bool IsActive(int id) const;
    int Interval(int id) const; // -1 when the timer does not run

private:
    std::function<void(int id)> m_onTimer;
    std::map<int, QTimer*> m_timers; // children of this object
};
