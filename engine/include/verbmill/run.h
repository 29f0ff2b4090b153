#pragma once

#include "verbmill/jobs.h"
#include "verbmill/report.h"

// A run of a job over its files, on the engine's workers.
namespace verbmill {

// Applies the file step to each file of the job: on the calling thread with one worker, else on
// a pool of workers, never two at once on one file (entries naming one file, also through links,
// are taken one after the other in job order). Before it returns, every file it rewrote has
// been made durable on disk. A search with options is compiled first: a pattern or
// replacement that cannot be used sets failure, and no file is read.
// One run at a time in the process: a second call while one is in progress returns at once
// with refused set and touches nothing. A replace job with a fault (JobFault) sets failure and
// touches nothing either.
// Rows go to the observer in plan order, so a row waits for every earlier one: behind a slower
// file still in progress, or behind a commit waiting in a batch (up to kBatchFiles files or
// kBatchBytes). What a waiting row holds is small, except with ReplaceJob::recordText: then each
// changed file's read buffer and new bytes wait with it, beside the bytes in flight that the
// run's budget counts, unless the observer drops them in rowMade (a diff printed there keeps
// only its own bytes waiting).
RunResult ExecuteRun(const ReplaceJob &job, RunObserver &observer, const CancelFlag &cancel);
RunResult ExecuteRun(const UndoJob &job, RunObserver &observer, const CancelFlag &cancel);
RunResult ExecuteRun(const RunJob &job, RunObserver &observer, const CancelFlag &cancel);
// The same, taking the job's files for the run's plan rather than a copy of them: for a job of
// many files that is made for one run.
RunResult ExecuteRun(ReplaceJob &&job, RunObserver &observer, const CancelFlag &cancel);
RunResult ExecuteRun(RunJob &&job, RunObserver &observer, const CancelFlag &cancel);

} // namespace verbmill
