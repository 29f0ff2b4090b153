#pragma once

#include "nativename.h"
#include "runcontext.h"
#include "verbmill/backup.h"

#include <QString>

#include <cstddef>

namespace verbmill {

// One file of a run: the read through the file's folder, the rewrite line by line, and only
// when that changes the content the optional backup and the save (atomic through a new
// file, or in place for a file a new one could not stand for); then the counters, the row,
// the preview and the progress step, for the plan's file at index (which must not be
// empty). The row's size before is the file's own size as read; its size after is the size
// of what was saved (the same when nothing was written).
StepOutcome ReplaceInFile(std::size_t index, RunContext &context);

} // namespace verbmill
