#pragma once

#include "nativename.h"

#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

// How the journals under a root are kept from eating the disk: the newest few runs, and no more
// bytes than a bound, counting only the blocks a journal alone holds. A pruned journal is
// renamed away at once (no longer a journal) and its files are removed later, in the
// background, so that freeing thousands of inodes never lands on a run's time.
namespace verbmill {

// How many runs' journals are kept unless the plan says otherwise.
constexpr int kJournalsKept = 10;
// The most the journals may hold by default, however large their file system.
constexpr std::int64_t kJournalBytesCap = std::int64_t(1) << 30;
// Else this share of that file system, in percent, when it is smaller.
constexpr int kJournalBytesPercent = 5;

// What a root's journals are bounded by. The newest journal is always kept whatever its size:
// it is the run that undo promises to take back.
struct JournalLimits {
    // A plan used to say only how many runs are kept.
    JournalLimits(int runs = kJournalsKept, std::optional<std::int64_t> bytes = std::nullopt)
        : runs(runs)
        , bytes(bytes)
    {
    }
    int runs = kJournalsKept;
    // Without a value, DefaultJournalBytes of the root.
    std::optional<std::int64_t> bytes;
};

// The run folders under root, oldest first (their names sort by age).
QStringList JournalFolders(const NativePath &root);

// The bytes a journal's folder alone holds: the blocks of each file in it that has no other
// link. An original that is still a live page's inode costs nothing more than the page.
std::int64_t JournalBytes(const NativePath &folder);
// kJournalBytesCap or kJournalBytesPercent of the file system holding root, whichever is
// smaller (the cap when the file system cannot be asked).
std::int64_t DefaultJournalBytes(const NativePath &root);

// What a run does at its journal's first use, in a few renames: the oldest journals beyond
// limits.runs leave. Sizes are left to the sweep. The limits are noted for root's next
// SweepJournalTrash.
void PruneJournalsByCount(const NativePath &root, const JournalLimits &limits);
// Newest first by name, every journal past limits.runs or past limits.bytes (the newest
// included in the sum) is renamed away; the newest one and any held by a run or an undo
// (io::FolderInUse), in this program or another, stay.
void PruneJournals(const NativePath &root, const JournalLimits &limits);

// The whole sweep of root on the calling thread: one sweep of a root at a time in any program;
// PruneJournals, then the removal of every journal renamed away, which waits while a run keeps
// the newest journal (a run under way), so that it does not slow that run down. Meant for a
// thread or process of low priority (LowerOwnPriority).
void SweepJournals(const NativePath &root, const JournalLimits &limits);

// How a program has its sweeps done: by default a thread of its own at low priority. The
// command line, which ends right after its run, starts a process of its own instead.
using JournalSweeper = std::function<void(const NativePath &root, const JournalLimits &limits)>;
// An empty sweeper puts the default back.
void SetJournalSweeper(JournalSweeper sweeper);

// Called by a run that kept a journal, once its own files are durable: hands root, with the
// limits its journal was opened with, to the sweeper, unless there is nothing a sweep could
// prune or remove (the newest journal alone).
void SweepJournalTrash(const NativePath &root);
// Waits for the default sweeper's thread, for a program or test that must see the sweep done
// (what a program leaves by ending first is swept after its next run).
void WaitForJournalSweep();

// The calling thread (and what it starts) at the lowest CPU priority and in the idle I/O class:
// the disk serves it only when nobody else asks.
void LowerOwnPriority();

} // namespace verbmill
