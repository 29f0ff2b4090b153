#include "run.h"

#include "eventpump.h"
#include "fileio.h"
#include "filestep.h"

#include <atomic>

namespace verbmill {

namespace {

// Set while a run is in progress anywhere in the process.
std::atomic<bool> g_running {false};

// Whatever way the run ends, also through an exception from the observer, the files it
// wrote are made durable and a run can be started again.
class RunScope {
public:
    explicit RunScope(io::DurabilityLog &written)
        : m_written(written)
    {
    }
    ~RunScope()
    {
        QString ignored; // only on the way out through an exception: nobody to tell
        m_written.makeDurable(ignored);
        g_running = false;
    }
    RunScope(const RunScope &) = delete;
    RunScope &operator=(const RunScope &) = delete;

private:
    io::DurabilityLog &m_written;
};

} // namespace

ReplacementRun::ReplacementRun(RunObserver &observer)
    : m_observer(observer)
{
}

void ReplacementRun::setEventInterval(int milliseconds)
{
    m_eventIntervalMs = milliseconds < 0 ? 0 : milliseconds;
}

RunResult ReplacementRun::run(const std::vector<NativePath> &files)
{
    RunResult result;
    if (g_running.exchange(true)) {
        result.refused = true;
        return result;
    }
    io::DurabilityLog written;
    RunScope scope(written);
    EventPump pump(m_observer, m_eventIntervalMs);
    result.counters.runTotal = static_cast<int>(files.size());
    RunContext context {m_observer, result.counters, pump, written};

    for (std::size_t index = 0; index < files.size(); ++index) {
        if ((index > 0 && pump.atBreak()) || m_observer.cancelRequested()) {
            result.cancelled = true;
            break;
        }
        m_observer.fileStarting(static_cast<int>(index));
        if (files[index].empty())
            continue; // a blank entry of a list: no row, no progress
        if (ReplaceInFile(files[index], context) == StepOutcome::Cancelled) {
            result.cancelled = true;
            break;
        }
    }
    if (!written.makeDurable(result.durabilityError) && result.durabilityError.isEmpty())
        result.durabilityError = QStringLiteral("Unknown error");
    return result;
}

} // namespace verbmill
