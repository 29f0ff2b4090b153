#include "run.h"

#include "eventpump.h"
#include "fileio.h"
#include "filestep.h"

namespace verbmill {

namespace {

// Whatever way the run ends, also through an exception from the observer, the files it
// wrote are made durable and the run can be started again.
class RunScope {
public:
    RunScope(bool &running, io::DurabilityLog &written) : m_running(running), m_written(written)
    {
        m_running = true;
    }
    ~RunScope()
    {
        m_written.makeDurable();
        m_running = false;
    }
    RunScope(const RunScope &) = delete;
    RunScope &operator=(const RunScope &) = delete;

private:
    bool &m_running;
    io::DurabilityLog &m_written;
};

} // namespace

ReplacementRun::ReplacementRun(RunObserver &observer) : m_observer(observer) {}

void ReplacementRun::setEventInterval(int milliseconds)
{
    m_eventIntervalMs = milliseconds < 0 ? 0 : milliseconds;
}

RunResult ReplacementRun::run(const std::vector<NativePath> &files)
{
    RunResult result;
    if (m_running) {
        result.refused = true;
        return result;
    }
    io::DurabilityLog written;
    RunScope scope(m_running, written);
    EventPump pump(m_observer, m_eventIntervalMs);
    result.counters.runTotal = static_cast<int>(files.size());
    RunContext context{m_observer, result.counters, pump, written};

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
    return result;
}

} // namespace verbmill
