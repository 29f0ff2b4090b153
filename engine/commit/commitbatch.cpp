#include "commitbatch.h"

#include "journal.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <system_error>

namespace verbmill {

namespace {

// Descriptors a run keeps open besides its batch: workers' folders, files being read, the
// journal, the program's own.
constexpr std::size_t kOtherDescriptors = 256;
// A pending file holds its new content and its folder open, and perhaps a backup and its folder.
constexpr std::size_t kDescriptorsPerCommit = 4;

ReportRow FailureRow(const PendingCommit &commit, const FileProblem &reason)
{
    ReportRow row;
    row.index = commit.row.index;
    row.path = commit.row.path;
    row.name = commit.row.name;
    row.failure = reason;
    return row;
}

FileProblem NotDurable(const FileProblem &reason)
{
    return FileProblem::Because(ProblemKind::NotDurable, reason);
}

FileProblem KeepNotDurable(const FileProblem &reason)
{
    return FileProblem::Because(ProblemKind::OriginalNotKept, reason);
}

} // namespace

CommitBatch::CommitBatch(
    bool batched, io::DurabilityLog &written, DeliverRow deliver, CommitTimes *times)
    : m_batched(batched)
    , m_written(written)
    , m_deliver(std::move(deliver))
    , m_times(times)
{
    // Up to three batches hold descriptors at once: one committing, one waiting, one filling.
    const std::size_t limit = io::OpenFileLimit();
    const std::size_t room = limit > 2 * kOtherDescriptors ? limit - kOtherDescriptors : limit / 2;
    m_descriptorCap = std::max<std::size_t>(room / 3, kDescriptorsPerCommit);
    if (m_batched) {
        try {
            m_committer = std::thread([this] { commitInTurn(); });
        } catch (const std::system_error &) {
            // No thread to spare: full batches are committed by the worker that fills them.
        }
    }
}

CommitBatch::~CommitBatch()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    if (m_committer.joinable())
        m_committer.join();
    // Only on the way out through an exception: the files stay as they were, and nobody is
    // left to take rows.
    Batch left = std::move(m_pending);
    for (Batch &batch : m_full)
        for (auto &commit : batch)
            left.push_back(std::move(commit));
    for (const auto &commit : left) {
        if (commit->journal)
            commit->journal->dropped(commit->journalId);
    }
}

bool CommitBatch::full() const
{
    return m_pending.size() >= kBatchFiles || m_pendingBytes >= kBatchBytes
        || m_pendingDescriptors >= m_descriptorCap;
}

void CommitBatch::handOver()
{
    m_full.push_back(std::move(m_pending));
    m_pending.clear();
    m_pendingBytes = 0;
    m_pendingDescriptors = 0;
    m_work.notify_one();
}

void CommitBatch::add(std::unique_ptr<PendingCommit> taken)
{
    Batch now;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_outstanding;
        m_keys.emplace(taken->device, taken->inode);
        m_pendingBytes += taken->bytes;
        m_pendingDescriptors += 2 + (taken->backup ? 2 : 0);
        m_pending.push_back(std::move(taken));
        if (m_batched && m_committer.joinable()) {
            if (m_pending.size() == 1) {
                // The committer's clock for this batch starts now.
                m_oldest = std::chrono::steady_clock::now();
                m_work.notify_one();
            }
            if (!full())
                return;
            m_idle.wait(lock, [this] { return m_full.empty(); });
            if (!m_pending.empty() && full())
                handOver(); // else another worker or the clock handed it over meanwhile
            return;
        }
        if (m_batched && !full())
            return;
        now.swap(m_pending);
        m_pendingBytes = 0;
        m_pendingDescriptors = 0;
    }
    commit(std::move(now));
}

void CommitBatch::commitInTurn()
{
    using std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // The bound less what the last commit took (it will likely take as long again), but
        // never at once for every file: a slow disk still gets batches of some size.
        const auto wait
            = std::max<steady_clock::duration>(kBatchLatency - m_lastCommit, kBatchLatency / 10);
        const auto due
            = [&] { return !m_pending.empty() && steady_clock::now() >= m_oldest + wait; };
        if (m_pending.empty())
            m_work.wait(lock, [&] { return m_stopping || !m_full.empty() || !m_pending.empty(); });
        else
            m_work.wait_until(
                lock, m_oldest + wait, [&] { return m_stopping || !m_full.empty() || due(); });
        // Stopping before a flush is the way out through an exception: what waits is dropped.
        if (m_stopping)
            return;
        if (m_full.empty()) {
            if (!due())
                continue; // a batch was begun meanwhile: its own clock
            handOver();
        }
        Batch batch = std::move(m_full.front());
        m_full.pop_front();
        m_committing = true;
        m_idle.notify_all(); // a worker may hand over the next batch now
        lock.unlock();
        const auto started = steady_clock::now();
        commit(std::move(batch));
        lock.lock();
        m_lastCommit = steady_clock::now() - started;
        m_committing = false;
        m_idle.notify_all();
    }
}

void CommitBatch::flush()
{
    Batch now;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_committer.joinable()) {
            if (!m_pending.empty()) {
                m_idle.wait(lock, [this] { return m_full.empty(); });
                if (!m_pending.empty())
                    handOver();
            }
            m_idle.wait(lock, [this] { return m_full.empty() && !m_committing; });
            return;
        }
        now.swap(m_pending);
        m_pendingBytes = 0;
        m_pendingDescriptors = 0;
    }
    commit(std::move(now));
}

void CommitBatch::discard()
{
    Batch now;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        now.swap(m_pending);
        for (Batch &batch : m_full)
            for (auto &commit : batch)
                now.push_back(std::move(commit));
        m_full.clear();
        m_pendingBytes = 0;
        m_pendingDescriptors = 0;
        m_idle.wait(lock, [this] { return !m_committing; });
    }
    drop(std::move(now));
}

bool CommitBatch::holds(std::uint64_t device, std::uint64_t inode) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_keys.count({device, inode}) != 0;
}

std::size_t CommitBatch::outstanding() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_outstanding;
}

void CommitBatch::forget(const PendingCommit &commit)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    --m_outstanding;
    const auto key = m_keys.find({commit.device, commit.inode});
    if (key != m_keys.end())
        m_keys.erase(key);
}

void CommitBatch::drop(Batch batch)
{
    for (auto &commit : batch) {
        if (commit->journal)
            commit->journal->dropped(commit->journalId);
        const std::size_t index = commit->row.index;
        forget(*commit);
        commit.reset(); // the new content goes, and the file's place at the gate with it
        m_deliver(index, std::nullopt);
    }
}

void CommitBatch::syncWholeFileSystems(const Batch &batch, std::vector<FileProblem> &failures)
{
    std::vector<Journal *> journals;
    for (const auto &commit : batch) {
        if (commit->journal
            && std::find(journals.begin(), journals.end(), commit->journal) == journals.end())
            journals.push_back(commit->journal);
    }
    // One syncfs per file system; only where one fails is each file synced, to tell which of
    // them did not make it.
    std::map<std::uint64_t, io::Folder> devices;
    for (const auto &commit : batch) {
        devices.emplace(commit->folder.device, commit->folder);
        if (commit->backup)
            devices.emplace(commit->backupFolder.device, commit->backupFolder);
    }
    std::map<Journal *, std::uint64_t> journalDevice;
    for (Journal *journal : journals) {
        io::Folder folder;
        if (journal->openFolder(folder)) {
            devices.emplace(folder.device, folder);
            journalDevice[journal] = folder.device;
        }
    }
    std::map<std::uint64_t, FileProblem> failedDevices;
    for (const auto &[device, folder] : devices) {
        FileProblem reason;
        if (!m_written.syncFileSystem(folder, &reason))
            failedDevices[device] = reason;
    }
    std::map<Journal *, FileProblem> failedJournals;
    for (const auto &[journal, device] : journalDevice) {
        FileProblem reason;
        if (failedDevices.count(device) != 0 && !journal->syncRecords(&reason))
            failedJournals[journal] = reason;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        PendingCommit &commit = *batch[i];
        FileProblem reason;
        if ((failedDevices.count(commit.folder.device) != 0 && !commit.move
                && !commit.content.sync(&reason))
            || (commit.backup && failedDevices.count(commit.backupFolder.device) != 0
                && !commit.backupContent.sync(&reason))) {
            failures[i] = NotDurable(reason);
        } else if (const auto failed = failedJournals.find(commit.journal);
                   commit.journal && failed != failedJournals.end()) {
            failures[i] = KeepNotDurable(failed->second);
        }
    }
}

void CommitBatch::commit(std::vector<std::unique_ptr<PendingCommit>> batch)
{
    if (batch.empty())
        return;
    using std::chrono::steady_clock;
    const auto ns = [](steady_clock::duration d) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    };
    std::atomic<std::int64_t> syncNs {0};
    std::atomic<std::int64_t> renameNs {0};
    std::vector<FileProblem> failures(batch.size());
    const auto renameOne = [&](std::size_t i) {
        const auto started = steady_clock::now();
        try {
            commitOne(*batch[i], failures[i]);
        } catch (const std::exception &) {
            // Not enough memory for a row, most likely: the file keeps what it has, rowless.
            forget(*batch[i]);
            m_deliver(batch[i]->index, std::nullopt);
        }
        batch[i].reset(); // the file's place at the gate goes: a later entry may read it now
        renameNs += ns(steady_clock::now() - started);
    };
    const io::BatchSync way = io::BatchSyncWay();
    if (!m_batched || way == io::BatchSync::WholeFileSystem) {
        if (m_batched) {
            const auto started = steady_clock::now();
            syncWholeFileSystems(batch, failures);
            syncNs += ns(steady_clock::now() - started);
        }
        for (std::size_t i = 0; i < batch.size(); ++i)
            renameOne(i);
    } else {
        // Only the run's own files, each on its own: what other programs wrote is not waited
        // for. Each journal's records and the names of its originals, and every new content and
        // backup, many in flight together so that a file system's journal takes them in few
        // commits.
        std::vector<Journal *> journals;
        for (const auto &commit : batch) {
            if (commit->journal
                && std::find(journals.begin(), journals.end(), commit->journal) == journals.end())
                journals.push_back(commit->journal);
        }
        // Looked up here, on one thread: the tasks below only read it.
        std::map<std::uint64_t, bool> ordersData;
        std::vector<bool> journalOrdered(journals.size(), false);
        if (way == io::BatchSync::Range) {
            for (std::size_t j = 0; j < journals.size(); ++j) {
                io::Folder folder;
                journalOrdered[j]
                    = journals[j]->openFolder(folder) && io::JournalOrdersData(folder);
            }
            for (const auto &commit : batch) {
                if (ordersData.count(commit->folder.device) == 0)
                    ordersData.emplace(
                        commit->folder.device, io::JournalOrdersData(commit->folder));
                if (commit->backup && ordersData.count(commit->backupFolder.device) == 0)
                    ordersData.emplace(
                        commit->backupFolder.device, io::JournalOrdersData(commit->backupFolder));
            }
        }
        const auto syncOne = [&](io::NewFile &file, const io::Folder &folder, FileProblem &reason) {
            if (const auto found = ordersData.find(folder.device);
                found != ordersData.end() && found->second)
                return file.waitWritten(&reason);
            return file.sync(&reason);
        };
        std::vector<FileProblem> journalFailures(journals.size());
        const auto task = [&](std::size_t i) {
            const auto started = steady_clock::now();
            if (i < journals.size()) {
                FileProblem reason;
                if (!(journalOrdered[i] ? journals[i]->waitRecordsWritten(&reason)
                                        : journals[i]->syncRecords(&reason)))
                    journalFailures[i] = reason.isEmpty() ? FileProblem::System(EIO) : reason;
            } else {
                const std::size_t at = i - journals.size();
                PendingCommit &commit = *batch[at];
                try {
                    FileProblem reason;
                    if ((!commit.move && !syncOne(commit.content, commit.folder, reason))
                        || (commit.backup
                            && !syncOne(commit.backupContent, commit.backupFolder, reason)))
                        failures[at] = NotDurable(reason);
                } catch (const std::exception &) {
                    failures[at] = NotDurable(FileProblem::Of(ProblemKind::OutOfMemory));
                }
            }
            syncNs += ns(steady_clock::now() - started);
        };
        const std::size_t tasks = journals.size() + batch.size();
        if (way == io::BatchSync::Serial)
            for (std::size_t i = 0; i < tasks; ++i)
                task(i);
        else
            m_written.threads().forEach(tasks, task);
        // Then the renames, one at a time and in the batch's order: the batch's files share a
        // few folders, whose locks renames from many threads at once only contend for; and a
        // run killed midway has renamed the first of its batch, not any.
        for (std::size_t at = 0; at < batch.size(); ++at) {
            if (batch[at]->journal && failures[at].isEmpty()) {
                const std::size_t j = std::size_t(
                    std::find(journals.begin(), journals.end(), batch[at]->journal)
                    - journals.begin());
                if (!journalFailures[j].isEmpty())
                    failures[at] = KeepNotDurable(journalFailures[j]);
            }
            renameOne(at);
        }
    }
    if (m_times) {
        m_times->syncNs += syncNs;
        m_times->renameNs += renameNs;
        ++m_times->batches;
        m_times->files += std::int64_t(failures.size());
    }
}

void CommitBatch::commitOne(PendingCommit &commit, const FileProblem &failure)
{
    FileProblem error = failure;
    if (error.isEmpty() && commit.backup) {
        // An old backup keeps the first state ever saved, also one made meanwhile.
        bool alreadyThere = false;
        // Its inode, told to the journal so that an undo removes it with the run: before it
        // has the name (a kill between the two leaves no backup the undo does not know; one
        // that never got the name matches no file), and before the publication closes it.
        io::FileIdentity made;
        if (commit.journal && commit.backupContent.identify(made, nullptr))
            commit.journal->backedUp(commit.journalId, made);
        if (commit.backupContent.publishNoReplace(commit.backupName, alreadyThere, &error)) {
            m_written.noteWritten(commit.backupFolder, &commit.backupPath);
        } else if (alreadyThere) {
            error.clear();
        }
    }
    // Right before the rename: another program's change since the read would be lost
    // without a word. What is left between this look and the rename is one system call.
    bool same = false;
    if (error.isEmpty()
        && io::StillAsRead(commit.folder, commit.name, commit.identity, same, &error) && !same)
        error = FileProblem::Of(commit.changed);
    if (error.isEmpty() && commit.checked)
        commit.checked();
    if (error.isEmpty()) {
        const bool done = commit.move
            ? io::MoveEntry(commit.moveFrom, commit.moveName, commit.folder, commit.name, &error)
            : commit.content.replace(commit.name, &error);
        if (done) {
            m_written.noteWritten(commit.folder, &commit.row.path);
            if (commit.replaced)
                commit.replaced();
            if (commit.afterCommit)
                commit.afterCommit();
        }
        if (!done && error.isEmpty())
            error = FileProblem::Of(ProblemKind::ContentNotTaken);
    }
    if (!error.isEmpty() && commit.journal)
        commit.journal->dropped(commit.journalId);
    std::optional<ReportRow> row
        = error.isEmpty() ? std::move(commit.row) : FailureRow(commit, error);
    const std::size_t index = row->index;
    forget(commit);
    m_deliver(index, std::move(row));
}

} // namespace verbmill
