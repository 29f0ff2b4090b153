#include "undostep.h"

#include "filecommit.h"
#include "filestep.h"
#include "interrupted.h"

#include <algorithm>
#include <exception>
#include <new>

namespace verbmill {

namespace {

// As the file step's: past a few turns the file changes for another reason (another program).
constexpr int kReopenings = 8;

FileProblem NoCopy()
{
    return FileProblem::Of(ProblemKind::NoOriginalKept);
}

FileProblem NotRegularOriginal(const NativePath &path)
{
    return FileProblem::WithPath(ProblemKind::KeptOriginalNotRegular, path);
}

// Why the journal's copy of the original may not go back, empty when it may: not the regular
// file the journal made (a link put in its place would be moved into the site, and what it
// leads to written through by a later undo), or not the size and bytes its record holds (a
// journal of an older version holds neither).
FileProblem KeptOriginalFault(const JournalEntry &entry, const io::Folder &journal,
    const NativePath &savedName, const QByteArray &saved, const io::FileIdentity &identity)
{
    bool same = false;
    if (!io::StillAsRead(journal, savedName, identity, same, nullptr) || !same)
        return NotRegularOriginal(entry.saved);
    if (entry.originalSize && saved.size() != *entry.originalSize) {
        FileProblem problem
            = FileProblem::WithPath(ProblemKind::KeptOriginalIncomplete, entry.saved);
        problem.number = saved.size();
        problem.of = *entry.originalSize;
        return problem;
    }
    if (!entry.originalHash.isEmpty() && ContentHash({QByteArrayView(saved)}) != entry.originalHash)
        return FileProblem::WithPath(ProblemKind::KeptOriginalMismatch, entry.saved);
    return {};
}

// An undo's rows are counted and reported as a run's. made: the observer has had the row in
// rowMade already (before its commit waited).
void Finish(ReportRow row, RunContext &context, bool made = false)
{
    if (!made)
        context.observer.rowMade(row);
    if (context.heldRow) {
        *context.heldRow = row; // the run reports it in plan order
        return;
    }
    CountRow(row, context.counters);
    context.observer.fileFinished(row, context.counters);
}

StepOutcome Fail(
    std::size_t index, const FileProblem &reason, RunContext &context, const FileProblem &note = {})
{
    ReportRow row = PlanRow(index, context);
    row.failure = reason;
    row.note = note;
    Finish(row, context);
    return StepOutcome::Failed;
}

// Whether the file is still what the run left: the same inode, size, time and bytes. Not the
// same device number: a file system mounted again (another loop device, another USB port) may
// come back under another one, with its inode numbers unchanged.
bool AsWritten(
    const WrittenFile &written, const io::FileIdentity &identity, const QByteArray &content)
{
    return identity.inode == written.inode && identity.size == written.size
        && identity.statSize == written.size
        && (!written.modifyTimeNs || *written.modifyTimeNs == identity.modifyTimeNs)
        && ContentHash({QByteArrayView(content)}) == written.hash;
}

// Whether the run was killed after the file's record and before the rename: the file is then
// the journal's copy itself, or the journal has no copy at all (the record comes first; a
// file is touched only once its copy stands). The journal's link goes, so that the file has
// no second name any more (which would have the next run rewrite it in place).
bool NeverReplaced(const JournalEntry &entry, const io::FileIdentity &identity)
{
    // Its identity alone tells: the copy's bytes are not read. Both device numbers are the
    // present ones, so a file system mounted again since does not matter.
    io::Folder journal;
    io::Handle journalHandle;
    io::Target saved;
    io::Handle savedOpened;
    io::FileIdentity savedIdentity;
    if (!io::OpenFolder(entry.saved.parent_path(), journal, journalHandle, nullptr))
        return false;
    if (io::ProbeEntry(journal, entry.saved.filename(), nullptr) == io::Presence::Missing)
        return true;
    if (!io::ResolveEntry(journal, entry.saved.filename(), saved, nullptr)
        || !io::OpenRegularFile(saved, savedOpened, savedIdentity, nullptr)
        || savedIdentity.device != identity.device || savedIdentity.inode != identity.inode)
        return false;
    io::RemoveEntry(journal, entry.saved.filename(), nullptr);
    return true;
}

// Whether the journal tells of an in-place rewrite of this very inode that never ended (killed,
// or broken off midway): no time was recorded for it. The file may then hold anything from
// the original to the new content; the journal's copy is the original.
bool RewriteUnfinished(const WrittenFile &written, const io::FileIdentity &identity)
{
    return !written.modifyTimeNs && identity.inode == written.inode;
}

// Removes the whole copies an in-place rewrite of the file left beside it (a kill, or a failure
// midway) that hold what the run wrote: once the file holds those bytes itself, or has its
// original back, they are no one's only copy. With anyName also those under a name that does
// not tell their file, found by listing the folder.
void RemoveCopiesLeft(const io::Target &target, const WrittenFile &written, bool anyName)
{
    for (const NativePath &name :
        io::CopiesLeftFor(target.folder, target.name, written.size, anyName)) {
        io::Target copy;
        copy.folder = target.folder;
        copy.name = name;
        io::Handle opened;
        QByteArray bytes;
        io::FileIdentity identity;
        if (io::ReadRegularFile(copy, bytes, identity, opened, nullptr)
            && ContentHash({QByteArrayView(bytes)}) == written.hash)
            io::RemoveEntry(target.folder, name, nullptr);
    }
}

} // namespace

void RemoveMadeBackup(const JournalEntry &entry)
{
    if (!entry.backup)
        return;
    const NativePath backup = BackupName(entry.path);
    const NativePath name = backup.filename();
    // Its folder opened apart from the worker's cache: this may run on the batch's thread.
    io::Folder folder;
    io::Handle folderHandle;
    io::Target target;
    io::Handle opened;
    io::FileIdentity identity;
    if (!io::OpenFolder(backup.parent_path(), folder, folderHandle, nullptr)
        || io::ProbeEntry(folder, name, nullptr) != io::Presence::RegularFile
        || !io::ResolveEntry(folder, name, target, nullptr)
        || !io::OpenRegularFile(target, opened, identity, nullptr)
        || identity.inode != entry.backup->inode || identity.statSize != entry.backup->size
        || identity.modifyTimeNs != entry.backup->modifyTimeNs)
        return;
    opened.reset();
    io::RemoveEntry(target.folder, target.name, nullptr);
}

namespace {

// The row of a file put back already, by an undo of the same run that did not end: restored, as
// many replacements taken back as the run made, its backup gone with the run.
StepOutcome Restored(std::size_t index, const io::FileIdentity &identity, const FileProblem &note,
    RunContext &context)
{
    const JournalEntry &entry = context.plan.undo->entries[index];
    RemoveMadeBackup(entry);
    ReportRow row = PlanRow(index, context);
    row.sizeBefore = identity.size;
    row.sizeAfter = identity.size;
    row.replacements = std::max(entry.written.replacements, 1);
    row.note = note;
    Finish(row, context);
    return StepOutcome::Processed;
}

// The row of a file the run never got to change: counted, nothing put back.
StepOutcome Unchanged(std::size_t index, const io::FileIdentity &identity, RunContext &context,
    const FileProblem &note = {})
{
    RemoveMadeBackup(context.plan.undo->entries[index]);
    ReportRow row = PlanRow(index, context);
    row.note = note;
    row.sizeBefore = identity.size;
    row.sizeAfter = identity.size;
    row.replacements = 0;
    Finish(row, context);
    return StepOutcome::Processed;
}

// What the undo step tells the commit of its file.
FileToCommit ToCommit(const NativePath &file, const io::Target &target,
    const io::FileIdentity &identity, int source, const QByteArray &current, int replacements)
{
    return FileToCommit {file, target, identity, source, current, ProblemKind::ChangedSinceRun,
        ProblemKind::None, ProblemKind::OriginalLeftBeside, replacements, nullptr, {},
        std::nullopt};
}

// The file is to be replaced by the original: the original's inode itself is moved back
// where it can be (it is the original, with everything it had), else its bytes go into a
// new file given the original's identity. Either way the current file goes into the undo's
// journal just before, and the move or the rename waits in the run's batch.
bool PrepareAtomically(const FileToCommit &commit, const io::Folder &journal,
    const NativePath &savedName, const QByteArray &saved, const io::FileIdentity &savedIdentity,
    int savedSource, RunContext &context, PendingCommit &pending, FileProblem &error)
{
    NewInode state;
    state.bytes = {QByteArrayView(saved)};
    // Moved only while nothing else holds that inode: a second link would make the next run
    // rewrite the page in place, and the other name with it.
    if (savedIdentity.device == commit.target.folder.device && savedIdentity.links == 1) {
        state.moveFrom = &journal;
        state.moveName = savedName;
        state.moved = &savedIdentity;
    } else {
        state.like = &savedIdentity;
        state.attributesFrom = savedSource;
        state.keepTimes = true;
    }
    return PrepareNewInode(commit, state, context, pending, error);
}

// A file with other hard links (or an owner the process may not give) gets the original's
// bytes and times over its own inode, the original first whole and synced beside it. note
// tells what of the original could not be given back to a file that has its bytes again.
bool PutBackInPlace(const FileToCommit &commit, const QByteArray &saved,
    const io::FileIdentity &savedIdentity, RunContext &context, FileProblem &error,
    FileProblem &note)
{
    const io::Target &target = commit.target;
    std::size_t kept = 0;
    if (!RewriteInPlace(commit, {QByteArrayView(saved)}, context, kept, error))
        return false;
    if (context.shared.seams.at)
        context.shared.seams.at(StepPoint::Replaced, context.entry);
    // The bytes are back whatever becomes of the times: the file counts as restored, and the
    // undo's journal gets the time it has, so that the undo can be undone in turn.
    std::int64_t modified = savedIdentity.modifyTimeNs;
    FileProblem timesError;
    if (!io::SetTimes(target.folder, target.name, savedIdentity.accessTimeNs,
            savedIdentity.modifyTimeNs, &timesError)) {
        note = FileProblem::Because(ProblemKind::TimesNotRestored, timesError);
        if (!io::ModifyTime(target.folder, target.name, modified, nullptr))
            return true; // no time to record: undoing the undo finds this file changed
    }
    if (context.shared.journal && kept != kNotKept)
        context.shared.journal->rewritten(kept, modified);
    return true;
}

StepOutcome Restore(std::size_t index, RunContext &context)
{
    context.entry = index;
    const JournalEntry &entry = context.plan.undo->entries[index];
    // A damaged record is told, and nothing it names is touched.
    if (!entry.damage.isEmpty())
        return Fail(index, entry.damage, context);
    const NativePath &file = context.plan.file(index);
    const NativePath name = file.filename();
    io::Folder folder;
    io::Target target;
    io::Handle opened;
    QByteArray current;
    io::FileIdentity identity;
    FileProblem error;
    if (!context.folders.open(file, folder, &error))
        return Fail(index, DeletedAfterRun(), context);
    switch (io::ProbeEntry(folder, name, &error)) {
    case io::Presence::Missing:
        return Fail(index, DeletedAfterRun(), context);
    case io::Presence::Unknown:
        return Fail(index, error, context);
    case io::Presence::RegularFile:
    case io::Presence::OtherKind:
        break;
    }
    HeldFile held; // against other runs, until the file has its original back
    FileProblem finished; // how an interrupted rewrite of another run was finished first
    const auto flushBatch = [&context] {
        if (context.shared.batch)
            context.shared.batch->flush();
    };
    for (int attempt = 0;; ++attempt) {
        if (!io::ResolveEntry(folder, name, target, &error)
            || !io::ReadRegularFile(target, current, identity, opened, &error))
            return Fail(index, error, context);
        // An earlier entry of the same file may still wait in the batch: it takes its place
        // first.
        if (context.shared.batch && context.shared.batch->holds(identity.device, identity.inode)) {
            flushBatch();
            continue;
        }
        // Another run at work on the file: once it lets go, the file is read again.
        if (!held.take(context.shared.locks, {identity.device, identity.inode}, context.cancel,
                flushBatch))
            return StepOutcome::Cancelled;
        bool same = true;
        if (context.shared.locks && !held.heldSinceRunStart() && attempt < kReopenings
            && !io::StillAsRead(target.folder, target.name, identity, same, &error))
            return Fail(index, error, context);
        if (!same)
            continue;
        if (context.shared.interrupted) {
            FileProblem note;
            const InterruptedRewrites::Outcome outcome
                = context.shared.interrupted->finish(target, identity, note, error);
            if (outcome == InterruptedRewrites::Outcome::Failed)
                return Fail(index, error, context);
            if (outcome == InterruptedRewrites::Outcome::Finished) {
                finished = note;
                continue;
            }
        }
        break;
    }
    if (context.shared.seams.at)
        context.shared.seams.at(StepPoint::Read, index);
    // Left midway by an in-place rewrite, the file is put back whatever its bytes: its original
    // is whole in the journal, made durable before the rewrite began.
    const bool unfinished = RewriteUnfinished(entry.written, identity);
    // A file an undo of this run that did not end put back already, and that is still as that
    // undo left it, is restored.
    if (!unfinished && !AsWritten(entry.written, identity, current)) {
        const auto putBack = context.plan.undo->putBack.find(entry.id);
        if (putBack != context.plan.undo->putBack.end()
            && AsWritten(putBack->second, identity, current))
            return Restored(index, identity, finished, context);
    }
    if (!unfinished && !AsWritten(entry.written, identity, current)) {
        if (!NeverReplaced(entry, identity))
            return Fail(index, ChangedAfterRun(), context, finished);
        // The original itself, still in place: nothing to put back.
        return Unchanged(index, identity, context, finished);
    }
    // A copy beside it that holds what the file holds is no one's only copy.
    if (!unfinished)
        RemoveCopiesLeft(target, entry.written, /*anyName=*/false);

    io::Folder journal;
    io::Handle journalHandle;
    io::Target savedTarget;
    io::Handle savedOpened;
    QByteArray saved;
    io::FileIdentity savedIdentity;
    const NativePath savedName = entry.saved.filename();
    if (!io::OpenFolder(entry.saved.parent_path(), journal, journalHandle, &error))
        return Fail(index, NoCopy(), context, finished);
    const io::Presence savedPresence = io::ProbeEntry(journal, savedName, nullptr);
    if (unfinished && savedPresence == io::Presence::Missing) {
        // Killed after the record, before the original's copy: the rewrite never began. What
        // it had written beside the file goes.
        RemoveCopiesLeft(target, entry.written, /*anyName=*/true);
        return Unchanged(index, identity, context, finished);
    }
    if (savedPresence == io::Presence::OtherKind)
        return Fail(index, NotRegularOriginal(entry.saved), context, finished);
    if (savedPresence != io::Presence::RegularFile)
        return Fail(index, NoCopy(), context, finished);
    if (!io::ResolveEntry(journal, savedName, savedTarget, &error)
        || !io::ReadRegularFile(savedTarget, saved, savedIdentity, savedOpened, &error))
        return Fail(index, error, context, finished);
    if (const FileProblem fault
        = KeptOriginalFault(entry, journal, savedName, saved, savedIdentity);
        !fault.isEmpty())
        return Fail(index, fault, context, finished);
    if (!io::CheckWritable(target.folder, target.name, &error))
        return Fail(index, error, context, finished);
    SweepBeforeWriting(target.folder, context);
    ReportRow row = PlanRow(index, context);
    row.sizeBefore = identity.size;
    row.sizeAfter = savedIdentity.size;
    // As many as the undone run made in it (one where its journal did not count them): an
    // undo of this undo counts them again.
    row.replacements = std::max(entry.written.replacements, 1);
    // Left midway, its rewrite is rolled back by this very undo.
    row.note = unfinished ? RolledBack() : finished;
    FileToCommit commit
        = ToCommit(file, target, identity, opened.get(), current, *row.replacements);
    commit.undid = entry.id;
    // Without room for its own journal (a full disk) the undo still puts the original back,
    // kept already, and says this file cannot be undone in turn.
    FileProblem keepSkipped;
    commit.keepSkipped = &keepSkipped;
    const auto noteSkipped = [&keepSkipped](ReportRow &done) {
        if (keepSkipped.isEmpty())
            return;
        done.note = FileProblem::Both(std::move(done.note), UndoNotKept(keepSkipped));
    };
    // One left midway keeps its inode, as the record names it, and the other names it has.
    if (!unfinished && io::NewFileKeepsIdentity(identity)) {
        auto pending = std::make_unique<PendingCommit>();
        pending->index = index;
        pending->device = identity.device;
        pending->inode = identity.inode;
        if (!PrepareAtomically(commit, journal, savedName, saved, savedIdentity, savedOpened.get(),
                context, *pending, error))
            return Fail(index, error, context, finished);
        noteSkipped(row);
        context.observer.rowMade(row);
        pending->row = std::move(row);
        pending->afterCommit = [entry] { RemoveMadeBackup(entry); };
        pending->held = std::move(held);
        return CommitPending(std::move(pending), context, [&context](const ReportRow &committed) {
            Finish(committed, context, !committed.failed());
        });
    }
    if (!PutBackInPlace(commit, saved, savedIdentity, context, error, row.note))
        return Fail(index, error, context, finished);
    noteSkipped(row);
    if (unfinished) {
        // Freed first: the copy beside it is read whole.
        current = QByteArray();
        saved = QByteArray();
        RemoveCopiesLeft(target, entry.written, /*anyName=*/true);
    }
    RemoveMadeBackup(entry);
    Finish(row, context);
    return StepOutcome::Processed;
}

} // namespace

FileProblem ChangedAfterRun()
{
    return FileProblem::Of(ProblemKind::ChangedSinceRun);
}

FileProblem DeletedAfterRun()
{
    return FileProblem::Of(ProblemKind::RemovedSinceRun);
}

FileProblem UndoNotKept(const FileProblem &reason)
{
    return FileProblem::Because(ProblemKind::UndoNotKept, reason);
}

StepOutcome RestoreFile(std::size_t index, RunContext &context)
{
    try {
        return Restore(index, context);
    } catch (const std::bad_alloc &) {
        return Fail(index, FileProblem::Of(ProblemKind::OutOfMemory), context);
    } catch (const std::exception &e) {
        return Fail(index,
            FileProblem::WithDetail(ProblemKind::Unexpected, QString::fromLocal8Bit(e.what())),
            context);
    }
}

} // namespace verbmill
