#pragma once

#include "nativename.h"
#include "verbmill/limits.h"
#include "verbmill/problem.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

// The few file system operations the file step needs, each reporting the system's own
// reason on failure in *error (error may be null; it is left alone on success). Each platform has
// its own source (fileio_posix.cpp); this header is the whole of what they share.
//
// A file is reached through its folder, opened once: every later call names the file
// relative to that folder, so a folder renamed or swapped for a link meanwhile does not
// send a write elsewhere.
namespace verbmill::io {

using verbmill::FileProblem;
using verbmill::ProblemKind;

// Files larger than this are refused.
using verbmill::kMaxFileSize;

// One open descriptor, closed when the handle goes.
class Handle {
public:
    Handle() = default;
    explicit Handle(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~Handle() { reset(); }
    Handle(Handle &&other) noexcept
        : m_descriptor(std::exchange(other.m_descriptor, -1))
    {
    }
    Handle &operator=(Handle &&other) noexcept;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    int get() const { return m_descriptor; }
    bool valid() const { return m_descriptor >= 0; }
    void reset(int descriptor = -1);
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(m_descriptor, -1); }

private:
    int m_descriptor = -1;
};

// An open folder and what it is. The descriptor belongs to whoever opened it.
struct Folder {
    int descriptor = -1;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// What the step keeps of a file it read, to give the same identity to what it writes.
struct FileIdentity {
    std::int64_t size = 0; // bytes read
    unsigned mode = 0; // permission bits (POSIX)
    unsigned owner = 0; // uid (POSIX)
    unsigned group = 0; // gid (POSIX)
    std::int64_t accessTimeNs = 0;
    std::int64_t modifyTimeNs = 0;
    // What tells another writer's change: the file as it was when it was read.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t statSize = 0;
    std::int64_t changeTimeNs = 0;
    std::uint64_t links = 1; // hard links to it
};

// Whether a new file may take the file's place without changing what it is to others: it has
// no other hard link, and its owner and group are ones the process may give a new file.
// Otherwise it is rewritten in place (OverwriteInPlace).
bool NewFileKeepsIdentity(const FileIdentity &identity);

// What a run has met of its folders, shared by all its workers: the folder each path led to,
// and the folders it has written in. Any thread may use it at any time.
class FolderRecord {
public:
    // False when path led to another folder (device, inode) earlier in the run.
    bool sameAsBefore(
        const NativePath::string_type &path, std::uint64_t device, std::uint64_t inode);
    // True for the first caller about to write in that folder.
    bool firstWriteIn(std::uint64_t device, std::uint64_t inode);

private:
    std::mutex m_mutex; // guards both: the run's workers share them
    std::map<NativePath::string_type, std::pair<std::uint64_t, std::uint64_t>> m_seen;
    std::set<std::pair<std::uint64_t, std::uint64_t>> m_writtenIn;
};

// The folders of one worker's files, each opened once per stretch of files in it. A folder
// path that leads to another folder than it did earlier in the run (swapped for a link,
// replaced) is refused rather than followed. The open folder is the worker's own; what the run
// has seen of its folders is in a record the run's workers share (its own when none is given).
class FolderCache {
public:
    FolderCache() = default;
    explicit FolderCache(FolderRecord &shared)
        : m_record(&shared)
    {
    }
    FolderCache(const FolderCache &) = delete;
    FolderCache &operator=(const FolderCache &) = delete;

    // The folder that holds file (the folder part of its path, links in it followed). It
    // stays open until another folder is asked for or the cache goes.
    bool open(const NativePath &file, Folder &folder, FileProblem *error);
    // True the first time the run is about to write in that folder (of any path).
    bool firstWriteIn(const Folder &folder);

private:
    NativePath::string_type m_lastPath;
    Handle m_last;
    Folder m_lastFolder;
    FolderRecord m_ownRecord;
    FolderRecord *m_record = &m_ownRecord;
};

// Where an entry of a folder leads: itself when it is a regular file, else, for a symbolic
// link, the regular file at its end, each link read once and the folder of its target opened
// once, relative to the link's own folder. Anything else (missing, a folder, a FIFO, a
// device, larger than kMaxFileSize) fails with a clear reason without being opened.
struct Target {
    Folder folder;
    NativePath name;
    Handle ownedFolder; // the folder a link led to, when it is not the entry's own
};
bool ResolveEntry(const Folder &folder, const NativePath &name, Target &target, FileProblem *error);

// Opens the regular file that target names and reads it whole; opened keeps it open.
bool ReadRegularFile(const Target &target, QByteArray &content, FileIdentity &identity,
    Handle &opened, FileProblem *error);
// The same in two steps: the open, which gives the file's identity (all but the size read),
// then the read of what the open found.
bool OpenRegularFile(
    const Target &target, Handle &opened, FileIdentity &identity, FileProblem *error);
bool ReadOpenedFile(
    const Handle &opened, QByteArray &content, FileIdentity &identity, FileProblem *error);
// The same read into content's own bytes where they are not shared and hold enough: a worker's
// buffer reused from one file to the next.
bool ReadOpenedFileInto(
    const Handle &opened, QByteArray &content, FileIdentity &identity, FileProblem *error);

// An entry a walk listed as a plain file, opened without asking first what it is (the listing
// told): one open and one fstat, target naming the entry itself. Link when the entry is a
// symbolic link by now (to be resolved as any other entry; nothing is open then).
enum class ListedOpen { Opened, Link, Failed };

// What an entry of folder leads to, by a look before anything opens it: the device and inode
// of the file (a link followed), and whether the entry is a regular file itself. False when it
// leads to no regular file (or nowhere).
bool LookAtEntry(const Folder &folder, const NativePath &name, std::uint64_t &device,
    std::uint64_t &inode, bool &plainFile);
ListedOpen OpenListedFile(const Folder &folder, const NativePath &name, Target &target,
    Handle &opened, FileIdentity &identity, FileProblem *error);
// The same for a path, through its folder and links.
bool ReadRegularFile(
    const NativePath &file, QByteArray &content, FileIdentity &identity, FileProblem *error);

enum class Presence { Missing, RegularFile, OtherKind, Unknown };
// Whether an entry of that name exists in the folder (a dangling link counts as OtherKind).
// Unknown comes with the system's reason in error.
Presence ProbeEntry(const Folder &folder, const NativePath &name, FileProblem *error);

// Whether the entry is still the file identity describes: the same device and inode, size,
// modification and change time. An entry that is gone counts as changed.
bool StillAsRead(const Folder &folder, const NativePath &name, const FileIdentity &identity,
    bool &same, FileProblem *error);

// Whether the process may write to the file itself (a read-only file is not rewritten,
// even though the folder would allow replacing it).
bool CheckWritable(const Folder &folder, const NativePath &name, FileProblem *error);

// A new file in a folder, removed when it goes unless it was given its name. Where the file
// system allows it has no name until then (O_TMPFILE), so a process killed meanwhile leaves
// nothing; elsewhere it is hidden as .verbmill-PID-N.tmp, which RemoveStrayTemporaries
// takes away once PID has ended.
class NewFile {
public:
    NewFile() = default;
    ~NewFile() { discard(); }
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    // unnamedAllowed false: a hidden name from the start, as where the file system has no
    // unnamed files.
    bool create(const Folder &folder, bool unnamedAllowed, FileProblem *error);
    // A file that keeps its content if the process dies: named from the start, after the
    // file it is for where the name fits (.NAME.verbmill-new), and left when keep() is called.
    // It is locked (flock) while it stays open, so others tell whether its writer still lives.
    bool createCopyOf(const Folder &folder, const NativePath &file, FileProblem *error);
    const NativePath &name() const { return m_name; }
    // Names its folder by another descriptor of the same folder from now on, one that
    // outlives the descriptor it was made through (the caller keeps it open).
    void useFolder(int descriptor) { m_folder = descriptor; }
    // Starts writing what was written to the disk without waiting for it, so that a sync of
    // many such files later finds most of the work done.
    void startWriteback();
    // What was written so far, as it stands: device, inode, size and modification time.
    bool identify(FileIdentity &identity, FileProblem *error) const;
    void keep();
    // Makes what was written durable now, not at the end of the run.
    bool sync(FileProblem *error);
    // Writes what was written to the disk and waits for it, without a commit of the file
    // system's journal nor a flush of the disk's cache: the rename that follows reaches the
    // disk only with a journal commit after it, which orders the data first (BatchSync::Range).
    bool waitWritten(FileProblem *error);
    // Writes the parts, in order.
    bool write(const std::vector<QByteArrayView> &parts, FileProblem *error);
    // The owner and group of identity (where the process may set them), the extended
    // attributes of the open file attributesFrom (its ACLs among them), the permission bits;
    // with keepTimes also the access and modification times.
    bool finish(
        const FileIdentity &identity, int attributesFrom, bool keepTimes, FileProblem *error);
    // Gives it name in its folder, replacing the file there atomically.
    bool replace(const NativePath &name, FileProblem *error);
    // Gives it name unless an entry of that name exists; then alreadyThere is set and the
    // file is removed as it goes.
    bool publishNoReplace(const NativePath &name, bool &alreadyThere, FileProblem *error);
    void discard();

private:
    // A new file under the first name of nameFor(attempt) that is free; never an old one.
    bool createNamed(
        const Folder &folder, const std::function<NativePath(int)> &nameFor, FileProblem *error);
    // False with the system's error number in err.
    bool linkAs(const NativePath &name, int &err);
    bool close(FileProblem *error);

    int m_folder = -1;
    Handle m_file;
    NativePath m_name; // empty while it has none
};

// Writes the parts over the file itself, from its start, and cuts it to their size, so it
// keeps its inode, owner, group, mode, links and attributes. Refused with changed set when
// the file is not as identity describes any more. touched tells whether the file's bytes
// may have changed when it fails.
bool OverwriteInPlace(const Folder &folder, const NativePath &name, const FileIdentity &identity,
    const std::vector<QByteArrayView> &parts, bool &changed, bool &touched, FileProblem *error);

// A second name, in folder to, for the open regular file (the very inode that was read, not
// whatever its name leads to now). Fails with EXDEV across file systems.
bool LinkOpenFile(int file, const Folder &to, const NativePath &name, FileProblem *error);

// Moves an entry from one folder to another on the same file system, replacing what stands
// at the new name atomically.
bool MoveEntry(const Folder &from, const NativePath &fromName, const Folder &to,
    const NativePath &toName, FileProblem *error);

// Removes a file's entry from the folder.
bool RemoveEntry(const Folder &folder, const NativePath &name, FileProblem *error);

// Gives the entry (not followed if a link) these access and modification times.
bool SetTimes(const Folder &folder, const NativePath &name, std::int64_t accessTimeNs,
    std::int64_t modifyTimeNs, FileProblem *error);

// The entry's modification time, not following a link.
bool ModifyTime(
    const Folder &folder, const NativePath &name, std::int64_t &modifyTimeNs, FileProblem *error);

// Another descriptor of the same open folder, owned by handle.
bool DuplicateFolder(const Folder &from, Folder &to, Handle &handle, FileProblem *error);

// The identity of an open file as it is now (all but the size read).
bool IdentifyOpenFile(int file, FileIdentity &identity, FileProblem *error);
// The identity of the file path leads to now, through links; false when there is none.
bool IdentifyPath(const NativePath &path, FileIdentity &identity);

// The process's limit of open descriptors, which a batch of new files held open must stay
// well below. Not raised: programs the window starts (a browser) would inherit it.
std::size_t OpenFileLimit();

// Opens (making it when missing) a file of the folder for appending; each WriteAppended is one
// write, so records written from several threads do not interleave.
bool OpenAppend(const Folder &folder, const NativePath &name, Handle &file, FileProblem *error);
bool WriteAppended(const Handle &file, QByteArrayView bytes, FileProblem *error);

// Makes the file's bytes (and its size) durable now, not at the end of the run.
bool SyncData(const Handle &file, FileProblem *error);
// Writes the file's bytes to the disk and waits for them, with no sync (NewFile::waitWritten).
bool WaitWritten(const Handle &file, FileProblem *error);
bool WaitWritten(int file, FileProblem *error);
// Makes the folder's entries durable now, not at the end of the run.
bool SyncFolder(const Folder &folder, FileProblem *error);

// Opens a folder by its path (links followed) for the calls above; handle owns it.
bool OpenFolder(const NativePath &path, Folder &folder, Handle &handle, FileProblem *error);

// A folder in use: held while handle stays open (released also when the process dies), so
// that FolderInUse, from any process, says so.
void HoldFolder(const Handle &handle);
// Whether some open handle still holds the folder at path (HoldFolder). When it returns false
// with hold open, nobody else may hold the folder until hold is closed.
bool FolderInUse(const NativePath &path, Handle &hold);

// Removes from the folder what a run killed midway left: the temporary files
// (.verbmill-PID-N.tmp, regular, whoever owns them) of processes that no longer exist, and each
// whole copy an in-place rewrite left (.NAME.verbmill-new) whose writer has ended, once NAME is
// gone or holds the same bytes. A copy beside a file that holds other bytes stays: it may be
// the only whole copy of what the file should hold.
void RemoveStrayTemporaries(const Folder &folder);

// The whole copies an in-place rewrite of name left beside it (NewFile::createCopyOf) that
// hold size bytes and whose writer has ended: .NAME.verbmill-new, and with anyName every
// .verbmill-new-PID-N too (their names do not tell the file; the folder is listed for them).
std::vector<NativePath> CopiesLeftFor(
    const Folder &folder, const NativePath &name, std::int64_t size, bool anyName);

// Keeps Verbmill's runs off each other's files: a run holds a file from its read to its rename
// (or the end of its in-place rewrite) by one byte of a lock file that every run of one journal
// root opens, the byte given by the file's device and inode, locked as an open file
// description's (F_OFD_SETLK). The site's files themselves are not locked: other programs
// neither wait for a run nor make it wait, and a file is not opened for writing to be locked.
// One description per run: the run's own workers share its locks (its gate keeps them apart),
// each byte counted, so that two entries of one file leave it locked until both let go. Any
// thread may call any member at any time.
//
// A run alone (the common case) pays no system call per file: it holds every file's byte at
// once from its start, and a byte per file only once another run has come. Every run holds a
// byte of presence for its life; a thread of the run alone looks for another's every few
// milliseconds and then gives back all bytes but those of the files in its hands, so the other
// run waits only for those. Whole or byte by byte, a lock goes with its run's process.
class FileLocks {
public:
    FileLocks() = default;
    ~FileLocks();
    FileLocks(const FileLocks &) = delete;
    FileLocks &operator=(const FileLocks &) = delete;

    // Opens (making it when missing, the user's alone) the lock file path, and holds every byte
    // when no other run is there.
    bool open(const NativePath &path, FileProblem *error);
    // Takes the file's byte unless another run holds it; true also when this run holds it
    // already. sinceStart, when given, says whether the run has held it since the run's start:
    // then no other run can have changed the file since, and what was opened is its state.
    bool tryLock(std::uint64_t device, std::uint64_t inode, bool *sinceStart = nullptr);
    // Gives back what one tryLock took.
    void unlock(std::uint64_t device, std::uint64_t inode);
    // Whether the run still holds every byte (no other run has come since it started).
    bool holdsAll() const { return m_all.load(std::memory_order_acquire); }

private:
    // The bytes this run holds, each with its takers, in shards by byte: the workers of a run
    // take and give back a byte per file, and one lock for all of them made them wait on each
    // other's system calls.
    struct Shard {
        std::mutex mutex; // guards held
        std::map<std::int64_t, int> held;
    };
    static constexpr std::size_t kShards = 64;
    Shard &shardOf(std::int64_t at) { return m_shards[static_cast<std::uint64_t>(at) % kShards]; }
    // Gives back every byte but the held ones, once another run has come.
    void share();
    void watch();

    Handle m_file;
    std::array<Shard, kShards> m_shards;
    // Set while every byte is held; changed only with every shard's mutex held, so that a
    // taker that holds its shard's sees it steady.
    std::atomic<bool> m_all {false};
    std::thread m_watcher;
    std::mutex m_watchMutex; // guards m_stopping
    std::condition_variable m_stop;
    bool m_stopping = false;
};

// How a batch of new files is made durable before their renames.
enum class BatchSync {
    // fdatasync of each new file, many at once from a few threads, so that the file system's
    // journal takes them in a few commits. Waits for the run's own files only.
    Files,
    // The same one file after the other, once writeback was started on all (dpkg's way).
    Serial,
    // Each new file's data written and waited for, no sync of it: on a file system whose
    // journal commits its transactions in order (ext4 with a journal, XFS), the rename, logged
    // after the data's allocation and size, cannot reach the disk before them. The journal's
    // records are synced as for Files. Elsewhere: Files.
    Range,
    // syncfs of each file system: one sync, but it waits for every program's unwritten data.
    WholeFileSystem,
};
// The way every batch of the process is made durable: VERBMILL_COMMIT_SYNC (files, serial,
// range, syncfs) when set, for the benches and the power-loss test that compare them; else
// Range, which the power-loss test shows enough on XFS and ext4 and which is Files elsewhere.
// Read once.
BatchSync BatchSyncWay();
// Another way from now on, for a bench that compares them in one process.
void SetBatchSyncWay(BatchSync way);
// Whether the folder's file system keeps the order BatchSync::Range relies on.
bool JournalOrdersData(const Folder &folder);

// The syncs the process has asked of the system, by kind: what a test looks at to tell which
// a run makes.
struct SyncCounts {
    std::atomic<long> fileData {0}; // fdatasync of one file
    std::atomic<long> folders {0}; // fsync of one folder
    std::atomic<long> wholeFileSystem {0}; // syncfs or sync
    std::atomic<long> writtenWaits {0}; // sync_file_range waiting for one file's data
};
SyncCounts &SyncsMade();

// A few threads that run one task over many indexes at once, for syncs that a file system
// merges when they are in flight together (a journal commit for many fdatasyncs). The calling
// thread takes part and returns once every index is done; without threads it does them all.
class SyncThreads {
public:
    explicit SyncThreads(int threads);
    ~SyncThreads();
    SyncThreads(const SyncThreads &) = delete;
    SyncThreads &operator=(const SyncThreads &) = delete;

    // Calls from several threads take turns.
    void forEach(std::size_t count, const std::function<void(std::size_t index)> &task);

private:
    void work();
    void runTasks();

    std::vector<std::thread> m_threads;
    std::mutex m_turn; // held by the forEach call in progress
    std::mutex m_mutex; // guards everything below
    std::condition_variable m_started;
    std::condition_variable m_ended;
    const std::function<void(std::size_t)> *m_task = nullptr;
    std::size_t m_count = 0;
    std::atomic<std::size_t> m_next {0};
    std::size_t m_generation = 0; // forEach calls so far
    int m_busy = 0; // threads inside the current task
    bool m_stopping = false;
};

// The folders a run gave new names in, and the files it named there since each was last
// synced: what a power cut could still take back. Any of the run's workers may note a write
// or sync at any time.
class DurabilityLog {
public:
    DurabilityLog();
    ~DurabilityLog();
    DurabilityLog(const DurabilityLog &) = delete;
    DurabilityLog &operator=(const DurabilityLog &) = delete;

    // file, when given, is named among those that may not be durable should a sync fail.
    void noteWritten(const Folder &folder, const NativePath *file = nullptr);
    // fsync of each folder noted since the last call, many at once: the names given there
    // before are durable after. False when one failed; its files stay noted.
    bool syncFolders(FileProblem *error);
    // syncfs on the folder's file system, the way the batches once took: every file noted on
    // it before is durable after.
    bool syncFileSystem(const Folder &folder, FileProblem *error);
    // Makes every name noted durable. False with the system's reason when what was written may
    // not have reached the disk; notDurable() then names the files.
    bool makeDurable(FileProblem *error);
    std::vector<NativePath> notDurable() const;
    // The threads its syncs and the batches' run on, made at the first use.
    SyncThreads &threads();

private:
    struct Place {
        std::uint64_t device = 0;
        Handle folder; // opened for reading: fsync and syncfs refuse a path descriptor
        bool dirty = false;
        std::vector<std::pair<std::uint64_t, NativePath>> unsynced; // by the order noted
    };

    mutable std::mutex m_mutex; // guards everything below
    std::map<std::pair<std::uint64_t, std::uint64_t>, Place> m_places; // by device and inode
    std::uint64_t m_noted = 0; // files noted so far, numbering them
    std::vector<NativePath> m_notDurable; // of the folders whose last sync failed
    std::unique_ptr<SyncThreads> m_threads;
};

} // namespace verbmill::io
