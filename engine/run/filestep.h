#pragma once

#include "nativename.h"
#include "runcontext.h"

#include <QString>

#include <cstddef>

namespace verbmill {

// The name of a file's backup: the folder part unchanged; within the file's own name, the
// name up to its first dot, then "_backup", then the whole rest from that dot. A name
// without a dot gets "_backup" in front. «index.htm» gives «index_backup.htm», «README»
// gives «_backupREADME».
NativePath BackupName(const NativePath &file);
QString BackupName(const QString &file);

// One file of a run: the read through the file's folder, the rewrite line by line, and only
// when that changes the content the optional backup and the save (atomic through a new
// file, or in place for a file a new one could not stand for); then the counters, the row,
// the preview and the progress step, for the plan's file at index (which must not be
// empty). The row's size before is the file's own size as read; its size after is the size
// of what was saved (the same when nothing was written).
StepOutcome ReplaceInFile(std::size_t index, RunContext &context);

} // namespace verbmill
