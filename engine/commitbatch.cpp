#include "commitbatch.h"

#include "journal.h"

#include <algorithm>
#include <map>

namespace verbmill {

namespace {

// Descriptors a run keeps open besides its batch: workers' folders, files being read, the
// journal, the program's own.
constexpr std::size_t kOtherDescriptors = 256;
// A pending file holds its new content and its folder open, and perhaps a backup and its folder.
constexpr std::size_t kDescriptorsPerCommit = 4;

ReportRow FailureRow(const PendingCommit &commit, const QString &reason)
{
    ReportRow row;
    row.index = commit.row.index;
    row.path = commit.row.path;
    row.name = commit.row.name;
    row.failure = reason;
    return row;
}

QString NotDurableText(const QString &reason)
{
    return QStringLiteral("Новое содержимое не записано на диск: %1").arg(reason);
}

QString KeepNotDurableText(const QString &reason)
{
    return QStringLiteral("Не удалось сохранить оригинал для отмены: %1").arg(reason);
}

} // namespace

CommitBatch::CommitBatch(bool batched, io::DurabilityLog &written, DeliverRow deliver)
    : m_batched(batched)
    , m_written(written)
    , m_deliver(std::move(deliver))
{
    const std::size_t limit = io::OpenFileLimit();
    const std::size_t room = limit > 2 * kOtherDescriptors ? limit - kOtherDescriptors : limit / 2;
    m_fileCap = std::clamp<std::size_t>(room / kDescriptorsPerCommit, 1, kBatchFiles);
}

CommitBatch::~CommitBatch()
{
    // Only on the way out through an exception: the files stay as they were, and nobody is
    // left to take rows.
    std::vector<std::unique_ptr<PendingCommit>> left;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        left.swap(m_pending);
    }
    for (const auto &commit : left) {
        if (commit->journal)
            commit->journal->dropped(commit->journalId);
    }
}

void CommitBatch::add(std::unique_ptr<PendingCommit> taken)
{
    std::vector<std::unique_ptr<PendingCommit>> full;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_outstanding;
        m_keys.emplace(taken->device, taken->inode);
        m_pendingBytes += taken->bytes;
        m_pending.push_back(std::move(taken));
        if (!m_batched || m_pending.size() >= m_fileCap || m_pendingBytes >= kBatchBytes) {
            full.swap(m_pending);
            m_pendingBytes = 0;
            m_keys.clear();
        }
    }
    commit(std::move(full));
}

void CommitBatch::flush()
{
    std::vector<std::unique_ptr<PendingCommit>> taken;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        taken.swap(m_pending);
        m_pendingBytes = 0;
        m_keys.clear();
    }
    commit(std::move(taken));
}

void CommitBatch::discard()
{
    std::vector<std::unique_ptr<PendingCommit>> taken;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        taken.swap(m_pending);
        m_pendingBytes = 0;
        m_keys.clear();
    }
    drop(std::move(taken));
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

void CommitBatch::drop(std::vector<std::unique_ptr<PendingCommit>> batch)
{
    for (auto &commit : batch) {
        if (commit->journal)
            commit->journal->dropped(commit->journalId);
        const std::size_t index = commit->row.index;
        commit.reset(); // the new content goes, and the file's place at the gate with it
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            --m_outstanding;
        }
        m_deliver(index, std::nullopt);
    }
}

void CommitBatch::commit(std::vector<std::unique_ptr<PendingCommit>> batch)
{
    if (batch.empty())
        return;
    std::vector<QString> failures(batch.size());
    if (m_batched) {
        // Everything the renames will name reaches the disk first: the new contents, the
        // backups, the journal's records and originals. One sync per file system; only where
        // one fails is each file synced, to tell which of them did not make it.
        std::map<std::uint64_t, io::Folder> devices;
        std::vector<Journal *> journals;
        for (const auto &commit : batch) {
            devices.emplace(commit->folder.device, commit->folder);
            if (commit->backup)
                devices.emplace(commit->backupFolder.device, commit->backupFolder);
            if (commit->journal
                && std::find(journals.begin(), journals.end(), commit->journal) == journals.end())
                journals.push_back(commit->journal);
        }
        std::map<Journal *, std::uint64_t> journalDevice;
        for (Journal *journal : journals) {
            io::Folder folder;
            if (journal->openFolder(folder)) {
                devices.emplace(folder.device, folder);
                journalDevice[journal] = folder.device;
            }
        }
        std::map<std::uint64_t, QString> failedDevices;
        for (const auto &[device, folder] : devices) {
            QString reason;
            if (!m_written.sync(folder, &reason))
                failedDevices[device] = reason;
        }
        std::map<Journal *, QString> failedJournals;
        for (const auto &[journal, device] : journalDevice) {
            QString reason;
            if (failedDevices.count(device) != 0 && !journal->syncRecords(&reason))
                failedJournals[journal] = reason;
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            PendingCommit &commit = *batch[i];
            QString reason;
            if ((failedDevices.count(commit.folder.device) != 0 && !commit.move
                    && !commit.content.sync(&reason))
                || (commit.backup && failedDevices.count(commit.backupFolder.device) != 0
                    && !commit.backupContent.sync(&reason))) {
                failures[i] = NotDurableText(reason);
            } else if (const auto failed = failedJournals.find(commit.journal);
                       commit.journal && failed != failedJournals.end()) {
                failures[i] = KeepNotDurableText(failed->second);
            }
        }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        PendingCommit &commit = *batch[i];
        QString error = failures[i];
        if (error.isEmpty() && commit.backup) {
            // An old backup keeps the first state ever saved, also one made meanwhile.
            bool alreadyThere = false;
            if (commit.backupContent.publishNoReplace(commit.backupName, alreadyThere, &error))
                m_written.noteWritten(commit.backupFolder, &commit.backupPath);
            else if (alreadyThere)
                error.clear();
        }
        // Right before the rename: another program's change since the read would be lost
        // without a word. What is left between this look and the rename is one system call.
        bool same = false;
        if (error.isEmpty()
            && io::StillAsRead(commit.folder, commit.name, commit.identity, same, &error)
            && !same)
            error = commit.changedText;
        if (error.isEmpty()) {
            const bool done = commit.move
                ? io::MoveEntry(commit.moveFrom, commit.moveName, commit.folder, commit.name, &error)
                : commit.content.replace(commit.name, &error);
            if (done) {
                m_written.noteWritten(commit.folder, &commit.row.path);
                if (commit.replaced)
                    commit.replaced();
            }
            if (!done && error.isEmpty())
                error = QStringLiteral("The file could not take its new content");
        }
        if (!error.isEmpty() && commit.journal)
            commit.journal->dropped(commit.journalId);
        std::optional<ReportRow> row
            = error.isEmpty() ? std::move(commit.row) : FailureRow(commit, error);
        const std::size_t index = row->index;
        batch[i].reset(); // the file's place at the gate goes: a later entry may read it now
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            --m_outstanding;
        }
        m_deliver(index, std::move(row));
    }
}

} // namespace verbmill
