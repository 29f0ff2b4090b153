#pragma once

#include "nativename.h"
#include "verbmill/changes.h"
#include "verbmill/problem.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// What a run reports as it goes and when it ends: a row per file, the counters, and the
// observer that receives them; the flag that cancels a run.
namespace verbmill {

// How many replacements one pair of a table made in a file.
struct PairCount {
    int pair = 0; // the pair's index in the table
    int count = 0;
    friend bool operator==(const PairCount &, const PairCount &) = default;
};

// The pairs that made replacements, by index, from the pair of each replacement (any order):
// a file's counts stay the size of its replacements, not of the table.
std::vector<PairCount> CountByPair(std::vector<int> pairsMade);

// One row of the report, as values; the report formats them.
struct ReportRow {
    std::size_t index = 0; // the file's position in the plan
    NativePath path; // the file worked on
    NativePath name; // the file as the report names it
    std::optional<std::int64_t> sizeBefore; // bytes; absent when the file could not be read
    std::optional<std::int64_t> sizeAfter; // bytes of what was saved, or left as it was
    std::optional<int> replacements; // absent on a failure row
    // In a run by a table (ReplaceJob::pairs), on a row with replacements: the pairs that made
    // them and how many each, by the pair's index; empty otherwise.
    std::vector<PairCount> pairCounts;
    FileProblem failure; // why the file was not processed; empty on success
    // The encoding the texts were given for this file (canonical); empty when none was
    // needed (ASCII texts, or a pure ASCII file).
    QByteArray encoding;
    FileProblem note; // a remark on a processed file, such as a text its encoding cannot hold
    bool binary = false; // left untouched as a binary file (ReplaceJob::skipBinary)
    bool backup = false; // left as a backup (ReplaceJob::backups): counted nowhere
    // What the observer made of the row in rowMade, for it to print when the row comes.
    QByteArray printed;
    // With ReplaceJob::recordChanges: what the run changes (or, dry, would change) in the file;
    // null where its bytes stay as they are, on a failure row and in a run that keeps none.
    std::shared_ptr<const FileChanges> changes;

    bool failed() const { return !failure.isEmpty(); }
};

// The problem a row reports: its failure, else its remark (none on a plain success).
const FileProblem &ProblemOf(const ReportRow &row);

struct RunCounters {
    int runTotal = 0; // files the run intends to process
    int processed = 0; // files processed (written, or left as they were with 0 replacements)
    int done = 0; // file steps completed: the progress position
    int noReplacement = 0; // processed files in which nothing was replaced
    // False while files may still come (a run fed by a walk, JobFeed): runTotal counts those
    // known so far.
    bool totalFinal = true;
};

// What a run tells its client while it goes on. Every call but rowMade happens on the thread
// that called ExecuteRun (which need not be the client's), one at a time, whatever the number
// of workers:
// fileStarting in plan order as each file is handed to a worker, fileFinished in plan order
// whatever order the workers end in. No file is handed out while fileFinished is in progress,
// so a client that waits there (for a browser to open the file) holds the run at that row.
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
    // As soon as a file's step has its row, on the thread that made it (with several workers,
    // for several rows at once), before the row waits for its turn in plan order or with its
    // commit (a row the commit then fails comes anew, as a failure row): for what takes
    // time and needs no order, such as printing the row's changes (into row.printed, dropping
    // row.changes once done with them, so that the file's bytes do not wait with the row).
    virtual void rowMade(ReportRow &row) { static_cast<void>(row); }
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
    FileProblem durabilityError;
    // With durabilityError: the files whose new content may not have reached the disk, in plan
    // order.
    std::vector<NativePath> notDurable;
    // Set when the run stopped on a failure of its own rather than of a file.
    FileProblem failure;
};

} // namespace verbmill
