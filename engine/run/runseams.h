#pragma once

#include "runcontext.h"
#include "verbmill/jobs.h"
#include "verbmill/report.h"

namespace verbmill {

// ExecuteRun with seams in every file step (which, with several workers, act on their threads).
RunResult ExecuteRun(
    const ReplaceJob &job, RunObserver &observer, const CancelFlag &cancel, const StepSeams &seams);
RunResult ExecuteRun(
    const UndoJob &job, RunObserver &observer, const CancelFlag &cancel, const StepSeams &seams);

// Seams for every run started from now on through the ExecuteRun without seams (the window's,
// the command line's): for a test that drives a front end as a user does. Empty seams stop it.
void SetSeamsOfEveryRun(const StepSeams &seams);

} // namespace verbmill
