#pragma once

#include "verbmill/history.h"

#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

// How the journals under a root are kept from eating the disk: the newest few runs, and no more
// bytes than a bound, counting only the blocks a journal alone holds. A pruned journal is
// renamed away at once (no longer a journal) and its files are removed later, in the
// background, so that freeing thousands of inodes never lands on a run's time.
namespace verbmill {

// The run folders under root, oldest first: by the sequence each one's header keeps (those an
// older version wrote, without one, first, by name). A folder named like one that holds no whole
// journal is not among them; notWhole gets those a run is not making at the moment.
QStringList JournalFolders(const NativePath &root, QStringList *notWhole = nullptr);
// The sequence the next journal made under root takes: one past every journal's there.
std::uint64_t NextJournalSequence(const NativePath &root);

// What a run does at its journal's first use, in a few renames: the oldest journals beyond
// limits.runs leave. Sizes are left to the sweep. The limits are noted for root's next
// SweepJournalTrash.
void PruneJournalsByCount(const NativePath &root, const JournalLimits &limits);
// Newest first, every journal past limits.runs or past limits.bytes (the newest
// included in the sum) is renamed away; the newest one and any held by a run or an undo
// (io::FolderInUse), in this program or another, stay.
void PruneJournals(const NativePath &root, const JournalLimits &limits);

// Called by a run that kept a journal, once its own files are durable: hands root, with the
// limits its journal was opened with, to the sweeper, unless there is nothing a sweep could
// prune or remove (the newest journal alone).
void SweepJournalTrash(const NativePath &root);

} // namespace verbmill
