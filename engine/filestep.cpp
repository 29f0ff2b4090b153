#include "filestep.h"

#include "commitbatch.h"
#include "filecommit.h"
#include "searchpattern.h"
#include "textreplace.h"
#include "workpool.h"

#include <cstring>
#include <exception>
#include <new>

namespace verbmill {

namespace {

constexpr const char *kBackupMark = "_backup";
// Times a worker opens its file again after an earlier entry of the same file changed it.
// Each earlier entry of the file changes it at most once, and the gate lets them through one at
// a time, so a file named a few times needs a few turns; past 8 the change is another program's,
// which the check before the commit reports, rather than a loop that might not end.
constexpr int kReopenings = 8;

QString ChangedText()
{
    return QStringLiteral("Файл изменён другой программой");
}

// The file step's cancel points for the line loop: the run's flag, looked at after every
// replacement and between lines.
// When the run keeps its changes, also where each replacement went and what went in: a
// copy, as a pattern's replacement ($1) is made afresh for each match.
class StepHooks : public TextHooks {
public:
    StepHooks(const CancelFlag &cancel, bool keepReplacements)
        : m_cancel(cancel)
        , m_keep(keepReplacements)
    {
    }
    bool afterReplacement() override { return m_cancel.requested(); }
    bool betweenLines() override { return m_cancel.requested(); }
    void replaced(qsizetype at, qsizetype length, QByteArrayView with) override
    {
        if (!m_keep)
            return;
        m_replacements.push_back({at, length, {}});
        m_with.push_back({m_inserted.size(), with.size()});
        m_inserted += with;
    }
    // The replacements, their new bytes held by this object; once the rewrite is done.
    const std::vector<Replacement> &replacements()
    {
        for (std::size_t i = 0; i < m_replacements.size(); ++i)
            m_replacements[i].with
                = QByteArrayView(m_inserted).sliced(m_with[i].first, m_with[i].second);
        return m_replacements;
    }

private:
    const CancelFlag &m_cancel;
    const bool m_keep;
    std::vector<Replacement> m_replacements;
    std::vector<std::pair<qsizetype, qsizetype>> m_with; // in m_inserted
    QByteArray m_inserted;
};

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

void Report(ReportRow &&row, RunContext &context)
{
    if (context.heldRow)
        *context.heldRow = std::move(row);
    else
        ReportFile(row, context.plan, context.counters, context.observer);
}

// A failure row: the name, no sizes or count, and the reason.
StepOutcome Fail(std::size_t index, const QString &reason, RunContext &context)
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
    PendingCommit &pending, QString &error)
{
    const NativePath backup = BackupName(name);
    switch (io::ProbeEntry(folder, backup, &error)) {
    case io::Presence::RegularFile:
        return true; // an old backup keeps the first state ever saved
    case io::Presence::OtherKind:
        error = QStringLiteral("The backup name %1 is taken by something that is not a file")
                    .arg(PathToQString(backup));
        return false;
    case io::Presence::Unknown:
        return false;
    case io::Presence::Missing:
        break;
    }
    if (!pending.backupContent.create(folder, !context.seams.namedTemporaries, &error)
        || !pending.backupContent.write({QByteArrayView(content)}, &error)
        || !pending.backupContent.finish(identity, source, /*keepTimes=*/true, &error)
        || !io::DuplicateFolder(folder, pending.backupFolder, pending.backupFolderHandle, &error))
        return false;
    pending.backupContent.useFolder(pending.backupFolder.descriptor);
    pending.backupContent.startWriteback();
    pending.backup = true;
    pending.backupName = backup;
    pending.backupPath = BackupName(file);
    return true;
}

// Where a file is rewritten in place, its backup goes first, and durably: the rewrite does
// not wait in a batch.
bool PublishBackupNow(PendingCommit &pending, RunContext &context, QString &error)
{
    if (!pending.backup)
        return true;
    bool alreadyThere = false;
    if (!pending.backupContent.sync(&error)
        || !pending.backupContent.publishNoReplace(pending.backupName, alreadyThere, &error))
        return alreadyThere; // made by someone else meanwhile: that one is the first state
    context.written.noteWritten(pending.backupFolder, &pending.backupPath);
    return io::SyncFolder(pending.backupFolder, &error);
}

// What the file step tells the commit of its file.
FileToCommit ToCommit(const NativePath &file, const io::Target &target,
    const io::FileIdentity &identity, int source, const QByteArray &original)
{
    return FileToCommit {file, target, identity, source, original, ChangedText(),
        QStringLiteral("Не удалось сохранить оригинал для отмены: %1"),
        QStringLiteral("%1; the whole new content is in %2")};
}

// The save of a file whose content changes: the backup and the atomic save wait for the
// commit, an in-place rewrite happens now. Failed when a row with error is to go out.
StepOutcome Save(const NativePath &file, const NativePath &name, const io::Folder &folder,
    const io::Target &target, const QByteArray &original, const std::vector<QByteArrayView> &parts,
    const io::FileIdentity &identity, int source, PendingCommit &pending, RunContext &context,
    QString &error)
{
    if (!io::CheckWritable(target.folder, target.name, &error))
        return StepOutcome::Failed;
    // The backup comes before the rewrite, and only for a file about to be rewritten.
    if (context.plan.backup
        && !PrepareBackup(folder, file, name, original, identity, source, context, pending, error))
        return StepOutcome::Failed;
    const FileToCommit commit = ToCommit(file, target, identity, source, original);
    if (io::NewFileKeepsIdentity(identity)) {
        NewInode state;
        state.bytes = parts;
        state.attributesFrom = source;
        return PrepareNewInode(commit, state, context, pending, error) ? StepOutcome::Deferred
                                                                        : StepOutcome::Failed;
    }
    std::size_t kept = 0;
    if (!PublishBackupNow(pending, context, error)
        || !RewriteInPlace(commit, parts, context, kept, error))
        return StepOutcome::Failed;
    std::int64_t modified = 0;
    if (context.journal && io::ModifyTime(target.folder, target.name, modified, nullptr))
        context.journal->rewritten(kept, modified);
    return StepOutcome::Processed;
}

StepOutcome Step(std::size_t index, RunContext &context)
{
    const RunPlan &plan = context.plan;
    const NativePath &file = plan.files[index];
    const NativePath name = file.filename();
    io::Folder folder;
    io::Target target;
    io::Handle opened;
    QByteArray content;
    io::FileIdentity identity;
    QString error;
    context.entry = index;
    // Held until the file has its new content, also while its commit waits in a batch.
    auto ticket = std::make_unique<FileGate::Ticket>(
        context.share ? &context.share->gate : nullptr, index);
    const auto flushBatch = [&context] {
        if (context.batch)
            context.batch->flush();
    };
    if (!context.folders.open(file, folder, &error))
        return Fail(index, error, context);
    // In a run of several workers, an earlier entry naming the same file may be at work on it;
    // once it is done, the name may lead to the new file it left, or the file may hold what it
    // wrote in place: opened again, it is what a run of one worker would find. So with one
    // worker: an earlier entry's new content waiting in the batch takes its place first.
    for (int attempt = 0;; ++attempt) {
        if (!io::ResolveEntry(folder, name, target, &error)
            || !io::OpenRegularFile(target, opened, identity, &error))
            return Fail(index, error, context);
        if (!ticket->enter({identity.device, identity.inode}, flushBatch))
            continue;
        if (context.batch && attempt < kReopenings
            && context.batch->holds(identity.device, identity.inode)) {
            context.batch->flush();
            ticket->reopen();
            continue;
        }
        bool same = true;
        // Past a few turns the file changes for another reason (another program): the check
        // before the save tells that.
        if (context.share && attempt < kReopenings
            && !io::StillAsRead(target.folder, target.name, identity, same, &error))
            return Fail(index, error, context);
        if (same)
            break;
        ticket->reopen();
    }
    MemoryBudget::Hold held;
    if (context.share) {
        // The read buffer and, at most about as large, its rewrite.
        held = context.share->memory.take(index, 2 * identity.statSize);
        if (context.cancel.requested())
            return StepOutcome::Cancelled;
    }
    if (!io::ReadOpenedFile(opened, content, identity, &error))
        return Fail(index, error, context);
    // A dry run goes on from what an earlier entry of the same file would have written.
    const FileKey key {identity.device, identity.inode};
    if (context.simulated && context.simulated->find(key, content))
        identity.size = content.size();
    if (context.seams.at)
        context.seams.at(StepPoint::Read, index);
    // Applying what a review showed: only to the bytes it was shown for.
    if (index < plan.expected.size() && plan.expected[index].isSet()
        && DigestOf(content) != plan.expected[index])
        return Fail(index, ChangedSinceShownText(), context);

    // ASCII texts have the same bytes in every encoding a run works in: only a file that is
    // no text of single bytes or UTF-8 (a UTF-16 mark) needs a look, and that look is cheap.
    const EncodedPair *texts = &context.texts.utf8();
    QByteArray encoding;
    const ByteOrderMark mark = MarkOf(content);
    // Ignoring case and whole words go by the encoding's letters even for ASCII texts.
    if (!context.texts.ascii() || context.search
        || (mark != ByteOrderMark::None && mark != ByteOrderMark::Utf8)) {
        const FileEncoding decided = DecideEncoding(content, plan.encoding);
        if (!decided.refusal.isEmpty())
            return Fail(index, decided.refusal, context);
        encoding = decided.name;
        if (!encoding.isEmpty())
            texts = &context.texts.in(encoding);
    }
    const QString label = EncodingLabel(encoding.isEmpty() ? QByteArray(kUtf8) : encoding);

    int count = 0;
    QString note;
    RewrittenText rewritten;
    StepHooks hooks(context.cancel, context.changes != nullptr);
    if (!texts->searchFits) {
        // Text the file's encoding cannot hold is not in the file: nothing to find.
        note = QStringLiteral("Текст поиска не представим в кодировке %1").arg(label);
    } else {
        // A replacement the encoding cannot hold is only a fault where it would go in; the
        // search alone counts the places.
        const QByteArray &replacement = texts->replacementFits ? texts->replacement : texts->search;
        if (context.search) {
            const CompiledSearch *search = context.search->in(encoding, *texts, &error);
            if (!search)
                return Fail(index, error, context);
            const std::unique_ptr<Matcher> matcher = search->matcher();
            // A UTF-8 byte order mark is no part of the text: ^ holds after it, and nothing
            // is put before it.
            const qsizetype start = mark == ByteOrderMark::Utf8 ? 3 : 0;
            switch (ReplaceMatches(content, *matcher, hooks, count, rewritten, &error, start)) {
            case RewriteOutcome::Done:
                break;
            case RewriteOutcome::Cancelled:
                return StepOutcome::Cancelled;
            case RewriteOutcome::Failed:
                return Fail(index, error, context);
            }
        } else if (!ReplaceInText(content, texts->search, replacement, hooks, count, rewritten)) {
            return StepOutcome::Cancelled;
        }
        if (count != 0 && !texts->replacementFits)
            return Fail(index,
                QStringLiteral("Текст замены не представим в кодировке %1: файл оставлен как был")
                    .arg(label),
                context);
    }

    std::int64_t after = identity.size;
    const std::vector<QByteArrayView> parts
        = count == 0 ? std::vector<QByteArrayView>() : rewritten.views(content);
    // A file that would get its own bytes again (nothing replaced, or a replacement equal to
    // what it replaces) is not written at all: its inode and time stamps stay, and it needs
    // no backup.
    if (count != 0)
        after = SizeOf(parts);
    const bool changes = count != 0 && !SameBytes(parts, after, content);
    if (changes && context.changes) {
        // The lines around each change are left to the review, which reads them again when
        // it shows the file: kept for every file, they would be most of what is kept.
        FileChanges shown = DescribeChanges(content, hooks.replacements(), 0);
        shown.index = index;
        shown.replacements = count;
        shown.digest = DigestOf(content);
        // ASCII texts did not need the file's encoding; showing lines that are not ASCII does.
        shown.encoding = !encoding.isEmpty() ? encoding
            : !HasHighBytes(shown.text)      ? QByteArray()
                                             : DecideEncoding(content, plan.encoding).name;
        context.changes->add(std::move(shown));
    }
    if (context.simulated)
        context.simulated->left(index, key, changes ? &parts : nullptr);
    ReportRow row = PlanRow(index, context);
    row.sizeBefore = identity.size;
    // The size of what was saved (or left as it was): measuring the file again would cost
    // system calls on every file and tell nothing more.
    row.sizeAfter = after;
    row.replacements = count;
    row.encoding = encoding;
    row.note = note;
    // A dry run touches no folder either: not even old temporary files are swept.
    StepOutcome saved = StepOutcome::Processed;
    auto pending = std::make_unique<PendingCommit>();
    if (changes && !plan.dryRun) {
        if (plan.backup)
            SweepBeforeWriting(folder, context);
        SweepBeforeWriting(target.folder, context);
        pending->index = index;
        pending->device = identity.device;
        pending->inode = identity.inode;
        saved = Save(file, name, folder, target, content, parts, identity, opened.get(), *pending,
            context, error);
        if (saved == StepOutcome::Failed)
            return Fail(index, error, context);
    }
    // Freed before the row goes out: the client may take its time with it.
    rewritten = RewrittenText();
    content = QByteArray();
    held.release();
    opened.reset();
    if (saved == StepOutcome::Deferred) {
        pending->row = std::move(row);
        pending->ticket = std::move(ticket);
        return CommitPending(std::move(pending), context,
            [&context](const ReportRow &committed) { Report(ReportRow(committed), context); });
    }
    Report(std::move(row), context);
    return StepOutcome::Processed;
}

} // namespace

NativePath BackupName(const NativePath &file)
{
    NativePath::string_type name = file.native();
    const auto lastSeparator = name.rfind('/');
    const auto nameStart = lastSeparator == name.npos ? 0 : lastSeparator + 1;
    const auto dot = name.find('.', nameStart);
    name.insert(dot == name.npos ? nameStart : dot, kBackupMark);
    return NativePath(std::move(name));
}

QString BackupName(const QString &file)
{
    return PathToQString(BackupName(PathFromQString(file)));
}

void ShareRun(const RunContext &run, RunContext &worker)
{
    worker.seams = run.seams;
    worker.changes = run.changes;
    worker.journal = run.journal;
    worker.search = run.search;
    worker.simulated = run.simulated;
    worker.batch = run.batch;
}

ReportRow PlanRow(std::size_t index, const RunContext &context)
{
    ReportRow row;
    row.index = index;
    row.path = context.plan.files[index];
    const bool named = index < context.plan.names.size() && !context.plan.names[index].empty();
    row.name = named ? context.plan.names[index] : row.path;
    return row;
}

void SweepBeforeWriting(const io::Folder &folder, RunContext &context)
{
    if (context.folders.firstWriteIn(folder))
        io::RemoveStrayTemporaries(folder);
}

void CountRow(const ReportRow &row, RunCounters &counters)
{
    // A failure is not counted as processed, but the progress still moves, so the bar reaches
    // its end.
    counters.done += 1;
    if (!row.failed()) {
        counters.processed += 1;
        if (row.replacements.value_or(0) == 0)
            counters.noReplacement += 1;
    }
}

void ReportFile(
    const ReportRow &row, const RunPlan &plan, RunCounters &counters, RunObserver &observer)
{
    CountRow(row, counters);
    observer.fileFinished(row, counters);
    if (!row.failed() && !plan.dryRun && observer.previewWanted())
        observer.previewRequested(row.path);
}

StepOutcome ReplaceInFile(std::size_t index, RunContext &context)
{
    try {
        return Step(index, context);
    } catch (const std::bad_alloc &) {
        return Fail(index, QStringLiteral("Not enough memory"), context);
    } catch (const std::exception &e) {
        return Fail(index, QString::fromLocal8Bit(e.what()), context);
    }
}

} // namespace verbmill
