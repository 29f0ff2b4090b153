#pragma once

#include "fileio.h"
#include "journal.h"
#include "workshare.h"

#include <QString>

#include <map>
#include <mutex>
#include <vector>

// The in-place rewrites that killed runs left unfinished (RepairKilledJournals finds them), each
// finished before a run or an undo touches its file: a page left torn would otherwise be read,
// rewritten and kept in the new run's journal as if it were the original, and the killed run's
// journal, the only whole copy of that original, pruned in time.
namespace verbmill {

// A file's row note when its interrupted rewrite was rolled forward (the whole new content stood
// beside it) or back (the journal's original).
QString RolledForwardText();
QString RolledBackText();

class InterruptedRewrites {
public:
    // By the file each record's path leads to now, while that is the inode the record names.
    explicit InterruptedRewrites(const std::vector<InterruptedRewrite> &found);
    InterruptedRewrites(const InterruptedRewrites &) = delete;
    InterruptedRewrites &operator=(const InterruptedRewrites &) = delete;

    bool empty() const;

    enum class Outcome { None, Finished, Failed };
    // Finishes every interrupted rewrite of the file target leads to (identity as opened; the
    // caller holds the file against other runs): rolled forward from a whole copy of the new
    // content beside it (its size and digest the record's), else back from the journal's
    // original, each made durable before the journal says so. Finished: the file has changed
    // (to be opened again), note says how; Failed: error says why, the journal still tells the
    // rewrite unfinished. Any thread may ask; each rewrite is finished once.
    Outcome finish(
        const io::Target &target, const io::FileIdentity &identity, QString &note, QString &error);

private:
    mutable std::mutex m_mutex; // guards m_byFile
    std::multimap<FileKey, InterruptedRewrite> m_byFile;
};

} // namespace verbmill
