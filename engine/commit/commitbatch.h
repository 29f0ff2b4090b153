#pragma once

#include "fileio.h"
#include "nativename.h"
#include "verbmill/report.h"
#include "workshare.h"

#include <QString>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

// New file contents that wait to take their files' places, committed together: a power cut
// must find every file old or new, so a rename never comes before the data it names is on
// disk, nor before the journal's record and original of that file. Syncing each file before
// its rename costs a file system commit per file; a batch pays one per file system for many.
namespace verbmill {

class Journal;

// Files and bytes a batch gathers before it is committed. 256 files and 64 MB keep the
// commits few (one sync per file system each) while a power cut costs at most a batch's work,
// and the open descriptors of a batch (two to four per file) below the usual limit of 1024;
// under a lower limit a batch holds fewer files.
constexpr std::size_t kBatchFiles = 256;
constexpr std::int64_t kBatchBytes = std::int64_t(64) << 20;
// And the longest a file waits in a batch that is neither full nor flushed, from the moment it
// joined to its row: a batch is committed once its oldest file has waited this long, less what
// the last commit took, so that a row comes about this soon after its file is done whatever
// the sizes around it.
constexpr std::chrono::milliseconds kBatchLatency {100};

// One file's new state, whole and waiting: its new content in a file with no name or a hidden
// one (or, for an undo, the journal's own copy to be moved back), and everything its commit
// needs. Each holds its folders open itself: the worker that made it moves on to other folders.
struct PendingCommit {
    std::size_t index = 0; // the plan entry
    std::uint64_t device = 0; // the file as read: what later entries of the same file wait for
    std::uint64_t inode = 0;
    io::Handle folderHandle; // the file's folder, owned
    io::Folder folder; // the same, described
    NativePath name; // the file's name in it
    // The file as it must still be right before the rename; another program's change since
    // the read leaves it as it is, with changed as its row's reason.
    io::FileIdentity identity;
    ProblemKind changed = ProblemKind::ChangedByOther;
    io::NewFile content; // the new content, unless moved
    // An undo puts the journal's copy itself back: moved from this folder (owned) and name.
    bool move = false;
    io::Handle moveFromHandle;
    io::Folder moveFrom;
    NativePath moveName;
    // A backup to publish before the rewrite, unless one exists by then, in the folder of the
    // plan's entry (a link's own, which may not be its file's).
    bool backup = false;
    io::NewFile backupContent;
    io::Handle backupFolderHandle; // owned, when not the file's own folder
    io::Folder backupFolder;
    NativePath backupName;
    NativePath backupPath; // as the report would name it
    // The journal's record of the file, dropped when the commit does not happen.
    Journal *journal = nullptr;
    std::size_t journalId = 0;
    std::int64_t bytes = 0; // what the new content holds
    std::unique_ptr<FileGate::Ticket> ticket; // the file's place at the gate, left once committed
    HeldFile held; // the file held against other runs until its rename
    ReportRow row; // reported once the file has taken its place
    std::function<void()> checked; // a test's seam, between the last check and the rename
    std::function<void()> replaced; // a test's seam, right after the rename
    // What the step leaves to do once the file has its new state (an undo: the run's backup
    // goes); called on whichever thread commits.
    std::function<void()> afterCommit;
};

// Called once for each commit taken, in the order they end: the row (the file's own, or a
// failure row), or none for a commit dropped.
using DeliverRow = std::function<void(std::size_t index, std::optional<ReportRow> row)>;

// How long each part of the batches' work took, summed over the run (the threads' time for
// the syncs): what a bench prints.
struct CommitTimes {
    std::atomic<std::int64_t> syncNs {0}; // making the files durable, thread time
    std::atomic<std::int64_t> renameNs {0}; // the checks, backups' names and renames, thread time
    std::atomic<std::int64_t> batches {0};
    std::atomic<std::int64_t> files {0};
};

// The commits of one run, from any of its workers. One thread of the batch's own commits a
// batch when it is full, when its oldest file has waited about kBatchLatency, or when flush()
// asks, while the workers go on: no worker waits for a sync, only for a full batch while the
// last is still committing (a disk slower than the work). flush() hands over what waits and
// waits for every commit to end (a worker about to wait for a file in it, or the run at its
// end, also after a cancel: what waits is whole); discard() drops what waits. Rows are
// delivered on the committing thread. Any thread may call any member at any time.
class CommitBatch {
public:
    // batched false: each commit at once, with no sync of its own, the run's end syncing all
    // (the engine's earlier way, kept for comparing in the benches).
    CommitBatch(
        bool batched, io::DurabilityLog &written, DeliverRow deliver, CommitTimes *times = nullptr);
    ~CommitBatch();
    CommitBatch(const CommitBatch &) = delete;
    CommitBatch &operator=(const CommitBatch &) = delete;

    void add(std::unique_ptr<PendingCommit> pending);
    // Commits what waits now.
    void flush();
    // Drops what waits: files untouched, journal records dropped, no rows (for a run that
    // stops on a failure of its own).
    void discard();
    // Whether a commit of the file (device, inode as read) waits.
    bool holds(std::uint64_t device, std::uint64_t inode) const;
    // Commits taken and not yet delivered.
    std::size_t outstanding() const;

private:
    using Batch = std::vector<std::unique_ptr<PendingCommit>>;

    void commit(Batch batch);
    // The way of the commit before: syncfs of each file system the batch wrote to; failures[i]
    // gets the reason for a file that is not durable.
    void syncWholeFileSystems(const Batch &batch, std::vector<FileProblem> &failures);
    void commitOne(PendingCommit &commit, const FileProblem &failure);
    void drop(Batch batch);
    void forget(const PendingCommit &commit); // with m_mutex not held
    bool full() const; // with m_mutex held
    void handOver(); // with m_mutex held: what waits becomes the next batch to commit
    void commitInTurn(); // the committer thread

    const bool m_batched;
    io::DurabilityLog &m_written;
    const DeliverRow m_deliver;
    CommitTimes *const m_times;
    std::size_t m_descriptorCap; // open descriptors a batch may hold

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_work; // the committer waits here for a batch
    std::condition_variable m_idle; // for the committer to take or end a batch
    Batch m_pending;
    std::int64_t m_pendingBytes = 0;
    std::size_t m_pendingDescriptors = 0;
    std::chrono::steady_clock::time_point m_oldest; // when the first of m_pending joined
    std::chrono::steady_clock::duration m_lastCommit {}; // what the last commit took
    // Batches waiting for the committer: at most one, so that a run whose disk is slower than
    // its work waits rather than holding ever more files open.
    std::deque<Batch> m_full;
    bool m_committing = false;
    bool m_stopping = false;
    // The files (device, inode as read) of every commit not yet ended, pending or committing.
    std::multiset<std::pair<std::uint64_t, std::uint64_t>> m_keys;
    std::size_t m_outstanding = 0;
    // Commits the batches while the workers go on; none where no thread could be had, and the
    // worker that fills a batch commits it.
    std::thread m_committer;
};

} // namespace verbmill
