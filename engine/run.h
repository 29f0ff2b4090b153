#pragma once

#include "changes.h"
#include "encoding.h"
#include "journal.h"
#include "matcher.h"
#include "nativename.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace verbmill {

// The plan's files for names of one folder: folder / name each.
std::vector<NativePath> FilesIn(const NativePath &folder, const std::vector<NativePath> &names);
// The plan's files for the entries of a page list: a relative entry names a file of the
// current folder at the time of the call; a blank entry stays blank. Without a current folder
// (removed meanwhile) a relative entry keeps its form, and the run reports it as it fails.
std::vector<NativePath> FilesOfList(const std::vector<NativePath> &entries);

// How much of a file's start is looked at for a NUL byte, the sign of a binary file.
constexpr qsizetype kBinaryProbeBytes = 8192;

// What a folder was when it was met: the device and inode of the folder itself.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool set = false;
};

// Everything a run needs, read once when it starts: the fields it was started from may
// change while it goes on without changing what it writes.
struct RunPlan {
    // Absolute paths, in report order. An empty entry stands for a blank line of a page
    // list: it is skipped without a row.
    std::vector<NativePath> files;
    // How the report names each file (the bare name of a selected file, a list entry as
    // written); when empty, or empty at an index, the report shows the path.
    std::vector<NativePath> names;
    // The texts as typed; each file gets them in its own encoding.
    QString search;
    QString replacement;
    EncodingChoice encoding;
    // With every option off, the exact bytes within one line, as ever.
    SearchOptions options;
    bool backup = false;
    // Write nothing: no backup, no temporary file, no rename, no browser preview; rows and
    // counts as the run would give.
    bool dryRun = false;
    // Keep what the run changes (or would change) in each file, for a review: the changed
    // lines and a digest of the bytes they were found in (RunResult::changes).
    bool recordChanges = false;
    // When set for a file (by its index), the bytes the file must still have: a file whose
    // digest differs gets a failure row and is not written. For applying what a review
    // showed.
    std::vector<ContentDigest> expected;
    // Where the run keeps the journal that lets it be undone, a folder per run under it,
    // made at its first write; empty: no journal. The oldest folders beyond journalsKept go
    // (past its number of runs at once, past its bytes in the sweep after the run).
    NativePath journalRoot;
    JournalLimits journalsKept;
    // An undo: the run puts back the originals this journal kept, files[i] being the file of
    // its entries[i], rather than replacing text.
    std::shared_ptr<const JournalRun> undo;
    // Leave a file holding a NUL byte in its first kBinaryProbeBytes untouched, with a row
    // that says so (not a failure): such a file is no text, and a rewrite would break it.
    bool skipBinary = false;
    // Where set for a file (by its index), the folder a walk found it in (device, inode): a
    // file whose folder path leads elsewhere by the time the run reaches it (the folder
    // swapped for a link) is refused with a row rather than written outside the walk.
    std::vector<FolderIdentity> walkedFolders;
    // Files worked on at once. 0: the default, VERBMILL_JOBS when it holds a positive number,
    // else the number of cores up to 8. 1: one file after the other, on the calling thread, as
    // an undo always goes.
    int workers = 0;
};

// Why a plan cannot be run as it is, or empty when it can: an undo takes none of what only
// a replacement has (a dry run, search options, an encoding, backups, the digests of a
// review, recorded changes), each of which it would ignore or, worse, half obey.
QString PlanFault(const RunPlan &plan);

// The plan that undoes a run from its journal, keeping a journal of its own under
// journalRoot (so that it can be undone in turn).
RunPlan UndoPlan(std::shared_ptr<const JournalRun> run, const NativePath &journalRoot);

// The plan that writes what a review showed: the previewed plan (its texts and options
// unchanged) over the files of changes whose entry in chosen is true (all of them where
// chosen is shorter), each bound to the digest it was shown with; written for real.
RunPlan PlanOfChosen(const RunPlan &previewed, const std::vector<FileChanges> &changes,
    const std::vector<bool> &chosen);

// One row of the report, as values; the report formats them.
struct ReportRow {
    std::size_t index = 0; // the file's position in the plan
    NativePath path; // the file worked on
    NativePath name; // the file as the report names it
    std::optional<std::int64_t> sizeBefore; // bytes; absent when the file could not be read
    std::optional<std::int64_t> sizeAfter; // bytes of what was saved, or left as it was
    std::optional<int> replacements; // absent on a failure row
    QString failure; // why the file was not processed; empty on success
    // The encoding the texts were given for this file (canonical); empty when none was
    // needed (ASCII texts, or a pure ASCII file).
    QByteArray encoding;
    QString note; // a remark on a processed file, such as a text its encoding cannot hold
    bool binary = false; // left untouched as a binary file (RunPlan::skipBinary)

    bool failed() const { return !failure.isEmpty(); }
};

// What the report's note says of a row: the failure; else the encoding the texts were given
// in (its common label) and the run's remark, "; " between.
QString NoteOf(const ReportRow &row);

struct RunCounters {
    int runTotal = 0; // files the run intends to process
    int processed = 0; // files processed (written, or left as they were with 0 replacements)
    int done = 0; // file steps completed: the progress position
    int noReplacement = 0; // processed files in which nothing was replaced
};

// What a run tells its client while it goes on. Every call happens on the thread that called
// ExecuteRun (which need not be the client's), one at a time, whatever the number of workers:
// fileStarting in plan order as each file is handed to a worker, fileFinished in plan order
// whatever order the workers end in, each row's preview right after it.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Before the run takes up entry index of the plan (also before a skipped blank one). With
    // several workers, earlier files may still be in progress, and a cancel that comes
    // before a worker takes it up leaves the file untouched and without a row.
    virtual void fileStarting(std::size_t index) { static_cast<void>(index); }
    // After a file's step, with the counters already counting it and every row before it: they
    // count the rows reported so far.
    virtual void fileFinished(const ReportRow &row, const RunCounters &counters)
    {
        static_cast<void>(row);
        static_cast<void>(counters);
    }
    // Asked before each preview of a processed file, so the client may stop them mid-run.
    virtual bool previewWanted() { return false; }
    virtual void previewRequested(const NativePath &file) { static_cast<void>(file); }
};

// Set from any thread; the run looks at it before every file, between lines and after every
// replacement. With several workers, the files in progress at a cancel either end with their
// row or are left before their rename: untouched, without a row or a temporary file.
class CancelFlag {
public:
    void request() { m_requested.store(true, std::memory_order_relaxed); }
    void reset() { m_requested.store(false, std::memory_order_relaxed); }
    bool requested() const { return m_requested.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_requested {false};
};

struct RunResult {
    RunCounters counters;
    bool cancelled = false;
    bool refused = false; // another run was in progress in the process
    // Set when the rewritten files could not be made durable at the end (the system's
    // reason): their new content may not have reached the disk.
    QString durabilityError;
    // With durabilityError: the files whose new content may not have reached the disk, in plan
    // order.
    std::vector<NativePath> notDurable;
    // Set when the run stopped on a failure of its own rather than of a file.
    QString failure;
    // With RunPlan::recordChanges: each file the run rewrote (or, dry, would rewrite), in
    // plan order.
    std::shared_ptr<const std::vector<FileChanges>> changes;
};

// Applies the file step to each file of the plan: on the calling thread with one worker, else on
// a pool of workers, never two at once on one file (entries naming one file, also through links,
// are taken one after the other in plan order). Before it returns, every file it rewrote has
// been made durable on disk. A search with options is
// compiled first: a pattern or replacement that cannot be used sets failure, and no file is
// read.
// One run at a time in the process: a second call while one is in progress returns at once
// with refused set and touches nothing. A plan with a fault (PlanFault) sets failure and
// touches nothing either.
RunResult ExecuteRun(const RunPlan &plan, RunObserver &observer, const CancelFlag &cancel);

} // namespace verbmill
