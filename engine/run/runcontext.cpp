#include "runcontext.h"

namespace verbmill {

ReportRow PlanRow(std::size_t index, const RunContext &context)
{
    ReportRow row;
    row.index = index;
    row.path = context.plan.file(index);
    row.name = context.plan.name(index);
    return row;
}

void SweepBeforeWriting(const io::Folder &folder, RunContext &context)
{
    if (context.folders.firstWriteIn(folder))
        io::RemoveStrayTemporaries(folder);
}

void CountRow(const ReportRow &row, RunCounters &counters)
{
    // A backup left is no file of the run (RunTotalOf leaves it out too).
    if (row.backup)
        return;
    // A failure is not counted as processed, but the progress still moves, so the bar reaches
    // its end.
    counters.done += 1;
    if (!row.failed()) {
        counters.processed += 1;
        if (row.replacements.value_or(0) == 0)
            counters.noReplacement += 1;
    }
}

void ReportFile(const ReportRow &row, RunCounters &counters, RunObserver &observer)
{
    CountRow(row, counters);
    observer.fileFinished(row, counters);
}

} // namespace verbmill
