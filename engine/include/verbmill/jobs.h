#pragma once

#include "verbmill/problem.h"
#include "nativename.h"
#include "verbmill/changes.h"
#include "verbmill/encoding.h"
#include "verbmill/history.h"
#include "verbmill/matcher.h"
#include "verbmill/pairs.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

// The jobs a run takes: a replacement over files, or the undo of a kept run, each with the
// settings every run shares.
namespace verbmill {

// The plan's files for names of one folder: folder / name each.
std::vector<NativePath> FilesIn(const NativePath &folder, const std::vector<NativePath> &names);
// The plan's files for the entries of a page list: a relative entry names a file of the
// current folder at the time of the call; a blank entry stays blank. Without a current folder
// (removed meanwhile) a relative entry keeps its form, and the run reports it as it fails.
std::vector<NativePath> FilesOfList(const std::vector<NativePath> &entries);

// What every run shares, whatever its job: where its journal goes and how many files it
// works on at once.
struct RunSettings {
    // Where the run keeps the journal that lets it be undone, a folder per run under it,
    // made at its first write; empty: no journal. The oldest folders beyond journalsKept go
    // (past its number of runs at once, past its bytes in the sweep after the run).
    NativePath journalRoot;
    JournalLimits journalsKept;
    // Files worked on at once. 0: the default, VERBMILL_JOBS when it holds a positive number,
    // else the number of cores up to 8. 1: one file after the other, on the calling thread. An
    // undo always goes one file after the other.
    int workers = 0;
    // What the run was made over, as the user named it: the folder of a selection or a tree,
    // or a page list's file (fromList). Kept in the run's journal, so that an undo can name
    // the run; empty for none.
    QString source {};
    bool sourceIsList = false;
};

// How much of a file's start is looked at for a NUL byte, the sign of a binary file.
constexpr qsizetype kBinaryProbeBytes = 8192;

// What a folder was when it was met: the device and inode of the folder itself.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool set = false;
    // The inode the walk listed for the file itself, when it was a plain file there (no link):
    // the run then opens it without asking first what it is. 0 when unknown.
    std::uint64_t fileInode = 0;
};

// A replacement over files, read once when it starts: the fields it was started from may
// change while it goes on without changing what it writes.
struct ReplaceJob {
    // Absolute paths, in report order. An empty entry stands for a blank line of a page
    // list: it is skipped without a row.
    std::vector<NativePath> files;
    // How the report names each file (the bare name of a selected file, a list entry as
    // written); when empty, or empty at an index, the report shows the path.
    std::vector<NativePath> names;
    // The texts as typed; each file gets them in its own encoding.
    QString search;
    QString replacement;
    // When not empty, the run replaces by this table in one pass (verbmill/pairs.h), every
    // pair with the same options and encoding; search and replacement are then unused.
    std::vector<TextPair> pairs;
    EncodingChoice encoding;
    // With every option off, the exact bytes within one line, as ever.
    SearchOptions options;
    bool backup = false;
    // Write nothing: no backup, no temporary file, no rename, no browser preview, no journal;
    // rows and counts as the run would give.
    bool dryRun = false;
    // Keep what the run changes (or would change) in each file, for a review: where each
    // replacement goes and a digest of the bytes it was found in, handed on with the file's row
    // (ReportRow::changes).
    bool recordChanges = false;
    // With recordChanges, the file's bytes and the replacements' too (FileChanges::text), for a
    // front end that prints the changes as the run goes. Each changed file's bytes are then
    // held until its row has gone out, or until the observer drops them (see ExecuteRun).
    bool recordText = false;
    // When set for a file (by its index), the bytes the file must still have: a file whose
    // digest differs gets a failure row and is not written. For applying what a review
    // showed.
    std::vector<ContentDigest> expected;
    // Leave a file holding a NUL byte in its first kBinaryProbeBytes untouched, with a row
    // that says so (not a failure): such a file is no text, and a rewrite would break it.
    bool skipBinary = false;
    // Where set for a file (by its index), the folder a walk found it in (device, inode): a
    // file whose folder path leads elsewhere by the time the run reaches it (the folder
    // swapped for a link) is refused with a row rather than written outside the walk.
    std::vector<FolderIdentity> walkedFolders;
    // When set for a file (by its index, not empty), which of the replacements its rewrite
    // makes, in text order, are written: the others keep the file's bytes, and the row counts
    // those written. For applying the changes a review left checked; a file whose rewrite
    // makes another number of them gets a failure row and is not written.
    std::vector<std::vector<bool>> chosenReplacements;
    // Where set for a file (by its index), the file is a backup a run made (IsBackup): it is
    // left as it is, not even opened, with a row that says so (not a failure), and the counters
    // leave it out, or the next run over a folder would rewrite the first state kept of its
    // pages. The job builders set it unless takeBackups.
    std::vector<bool> backups;
    // Take the backups among the files as any other file: the job builders mark none. A
    // backup rewritten so still gets no backup of its own.
    bool takeBackups = false;
    RunSettings settings;
};

// Workers asked for by a job or VERBMILL_JOBS are held to this many.
constexpr int kMaxWorkers = 64;

// Why a replace job cannot be run as it is, or empty when it can: names, digests, folders or
// chosen replacements for files it does not have.
FileProblem JobFault(const ReplaceJob &job);

// An undo: puts back the originals a journal kept, its rows in the order of the run it undoes.
// A file the run replaced more than once (named twice, also through a link) is put back at its
// first place, last replacement first: it holds what the last one wrote, and only then what
// the one before did. It keeps a journal of its own under its settings' root, so that it can
// be undone in turn, and takes nothing else: no texts, options, encoding, backups, dry run or
// files of its own.
class UndoJob {
public:
    // Its own journal goes under journalRoot (none when empty), kept by journalsKept.
    UndoJob(std::shared_ptr<const JournalRun> run, NativePath journalRoot,
        JournalLimits journalsKept = {});
    // The journal's run, its entries in the order the run replaced them.
    const JournalRun &run() const { return *m_run; }
    // The file of each entry, in the same order (and the row of a damaged journal's records).
    const std::vector<NativePath> &files() const { return m_files; }
    const RunSettings &settings() const { return m_settings; }

private:
    std::shared_ptr<const JournalRun> m_run;
    std::vector<NativePath> m_files;
    RunSettings m_settings;
};

// The row an undo gives a journal's damage that names no file of its run (JournalRun::damage):
// its records' path.
NativePath DamageRowPath(const JournalRun &run);

// Either job, for a front end that starts both the same way.
using RunJob = std::variant<ReplaceJob, UndoJob>;

// The files a job works on, in report order.
const std::vector<NativePath> &FilesOf(const RunJob &job);
// How many of them its run intends to process (RunCounters::runTotal): all but the backups it
// leaves (ReplaceJob::backups).
int RunTotalOf(const RunJob &job);
int RunTotalOf(const ReplaceJob &job);

// The workers the job's run gets (see RunSettings::workers).
int WorkerCount(const RunJob &job);
// The same for a replacement over files with these settings.
int WorkerCount(const RunSettings &settings, std::size_t files);
// The default from the value of VERBMILL_JOBS (empty when unset) and the number of cores.
int DefaultWorkerCount(const QByteArray &jobsVariable, unsigned cores);

// The job that writes what a review showed: the previewed job (its texts, options and settings
// unchanged) over the files of changes whose entry in chosen is true (all of them where chosen
// is shorter), each bound to the digest it was shown with; written for real. Where
// replacements has a non-empty entry for a file of changes, only the replacements it marks
// true are written there, and a file with none of them true is left out.
ReplaceJob ChosenJob(const ReplaceJob &previewed, const std::vector<FileChanges> &changes,
    const std::vector<bool> &chosen, const std::vector<std::vector<bool>> &replacements = {});

} // namespace verbmill
