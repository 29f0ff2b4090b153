#pragma once

#include "run.h"

#include <QElapsedTimer>

namespace verbmill {

// Lets window events through at most every interval milliseconds (0: at every chance), and
// asks the cancel question at the points where a cancel can have arrived.
class EventPump {
public:
    EventPump(RunObserver &observer, int intervalMs);

    // Right after a replacement: events when due, then always the cancel question.
    bool afterReplacement();
    // Between lines and between files: events when due, and the cancel question after them.
    bool atBreak();

private:
    bool due();
    void letThrough();

    RunObserver &m_observer;
    int m_intervalMs;
    QElapsedTimer m_sinceLast;
};

} // namespace verbmill
