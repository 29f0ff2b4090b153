#include "filestep.h"

#include "commitbatch.h"
#include "filecommit.h"
#include "filesearch.h"
#include "interrupted.h"
#include "pairtexts.h"
#include "searchpattern.h"
#include "textreplace.h"
#include "textstage.h"
#include "workshare.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

namespace verbmill {

namespace {

// Times a worker opens its file again after an earlier entry of the same file changed it.
// Each earlier entry of the file changes it at most once, and the gate lets them through one at
// a time, so a file named a few times needs a few turns; past 8 the change is another program's,
// which the check before the commit reports, rather than a loop that might not end.
constexpr int kReopenings = 8;

// Whether the entry of the folder is itself the backup of a file beside it (IsBackup's rule):
// it gets none of its own, or every run that takes backups would add one more name
// («index_backup_backup.htm»).
bool IsBackupEntry(const io::Folder &folder, const NativePath &name)
{
    const NativePath original = BackedUpFile(name);
    return !original.empty()
        && io::ProbeEntry(folder, original, nullptr) == io::Presence::RegularFile;
}

// The file step's cancel points for the rewrite: the run's flag, looked at after every
// replacement and between lines; the replacements are kept when the run keeps its changes.
class StepHooks : public RecordingHooks {
public:
    StepHooks(const CancelFlag &cancel, bool keepReplacements)
        : RecordingHooks(keepReplacements)
        , m_cancel(cancel)
    {
    }
    bool afterReplacement() override { return m_stopped || m_cancel.requested(); }
    bool betweenLines() override { return m_stopped || m_cancel.requested(); }
    // Stops the rewrite of this file alone, at its next replacement.
    void stop() { m_stopped = true; }

private:
    const CancelFlag &m_cancel;
    bool m_stopped = false;
};

// With the read buffer, the rewrite's bound (kRewriteAllowance) keeps a file's step within
// three times the file and the allowance.

// Whether some byte is not ASCII; eight at a time.
bool HasHighBytes(QByteArrayView bytes)
{
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    qsizetype i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        if (word & kHigh)
            return true;
    }
    for (; i < bytes.size(); ++i)
        if (static_cast<unsigned char>(bytes[i]) & 0x80)
            return true;
    return false;
}

qsizetype SizeOf(const std::vector<QByteArrayView> &parts)
{
    qsizetype total = 0;
    for (const QByteArrayView part : parts)
        total += part.size();
    return total;
}

// Whether the parts, total bytes one after the other, are the bytes of text.
bool SameBytes(const std::vector<QByteArrayView> &parts, qsizetype total, QByteArrayView text)
{
    if (total != text.size())
        return false;
    qsizetype at = 0;
    for (const QByteArrayView part : parts) {
        if (part != text.sliced(at, part.size()))
            return false;
        at += part.size();
    }
    return true;
}

// made: the observer has had the row in rowMade already (before its commit waited).
void Report(ReportRow &&row, RunContext &context, bool made = false)
{
    if (!made)
        context.observer.rowMade(row);
    if (context.heldRow)
        *context.heldRow = std::move(row);
    else
        ReportFile(row, context.counters, context.observer);
}

// A failure row: the name, no sizes or count, and the reason.
StepOutcome Fail(std::size_t index, const FileProblem &reason, RunContext &context)
{
    ReportRow row = PlanRow(index, context);
    row.failure = reason;
    Report(std::move(row), context);
    return StepOutcome::Failed;
}

// Writes the backup unless one exists, beside the plan's entry (a link gets a backup of its
// own), into a new file that the commit names only if the name is still free, so a
// half-written copy never stands as the first state of the file.
bool PrepareBackup(const io::Folder &folder, const NativePath &file, const NativePath &name,
    const QByteArray &content, const io::FileIdentity &identity, int source, RunContext &context,
    PendingCommit &pending, FileProblem &error)
{
    const NativePath backup = BackupName(name);
    switch (io::ProbeEntry(folder, backup, &error)) {
    case io::Presence::RegularFile:
        return true; // an old backup keeps the first state ever saved
    case io::Presence::OtherKind:
        error = FileProblem::WithPath(ProblemKind::BackupNameTaken, backup);
        return false;
    case io::Presence::Unknown:
        return false;
    case io::Presence::Missing:
        break;
    }
    StepTimes *times = context.shared.seams.times;
    {
        const TimedPhase writing(times ? &times->writeNs : nullptr);
        if (!pending.backupContent.create(folder, !context.shared.seams.namedTemporaries, &error)
            || !pending.backupContent.write({QByteArrayView(content)}, &error)
            || !pending.backupContent.finish(identity, source, /*keepTimes=*/true, &error)
            || !io::DuplicateFolder(
                folder, pending.backupFolder, pending.backupFolderHandle, &error))
            return false;
    }
    pending.backupContent.useFolder(pending.backupFolder.descriptor);
    {
        const TimedPhase writeback(times ? &times->writebackNs : nullptr);
        pending.backupContent.startWriteback();
    }
    pending.backup = true;
    pending.backupName = backup;
    pending.backupPath = BackupName(file);
    return true;
}

// Where a file is rewritten in place, its backup goes before the file is touched, and
// durably: the rewrite does not wait in a batch. The journal, which has the file's record
// (kept) by then, is told of it before it has its name, so that a kill leaves no backup an
// undo does not know.
bool PublishBackupNow(
    PendingCommit &pending, RunContext &context, std::size_t kept, FileProblem &error)
{
    if (!pending.backup)
        return true;
    bool alreadyThere = false;
    io::FileIdentity identity;
    if (context.shared.journal && kept != kNotKept
        && pending.backupContent.identify(identity, nullptr))
        context.shared.journal->backedUp(kept, identity);
    if (!pending.backupContent.sync(&error)
        || !pending.backupContent.publishNoReplace(pending.backupName, alreadyThere, &error))
        return alreadyThere; // made by someone else meanwhile: that one is the first state
    context.written.noteWritten(pending.backupFolder, &pending.backupPath);
    return io::SyncFolder(pending.backupFolder, &error);
}

// What the file step tells the commit of its file.
FileToCommit ToCommit(const NativePath &file, const io::Target &target,
    const io::FileIdentity &identity, int source, const QByteArray &original, int replacements)
{
    return FileToCommit {file, target, identity, source, original, ProblemKind::ChangedByOther,
        ProblemKind::OriginalNotKept, ProblemKind::NewContentLeftBeside, replacements, nullptr, {},
        std::nullopt};
}

// The save of a file whose content changes: the backup and the atomic save wait for the
// commit, an in-place rewrite happens now. Failed when a row with error is to go out.
StepOutcome Save(const NativePath &file, const NativePath &name, const io::Folder &folder,
    const io::Target &target, const QByteArray &original, const std::vector<QByteArrayView> &parts,
    const io::FileIdentity &identity, int source, int replacements, PendingCommit &pending,
    RunContext &context, FileProblem &error)
{
    if (!io::CheckWritable(target.folder, target.name, &error))
        return StepOutcome::Failed;
    // The backup comes before the rewrite, and only for a file about to be rewritten.
    if (context.plan.backup && !IsBackupEntry(folder, name)
        && !PrepareBackup(folder, file, name, original, identity, source, context, pending, error))
        return StepOutcome::Failed;
    FileToCommit commit = ToCommit(file, target, identity, source, original, replacements);
    if (io::NewFileKeepsIdentity(identity)) {
        NewInode state;
        state.bytes = parts;
        state.attributesFrom = source;
        return PrepareNewInode(commit, state, context, pending, error) ? StepOutcome::Deferred
                                                                       : StepOutcome::Failed;
    }
    std::size_t kept = 0;
    commit.beforeOverwrite = [&pending, &context](std::size_t id, FileProblem &why) {
        return PublishBackupNow(pending, context, id, why);
    };
    if (!RewriteInPlace(commit, parts, context, kept, error))
        return StepOutcome::Failed;
    std::int64_t modified = 0;
    if (context.shared.journal && io::ModifyTime(target.folder, target.name, modified, nullptr))
        context.shared.journal->rewritten(kept, modified);
    return StepOutcome::Processed;
}

// One file of a run, in stages, each of which ends the step (with its outcome) or lets the
// next go on:
//   open     the file through its folder, its place at the gate, opened again while an
//            earlier entry of the same file changes it;
//   read     its bytes, within the memory budget; in a dry run what an earlier entry would
//            have left; the digest a review showed it with;
//   decide   the encoding its texts go in;
//   rewrite  the search and replacement, line by line or by the pattern;
//   record   the changed places, for a review;
//   commit   the backup and the new content, or nothing when the content stays;
//   report   the row, at once or once the commit is on disk.
class FileStep {
public:
    FileStep(std::size_t index, RunContext &context)
        : m_index(index)
        , m_context(context)
        , m_plan(context.plan)
        , m_file(context.plan.file(index))
        , m_name(m_file.filename())
        // Held until the file has its new content, also while its commit waits in a batch.
        , m_ticket(std::make_unique<FileGate::Ticket>(
              context.share ? &context.share->gate : nullptr, index))
    {
        context.entry = index;
    }

    StepOutcome run()
    {
        if (m_plan.isBackup(m_index))
            return leaveBackup();
        StepTimes *times = m_context.shared.seams.times;
        std::optional<StepOutcome> ended;
        {
            const TimedPhase reading(times ? &times->readNs : nullptr);
            if ((ended = open()) || (ended = read()))
                return *ended;
        }
        {
            const TimedPhase searching(times ? &times->searchNs : nullptr);
            if ((ended = decide()) || (ended = rewrite()))
                return *ended;
        }
        record();
        return commit();
    }

private:
    StepOutcome fail(const FileProblem &reason)
    {
        ReportRow row = PlanRow(m_index, m_context);
        row.failure = reason;
        row.note = m_finished;
        Report(std::move(row), m_context);
        return StepOutcome::Failed;
    }
    // A backup the job leaves: its row, with its size where the file is there to tell it.
    StepOutcome leaveBackup()
    {
        ReportRow row = PlanRow(m_index, m_context);
        io::FileIdentity identity;
        if (io::IdentifyPath(m_file, identity)) {
            row.sizeBefore = identity.statSize;
            row.sizeAfter = identity.statSize;
        }
        row.replacements = 0;
        row.note = FileProblem::Of(ProblemKind::BackupLeft);
        row.backup = true;
        Report(std::move(row), m_context);
        return StepOutcome::Processed;
    }

    std::optional<StepOutcome> open()
    {
        const auto flushBatch = [this] {
            if (m_context.shared.batch)
                m_context.shared.batch->flush();
        };
        if (!m_context.folders.open(m_file, m_folder, &m_error))
            return fail(m_error);
        // A file the walk listed as a plain file is opened at once: the listing told what it is.
        std::uint64_t listedInode = 0;
        if (const FolderIdentity *walked = m_plan.walked(m_index)) {
            if (walked->device != m_folder.device || walked->inode != m_folder.inode)
                return fail(FileProblem::Of(ProblemKind::FolderReplacedAfterWalk));
            listedInode = walked->fileInode;
        }
        const auto looked = std::lower_bound(m_context.plainAhead.begin(),
            m_context.plainAhead.end(), m_index,
            [](const RunContext::LookedAhead &a, std::size_t index) { return a.index < index; });
        const RunContext::LookedAhead *ahead
            = looked != m_context.plainAhead.end() && looked->index == m_index ? &*looked : nullptr;
        const bool plainAhead = ahead != nullptr;
        // In a run of several workers, an earlier entry naming the same file may be at work on
        // it; once it is done, the name may lead to the new file it left, or the file may hold
        // what it wrote in place: opened again, it is what a run of one worker would find. So
        // with one worker: an earlier entry's new content waiting in the batch goes in first.
        for (int attempt = 0;; ++attempt) {
            bool opened = false;
            if (attempt == 0 && (listedInode != 0 || plainAhead)) {
                switch (io::OpenListedFile(
                    m_folder, m_name, m_target, m_opened, m_identity, &m_error)) {
                case io::ListedOpen::Opened:
                    opened = true;
                    break;
                case io::ListedOpen::Link:
                    break; // turned into a link since the walk: resolved as any other
                case io::ListedOpen::Failed:
                    return fail(m_error);
                }
            }
            if (!opened
                && (!io::ResolveEntry(m_folder, m_name, m_target, &m_error)
                    || !io::OpenRegularFile(m_target, m_opened, m_identity, &m_error)))
                return fail(m_error);
            // The very file the walk listed: the plan holds each file once (WalkedJob), so no
            // other entry leads to it, and nothing waits for it in the batch either.
            const bool alone = opened && listedInode != 0 && m_identity.device == m_folder.device
                && m_identity.inode == listedInode;
            // Placed at the gate ahead with no earlier entry holding this very file: at work
            // on it without a turn.
            const bool clear = opened && attempt == 0 && ahead && ahead->clear
                && ahead->device == m_identity.device && ahead->inode == m_identity.inode;
            if (alone)
                m_ticket->alone();
            else if (!clear && !m_ticket->enter({m_identity.device, m_identity.inode}, flushBatch))
                continue;
            if (!alone && m_context.shared.batch && attempt < kReopenings
                && m_context.shared.batch->holds(m_identity.device, m_identity.inode)) {
                m_context.shared.batch->flush();
                m_ticket->reopen();
                continue;
            }
            // Another run at work on the file lets go of it once its new state stands; the name
            // may then lead to that run's new file, to be opened again.
            io::FileLocks *const locks = m_plan.dryRun ? nullptr : m_context.shared.locks;
            if (!m_lock.take(
                    locks, {m_identity.device, m_identity.inode}, m_context.cancel, flushBatch))
                return StepOutcome::Cancelled;
            bool same = true;
            // Past a few turns the file changes for another reason (another program): the
            // check before the commit tells that. A dry run changes no file: what was opened
            // is what the name leads to. So is a file no earlier entry leads to (the walk's
            // own) that no other run has been at since this one started.
            const bool earlierEntries = m_context.share && !alone;
            const bool otherRuns = locks && !m_lock.heldSinceRunStart();
            if ((earlierEntries || otherRuns) && attempt < kReopenings && !m_plan.dryRun
                && !io::StillAsRead(m_target.folder, m_target.name, m_identity, same, &m_error))
                return fail(m_error);
            if (!same) {
                m_ticket->reopen();
                continue;
            }
            if (!m_plan.dryRun && m_context.shared.interrupted) {
                switch (m_context.shared.interrupted->finish(
                    m_target, m_identity, m_finished, m_error)) {
                case InterruptedRewrites::Outcome::Failed:
                    return fail(m_error);
                case InterruptedRewrites::Outcome::Finished:
                    m_ticket->reopen(); // the same file, with other bytes
                    continue;
                case InterruptedRewrites::Outcome::None:
                    break;
                }
            }
            return std::nullopt;
        }
    }

    std::optional<StepOutcome> read()
    {
        // The read buffer and as much for its rewrite; a rewrite that outgrows that (a
        // longer replacement, many matches) takes more as it goes, up to its bound.
        if (m_context.share)
            m_held = m_context.share->memory.take(m_index, 2 * m_identity.statSize);
        m_rewritten.countAgainst(m_identity.statSize, [this](qsizetype more) {
            m_grown += more;
            if (m_grown > m_identity.statSize + kRewriteAllowance) {
                m_tooLarge = true;
                m_hooks.stop();
            } else if (m_context.share) {
                m_held.grow(more);
            }
        });
        if (m_context.share && m_context.cancel.requested())
            return StepOutcome::Cancelled;
        m_content = std::move(m_context.readBuffer);
        if (!io::ReadOpenedFileInto(m_opened, m_content, m_identity, &m_error))
            return fail(m_error);
        // A dry run goes on from what an earlier entry of the same file would have written.
        m_key = FileKey {m_identity.device, m_identity.inode};
        if (m_context.shared.simulated && m_context.shared.simulated->find(m_key, m_content))
            m_identity.size = m_content.size();
        m_after = m_identity.size; // until a rewrite changes it
        if (m_plan.skipBinary && LooksBinary(m_content)) {
            m_binary = true;
            record();
            return commit();
        }
        if (m_context.shared.seams.at)
            m_context.shared.seams.at(StepPoint::Read, m_index);
        // Applying what a review showed: only to the bytes it was shown for.
        if (m_index < m_plan.expected.size() && m_plan.expected[m_index].isSet()
            && DigestOf(m_content) != m_plan.expected[m_index])
            return fail(FileProblem::Of(ProblemKind::ChangedSinceShown));
        return std::nullopt;
    }

    std::optional<StepOutcome> decide()
    {
        FileProblem refusal;
        if (m_context.shared.pairs
                ? !ChooseTable(
                    m_content, *m_context.shared.pairs, m_plan.encoding, m_chosenTexts, refusal)
                : !ChooseTexts(m_content, m_context.texts, m_context.shared.search, m_plan.encoding,
                    m_chosenTexts, refusal))
            return fail(refusal);
        m_encoding = m_chosenTexts.encoding;
        return std::nullopt;
    }

    std::optional<StepOutcome> rewrite()
    {
        const StageOutcome outcome = m_chosenTexts.table
            ? RewriteByTable(m_content, m_chosenTexts, m_hooks, m_count, m_pairCounts, m_rewritten,
                m_error, m_note, &m_context.pairMatchers)
            : RewriteContent(m_content, m_chosenTexts, m_context.shared.search, m_hooks, m_count,
                m_rewritten, m_error, m_note);
        switch (outcome) {
        case StageOutcome::Done:
            break;
        case StageOutcome::Cancelled:
            if (m_tooLarge)
                return fail(TooLargeRewrite(m_identity.statSize));
            return StepOutcome::Cancelled;
        case StageOutcome::Failed:
            return fail(m_error);
        }
        if (m_chosenTexts.texts && !m_chosenTexts.texts->searchFits)
            return std::nullopt;
        // A file that would get its own bytes again (nothing replaced, or a replacement equal
        // to what it replaces) is not written at all: its inode and time stamps stay, and it
        // needs no backup.
        if (m_chosen) {
            if (!keepChosen())
                return fail(FileProblem::Of(ProblemKind::ChangedSinceShown));
        } else if (m_count != 0) {
            m_parts = m_rewritten.views(m_content);
            m_after = SizeOf(m_parts);
        }
        m_changes = m_count != 0 && !SameBytes(m_parts, m_after, m_content);
        return std::nullopt;
    }

    // The rewrite with only the chosen replacements: the file's own bytes where the others
    // were found. False when the rewrite made another number of them than were chosen from.
    bool keepChosen()
    {
        const std::vector<Replacement> &replacements = m_hooks.replacements();
        if (replacements.size() != m_chosen->size())
            return false;
        m_parts.clear();
        m_count = 0;
        // A table's counts are of the replacements written.
        const bool byTable = !m_pairCounts.empty();
        std::vector<int> pairsWritten;
        const QByteArrayView content(m_content);
        qsizetype copied = 0;
        for (std::size_t i = 0; i < replacements.size(); ++i) {
            const Replacement &r = replacements[i];
            if (!(*m_chosen)[i])
                continue; // its bytes stay, with those before it
            if (r.at > copied)
                m_parts.push_back(content.sliced(copied, r.at - copied));
            if (!r.with.isEmpty())
                m_parts.push_back(r.with);
            copied = r.at + r.length;
            ++m_count;
            if (byTable)
                pairsWritten.push_back(r.pair);
        }
        if (byTable)
            m_pairCounts = CountByPair(std::move(pairsWritten));
        if (copied < content.size())
            m_parts.push_back(content.sliced(copied));
        m_after = SizeOf(m_parts);
        return true;
    }

    void record()
    {
        if (m_changes && m_plan.recordChanges) {
            // Where each replacement goes: the review rebuilds the lines from the file when it
            // shows them, and kept for every file they would be most of what is kept.
            auto shown = std::make_shared<FileChanges>();
            const std::vector<Replacement> &replacements = m_hooks.replacements();
            shown->places = PlacesOf(replacements);
            if (m_chosenTexts.table) {
                shown->pairs.reserve(replacements.size());
                for (const Replacement &r : replacements)
                    shown->pairs.push_back(r.pair);
            }
            shown->index = m_index;
            shown->replacements = m_count;
            shown->digest = DigestOf(m_content);
            // ASCII texts did not need the file's encoding; showing the lines of a file that is
            // not ASCII does, those around the changes too.
            shown->encoding = !m_encoding.isEmpty() ? m_encoding
                : !HasHighBytes(m_content)          ? QByteArray()
                                           : DecideEncoding(m_content, m_plan.encoding).name;
            if (m_plan.recordText) {
                shown->text = m_content; // shared with the read buffer
                for (const Replacement &r : replacements)
                    shown->inserted += r.with;
            }
            m_recorded = std::move(shown);
        }
        if (m_context.shared.simulated)
            m_context.shared.simulated->left(m_index, m_key, m_changes ? &m_parts : nullptr);
    }

    StepOutcome commit()
    {
        ReportRow row = PlanRow(m_index, m_context);
        row.sizeBefore = m_identity.size;
        // The size of what was saved (or left as it was): measuring the file again would cost
        // system calls on every file and tell nothing more.
        row.sizeAfter = m_after;
        row.replacements = m_count;
        row.pairCounts = std::move(m_pairCounts);
        row.encoding = m_encoding;
        row.note = FileProblem::Both(
            m_finished, m_binary ? FileProblem::Of(ProblemKind::BinarySkipped) : m_note);
        row.binary = m_binary;
        row.changes = std::move(m_recorded);
        // A dry run touches no folder either: not even old temporary files are swept.
        StepOutcome saved = StepOutcome::Processed;
        auto pending = std::make_unique<PendingCommit>();
        // What a killed run left in the folder goes also where this run writes nothing: a
        // page a killed rewrite left whole keeps its copy beside it until a run comes by.
        if (!m_plan.dryRun)
            SweepBeforeWriting(m_target.folder, m_context);
        if (m_changes && !m_plan.dryRun) {
            if (m_plan.backup)
                SweepBeforeWriting(m_folder, m_context);
            pending->index = m_index;
            pending->device = m_identity.device;
            pending->inode = m_identity.inode;
            saved = Save(m_file, m_name, m_folder, m_target, m_content, m_parts, m_identity,
                m_opened.get(), m_count, *pending, m_context, m_error);
            if (saved == StepOutcome::Failed)
                return fail(m_error);
        }
        // Freed before the row goes out: the client may take its time with it. A record that
        // keeps the text (ReplaceJob::recordText) holds on to the read buffer alone, outside the
        // budget, until the row is out.
        m_parts.clear();
        m_rewritten = RewrittenText();
        m_hooks.clear(); // the record has what it needed of the replacements
        // Held by nothing else (no record keeps it): the next file is read into it.
        if (m_content.isDetached() && m_content.capacity() <= kKeptReadBuffer) {
            m_content.resize(0);
            m_context.readBuffer = std::move(m_content);
        }
        m_content = QByteArray();
        m_held.release();
        m_opened.reset();
        if (saved != StepOutcome::Deferred) {
            Report(std::move(row), m_context);
            return StepOutcome::Processed;
        }
        // Before the row waits with its commit; a row the commit fails is made anew.
        m_context.observer.rowMade(row);
        pending->row = std::move(row);
        pending->ticket = std::move(m_ticket);
        pending->held = std::move(m_lock);
        RunContext &context = m_context;
        return CommitPending(std::move(pending), context, [&context](const ReportRow &committed) {
            Report(ReportRow(committed), context, !committed.failed());
        });
    }

    const std::size_t m_index;
    RunContext &m_context;
    const RunPlan &m_plan;
    const NativePath &m_file;
    const NativePath m_name;
    std::unique_ptr<FileGate::Ticket> m_ticket;
    HeldFile m_lock; // against other runs, from the open to the new state
    FileProblem m_error;
    FileProblem m_finished; // how an interrupted rewrite of the file was finished first
    // open
    io::Folder m_folder; // the entry's own
    io::Target m_target; // the file it leads to
    io::Handle m_opened;
    io::FileIdentity m_identity;
    // read
    MemoryBudget::Hold m_held;
    std::int64_t m_grown = 0; // what the rewrite took past its first allowance
    bool m_tooLarge = false; // its bound was reached: the file is refused
    QByteArray m_content;
    FileKey m_key;
    bool m_binary = false; // left as it is, m_changes unset
    // decide
    TextChoice m_chosenTexts;
    QByteArray m_encoding;
    // rewrite
    // The replacements a review left checked in this file, when it is applying them.
    const std::vector<bool> *m_chosen
        = m_index < m_plan.chosenReplacements.size() && !m_plan.chosenReplacements[m_index].empty()
        ? &m_plan.chosenReplacements[m_index]
        : nullptr;
    StepHooks m_hooks {m_context.cancel, m_plan.recordChanges || m_chosen};
    int m_count = 0;
    std::vector<PairCount> m_pairCounts; // a table's, where m_count is not 0
    FileProblem m_note;
    RewrittenText m_rewritten;
    std::vector<QByteArrayView> m_parts;
    std::int64_t m_after = 0;
    bool m_changes = false;
    // record
    std::shared_ptr<const FileChanges> m_recorded;
};

StepOutcome Step(std::size_t index, RunContext &context)
{
    FileStep step(index, context);
    return step.run();
}

} // namespace

StepOutcome ReplaceInFile(std::size_t index, RunContext &context)
{
    try {
        return Step(index, context);
    } catch (const std::bad_alloc &) {
        return Fail(index, FileProblem::Of(ProblemKind::OutOfMemory), context);
    } catch (const std::exception &e) {
        return Fail(index,
            FileProblem::WithDetail(ProblemKind::Unexpected, QString::fromLocal8Bit(e.what())),
            context);
    }
}

} // namespace verbmill
