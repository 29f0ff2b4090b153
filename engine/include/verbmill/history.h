#pragma once

#include "verbmill/pairs.h"
#include "verbmill/problem.h"
#include "nativename.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// The runs' history as a front end sees it: the journals that let a run be undone (one folder
// per run under a root in the user's state folder, the newest few kept, each holding the
// originals of the files its run replaced), how many are kept, which run an undo takes back,
// and the sweep that frees the journals past their bounds.
namespace verbmill {

// $XDG_STATE_HOME/verbmill/journal, or ~/.local/state/verbmill/journal without it.
NativePath DefaultJournalRoot();

// How many runs' journals are kept unless the plan says otherwise.
constexpr int kJournalsKept = 10;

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
    // Without a value, the smaller of 1 GiB and 5 % of the root's file system.
    std::optional<std::int64_t> bytes;
};

// How many of a table's pairs its run's journal keeps, to name the run by.
constexpr std::size_t kJournalPairs = 3;

// A file as a run left it.
struct WrittenFile {
    std::int64_t size = 0;
    std::optional<std::int64_t> modifyTimeNs; // absent until an in-place rewrite has ended
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    QByteArray hash; // a fingerprint of its bytes
    // The replacements the run made in it; 0 in a journal kept before they were counted.
    int replacements = 0;
    // In an undo's journal: the record of the undone run whose original this put back.
    std::optional<std::size_t> undid;
};

// A backup a run made beside a file it replaced, where none was before.
struct MadeBackup {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // With the inode, what tells it from a file made under its name since (which the system
    // may give the same inode number): the backup keeps the original's time.
    std::int64_t size = 0;
    std::int64_t modifyTimeNs = 0;
};

// One file a run replaced.
struct JournalEntry {
    NativePath path; // the file as the run's plan named it
    NativePath saved; // the original, in the journal's folder
    std::size_t id = 0; // its record's
    WrittenFile written;
    // The backup the run made of it, which an undo removes with the run; none where the run
    // made none, or found one there already.
    std::optional<MadeBackup> backup;
    // The original as the run read it, which the kept copy must still be before it goes back:
    // absent in a journal kept before they were recorded.
    std::optional<std::int64_t> originalSize;
    QByteArray originalHash;
    // Why the record cannot be followed (a line of it damaged, naming the journal's file):
    // an undo leaves the file and gives this as its row's reason. Empty for a whole record.
    FileProblem damage;
};

// A run as its journal tells it.
struct JournalRun {
    NativePath folder;
    QDateTime started; // UTC
    QString search; // the texts as typed; of a run by a table, its first pair's
    QString replacement;
    // A run by a table: its number of pairs and the first of them (up to kJournalPairs), enough
    // to name it; 0 and none for a run of one pair, and in a journal kept before tables.
    std::size_t pairCount = 0;
    std::vector<TextPair> pairs;
    bool undo = false; // the run put back another run's files
    // What the run was made over (RunSettings::source); empty in a journal kept before it
    // was noted.
    QString source;
    bool sourceIsList = false;
    NativePath undoes; // for an undo: the journal it put back
    std::vector<JournalEntry> entries; // in the order they were replaced
    // An undo of this run that did not end (a power cut, a kill): undoing the run finishes it,
    // in its journal (this folder), and a file it put back already counts as restored when it
    // still holds what it put back (by the run's record id).
    NativePath unfinishedUndo;
    std::map<std::size_t, WrittenFile> putBack;
    // What is damaged in the journal beyond the records of its files (records lost while
    // originals are kept, a line that names no file), naming the journal's file; empty when
    // whole. A history shows it, an undo reports it in a row of its own and leaves the run
    // offered.
    FileProblem damage;
    bool damaged() const;
};

// Reads the journal of one run; a record cut short by a kill, or one of a file whose
// replacement then failed, is left out. Damage is told, never followed: in the run's damage
// or the entry's. False only without a header.
bool ReadJournal(const NativePath &folder, JournalRun &run, FileProblem *error);
// The newest journal under root that holds a replaced file and has not been undone. False
// without an error when there is none.
bool LastJournal(const NativePath &root, JournalRun &run, FileProblem *error);
// Every run an undo may take back, newest first: each journal under root that holds a
// replaced file and has not been undone (an undo's own among them), the first being the one
// LastJournal finds. An undo that did not end stands for the run it was undoing, at its own
// place (JournalRun::unfinishedUndo): the next undo finishes it. Undoing an older one puts
// back each of its files that still holds what that run wrote; a file a later run or another
// program changed since keeps its content.
// A damaged journal is among them, with what is damaged: it is told, not passed over.
// warnings gets a line for each folder named like a journal that holds none (passed over).
std::vector<JournalRun> KeptRuns(
    const NativePath &root, std::vector<FileProblem> *warnings = nullptr);
// Whether LastJournal would find a journal, told from the journals' names, headers, undone
// marks and records' sizes alone, without reading their records: cheap enough for a window
// to ask whenever it likes. A journal whose every record was dropped still counts, and so does
// one whose records were lost while it keeps originals (damaged: the undo tells it).
bool JournalToUndo(const NativePath &root);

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

// Waits for the default sweeper's thread, for a program or test that must see the sweep done
// (what a program leaves by ending first is swept after its next run).
void WaitForJournalSweep();

// The calling thread (and what it starts) at the lowest CPU priority and in the idle I/O class:
// the disk serves it only when nobody else asks.
void LowerOwnPriority();

} // namespace verbmill
