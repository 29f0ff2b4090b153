#include "filestep.h"

#include "textreplace.h"

#include <exception>
#include <new>

namespace verbmill {

namespace {

#ifdef _WIN32
constexpr const wchar_t *kSeparators = L"/\\:";
constexpr const wchar_t *kBackupMark = L"_backup";
#else
constexpr const char *kSeparators = "/";
constexpr const char *kBackupMark = "_backup";
#endif

// The file step's view of the run for the line loop: R from the observer at each
// replacement, and the rate-limited event pump with its cancel question.
class StepHooks : public TextHooks {
public:
    explicit StepHooks(RunContext &context)
        : m_context(context)
    {
    }
    QByteArray replacementText() override { return m_context.observer.replacementText(); }
    bool afterReplacement() override { return m_context.pump.afterReplacement(); }
    bool betweenLines() override { return m_context.pump.atBreak(); }

private:
    RunContext &m_context;
};

// A failure row: the name, empty sizes and count, and the reason. The file is not counted
// as processed, but the progress still moves, so the bar reaches its end.
StepOutcome Fail(const NativePath &file, const QString &reason, RunContext &context)
{
    ReportRow row;
    row.name = pathToQString(file);
    row.note = reason;
    context.observer.rowAdded(row);
    context.counters.done += 1;
    context.observer.progressChanged(context.counters.done);
    return StepOutcome::Failed;
}

// Makes the backup unless one exists. The copy goes to a temporary file first and is then
// renamed only if the name is still free, so a half-written copy never stands as the first
// state of the file.
bool MakeBackup(const NativePath &file, const QByteArray &content, const io::FileIdentity &identity,
    RunContext &context, QString &error)
{
    const NativePath backup = BackupName(file);
    switch (io::ProbeEntry(backup, error)) {
    case io::Presence::RegularFile:
        return true; // an old backup keeps the first state ever saved
    case io::Presence::OtherKind:
        error = QStringLiteral("The backup name %1 is taken by something that is not a file")
                    .arg(pathToQString(backup.filename()));
        return false;
    case io::Presence::Unknown:
        return false;
    case io::Presence::Missing:
        break;
    }
    NativePath temp;
    if (!io::WriteTempBeside(
            backup, {QByteArrayView(content)}, identity, /*keepTimes=*/true, temp, error))
        return false;
    bool alreadyThere = false;
    if (!io::RenameNoReplace(temp, backup, alreadyThere, error)) {
        io::RemoveQuietly(temp);
        return alreadyThere; // made by someone else meanwhile: that one is the first state
    }
    context.written.noteWritten(backup);
    return true;
}

// Replaces the file's content at once: a new file beside it, renamed over it. A link stays
// a link; the file it leads to is the one replaced.
bool SaveAtomically(const NativePath &file, const std::vector<QByteArrayView> &content,
    const io::FileIdentity &identity, RunContext &context, QString &error)
{
    NativePath target;
    if (!io::ResolveLinks(file, target, error) || !io::CheckWritable(target, error))
        return false;
    NativePath temp;
    if (!io::WriteTempBeside(target, content, identity, /*keepTimes=*/false, temp, error))
        return false;
    if (!io::RenameReplacing(temp, target, error)) {
        io::RemoveQuietly(temp);
        return false;
    }
    context.written.noteWritten(target);
    return true;
}

StepOutcome Step(const NativePath &file, RunContext &context)
{
    RunObserver &observer = context.observer;
    QByteArray content;
    io::FileIdentity identity;
    QString error;
    if (!io::ReadRegularFile(file, content, identity, error))
        return Fail(file, error, context);
    if (observer.backupWanted() && !MakeBackup(file, content, identity, context, error))
        return Fail(file, error, context);
    const QString before = QString::number(identity.size);

    const QByteArray P = observer.searchText();
    int F = 0;
    RewrittenText rewritten;
    StepHooks hooks(context);
    if (!ReplaceInText(content, P, hooks, F, rewritten))
        return StepOutcome::Cancelled;

    std::int64_t after = identity.size;
    if (F == 0) {
        // Nothing replaced: the file is not written at all, its time stamps stay.
        context.counters.noReplacement += 1;
        observer.noReplacementCountChanged(context.counters.noReplacement);
    } else {
        const std::vector<QByteArrayView> parts = rewritten.views(content);
        if (!SaveAtomically(file, parts, identity, context, error))
            return Fail(file, error, context);
        after = 0;
        for (const QByteArrayView part : parts)
            after += part.size();
    }
    // Freed before the row goes out: the client may take its time with it.
    rewritten = RewrittenText();
    content = QByteArray();

    context.counters.processed += 1;
    ReportRow row;
    row.name = pathToQString(file);
    row.sizeBefore = before;
    // The size of what was saved (or left as it was): measuring the file again would cost
    // system calls on every file and tell nothing more.
    row.sizeAfter = QString::number(after);
    row.replacements = QString::number(F);
    observer.processedCountChanged(context.counters.processed, context.counters.runTotal);
    observer.rowAdded(row);
    if (observer.previewWanted()) {
        std::error_code code;
        const NativePath absolute = std::filesystem::absolute(file, code);
        observer.previewRequested(code ? file : absolute);
    }
    context.counters.done += 1;
    observer.progressChanged(context.counters.done);
    return StepOutcome::Processed;
}

} // namespace

NativePath BackupName(const NativePath &file)
{
    NativePath::string_type name = file.native();
    const auto lastSeparator = name.find_last_of(kSeparators);
    const auto nameStart = lastSeparator == name.npos ? 0 : lastSeparator + 1;
    const auto dot = name.find('.', nameStart);
    name.insert(dot == name.npos ? nameStart : dot, kBackupMark);
    return NativePath(std::move(name));
}

QString BackupName(const QString &file)
{
    return pathToQString(BackupName(pathFromQString(file)));
}

StepOutcome ReplaceInFile(const NativePath &file, RunContext &context)
{
    try {
        return Step(file, context);
    } catch (const std::bad_alloc &) {
        return Fail(file, QStringLiteral("Not enough memory"), context);
    } catch (const std::exception &e) {
        return Fail(file, QString::fromLocal8Bit(e.what()), context);
    }
}

} // namespace verbmill
