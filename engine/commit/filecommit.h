#pragma once

#include "commitbatch.h"
#include "runcontext.h"
#include "journal.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The one way a file gets a new state, for the file step (its rewrite), the undo step (the
// original put back) and the backup: a new inode that takes the file's place once it is on
// disk, or the file rewritten in place when a new inode could not stand for it. Each checks
// the file is still as read, keeps what it held in the run's journal and drops that again when
// the file stays as it was, and leaves nothing behind on a failure.
namespace verbmill {

// The file whose state is to change, as the step read it.
struct FileToCommit {
    const NativePath &file; // as the plan names it: the journal's record of it
    const io::Target &target; // where it is, through the folder it was read from
    const io::FileIdentity &identity; // as read
    int source = -1; // the file as opened for the read
    const QByteArray &current; // its bytes as read: the journal's copy where it cannot link
    QString changedText; // the row's reason when another program has changed it since the read
    QString keepFailedFormat; // the row's reason when the journal cannot keep it (%1: why)
    QString copyLeftFormat; // when an in-place rewrite breaks off (%1: why, %2: the copy)
    int replacements = 0; // what the run's row counts in it, for the journal's record
    // Set where the commit may go on without the journal (an undo: what it puts back are the
    // originals, kept already): gets why the journal could not keep the file, which then has
    // no record there.
    QString *keepSkipped = nullptr;
    // What RewriteInPlace does once the journal keeps the file (its record id, or kNotKept) and
    // before the file is touched (the backup); false, with why, leaves the file as it is.
    std::function<bool(std::size_t kept, QString &why)> beforeOverwrite;
    // An undo's: the undone run's record whose original the file gets back.
    std::optional<std::size_t> undid;
};

// The record id RewriteInPlace gives where the journal could not keep the file (keepSkipped).
constexpr std::size_t kNotKept = static_cast<std::size_t>(-1);

// What takes the file's place as a new inode: bytes given the identity of like (owner, group,
// mode, attributes of the open file attributesFrom, times with keepTimes); or, with moveFrom
// set, an inode of the journal's moved back as it is.
struct NewInode {
    std::vector<QByteArrayView> bytes;
    const io::FileIdentity *like = nullptr;
    int attributesFrom = -1;
    bool keepTimes = false;
    const io::Folder *moveFrom = nullptr;
    NativePath moveName;
    const io::FileIdentity *moved = nullptr; // the inode moved back, as it is
};

// Makes the new inode whole beside the file and keeps the file's present state in the
// journal: what is left, the rename, waits in pending for the run's batch (CommitPending).
bool PrepareNewInode(const FileToCommit &file, const NewInode &state, RunContext &context,
    PendingCommit &pending, QString &error);

// Rewrites the file over its own inode, once the bytes stand whole and synced beside it, so that
// a full disk shows before the file is touched and a crash midway leaves them there. On success
// kept names the journal's record (for Journal::rewritten), when there is a journal and it kept
// the file (else kNotKept).
bool RewriteInPlace(const FileToCommit &file, const std::vector<QByteArrayView> &bytes,
    RunContext &context, std::size_t &kept, QString &error);

// Hands pending to the run's batch (Deferred), or, for a step run alone, commits it at once and
// gives its row to report (Processed or Failed). The Replaced seam follows the rename.
StepOutcome CommitPending(std::unique_ptr<PendingCommit> pending, RunContext &context,
    const std::function<void(const ReportRow &row)> &report);

} // namespace verbmill
