#pragma once

#include "changes.h"
#include "encoding.h"
#include "fileio.h"
#include "journal.h"
#include "nativename.h"
#include "run.h"

#include <QString>

#include <functional>

namespace verbmill {

class SearchCache;

// The name of a file's backup: the folder part unchanged; within the file's own name, the
// name up to its first dot, then "_backup", then the whole rest from that dot. A name
// without a dot gets "_backup" in front. «index.htm» gives «index_backup.htm», «README»
// gives «_backupREADME».
NativePath BackupName(const NativePath &file);
QString BackupName(const QString &file);

// The points of a file step a test may act at.
enum class StepPoint {
    Read, // the file is read; nothing is written yet
    TemporaryWritten, // the new content is whole in its temporary file, the file is untouched
    Replaced, // the new content has taken the file's place
};

// A test seam: what a test does at a point of the step (swap a folder, write to the file,
// kill the process). A run leaves it empty.
struct StepSeams {
    std::function<void(StepPoint point)> at;
    // Temporary files under a name from the start, as on a file system without unnamed ones.
    bool namedTemporaries = false;
};

// What the file step works with: the plan, the run's observer, cancel flag and counters,
// and the log of the files written.
struct RunContext {
    const RunPlan &plan;
    RunObserver &observer;
    const CancelFlag &cancel;
    RunCounters &counters;
    io::DurabilityLog &written;
    // The plan's texts in each encoding the run's files need, made once per run.
    EncodedTexts texts {plan.search, plan.replacement};
    // The folders of the run's files, opened once each; the run's own, like the counters.
    io::FolderCache folders {};
    StepSeams seams {};
    // Where the step keeps what it changes in a file, when the plan asks for it.
    ChangeLog *changes = nullptr;
    // Where each original goes before what the run wrote takes its place; none in a run
    // without a journal.
    Journal *journal = nullptr;
    // The search with options, compiled for each encoding the run meets; null for the plain
    // search.
    SearchCache *search = nullptr;
};

enum class StepOutcome {
    Processed, // rewritten, or left as it was when its content would not change; counted
    Failed, // reported in a failure row; the file keeps its content
    Cancelled, // the run is to end; the file keeps its content and gets no row
};

// One file of a run: the read through the file's folder, the rewrite line by line, and only
// when that changes the content the optional backup and the save (atomic through a new
// file, or in place for a file a new one could not stand for); then the counters, the row,
// the preview and the progress step, for the plan's file at index (which must not be
// empty). The row's size before is the file's own size as read; its size after is the size
// of what was saved (the same when nothing was written).
StepOutcome ReplaceInFile(std::size_t index, RunContext &context);

} // namespace verbmill
