#include "run.h"

#include "fileio.h"
#include "filestep.h"
#include "searchpattern.h"
#include "undostep.h"
#include "workpool.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <optional>

#include <csignal>

namespace verbmill {

namespace {

// Set while a run is in progress anywhere in the process.
std::atomic<bool> g_running {false};

// Whatever way the run ends, also through an exception from the observer, the files it
// wrote are made durable and a run can be started again.
class RunScope {
public:
    explicit RunScope(io::DurabilityLog &written)
        : m_written(written)
    {
    }
    ~RunScope()
    {
        m_written.makeDurable(nullptr); // only on the way out through an exception: nobody to tell
        g_running = false;
    }
    RunScope(const RunScope &) = delete;
    RunScope &operator=(const RunScope &) = delete;

private:
    io::DurabilityLog &m_written;
};

// A write past the file-size limit (`ulimit -f`) raises SIGXFSZ, whose default ends the
// process; ignored, the write fails with EFBIG and the file gets its failure row. The setting
// is process-wide and stays after the run, so that every front end gets it from the run
// itself; a handler the program set up on its own is left alone.
void IgnoreFileSizeSignal()
{
    struct sigaction current { };
    if (::sigaction(SIGXFSZ, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
        return;
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

} // namespace

QString NoteOf(const ReportRow &row)
{
    if (row.failed())
        return row.failure;
    QStringList parts;
    if (!row.encoding.isEmpty())
        parts << EncodingLabel(row.encoding);
    if (!row.note.isEmpty())
        parts << row.note;
    return parts.join(QStringLiteral("; "));
}

std::vector<NativePath> FilesIn(const NativePath &folder, const std::vector<NativePath> &names)
{
    std::vector<NativePath> files;
    files.reserve(names.size());
    for (const NativePath &name : names)
        files.push_back(folder / name);
    return files;
}

std::vector<NativePath> FilesOfList(const std::vector<NativePath> &entries)
{
    // The current folder is asked once: a list may hold a hundred thousand entries.
    std::error_code noFolder;
    const NativePath current = std::filesystem::current_path(noFolder);
    std::vector<NativePath> files;
    files.reserve(entries.size());
    for (const NativePath &entry : entries)
        files.push_back(entry.empty() || entry.is_absolute() || noFolder ? entry : current / entry);
    return files;
}

RunPlan PlanOfChosen(const RunPlan &previewed, const std::vector<FileChanges> &changes,
    const std::vector<bool> &chosen)
{
    // A copy, so that every option of the previewed run holds for the real one too.
    RunPlan plan = previewed;
    plan.files.clear();
    plan.names.clear();
    plan.expected.clear();
    plan.walkedFolders.clear();
    plan.dryRun = false;
    plan.recordChanges = false;
    for (std::size_t at = 0; at < changes.size(); ++at) {
        if (at < chosen.size() && !chosen[at])
            continue;
        const std::size_t index = changes[at].index;
        plan.files.push_back(previewed.files.at(index));
        plan.names.push_back(
            index < previewed.names.size() ? previewed.names[index] : NativePath());
        plan.expected.push_back(changes[at].digest);
        if (index < previewed.walkedFolders.size()) {
            plan.walkedFolders.resize(plan.files.size() - 1);
            plan.walkedFolders.push_back(previewed.walkedFolders[index]);
        }
    }
    return plan;
}

QString PlanFault(const RunPlan &plan)
{
    if (!plan.undo)
        return {};
    QStringList extra;
    if (plan.dryRun)
        extra << QStringLiteral("dry run");
    if (plan.options.any())
        extra << QStringLiteral("search options");
    if (!plan.encoding.perFile())
        extra << QStringLiteral("an encoding");
    if (plan.backup)
        extra << QStringLiteral("backups");
    if (!plan.expected.empty())
        extra << QStringLiteral("the digests of a review");
    if (plan.recordChanges)
        extra << QStringLiteral("recorded changes");
    if (plan.undo->entries.size() != plan.files.size())
        extra << QStringLiteral("files other than its journal's");
    if (extra.isEmpty())
        return {};
    return QStringLiteral("An undo takes no %1").arg(extra.join(QStringLiteral(", ")));
}

RunPlan UndoPlan(std::shared_ptr<const JournalRun> run, const NativePath &journalRoot)
{
    // Last replaced, first put back: a file the run replaced twice (a list naming it twice)
    // holds what the second replacement wrote, and only then what the first did.
    auto reversed = std::make_shared<JournalRun>(*run);
    std::reverse(reversed->entries.begin(), reversed->entries.end());
    run = std::move(reversed);
    RunPlan plan;
    for (const JournalEntry &entry : run->entries)
        plan.files.push_back(entry.path);
    // Its own journal tells the same texts: undoing it gives them back.
    plan.search = run->search;
    plan.replacement = run->replacement;
    plan.journalRoot = journalRoot;
    plan.undo = std::move(run);
    return plan;
}

RunResult ExecuteRun(const RunPlan &plan, RunObserver &observer, const CancelFlag &cancel)
{
    return ExecuteRun(plan, observer, cancel, StepSeams {});
}

RunResult ExecuteRun(
    const RunPlan &plan, RunObserver &observer, const CancelFlag &cancel, const StepSeams &seams)
{
    RunResult result;
    result.failure = PlanFault(plan);
    if (!result.failure.isEmpty())
        return result;
    if (g_running.exchange(true)) {
        result.refused = true;
        return result;
    }
    IgnoreFileSizeSignal();
    io::DurabilityLog written;
    RunScope scope(written);
    result.counters.runTotal = static_cast<int>(plan.files.size());
    RunContext context {plan, observer, cancel, result.counters, written};
    context.shared.seams = seams;
    // A search with options is checked before anything is read or written (the journal
    // included): a pattern that does not compile stops the run here.
    std::optional<SearchCache> search;
    if (plan.options.any() && !plan.undo) {
        if (!CheckSearch(plan.search, plan.replacement, plan.options, &result.failure))
            return result;
        search.emplace(plan.options);
        context.shared.search = &*search;
    }
    ChangeLog changes;
    if (plan.recordChanges)
        context.shared.changes = &changes;
    const bool undo = plan.undo != nullptr;
    // The journal being undone is held for the whole undo, so that no run prunes it (the
    // undo's own journal, made at its first file, among them) while originals remain in it.
    io::Folder undoneFolder;
    io::Handle undoneHold;
    if (undo && io::OpenFolder(plan.undo->folder, undoneFolder, undoneHold, nullptr))
        io::HoldFolder(undoneHold);
    std::optional<Journal> journal;
    if (!plan.dryRun && !plan.journalRoot.empty()) {
        // Before this run's journal may prune theirs, and before a page a killed run left
        // with a second name is taken for a hard link.
        RepairKilledJournals(plan.journalRoot);
        journal.emplace(plan.journalRoot, plan.journalsKept, plan.search, plan.replacement, undo);
        context.shared.journal = &*journal;
    }

    std::optional<SimulatedFiles> simulated;
    if (plan.dryRun && !undo) {
        simulated.emplace(plan.files);
        context.shared.simulated = &*simulated;
    }

    std::vector<std::size_t> putBack; // an undo's: the record ids of the files it put back
    const RowReport report = [&](const ReportRow &row, RunCounters &counters) {
        if (!undo) {
            ReportFile(row, plan, counters, observer);
            return;
        }
        // An undo's rows ask for no browser preview.
        CountRow(row, counters);
        observer.fileFinished(row, counters);
        if (!row.failed())
            putBack.push_back(plan.undo->entries[row.index].id);
    };
    ExecuteWithWorkers(context, WorkerCount(plan), result, report);
    if (journal) {
        journal->noteIn(written);
        if (!journal->folder().empty())
            MarkEnded(journal->folder());
    }
    // An undo that went through every file is spent: its run is not offered again. One
    // cancelled midway leaves the rest of the run to be undone next: what it put back leaves
    // the run's journal, and its own journal is not offered (offered first, it would keep the
    // rest of the run out of reach).
    if (undo && !plan.dryRun && !result.cancelled) {
        MarkUndone(plan.undo->folder, nullptr);
    } else if (undo && !plan.dryRun && !putBack.empty()) {
        MarkPutBack(plan.undo->folder, putBack, nullptr);
        if (journal && !journal->folder().empty())
            MarkUndone(journal->folder(), nullptr);
    }
    // The reason is set whenever it fails, with the files a power cut could still take back.
    if (!written.makeDurable(&result.durabilityError))
        result.notDurable = written.notDurable();
    if (journal && !journal->folder().empty())
        SweepJournalTrash(plan.journalRoot);
    if (plan.recordChanges)
        result.changes = std::make_shared<const std::vector<FileChanges>>(changes.take());
    return result;
}

} // namespace verbmill
