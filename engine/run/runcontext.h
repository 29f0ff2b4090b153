#pragma once

#include "commitbatch.h"
#include "fileio.h"
#include "journal.h"
#include "nativename.h"
#include "runplan.h"
#include "pairtexts.h"
#include "verbmill/encoding.h"
#include "verbmill/report.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

// What a run's steps work with and share: the context of a worker, the pieces the workers
// share, the test seams, and how a step's row is counted and reported.
namespace verbmill {

class CommitBatch;
class InterruptedRewrites;
class SearchCache;
class SimulatedFiles;
struct WorkerShare;

// The points of a file step a test may act at.
enum class StepPoint {
    Read, // the file is read; nothing is written yet
    TemporaryWritten, // the new content is whole in its temporary file, the file is untouched
    Kept, // the journal holds the original and its record; the file is untouched
    Checked, // the file is checked still as read right before its rename, which comes next
    Replaced, // the new content has taken the file's place
};

// How long the file steps spent in each phase, summed over the workers (thread time), and
// the batches' syncs and renames: what a bench prints of where a run's time goes.
struct StepTimes {
    std::atomic<std::int64_t> readNs {0}; // the folder, the entry, the gate, the read
    std::atomic<std::int64_t> searchNs {0}; // the encoding decided, the search and the rewrite
    std::atomic<std::int64_t> writeNs {0}; // the backup and new content written and finished
    std::atomic<std::int64_t> writebackNs {0}; // their writeback started
    std::atomic<std::int64_t> journalNs {0}; // the journal's record and original
    CommitTimes commit; // in the batches: made durable, then renamed
    std::atomic<std::int64_t> endSyncNs {0}; // the renames made durable at the run's end
};

// Adds the time from its making to its end to a phase, when there is one to add to.
class TimedPhase {
public:
    explicit TimedPhase(std::atomic<std::int64_t> *into)
        : m_into(into)
        , m_start(into ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point())
    {
    }
    ~TimedPhase()
    {
        if (m_into)
            *m_into += std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now() - m_start)
                           .count();
    }
    TimedPhase(const TimedPhase &) = delete;
    TimedPhase &operator=(const TimedPhase &) = delete;

private:
    std::atomic<std::int64_t> *m_into;
    std::chrono::steady_clock::time_point m_start;
};

// A test seam: what a test does at a point of the step (swap a folder, write to the file,
// kill the process). A run leaves it empty.
struct StepSeams {
    // Told the plan entry too: with several workers, steps of several files are at their
    // points at once, each on its own thread.
    std::function<void(StepPoint point, std::size_t index)> at;
    // Temporary files under a name from the start, as on a file system without unnamed ones.
    bool namedTemporaries = false;
    // False: each new file takes its place at once and the run syncs its file systems once at
    // its end, as the engine did before batched commits; for the benches that compare the two.
    bool batchedCommit = true;
    // The bytes the files in flight may hold together, if not kInFlightBytes: a small budget
    // makes a test's few small files wait for each other as large ones would.
    std::int64_t inFlightBytes = 0;
    // Where the steps and batches add their phases' times, for a bench; none: not measured.
    StepTimes *times = nullptr;
};

// What the workers of a run share: each piece guards itself, or is only read. Null pieces are
// those the run has no use for.
struct RunShared {
    StepSeams seams {};
    // Where each original goes before what the run wrote takes its place; none in a run
    // without a journal.
    Journal *journal = nullptr;
    // The search with options, compiled for each encoding the run meets; null for the plain
    // search.
    SearchCache *search = nullptr;
    // A run by a table: its texts and search in each encoding the run meets; null otherwise.
    PairTexts *pairs = nullptr;
    // In a dry run, what earlier entries would have written to files named again later.
    SimulatedFiles *simulated = nullptr;
    // Where a file's new content waits until a batch of them is on disk; none: each takes its
    // place at once, and whoever runs the step makes it durable.
    CommitBatch *batch = nullptr;
    // What keeps other runs off the files this one works on; none in a dry run.
    io::FileLocks *locks = nullptr;
    // The in-place rewrites killed runs left unfinished, finished before a step touches their
    // files; none in a dry run or without a journal root.
    InterruptedRewrites *interrupted = nullptr;
};

// What the file step works with: the plan, the run's observer, cancel flag and counters,
// and the log of the files written. One context per worker: what the run's workers share is
// reached through references and pointers to objects that guard themselves (the log, the
// folder record behind folders, shared, share).
struct RunContext {
    const RunPlan &plan;
    RunObserver &observer;
    const CancelFlag &cancel;
    RunCounters &counters;
    io::DurabilityLog &written;
    // The plan's texts in each encoding the worker's files need, made once per worker.
    EncodedTexts texts {plan.search, plan.replacement};
    // In a run by a table, the worker's matchers of its tables (one per encoding it meets).
    PairMatchers pairMatchers {};
    // The folders of the worker's files, opened once per stretch of files in each.
    io::FolderCache folders {};
    // What every worker of the run shares, handed on as a whole (a new shared piece goes there).
    RunShared shared {};
    // Set for a worker of a run of several. The step then waits at share's gate and for its
    // bytes in flight, and leaves its row in heldRow instead of counting and reporting it: the
    // run reports the rows in plan order. The observer and counters are left alone.
    WorkerShare *share = nullptr;
    std::optional<ReportRow> *heldRow = nullptr;
    std::size_t entry = 0; // the plan entry of the step in progress, for the seams
    // Entries of the worker's last chunk that a look before the open found to be regular
    // files themselves, in plan order: opened at once, as a walk's listed files are. Clear:
    // placed at the gate with no earlier entry holding the file, free to go once the open finds
    // that very file.
    struct LookedAhead {
        std::size_t index = 0;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool clear = false;
    };
    std::vector<LookedAhead> plainAhead {};
    // The worker's read buffer, taken up by each file step and given back when nothing else
    // holds it, up to kKeptReadBuffer bytes: most files are read without a new allocation.
    QByteArray readBuffer {};
};

constexpr qsizetype kKeptReadBuffer = qsizetype(1) << 20;

enum class StepOutcome {
    Processed, // rewritten, or left as it was when its content would not change; counted
    Failed, // reported in a failure row; the file keeps its content
    Cancelled, // the run is to end; the file keeps its content and gets no row
    // Its new content waits in the run's batch, with its row: the batch reports it once the
    // file has taken it, or fails it, or (at a cancel) leaves the file without a row.
    Deferred,
};

// A row for the plan's file at index, named as the report names it; nothing else set.
ReportRow PlanRow(std::size_t index, const RunContext &context);
// What a killed run left in a folder goes before the run first writes there.
void SweepBeforeWriting(const io::Folder &folder, RunContext &context);
// Counts a row: the progress step, and a processed file (with or without replacements).
void CountRow(const ReportRow &row, RunCounters &counters);

// Counts a file step's row and hands it to the observer.
void ReportFile(const ReportRow &row, RunCounters &counters, RunObserver &observer);

} // namespace verbmill
