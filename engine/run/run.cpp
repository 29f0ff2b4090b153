#include "verbmill/run.h"

#include "runplan.h"
#include "runseams.h"

#include "fileio.h"
#include "filestep.h"
#include "interrupted.h"
#include "pairtexts.h"
#include "searchpattern.h"
#include "undostep.h"
#include "scheduler.h"
#include "workshare.h"

#include <QDir>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include <csignal>

namespace verbmill {

namespace {

// The lock file of a journal root (io::FileLocks), beside its journals.
const char *const kFileLocksName = ".file-locks";

// Set while a run is in progress anywhere in the process.
std::atomic<bool> g_running {false};

// A front end's test's seams (SetSeamsOfEveryRun).
std::mutex g_seamsMutex;
StepSeams g_seams;

StepSeams SeamsOfEveryRun()
{
    const std::lock_guard<std::mutex> lock(g_seamsMutex);
    return g_seams;
}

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

// The order an undo puts a run's files back in: the run's own, but with every entry of one
// file (by the file its name leads to now, so also through links and hard links; by name for
// one that is gone) at that file's first place, last replaced first, so that each gets back
// what the replacement after it took.
std::shared_ptr<const JournalRun> PutBackOrder(const JournalRun &run)
{
    std::vector<std::vector<std::size_t>> files; // entries of each file, in run order
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> byIdentity;
    std::map<NativePath, std::size_t> byName;
    for (std::size_t at = 0; at < run.entries.size(); ++at) {
        const NativePath &path = run.entries[at].path;
        io::FileIdentity identity;
        std::size_t *found = nullptr;
        const std::size_t next = files.size();
        if (io::IdentifyPath(path, identity))
            found = &byIdentity.try_emplace({identity.device, identity.inode}, next).first->second;
        else
            found = &byName.try_emplace(path, next).first->second;
        if (*found == files.size())
            files.emplace_back();
        files[*found].push_back(at);
    }
    auto ordered = std::make_shared<JournalRun>(run);
    ordered->entries.clear();
    ordered->entries.reserve(run.entries.size());
    for (const std::vector<std::size_t> &entries : files)
        for (auto at = entries.rbegin(); at != entries.rend(); ++at)
            ordered->entries.push_back(run.entries[*at]);
    return ordered;
}

// The run of either job, once it is a plan.
RunResult ExecutePlan(
    const RunPlan &plan, RunObserver &observer, const CancelFlag &cancel, const StepSeams &seams);

} // namespace

void SetSeamsOfEveryRun(const StepSeams &seams)
{
    const std::lock_guard<std::mutex> lock(g_seamsMutex);
    g_seams = seams;
}

RunResult ExecuteRun(const ReplaceJob &job, RunObserver &observer, const CancelFlag &cancel)
{
    return ExecuteRun(job, observer, cancel, SeamsOfEveryRun());
}

RunResult ExecuteRun(const UndoJob &job, RunObserver &observer, const CancelFlag &cancel)
{
    return ExecuteRun(job, observer, cancel, SeamsOfEveryRun());
}

RunResult ExecuteRun(const RunJob &job, RunObserver &observer, const CancelFlag &cancel)
{
    return std::visit([&](const auto &one) { return ExecuteRun(one, observer, cancel); }, job);
}

RunResult ExecuteRun(
    const ReplaceJob &job, RunObserver &observer, const CancelFlag &cancel, const StepSeams &seams)
{
    RunResult result;
    result.failure = JobFault(job);
    if (!result.failure.isEmpty())
        return result;
    RunPlan plan;
    static_cast<ReplaceJob &>(plan) = job;
    return ExecutePlan(plan, observer, cancel, seams);
}

RunResult ExecuteRun(
    const UndoJob &job, RunObserver &observer, const CancelFlag &cancel, const StepSeams &seams)
{
    RunPlan plan;
    auto ordered = PutBackOrder(job.run());
    if (!ordered->damage.isEmpty()) {
        // Damage that names no file of the run: a row of its own, for the journal's records.
        auto told = std::make_shared<JournalRun>(*ordered);
        JournalEntry damaged;
        damaged.path = DamageRowPath(*told);
        damaged.damage = told->damage;
        told->entries.push_back(std::move(damaged));
        ordered = std::move(told);
    }
    plan.undo = std::move(ordered);
    for (const JournalEntry &entry : plan.undo->entries)
        plan.files.push_back(entry.path);
    // Its own journal tells the same texts (a table's by the pairs it kept): undoing it gives
    // them back.
    plan.search = job.run().search;
    plan.replacement = job.run().replacement;
    plan.settings = job.settings();
    return ExecutePlan(plan, observer, cancel, seams);
}

namespace {

RunResult ExecutePlan(
    const RunPlan &plan, RunObserver &observer, const CancelFlag &cancel, const StepSeams &seams)
{
    RunResult result;
    if (g_running.exchange(true)) {
        result.refused = true;
        return result;
    }
    IgnoreFileSizeSignal();
    io::DurabilityLog written;
    RunScope scope(written);
    result.counters.runTotal = RunTotalOf(static_cast<const ReplaceJob &>(plan));
    RunContext context {plan, observer, cancel, result.counters, written};
    context.shared.seams = seams;
    // A search with options is checked before anything is read or written (the journal
    // included): a pattern that does not compile stops the run here.
    std::optional<SearchCache> search;
    std::optional<PairTexts> pairs;
    if (!plan.pairs.empty() && !plan.undo) {
        // So is a table: every pair's texts and the options, before its first encoding.
        if (!CheckSearch(plan, &result.failure))
            return result;
        pairs.emplace(plan.pairs, plan.options);
        context.shared.pairs = &*pairs;
    } else if (plan.options.any() && !plan.undo) {
        if (!CheckSearch(plan.search, plan.replacement, plan.options, &result.failure))
            return result;
        search.emplace(plan.options);
        context.shared.search = &*search;
    }
    const bool undo = plan.undo != nullptr;
    // The journal being undone is held for the whole undo, so that no run prunes it (the
    // undo's own journal, made at its first file, among them) while originals remain in it.
    io::Folder undoneFolder;
    io::Handle undoneHold;
    if (undo && io::OpenFolder(plan.undo->folder, undoneFolder, undoneHold, nullptr))
        io::HoldFolder(undoneHold);
    // Held from each file's read to its new state, so that two runs at once do not lose one's
    // change: among the runs of one journal root (without one, of the default root). A run
    // whose lock file cannot be had goes on as before, with the check before each rename.
    // A run that keeps no journal still looks at the journals of the default root: what a killed
    // run left there concerns its files as much.
    const NativePath historyRoot
        = plan.settings.journalRoot.empty() ? DefaultJournalRoot() : plan.settings.journalRoot;
    io::FileLocks locks;
    if (!plan.dryRun && QDir().mkpath(PathToQString(historyRoot))
        && locks.open(historyRoot / kFileLocksName, nullptr))
        context.shared.locks = &locks;
    std::optional<InterruptedRewrites> interrupted;
    if (!plan.dryRun) {
        // Before this run's journal may prune theirs, and before a page a killed run left
        // with a second name is taken for a hard link, or one it left torn is read. The backup
        // a killed run made of a page it never replaced goes with its record.
        interrupted.emplace(RepairKilledJournals(historyRoot, RemoveMadeBackup));
        if (!interrupted->empty())
            context.shared.interrupted = &*interrupted;
    }
    std::optional<Journal> journal;
    if (!plan.dryRun && !plan.settings.journalRoot.empty()) {
        // An undo that did not end goes on in its own journal, as the same undo.
        // A run by a table is named by its first pairs; its first pair stands as its texts
        // for a reader that knows no tables.
        const bool byTable = !undo && !plan.pairs.empty();
        const std::size_t pairCount = undo ? plan.undo->pairCount : plan.pairs.size();
        std::vector<TextPair> firstPairs;
        if (undo)
            firstPairs = plan.undo->pairs;
        else
            firstPairs.assign(plan.pairs.begin(),
                plan.pairs.begin() + std::ptrdiff_t(std::min(plan.pairs.size(), kJournalPairs)));
        journal.emplace(plan.settings.journalRoot, plan.settings.journalsKept,
            byTable ? plan.pairs.front().search : plan.search,
            byTable ? plan.pairs.front().replacement : plan.replacement, undo, plan.settings.source,
            plan.settings.sourceIsList, undo ? plan.undo->folder : NativePath(),
            undo ? plan.undo->unfinishedUndo : NativePath(), pairCount, std::move(firstPairs));
        context.shared.journal = &*journal;
    }

    std::optional<SimulatedFiles> simulated;
    if (plan.dryRun && !undo) {
        simulated.emplace(plan.files);
        context.shared.simulated = &*simulated;
    }

    std::vector<std::size_t> putBack; // an undo's: the record ids of the files it put back
    const RowReport report = [&](const ReportRow &row, RunCounters &counters) {
        ReportFile(row, counters, observer);
        if (undo && !row.failed())
            putBack.push_back(plan.undo->entries[row.index].id);
    };
    ExecuteWithWorkers(context, WorkerCount(plan), result, report);
    if (journal) {
        journal->noteIn(written);
        // One with a rewrite broken off midway is left for the next run to finish.
        if (!journal->folder().empty() && !journal->leftUnfinished())
            MarkEnded(journal->folder());
        // What it noted after the last batch (files dropped, backups made) reaches the disk
        // with the renames; lost, an undo would only leave a backup behind.
        journal->syncRecords(nullptr);
    }
    // An undo that went through every file is spent: its run is not offered again. One
    // cancelled midway leaves the rest of the run to be undone next: what it put back leaves
    // the run's journal, and its own journal is not offered (offered first, it would keep the
    // rest of the run out of reach). So does one of a damaged journal, which stays to be told.
    if (undo && !plan.dryRun && !result.cancelled && !plan.undo->damaged()) {
        MarkUndone(plan.undo->folder, nullptr);
    } else if (undo && !plan.dryRun && !putBack.empty()) {
        // What an undo that did not end had put back leaves the run's journal too: this one's
        // journal, which holds those files' records as well, is not offered any more.
        for (const auto &[id, written] : plan.undo->putBack)
            putBack.push_back(id);
        MarkPutBack(plan.undo->folder, putBack, nullptr);
        if (journal && !journal->folder().empty())
            MarkUndone(journal->folder(), nullptr);
    }
    // The undone journal's mark reaches the disk with the renames.
    if (undo && undoneFolder.descriptor >= 0)
        written.noteWritten(undoneFolder);
    // The reason is set whenever it fails, with the files a power cut could still take back.
    {
        const TimedPhase ending(seams.times ? &seams.times->endSyncNs : nullptr);
        if (!written.makeDurable(&result.durabilityError))
            result.notDurable = written.notDurable();
    }
    if (journal && !journal->folder().empty())
        SweepJournalTrash(plan.settings.journalRoot);
    return result;
}

} // namespace

} // namespace verbmill
