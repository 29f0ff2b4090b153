#pragma once

#include "runplan.h"
#include "verbmill/report.h"

#include <functional>

// The run of a plan's files over workers: one scheduler, whatever the number of workers.
namespace verbmill {

struct RunContext;

// The workers a run of plan gets: its settings' workers when set, else VERBMILL_JOBS when it
// holds a positive number, else the cores up to a few; never more than the plan has files,
// never fewer than one; one for an undo.
int WorkerCount(const RunPlan &plan);

// How a run reports a row it has counted nothing of yet: counts it and tells the observer.
using RowReport = std::function<void(const ReportRow &row, RunCounters &counters)>;

// The plan of run over workers threads, each with a context sharing what run shares (shared):
// rows, previews and every other observer call on the calling thread, in plan order, counted in
// result through report. With one worker (or no thread to be had) the calling thread is the
// worker, under the same rules.
void ExecuteWithWorkers(
    const RunContext &run, int workers, RunResult &result, const RowReport &report);

// How the heap serves a run's threads: large blocks given back as they are freed, the small
// blocks' heaps grown by large steps. Once, before the first of those threads starts.
void KeepLargeBlocksMapped();

} // namespace verbmill
