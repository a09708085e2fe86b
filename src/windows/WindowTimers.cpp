/*
 * Keeps one QTimer per id, made at the first SetTimer and only stopped by KillTimer, so that it
 * can be started again. PostTimer bypasses the timers and goes through the event queue, so
 * KillTimer does not take back an expiry already posted.
 */
#include "windows/WindowTimers.h"

#include <QTimer>

WindowTimers::WindowTimers(std::function<void(int id)> onTimer, QObject* parent)
    : QObject(parent)
    , m_onTimer(std::move(onTimer))
{
}

void WindowTimers::SetTimer(int id, int intervalMs)
{
    // A new id gets a null entry here; the reference stores the new timer in it.
    QTimer*& timer = m_timers[id];
    if (timer == nullptr) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] { m_onTimer(id); });
    }
    // The timer is not single-shot: the handler runs again after each interval until KillTimer.
    timer->start(intervalMs);
}

void WindowTimers::PostTimer(int id)
{
    QMetaObject::invokeMethod(
        this, [this, id] { m_onTimer(id); }, Qt::QueuedConnection);
}

void WindowTimers::KillTimer(int id)
{
    if (auto found = m_timers.find(id); found != m_timers.end()) {
        found->second->stop();
    }
}

bool WindowTimers::IsActive(int id) const
{
    const auto found = m_timers.find(id);
    return found != m_timers.end() && found->second->isActive();
}

int WindowTimers::Interval(int id) const
{
    return IsActive(id) ? m_timers.at(id)->interval() : -1;
}
