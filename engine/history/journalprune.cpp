#include "journalprune.h"

#include "fileio.h"
#include "journalspace.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// Everything a sweep reaches is the standard library and the system's calls, no Qt: the
// default sweeper's thread may still run while the program ends and Qt's statics go.
namespace verbmill {

namespace {

// Journals on their way out: renamed so, they are no journal any more, whatever becomes of
// their removal.
const char *const kTrashPrefix = "trash-";
// A journal's header (Journal::open): what tells a whole journal.
const char *const kHeaderName = "run";
// Files removed between two looks at whether a run has started meanwhile.
constexpr int kRemovalsBetweenLooks = 256;
constexpr std::chrono::milliseconds kRunLookInterval {50};

bool AllDigits(std::string_view text)
{
    return !text.empty()
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// yyyyMMdd-HHmmss-zzz-NNNNNN-PID, as Journal::open names a run's folder.
bool IsJournalName(std::string_view name)
{
    constexpr std::size_t kWidths[] = {8, 6, 3, 6};
    for (const std::size_t width : kWidths) {
        if (name.size() <= width || name[width] != '-' || !AllDigits(name.substr(0, width)))
            return false;
        name.remove_prefix(width + 1);
    }
    return AllDigits(name);
}

// The sequences of the journals' headers read so far, by folder: a header is written whole
// once and never changed, and the sweep asks often (whether it is still there is looked at).
// Never destroyed, as the sweep's state.
struct SequenceCache {
    std::mutex mutex;
    std::map<NativePath, std::uint64_t> known;
};

SequenceCache &Sequences()
{
    static SequenceCache *const cache = new SequenceCache;
    return *cache;
}

// The place of a journal among its root's, from the header Journal::open wrote: its
// "sequence=", 0 in a header of the versions before it (all older than any that has one).
// Empty where the folder holds no whole header (a regular file with its "started="): not a
// journal, or one still being made.
std::optional<std::uint64_t> JournalSequence(const NativePath &folder)
{
    const NativePath header = folder / kHeaderName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(header, error)))
        return std::nullopt;
    SequenceCache &cache = Sequences();
    {
        const std::lock_guard<std::mutex> lock(cache.mutex);
        if (const auto found = cache.known.find(folder); found != cache.known.end())
            return found->second;
    }
    std::ifstream file(header, std::ios::binary);
    bool started = false;
    std::uint64_t sequence = 0;
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with("started="))
            started = line.size() > 8;
        else if (line.starts_with("sequence=") && AllDigits(std::string_view(line).substr(9)))
            sequence = std::strtoull(line.c_str() + 9, nullptr, 10);
    }
    if (!started)
        return std::nullopt;
    const std::lock_guard<std::mutex> lock(cache.mutex);
    cache.known[folder] = sequence;
    return sequence;
}

// Oldest first, by the sequence their headers keep (a clock set wrong when a journal was
// named does not move it), then by name. A folder named so that holds no whole journal is
// passed over, and named in notWhole unless a run holds it (making it now).
std::vector<std::string> JournalNames(
    const NativePath &root, std::vector<std::string> *notWhole = nullptr)
{
    std::vector<std::pair<std::uint64_t, std::string>> found;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(root, error)) {
        std::error_code kindError;
        const std::string name = entry.path().filename().native();
        if (!IsJournalName(name) || !entry.is_directory(kindError))
            continue;
        if (const std::optional<std::uint64_t> sequence = JournalSequence(entry.path())) {
            found.emplace_back(*sequence, name);
            continue;
        }
        io::Handle hold;
        if (notWhole && !io::FolderInUse(entry.path(), hold))
            notWhole->push_back(name);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    names.reserve(found.size());
    for (auto &[sequence, name] : found)
        names.push_back(std::move(name));
    if (notWhole)
        std::sort(notWhole->begin(), notWhole->end());
    return names;
}

// Whether the journal keeps the original of an in-place rewrite that never ended (a record with
// no time and no end or drop after it, whose original is there): the page may be torn, and that
// original is its only whole copy until a run finishes the rewrite. Only a journal no run marked
// ended or undone can hold one (Journal::leftUnfinished), so the others' records are not read.
bool HoldsInterruptedRewrite(const NativePath &folder)
{
    std::error_code error;
    if (std::filesystem::exists(folder / "ended", error)
        || std::filesystem::exists(folder / "undone", error))
        return false;
    std::ifstream records(folder / "records");
    std::set<std::string> open;
    std::string line;
    while (std::getline(records, line)) {
        const auto tab = line.find('\t');
        if (tab != 1 || line.size() < 3)
            continue;
        const auto idEnd = line.find('\t', 2);
        const std::string id = line.substr(2, idEnd == line.npos ? line.npos : idEnd - 2);
        if (line[0] == 'F' && idEnd != line.npos) {
            // F, id, size, time ("-" until the rewrite ends), ...
            const auto sizeEnd = line.find('\t', idEnd + 1);
            if (sizeEnd != line.npos && line.compare(sizeEnd + 1, 2, "-\t") == 0)
                open.insert(id);
        } else if (line[0] == 'T' || line[0] == 'D') {
            open.erase(id);
        }
    }
    for (const std::string &id : open) {
        if (std::filesystem::exists(folder / ("f" + id), error))
            return true;
    }
    return false;
}

// Renames the journal away unless a run or an undo holds it, or it keeps the only whole copy of
// a page an interrupted rewrite left torn; hold keeps anybody from starting
// to hold it until the rename is done. In a run only a rename is tried: removing in place would
// put the very cost on the run that the trash is there to spare it.
void RenameAway(const NativePath &root, const std::string &name, bool removeIfStuck)
{
    io::Handle hold;
    if (io::FolderInUse(root / name, hold) || HoldsInterruptedRewrite(root / name))
        return;
    std::error_code error;
    std::filesystem::rename(root / name, root / (kTrashPrefix + name), error);
    if (error && removeIfStuck)
        std::filesystem::remove_all(root / name, error);
}

// Whether a run (or an undo) is under way on root, in this program or another: it holds the
// newest journal while it writes it.
bool RunUnderWay(const NativePath &root)
{
    const std::vector<std::string> names = JournalNames(root);
    io::Handle hold;
    return !names.empty() && io::FolderInUse(root / names.back(), hold);
}

void WaitWhileRunUnderWay(const NativePath &root)
{
    while (RunUnderWay(root))
        std::this_thread::sleep_for(kRunLookInterval);
}

// Removes one renamed journal, a few hundred files at a time, standing back whenever a run
// has started meanwhile.
void RemoveTrash(const NativePath &root, const NativePath &trash)
{
    std::error_code error;
    int removed = 0;
    std::filesystem::directory_iterator entries(trash, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        std::error_code ignored;
        std::filesystem::remove_all(entries->path(), ignored);
        if (++removed % kRemovalsBetweenLooks == 0)
            WaitWhileRunUnderWay(root);
    }
    std::filesystem::remove_all(trash, error);
}

// Whether a sweep of root could do anything: remove a journal renamed away, or prune one
// beside the newest, which always stays. One listing of the root, cheap enough for the end of
// every run, which then starts no thread or process for nothing.
bool SweepCouldPrune(const NativePath &root)
{
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(root, error)) {
        if (entry.path().filename().native().starts_with(kTrashPrefix))
            return true;
    }
    return JournalNames(root).size() > 1;
}

// The sweeps' state. Never destroyed: a sweep may still run while the program ends.
struct SweepState {
    std::mutex mutex; // guards everything below
    std::condition_variable done;
    bool sweeping = false; // the default sweeper's thread is under way
    std::map<NativePath, JournalLimits> waiting; // roots for that thread
    // The limits the last journal opened under each root was made with: its run's.
    std::map<NativePath, JournalLimits> limits;
    JournalSweeper sweeper; // empty: the default
};

SweepState &Sweep()
{
    static SweepState *const state = new SweepState;
    return *state;
}

void SweepOnThread(const NativePath &root, const JournalLimits &limits)
{
    SweepState &state = Sweep();
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        state.waiting[root] = limits;
        if (state.sweeping)
            return; // the sweep under way takes this root too before it ends
        state.sweeping = true;
    }
    const auto sweep = [&state] {
        LowerOwnPriority();
        for (;;) {
            std::map<NativePath, JournalLimits> roots;
            {
                const std::lock_guard<std::mutex> lock(state.mutex);
                if (state.waiting.empty()) {
                    state.sweeping = false;
                    state.done.notify_all();
                    return;
                }
                roots.swap(state.waiting);
            }
            for (const auto &[each, itsLimits] : roots)
                SweepJournals(each, itsLimits);
        }
    };
    try {
        std::thread(sweep).detach();
    } catch (const std::system_error &) {
        sweep(); // no thread to spare: done here
    }
}

} // namespace

QStringList JournalFolders(const NativePath &root, QStringList *notWhole)
{
    std::vector<std::string> skipped;
    QStringList folders;
    for (const std::string &name : JournalNames(root, notWhole ? &skipped : nullptr))
        folders << QString::fromLatin1(name.c_str());
    if (notWhole) {
        for (const std::string &name : skipped)
            *notWhole << QString::fromLatin1(name.c_str());
    }
    return folders;
}

std::uint64_t NextJournalSequence(const NativePath &root)
{
    std::uint64_t last = 0;
    for (const std::string &name : JournalNames(root))
        last = std::max(last, JournalSequence(root / name).value_or(0));
    return last + 1;
}

void PruneJournalsByCount(const NativePath &root, const JournalLimits &limits)
{
    {
        SweepState &state = Sweep();
        const std::lock_guard<std::mutex> lock(state.mutex);
        state.limits[root] = limits;
    }
    const std::vector<std::string> names = JournalNames(root);
    const std::size_t kept = static_cast<std::size_t>(std::max(limits.runs, 1));
    for (std::size_t at = 0; at + kept < names.size(); ++at)
        RenameAway(root, names[at], false);
}

void PruneJournals(const NativePath &root, const JournalLimits &limits)
{
    const std::vector<std::string> names = JournalNames(root);
    const std::size_t kept = static_cast<std::size_t>(std::max(limits.runs, 1));
    const std::int64_t most = limits.bytes ? *limits.bytes : DefaultJournalBytes(root);
    // Newest first: the newest always stays; once the sum of what the journals alone hold
    // passes the bound, every older one goes too (save those held), so undo never finds a
    // gap between the runs it can take back.
    std::int64_t sum = 0;
    bool past = false;
    std::size_t position = 0;
    for (auto name = names.rbegin(); name != names.rend(); ++name, ++position) {
        if (!past) {
            sum += JournalBytes(root / *name);
            past = position > 0 && (position >= kept || sum > most);
        }
        if (past)
            RenameAway(root, *name, true);
    }
}

void SweepJournals(const NativePath &root, const JournalLimits &limits)
{
    io::Handle lock;
    if (!LockRootForSweep(root, lock))
        return; // no root, nothing to sweep
    // Measured once the run that asked for the sweep has let its journal go: its size is then
    // whole.
    WaitWhileRunUnderWay(root);
    PruneJournals(root, limits);
    std::vector<NativePath> trash;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(root, error)) {
        if (entry.path().filename().native().starts_with(kTrashPrefix))
            trash.push_back(entry.path());
    }
    for (const NativePath &each : trash)
        RemoveTrash(root, each);
}

void SetJournalSweeper(JournalSweeper sweeper)
{
    SweepState &state = Sweep();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.sweeper = std::move(sweeper);
}

void SweepJournalTrash(const NativePath &root)
{
    SweepState &state = Sweep();
    JournalLimits limits;
    JournalSweeper sweeper;
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        if (const auto found = state.limits.find(root); found != state.limits.end())
            limits = found->second;
        sweeper = state.sweeper;
    }
    if (!SweepCouldPrune(root))
        return;
    if (sweeper)
        sweeper(root, limits);
    else
        SweepOnThread(root, limits);
}

void WaitForJournalSweep()
{
    SweepState &state = Sweep();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.done.wait(lock, [&state] { return !state.sweeping; });
}

} // namespace verbmill
