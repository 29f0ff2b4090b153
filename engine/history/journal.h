#pragma once

#include "fileio.h"
#include "journalprune.h"
#include "verbmill/history.h"
#include "nativename.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

// What a run replaced, kept outside the site so that the run can be undone: one folder per
// run under a root in the user's state folder, the newest few kept. Each replaced file's
// original is kept there (a hard link to the old inode where the journal shares the file's
// file system, else a copy of the bytes the run read) and a record of it, written before the
// new content takes the file's place, so a run killed half-way leaves a journal of every
// file it replaced.
namespace verbmill {

// The fingerprint of what the run wrote, in the journal's records.
QByteArray ContentHash(const std::vector<QByteArrayView> &parts);

// Marks a journal as undone: it is not offered again.
bool MarkUndone(const NativePath &folder, FileProblem *error);
// Marks the journal of a run that has ended: nothing is left in it for RepairKilledJournals.
void MarkEnded(const NativePath &folder);
// An in-place rewrite a run left unfinished (its record has no end: killed, or broken off
// midway): the file may hold anything from its original to its new content.
struct InterruptedRewrite {
    NativePath journal; // the run's journal folder
    JournalEntry entry;
};

// Finishes what killed runs left in their journals under root: an original kept by a link
// whose file was never replaced (the run died between its record and its rename) still bears
// the page's name too, and the next run would take that second name for a hard link of the
// site's and rewrite the page in place. The journal's name goes and its record is dropped.
// Each journal is looked at once (then marked ended), save one with in-place rewrites that
// never ended: those are returned, for the run to finish before it touches their files, and
// their journal is looked at again by every run until none is left. One a live run holds, or
// one undone (its files are back), is passed over. neverReplaced is handed each entry whose
// file was never replaced before its record goes (its backup goes with it).
std::vector<InterruptedRewrite> RepairKilledJournals(
    const NativePath &root, const std::function<void(const JournalEntry &)> &neverReplaced = {});
// An interrupted in-place rewrite was made whole with its new content, which the file got at
// this modification time; durable when this returns true.
bool MarkRewritten(
    const NativePath &folder, std::size_t id, std::int64_t modifyTimeNs, FileProblem *error);
// Leaves the entries of these record ids out of the journal from now on: an undo that ended
// before the rest has put them back.
bool MarkPutBack(const NativePath &folder, const std::vector<std::size_t> &ids, FileProblem *error,
    bool durable = false);

// The journal a run writes. Its folder is made at the first file kept, so a run that writes
// nothing leaves none; older runs' folders beyond the number kept go then, and those past the
// bytes kept in the sweep after the run (journalprune.h), except those a run still writes or
// an undo still reads, in any program: each holds its folder while it lasts. Every call may
// come from any of the run's threads.
class Journal {
public:
    // source and sourceIsList: what the run was made over (RunSettings::source). An undo's
    // journal names the journal it puts back (undoes); with continued, the journal of an undo
    // that did not end is written on, as the same undo, instead of a new one. A run by a table
    // names it by pairCount and its first pairs (JournalRun::pairs).
    Journal(NativePath root, JournalLimits limits, QString search, QString replacement, bool undo,
        QString source = QString(), bool sourceIsList = false, NativePath undoes = {},
        NativePath continued = {}, std::size_t pairCount = 0, std::vector<TextPair> pairs = {});
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Keeps the original of path before what the run wrote takes its place: source is the
    // file as opened for the read, original its bytes, identity what it was. With
    // linkAllowed (the new content goes to a new inode) the old inode itself is linked into
    // the journal when they share a file system; else the bytes are copied with the
    // original's owner, mode, times and attributes. The record is written first, before the
    // original's copy; it is durable when this returns only without linkAllowed, else once
    // its file system is synced (openFolder()). id names it for dropped() and rewritten().
    bool keep(const NativePath &path, int source, bool linkAllowed, const QByteArray &original,
        const io::FileIdentity &identity, const WrittenFile &written, std::size_t &id,
        FileProblem *error);
    // The replacement did not happen after all: undo leaves the file alone.
    void dropped(std::size_t id);
    // An in-place rewrite has ended, with this modification time.
    void rewritten(std::size_t id, std::int64_t modifyTimeNs);
    // The file of record id got a backup of the run's making: this inode, under the backup's
    // name beside it.
    void backedUp(std::size_t id, const io::FileIdentity &backup);
    // The journal's folder, empty until the first keep().
    NativePath folder() const;
    // Whether an in-place rewrite it kept never ended (broken off midway): its journal is then
    // not marked ended, so that the next run finishes the rewrite.
    bool leftUnfinished() const;
    // Notes the journal's folder in the run's log of written file systems.
    void noteIn(io::DurabilityLog &written) const;
    // The journal's open folder, once it has one: syncing its file system makes its records
    // and the originals kept so far durable.
    bool openFolder(io::Folder &folder) const;
    // The same through the journal's own folder and records, where a sync of the whole file
    // system failed.
    bool syncRecords(FileProblem *error);
    // The records written to the disk and waited for, with no sync: enough before a rename on a
    // file system whose journal commits in order (io::BatchSync::Range), where the originals'
    // names are logged before the rename too.
    bool waitRecordsWritten(FileProblem *error);

private:
    bool open(FileProblem *error); // under m_mutex
    bool openContinued(FileProblem *error); // under m_mutex
    bool append(const QByteArray &line, FileProblem *error); // under m_mutex

    const NativePath m_root;
    const JournalLimits m_limits;
    const QString m_search;
    const QString m_replacement;
    const bool m_undo;
    const QString m_source;
    const bool m_sourceIsList;
    const NativePath m_undoes;
    const NativePath m_continued;
    const std::size_t m_pairCount;
    const std::vector<TextPair> m_pairs;

    mutable std::mutex m_mutex; // guards everything below
    bool m_tried = false;
    FileProblem m_openError;
    NativePath m_folder;
    io::Handle m_folderHandle;
    io::Folder m_folderInfo;
    io::Handle m_records;
    std::size_t m_next = 0;
    std::set<std::size_t> m_inPlace; // in-place rewrites kept and not yet ended or dropped
};

} // namespace verbmill
