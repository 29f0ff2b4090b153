#pragma once

#include "verbmill/jobs.h"

#include <memory>

namespace verbmill {

// What the scheduler and the steps read of a run: a replace job, or an undo's files and texts
// with the journal it puts back. Made by ExecuteRun alone, from one of the two jobs, so that an
// undo never carries what only a replacement has.
struct RunPlan : ReplaceJob {
    std::shared_ptr<const JournalRun> undo;
};

} // namespace verbmill
