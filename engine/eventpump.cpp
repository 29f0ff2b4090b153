#include "eventpump.h"

namespace verbmill {

EventPump::EventPump(RunObserver &observer, int intervalMs)
    : m_observer(observer)
    , m_intervalMs(intervalMs)
{
    m_sinceLast.start();
}

bool EventPump::due()
{
    return m_intervalMs <= 0 || m_sinceLast.hasExpired(m_intervalMs);
}

void EventPump::letThrough()
{
    m_observer.letEventsThrough();
    // Counted from the end of the pump: slow event handling still leaves the run its share.
    m_sinceLast.restart();
}

bool EventPump::afterReplacement()
{
    if (due())
        letThrough();
    return m_observer.cancelRequested();
}

bool EventPump::atBreak()
{
    if (!due())
        return false;
    letThrough();
    return m_observer.cancelRequested();
}

} // namespace verbmill
