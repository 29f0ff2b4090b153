#include "verbmill/jobs.h"

#include "scheduler.h"

#include <QStringList>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace verbmill {

namespace {

// The default number of workers, on a machine with more cores: past it, files of a site's
// size gain little, and the disk is shared anyway.
constexpr int kDefaultWorkerCap = 8;

} // namespace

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
    std::vector<NativePath> files(entries.size());
    // Joined as text and taken apart once: current / entry copied the folder's parts for each
    // entry before it added the entry's.
    const NativePath::string_type &folder = current.native();
    const bool separated = folder.empty() || folder.back() == NativePath::preferred_separator;
    const auto make = [&](std::size_t from, std::size_t to) {
        NativePath::string_type joined;
        for (std::size_t at = from; at < to; ++at) {
            const NativePath &entry = entries[at];
            if (entry.empty() || entry.is_absolute() || noFolder) {
                files[at] = entry;
                continue;
            }
            joined.clear();
            joined.reserve(folder.size() + 1 + entry.native().size());
            joined += folder;
            if (!separated)
                joined += NativePath::preferred_separator;
            joined += entry.native();
            files[at] = NativePath(joined);
        }
    };
    // A long list's paths are made on several threads: each path is taken apart into its parts,
    // each part a block of its own, and its fresh pages faulted in one by one, which made most
    // of the wait before such a list's first file.
    constexpr std::size_t kPerThread = 8192;
    const std::size_t threads = std::min<std::size_t>(
        {entries.size() / kPerThread, std::max(1u, std::thread::hardware_concurrency()), 8});
    if (threads < 2) {
        make(0, entries.size());
        return files;
    }
    KeepLargeBlocksMapped(); // each thread's heap grows as the workers' do
    const std::size_t step = (entries.size() + threads - 1) / threads;
    std::vector<std::thread> others;
    std::exception_ptr failed;
    std::mutex failedLock;
    for (std::size_t from = step; from < entries.size(); from += step) {
        const std::size_t to = std::min(entries.size(), from + step);
        const auto piece = [&, from, to] {
            try {
                make(from, to);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failedLock);
                failed = std::current_exception();
            }
        };
        try {
            others.emplace_back(piece);
        } catch (const std::system_error &) {
            piece(); // no thread to be had: made here
        }
    }
    try {
        make(0, std::min(step, entries.size()));
    } catch (...) {
        const std::lock_guard<std::mutex> lock(failedLock);
        failed = std::current_exception();
    }
    for (std::thread &thread : others)
        thread.join();
    if (failed)
        std::rethrow_exception(failed);
    return files;
}

ReplaceJob ChosenJob(const ReplaceJob &previewed, const std::vector<FileChanges> &changes,
    const std::vector<bool> &chosen, const std::vector<std::vector<bool>> &replacements)
{
    // A copy, so that every option of the previewed run holds for the real one too.
    ReplaceJob job = previewed;
    job.files.clear();
    job.names.clear();
    job.expected.clear();
    job.walkedFolders.clear();
    job.chosenReplacements.clear();
    // A file with changes to write was taken: none of them is a backup left.
    job.backups.clear();
    job.dryRun = false;
    job.recordChanges = false;
    job.recordText = false;
    for (std::size_t at = 0; at < changes.size(); ++at) {
        if (at < chosen.size() && !chosen[at])
            continue;
        const std::vector<bool> *some
            = at < replacements.size() && !replacements[at].empty() ? &replacements[at] : nullptr;
        // A file none of whose replacements is chosen is not even opened.
        if (some && std::find(some->begin(), some->end(), true) == some->end())
            continue;
        const std::size_t index = changes[at].index;
        job.files.push_back(previewed.files.at(index));
        job.names.push_back(index < previewed.names.size() ? previewed.names[index] : NativePath());
        job.expected.push_back(changes[at].digest);
        if (index < previewed.walkedFolders.size()) {
            job.walkedFolders.resize(job.files.size() - 1);
            job.walkedFolders.push_back(previewed.walkedFolders[index]);
        }
        if (some) {
            job.chosenReplacements.resize(job.files.size());
            job.chosenReplacements.back() = *some;
        }
    }
    return job;
}

FileProblem JobFault(const ReplaceJob &job)
{
    // The job's fields by their names in ReplaceJob: values, not words.
    QStringList extra;
    if (job.names.size() > job.files.size())
        extra << QStringLiteral("names");
    if (job.expected.size() > job.files.size())
        extra << QStringLiteral("expected");
    if (job.walkedFolders.size() > job.files.size())
        extra << QStringLiteral("walkedFolders");
    if (job.chosenReplacements.size() > job.files.size())
        extra << QStringLiteral("chosenReplacements");
    if (job.backups.size() > job.files.size())
        extra << QStringLiteral("backups");
    if (extra.isEmpty())
        return {};
    return FileProblem::WithDetail(ProblemKind::JobInconsistent, extra.join(QStringLiteral(", ")));
}

UndoJob::UndoJob(
    std::shared_ptr<const JournalRun> run, NativePath journalRoot, JournalLimits journalsKept)
    : m_run(std::move(run))
{
    m_settings.journalRoot = std::move(journalRoot);
    m_settings.journalsKept = journalsKept;
    m_settings.workers = 1;
    // Its own journal names what the undone run was made over.
    m_settings.source = m_run->source;
    m_settings.sourceIsList = m_run->sourceIsList;
    m_files.reserve(m_run->entries.size());
    for (const JournalEntry &entry : m_run->entries)
        m_files.push_back(entry.path);
    // Damage that names no file of the run has a row of its own, for the journal's records.
    if (!m_run->damage.isEmpty())
        m_files.push_back(DamageRowPath(*m_run));
}

NativePath DamageRowPath(const JournalRun &run)
{
    return run.folder / "records";
}

const std::vector<NativePath> &FilesOf(const RunJob &job)
{
    if (const auto *undo = std::get_if<UndoJob>(&job))
        return undo->files();
    return std::get<ReplaceJob>(job).files;
}

int RunTotalOf(const ReplaceJob &job)
{
    const auto left = std::count(job.backups.begin(), job.backups.end(), true);
    return static_cast<int>(job.files.size() - static_cast<std::size_t>(left));
}

int RunTotalOf(const RunJob &job)
{
    if (const auto *replace = std::get_if<ReplaceJob>(&job))
        return RunTotalOf(*replace);
    return static_cast<int>(FilesOf(job).size());
}

int WorkerCount(const RunJob &job)
{
    if (std::holds_alternative<UndoJob>(job))
        return 1;
    const ReplaceJob &replace = std::get<ReplaceJob>(job);
    return WorkerCount(replace.settings, replace.files.size());
}

int DefaultWorkerCount(const QByteArray &jobsVariable, unsigned cores)
{
    bool number = false;
    // Text that is no number, zero or a negative one falls through to the core count. A valid
    // number may exceed kDefaultWorkerCap, up to kMaxWorkers.
    const int asked = jobsVariable.trimmed().toInt(&number);
    if (number && asked > 0)
        return std::min(asked, kMaxWorkers);
    // An unknown core count comes as 0 and gives 1; 16 cores give 8.
    return std::clamp(static_cast<int>(cores), 1, kDefaultWorkerCap);
}

int WorkerCount(const RunSettings &settings, std::size_t files)
{
    const int chosen = settings.workers > 0
        ? std::min(settings.workers, kMaxWorkers)
        : DefaultWorkerCount(qgetenv("VERBMILL_JOBS"), std::thread::hardware_concurrency());
    // Eight workers for three files become three; an empty job still gets one.
    return static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(chosen), std::max<std::size_t>(files, 1)));
}

} // namespace verbmill
