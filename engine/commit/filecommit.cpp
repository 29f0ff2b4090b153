/*
 * Gives a file its new contents in one of two ways. PrepareNewInode builds a complete replacement,
 * has the journal keep the present file and fills a PendingCommit; CommitPending then passes that
 * to the run's batch or commits it on the spot. RewriteInPlace does the whole job itself, writing
 * over the existing inode with a synced copy standing beside it. Both ways go through
 * KeepInJournal before the file is altered, and both turn a change by another program into the
 * reason given in file.changed.
 */
#include "filecommit.h"

namespace verbmill {

namespace {

qsizetype SizeOf(const std::vector<QByteArrayView> &parts)
{
    qsizetype total = 0;
    for (const QByteArrayView part : parts)
        total += part.size();
    return total;
}

// With ProblemKind::None the reason passes through as it is; with another kind it becomes the
// cause inside a problem of that kind.
FileProblem Formatted(ProblemKind kind, FileProblem reason)
{
    return kind == ProblemKind::None ? reason : FileProblem::Because(kind, std::move(reason));
}

// Keeps the file in the run's journal, when it has one. Where it cannot and the commit may go
// without (keepSkipped), says why there and goes on with kept unset.
bool KeepInJournal(const FileToCommit &file, bool linkAllowed, const io::FileIdentity &identity,
    const WrittenFile &written, RunContext &context, std::size_t &id, bool &kept,
    FileProblem &error)
{
    // A true return doesn't mean there is a record: without a journal, or after a skipped keep,
    // kept stays false and id must not be used.
    kept = false;
    if (!context.shared.journal)
        return true;
    if (context.shared.journal->keep(
            file.file, file.source, linkAllowed, file.current, identity, written, id, &error)) {
        kept = true;
        return true;
    }
    if (file.keepSkipped) {
        *file.keepSkipped = error;
        error.clear();
        return true;
    }
    error = Formatted(file.keepFailed, std::move(error));
    return false;
}

} // namespace

bool PrepareNewInode(const FileToCommit &file, const NewInode &state, RunContext &context,
    PendingCommit &pending, FileProblem &error)
{
    const io::Target &target = file.target;
    // A copy, because its change time is replaced below once the journal has kept the file.
    io::FileIdentity identity = file.identity;
    StepTimes *times = context.shared.seams.times;
    if (!io::DuplicateFolder(target.folder, pending.folder, pending.folderHandle, &error))
        return false;
    WrittenFile written;
    // For a move nothing is written here: state.moved supplies the size, time and inode numbers,
    // so it must be set whenever moveFrom is. The bytes are needed all the same, for the hash
    // below.
    if (state.moveFrom) {
        if (!io::DuplicateFolder(*state.moveFrom, pending.moveFrom, pending.moveFromHandle, &error))
            return false;
        pending.move = true;
        pending.moveName = state.moveName;
        written.size = state.moved->size;
        written.modifyTimeNs = state.moved->modifyTimeNs;
        written.device = state.moved->device;
        written.inode = state.moved->inode;
    } else {
        io::NewFile &temp = pending.content;
        io::FileIdentity made;
        {
            const TimedPhase writing(times ? &times->writeNs : nullptr);
            // The order matters: identify comes last so that made describes the file after its
            // content, attributes and times are in place. Where state.like is null, the identity
            // of the file as read is used.
            if (!temp.create(target.folder, !context.shared.seams.namedTemporaries, &error)
                || !temp.write(state.bytes, &error)
                || !temp.finish(state.like ? *state.like : identity, state.attributesFrom,
                    state.keepTimes, &error)
                || !temp.identify(made, &error))
                return false;
        }
        // The temporary was created through the caller's folder; from here it uses the duplicate
        // that pending owns, which lives as long as the commit waits.
        temp.useFolder(pending.folder.descriptor);
        {
            const TimedPhase writeback(times ? &times->writebackNs : nullptr);
            temp.startWriteback();
        }
        written.size = made.size;
        written.modifyTimeNs = made.modifyTimeNs;
        written.device = made.device;
        written.inode = made.inode;
    }
    written.hash = ContentHash(state.bytes);
    written.replacements = file.replacements;
    written.undid = file.undid;
    if (context.shared.seams.at)
        context.shared.seams.at(StepPoint::TemporaryWritten, context.entry);
    // Before the journal keeps the file: the state of a file another program has changed
    // since the read is not kept.
    bool same = false;
    if (!io::StillAsRead(target.folder, target.name, identity, same, &error))
        return false;
    if (!same) {
        error = FileProblem::Of(file.changed);
        return false;
    }
    bool kept = false;
    {
        const TimedPhase keeping(times ? &times->journalNs : nullptr);
        if (!KeepInJournal(file, /*linkAllowed=*/true, identity, written, context,
                pending.journalId, kept, error))
            return false;
    }
    if (kept) {
        // Set before the checks below, so that pending already names the record if one of them
        // fails.
        pending.journal = context.shared.journal;
        // The link gave the file a new change time; the check before the rename compares what
        // the file is now, with the size and modification time of the read.
        io::FileIdentity linked;
        // Asks the open descriptor, not the name, so the answer is about the very inode that was
        // read.
        if (!io::IdentifyOpenFile(file.source, linked, &error))
            return false;
        if (linked.statSize != identity.statSize || linked.modifyTimeNs != identity.modifyTimeNs) {
            error = FileProblem::Of(file.changed);
            return false;
        }
        // If the read saw change time 100 and the link made it 105, a later comparison with 100
        // would take the journal's own link for another program's change.
        identity.changeTimeNs = linked.changeTimeNs;
        if (context.shared.seams.at)
            context.shared.seams.at(StepPoint::Kept, context.entry);
    }
    pending.name = target.name;
    pending.identity = identity;
    pending.changed = file.changed;
    pending.bytes = written.size;
    return true;
}

bool RewriteInPlace(const FileToCommit &file, const std::vector<QByteArrayView> &bytes,
    RunContext &context, std::size_t &kept, FileProblem &error)
{
    const io::Target &target = file.target;
    io::NewFile copy;
    if (!copy.createCopyOf(target.folder, target.name, &error) || !copy.write(bytes, &error)
        || !copy.sync(&error))
        return false;
    if (context.shared.seams.at)
        context.shared.seams.at(StepPoint::TemporaryWritten, context.entry);
    // The file keeps its inode, so the journal needs a copy of what it held, durable before
    // the rewrite starts.
    bool inJournal = false;
    kept = kNotKept;
    if (context.shared.journal) {
        // The inode is the file's own, since it survives the rewrite. No modification time is
        // filled in, as the write that sets it is still to come.
        WrittenFile written;
        written.size = SizeOf(bytes);
        written.device = file.identity.device;
        written.inode = file.identity.inode;
        written.hash = ContentHash(bytes);
        written.replacements = file.replacements;
        written.undid = file.undid;
        std::size_t id = 0;
        // A link would share the inode about to be overwritten, and the kept original would change
        // with it, hence linkAllowed is false.
        if (!KeepInJournal(
                file, /*linkAllowed=*/false, file.identity, written, context, id, inJournal, error))
            return false;
        if (inJournal)
            kept = id;
    }
    // Runs after the keep because it is given the record id. A refusal comes while the file is
    // still untouched, so the record is dropped again.
    if (file.beforeOverwrite && !file.beforeOverwrite(kept, error)) {
        if (inJournal)
            context.shared.journal->dropped(kept);
        return false;
    }
    bool changed = false;
    bool touched = false;
    if (!io::OverwriteInPlace(
            target.folder, target.name, file.identity, bytes, changed, touched, &error)) {
        // Untouched, the file is as it was; touched, the journal's record tells undo the
        // rewrite never ended.
        if (inJournal && !touched)
            context.shared.journal->dropped(kept);
        // Three endings: changed gives the caller's reason, touched keeps the copy and adds its
        // name to the problem, and with neither set the error from the overwrite stands as it is.
        if (changed) {
            error = FileProblem::Of(file.changed);
        } else if (touched) {
            copy.keep(); // first: building the message may fail for want of memory
            error = FileProblem::Because(file.copyLeft, std::move(error));
            error.paths.push_back(copy.name());
        }
        return false;
    }
    context.written.noteWritten(target.folder);
    return true;
}

StepOutcome CommitPending(std::unique_ptr<PendingCommit> pending, RunContext &context,
    const std::function<void(const ReportRow &row)> &report)
{
    if (context.shared.seams.at) {
        // Captures by value, since the commit may run on the batch's thread after this function
        // has returned.
        pending->checked = [at = context.shared.seams.at, index = pending->index] {
            at(StepPoint::Checked, index);
        };
        pending->replaced = [at = context.shared.seams.at, index = pending->index] {
            at(StepPoint::Replaced, index);
        };
    }
    if (context.shared.batch) {
        context.shared.batch->add(std::move(pending));
        return StepOutcome::Deferred;
    }
    // Stays Cancelled if the commit is dropped, as a dropped commit delivers no row.
    StepOutcome outcome = StepOutcome::Cancelled;
    // The callback refers to locals of this function. That works because an unbatched CommitBatch
    // commits within add, so outcome is set before it is returned.
    CommitBatch now(
        false, context.written, [&outcome, &report](std::size_t, std::optional<ReportRow> row) {
            if (!row)
                return;
            outcome = row->failed() ? StepOutcome::Failed : StepOutcome::Processed;
            report(*row);
        });
    now.add(std::move(pending));
    return outcome;
}

} // namespace verbmill
