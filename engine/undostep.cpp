#include "undostep.h"

#include <exception>
#include <new>

namespace verbmill {

namespace {

QString NoCopyText()
{
    return QStringLiteral("Нет сохранённого оригинала — не восстановлен");
}

// An undo's rows are counted as a run's, but ask for no browser preview.
void Finish(const ReportRow &row, RunContext &context)
{
    CountRow(row, context.counters);
    context.observer.fileFinished(row, context.counters);
}

StepOutcome Fail(std::size_t index, const QString &reason, RunContext &context)
{
    ReportRow row = PlanRow(index, context);
    row.failure = reason;
    Finish(row, context);
    return StepOutcome::Failed;
}

// Whether the file is still what the run left: the same inode, size, time and bytes.
bool AsWritten(
    const WrittenFile &written, const io::FileIdentity &identity, const QByteArray &content)
{
    return identity.device == written.device && identity.inode == written.inode
        && identity.size == written.size && identity.statSize == written.size
        && (!written.modifyTimeNs || *written.modifyTimeNs == identity.modifyTimeNs)
        && ContentHash({QByteArrayView(content)}) == written.hash;
}

// Whether the run was killed between keeping the file's original by a link and the rename:
// the file is then the journal's copy itself. The journal's link goes, so that the file has
// no second name any more (which would have the next run rewrite it in place).
bool NeverReplaced(const JournalEntry &entry, const io::FileIdentity &identity)
{
    // Its identity alone tells: the copy's bytes are not read.
    io::Folder journal;
    io::Handle journalHandle;
    io::Target saved;
    io::Handle savedOpened;
    io::FileIdentity savedIdentity;
    if (!io::OpenFolder(entry.saved.parent_path(), journal, journalHandle, nullptr)
        || !io::ResolveEntry(journal, entry.saved.filename(), saved, nullptr)
        || !io::OpenRegularFile(saved, savedOpened, savedIdentity, nullptr)
        || savedIdentity.device != identity.device || savedIdentity.inode != identity.inode)
        return false;
    io::RemoveEntry(journal, entry.saved.filename(), nullptr);
    return true;
}

// The file is to be replaced by the original: the original's inode itself is moved back
// where it can be (it is the original, with everything it had), else its bytes go into a
// new file given the original's identity. Either way the current file goes into the undo's
// journal just before.
bool PutBackAtomically(const NativePath &file, const io::Target &target, const QByteArray &current,
    const io::FileIdentity &identity, int source, const io::Folder &journal,
    const NativePath &savedName, const QByteArray &saved, const io::FileIdentity &savedIdentity,
    int savedSource, RunContext &context, QString &error)
{
    WrittenFile written;
    written.size = savedIdentity.size;
    written.hash = ContentHash({QByteArrayView(saved)});
    // Moved only while nothing else holds that inode: a second link would make the next run
    // rewrite the page in place, and the other name with it.
    const bool move = savedIdentity.device == target.folder.device && savedIdentity.links == 1;
    io::NewFile temp;
    if (move) {
        written.modifyTimeNs = savedIdentity.modifyTimeNs;
        written.device = savedIdentity.device;
        written.inode = savedIdentity.inode;
    } else {
        io::FileIdentity made;
        if (!temp.create(target.folder, !context.seams.namedTemporaries, &error)
            || !temp.write({QByteArrayView(saved)}, &error)
            || !temp.finish(savedIdentity, savedSource, /*keepTimes=*/true, &error)
            || !temp.identify(made, &error))
            return false;
        written.modifyTimeNs = made.modifyTimeNs;
        written.device = made.device;
        written.inode = made.inode;
    }
    if (context.seams.at)
        context.seams.at(StepPoint::TemporaryWritten, context.entry);
    bool same = false;
    if (!io::StillAsRead(target.folder, target.name, identity, same, &error))
        return false;
    if (!same) {
        error = ChangedAfterRunText();
        return false;
    }
    std::size_t kept = 0;
    if (context.journal
        && !context.journal->keep(
            file, source, /*linkAllowed=*/true, current, identity, written, kept, &error))
        return false;
    const bool done = move ? io::MoveEntry(journal, savedName, target.folder, target.name, &error)
                           : temp.replace(target.name, &error);
    if (!done) {
        if (context.journal)
            context.journal->dropped(kept);
        return false;
    }
    return true;
}

// A file with other hard links (or an owner the process may not give) gets the original's
// bytes and times over its own inode. As a run's in-place rewrite does, the original is first
// written whole beside it and made durable, so that a full disk shows before the file is
// touched and a failure midway leaves the whole original there. note tells what of the
// original could not be given back to a file that has its bytes again.
bool PutBackInPlace(const NativePath &file, const io::Target &target, const QByteArray &current,
    const io::FileIdentity &identity, int source, const QByteArray &saved,
    const io::FileIdentity &savedIdentity, RunContext &context, QString &error, QString &note)
{
    io::NewFile copy;
    if (!copy.createCopyOf(target.folder, target.name, &error)
        || !copy.write({QByteArrayView(saved)}, &error) || !copy.sync(&error))
        return false;
    if (context.seams.at)
        context.seams.at(StepPoint::TemporaryWritten, context.entry);
    WrittenFile written;
    written.size = savedIdentity.size;
    written.hash = ContentHash({QByteArrayView(saved)});
    written.device = identity.device;
    written.inode = identity.inode;
    std::size_t kept = 0;
    if (context.journal
        && !context.journal->keep(
            file, source, /*linkAllowed=*/false, current, identity, written, kept, &error))
        return false;
    bool changed = false;
    bool touched = false;
    if (!io::OverwriteInPlace(target.folder, target.name, identity, {QByteArrayView(saved)},
            changed, touched, &error)) {
        if (context.journal && !touched)
            context.journal->dropped(kept);
        if (changed) {
            error = ChangedAfterRunText();
        } else if (touched) {
            copy.keep(); // first: building the message may fail for want of memory
            error = QStringLiteral("%1; the whole original is in %2")
                        .arg(error, PathToQString(copy.name()));
        }
        return false;
    }
    if (context.seams.at)
        context.seams.at(StepPoint::Replaced, context.entry);
    // The bytes are back whatever becomes of the times: the file counts as restored, and the
    // undo's journal gets the time it has, so that the undo can be undone in turn.
    std::int64_t modified = savedIdentity.modifyTimeNs;
    QString timesError;
    if (!io::SetTimes(target.folder, target.name, savedIdentity.accessTimeNs,
            savedIdentity.modifyTimeNs, &timesError)) {
        note = QStringLiteral("Время изменения не восстановлено: %1").arg(timesError);
        if (!io::ModifyTime(target.folder, target.name, modified, nullptr))
            return true; // no time to record: undoing the undo finds this file changed
    }
    if (context.journal)
        context.journal->rewritten(kept, modified);
    return true;
}

StepOutcome Restore(std::size_t index, RunContext &context)
{
    context.entry = index;
    const JournalEntry &entry = context.plan.undo->entries[index];
    const NativePath &file = context.plan.files[index];
    const NativePath name = file.filename();
    io::Folder folder;
    io::Target target;
    io::Handle opened;
    QByteArray current;
    io::FileIdentity identity;
    QString error;
    if (!context.folders.open(file, folder, &error))
        return Fail(index, DeletedAfterRunText(), context);
    switch (io::ProbeEntry(folder, name, &error)) {
    case io::Presence::Missing:
        return Fail(index, DeletedAfterRunText(), context);
    case io::Presence::Unknown:
        return Fail(index, error, context);
    case io::Presence::RegularFile:
    case io::Presence::OtherKind:
        break;
    }
    if (!io::ResolveEntry(folder, name, target, &error)
        || !io::ReadRegularFile(target, current, identity, opened, &error))
        return Fail(index, error, context);
    if (context.seams.at)
        context.seams.at(StepPoint::Read, index);
    if (!AsWritten(entry.written, identity, current)) {
        if (!NeverReplaced(entry, identity))
            return Fail(index, ChangedAfterRunText(), context);
        // The original itself, still in place: nothing to put back.
        ReportRow row = PlanRow(index, context);
        row.sizeBefore = identity.size;
        row.sizeAfter = identity.size;
        row.replacements = 0;
        Finish(row, context);
        return StepOutcome::Processed;
    }

    io::Folder journal;
    io::Handle journalHandle;
    io::Target savedTarget;
    io::Handle savedOpened;
    QByteArray saved;
    io::FileIdentity savedIdentity;
    const NativePath savedName = entry.saved.filename();
    if (!io::OpenFolder(entry.saved.parent_path(), journal, journalHandle, &error)
        || io::ProbeEntry(journal, savedName, nullptr) != io::Presence::RegularFile)
        return Fail(index, NoCopyText(), context);
    if (!io::ResolveEntry(journal, savedName, savedTarget, &error)
        || !io::ReadRegularFile(savedTarget, saved, savedIdentity, savedOpened, &error)
        || !io::CheckWritable(target.folder, target.name, &error))
        return Fail(index, error, context);
    SweepBeforeWriting(target.folder, context);
    QString note;
    const bool restored = io::NewFileKeepsIdentity(identity)
        ? PutBackAtomically(file, target, current, identity, opened.get(), journal, savedName,
            saved, savedIdentity, savedOpened.get(), context, error)
        : PutBackInPlace(file, target, current, identity, opened.get(), saved, savedIdentity,
            context, error, note);
    if (!restored)
        return Fail(index, error, context);
    context.written.noteWritten(target.folder);

    ReportRow row = PlanRow(index, context);
    row.sizeBefore = identity.size;
    row.sizeAfter = savedIdentity.size;
    row.replacements = 1; // the file's one change: back to its original
    row.note = note;
    Finish(row, context);
    return StepOutcome::Processed;
}

} // namespace

QString ChangedAfterRunText()
{
    return QStringLiteral("Изменён после замены — не восстановлен");
}

QString DeletedAfterRunText()
{
    return QStringLiteral("Удалён после замены — не восстановлен");
}

StepOutcome RestoreFile(std::size_t index, RunContext &context)
{
    try {
        return Restore(index, context);
    } catch (const std::bad_alloc &) {
        return Fail(index, QStringLiteral("Not enough memory"), context);
    } catch (const std::exception &e) {
        return Fail(index, QString::fromLocal8Bit(e.what()), context);
    }
}

} // namespace verbmill
