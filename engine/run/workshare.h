#pragma once

#include "fileio.h"
#include "nativename.h"
#include "verbmill/report.h"

#include <atomic>
#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// The pieces the workers of a run share. Every class here may be used by any of the run's
// threads at any time.
namespace verbmill {

// Bytes the files in flight may hold together; a single larger file still goes, alone.
constexpr std::int64_t kInFlightBytes = std::int64_t(256) << 20;

// A file as the system knows it, whatever name led to it.
struct FileKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const FileKey &) const = default;
};

// Keeps one file from being worked on by two workers at once, and the entries of the plan that
// lead to one file in plan order: an entry waits until every earlier entry has opened its file
// and none of those that opened the same one is still at work on it. Every entry handed to a
// worker must get a Ticket (or pass()), or the entries after it wait for ever.
class FileGate {
public:
    // For a plan of entries entries; every index given is below it.
    explicit FileGate(std::size_t entries);
    // The plan has grown to entries (a run fed while it goes): by the thread that hands the
    // entries out, before it hands out the new ones.
    void extend(std::size_t entries);
    FileGate(const FileGate &) = delete;
    FileGate &operator=(const FileGate &) = delete;

    // One entry's place at the gate; it gives the place up as it goes.
    class Ticket {
    public:
        // A null gate lets every call through at once.
        Ticket(FileGate *gate, std::size_t index)
            : m_gate(gate)
            , m_index(index)
        {
        }
        ~Ticket();
        Ticket(const Ticket &) = delete;
        Ticket &operator=(const Ticket &) = delete;

        // For the file just opened under key. False when an earlier entry was at work on it and
        // has finished meanwhile: the name may lead to another file now (a new one took the old
        // one's place), so the file is to be opened again and this asked again.
        // beforeWaiting is called, now and then, while an earlier entry of the same file holds
        // it: its new content may wait in a batch that only a flush commits.
        bool enter(const FileKey &key, const std::function<void()> &beforeWaiting = {});
        // The file entered is not what its name leads to now (an earlier entry replaced it
        // between this one's open and its turn): to be opened and entered again, keeping this
        // entry's place meanwhile.
        void reopen();
        // For an entry that no other entry of the plan leads to (the very file a walk listed,
        // told apart from every other by its inode): it has opened its file and gives its place
        // up at once, without waiting for anyone or holding the gate's lock. (Should another
        // program turn a link of the plan towards it meanwhile, the check before the commit
        // finds the file changed.)
        void alone();

    private:
        FileGate *m_gate;
        std::size_t m_index;
    };

    // An entry that opens no file (a blank line, or one left when the run stops).
    void pass(std::size_t index);

    // An entry a worker has taken, with the file its name leads to as a look before the open
    // found it (one that led nowhere with a key of its own).
    struct Ahead {
        std::size_t index = 0;
        FileKey key;
        // Set by arriveAhead: every earlier entry had arrived and none held this file. Should
        // the open find this very file, the entry is at work on it at once, without entering.
        bool clear = false;
    };
    // The entries arrive together, under one lock, as if each had opened its file, so that the
    // entries after them need not wait for the open. One not clear still enters with the file
    // it opens, which counts from then on.
    void arriveAhead(std::vector<Ahead> &entries);
    // Waits, at most for most, until every entry below index has arrived: entries that arrive
    // ahead after all those before them are clear unless one of those holds their file, and
    // need not wait at the gate each, woken by every other entry's end.
    void awaitArrivalsBelow(std::size_t index, std::chrono::microseconds most) const;

private:
    struct Holder {
        FileKey key;
        bool waiting = true; // not yet at work on the file
        bool stale = false; // what it waits for has changed: to be opened again
        bool clear = false; // arrived ahead, free to go: counted as at work on the file
    };

    bool enter(std::size_t index, const FileKey &key, const std::function<void()> &beforeWaiting);
    void reopen(std::size_t index);
    void leave(std::size_t index);
    // The entry has opened its file or passed; true when that moved m_arrivedBelow. Lock-free;
    // an entry holding a file calls it under m_mutex, with its holder in place.
    bool arrive(std::size_t index);
    // Without the lock, for an entry that holds no place; those waiting for the entries
    // before theirs are woken when it moves m_arrivedBelow.
    void arriveAlone(std::size_t index);

    // What is known of each entry without the lock.
    struct EntryFlags {
        std::atomic<bool> arrived {false}; // it has opened its file or passed; never cleared
        // It arrived ahead clear (the first holder of its file), and holds that file still.
        std::atomic<bool> clear {false};
        // Another entry was placed with its file while it held it: it leaves under the lock.
        std::atomic<bool> shared {false};
        // A clear entry that left without the lock: its holder goes at the next sweep, or as
        // soon as another entry is placed with its file.
        std::atomic<bool> left {false};
    };
    // In segments that never move, reserved whole, so that the plan may grow while entries
    // arrive.
    static constexpr std::size_t kSegment = 4096;
    EntryFlags &flagsAt(std::size_t index) const
    {
        return m_flags[index / kSegment][index % kSegment];
    }
    std::atomic<bool> &arrivedAt(std::size_t index) const { return flagsAt(index).arrived; }
    std::vector<std::unique_ptr<EntryFlags[]>> m_flags;
    std::atomic<std::size_t> m_entries {0};
    // Clear entries that left without the lock since the last sweep.
    std::atomic<std::size_t> m_leftUnswept {0};
    std::atomic<std::size_t> m_arrivedBelow {0}; // every entry below it has arrived
    std::atomic<int> m_waiters {0}; // entries waiting in enter()

    std::mutex m_mutex; // guards everything below
    std::condition_variable m_changed;
    std::map<std::size_t, Holder> m_holders; // entries with a file open, by plan position
    std::map<FileKey, std::set<std::size_t>> m_byKey; // the same, by the file they hold
    std::set<std::size_t> m_stale; // those whose file has changed since they opened it

    // With m_mutex held: the entry holds the file key (anew, as it opened it); or no file.
    void place(std::size_t index, const FileKey &key);
    void unplace(std::size_t index);
    // With m_mutex held: the holders of entries that left without the lock go.
    void sweepLeft();
};

// The cap on bytes held by files in flight. A file that does not fit waits until enough is given
// back, or until it is the only one; the entries that wait go in plan order, so a large file is
// not kept waiting for ever behind a stream of small ones. A file whose rewrite outgrows what it
// took takes more as it goes (Hold::grow).
class MemoryBudget {
public:
    explicit MemoryBudget(std::int64_t cap = kInFlightBytes)
        : m_cap(cap)
    {
    }
    MemoryBudget(const MemoryBudget &) = delete;
    MemoryBudget &operator=(const MemoryBudget &) = delete;

    // Bytes taken for one entry, given back by release() or as it goes.
    class Hold {
    public:
        Hold() = default;
        ~Hold() { release(); }
        Hold(Hold &&other) noexcept;
        Hold &operator=(Hold &&other) noexcept;
        // More bytes for the same entry. They come at once where they fit; else the entry
        // waits until others give enough back, and meanwhile no other file is taken up. When
        // every file in flight waits so (none can give anything back), the earliest goes on
        // past the cap: alone as a large file does, once the others have ended. Nothing to do
        // for a hold of no budget.
        void grow(std::int64_t bytes);
        std::int64_t bytes() const { return m_bytes; }
        void release();

    private:
        friend class MemoryBudget;
        Hold(MemoryBudget *budget, std::size_t index, std::int64_t bytes)
            : m_budget(budget)
            , m_index(index)
            , m_bytes(bytes)
        {
        }

        MemoryBudget *m_budget = nullptr;
        std::size_t m_index = 0;
        std::int64_t m_bytes = 0;
    };

    Hold take(std::size_t index, std::int64_t bytes);
    std::int64_t held() const;
    std::size_t waiting() const; // entries waiting in take() or in Hold::grow()

private:
    void grow(std::size_t index, std::int64_t bytes);
    void give(std::int64_t bytes);

    const std::int64_t m_cap;
    // Changed without the lock while nobody waits (m_queued is 0): a take that fits and a give
    // then cost no lock.
    std::atomic<std::int64_t> m_held {0};
    std::atomic<std::size_t> m_holds {0}; // entries holding bytes (or none) until they release them
    std::atomic<std::size_t> m_queued {0}; // entries in take() or grow() on the slow way
    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_given;
    std::set<std::size_t> m_waiting; // entries waiting for their bytes
    std::set<std::size_t> m_growing; // entries holding some and waiting for more
};

// What a dry run would have left in the files that later entries of its plan name again:
// each such entry is to find what the entries before it would have written, as it would in
// the run itself. Only contents a later entry of the same path may still ask for are kept.
class SimulatedFiles {
public:
    explicit SimulatedFiles(const std::vector<NativePath> &files);
    SimulatedFiles(const SimulatedFiles &) = delete;
    SimulatedFiles &operator=(const SimulatedFiles &) = delete;

    // The bytes an earlier entry would have left in the file key; false when it is as read.
    bool find(const FileKey &key, QByteArray &content) const;
    // What the entry at index would leave in the file key: the parts one after the other, or
    // (null) the bytes it found there. The entries of one file come one at a time, in plan
    // order (FileGate).
    void left(std::size_t index, const FileKey &key, const std::vector<QByteArrayView> *parts);

private:
    struct Kept {
        QByteArray content;
        std::size_t until = 0; // the last entry that may still ask for it
    };
    std::vector<std::size_t> m_lastOfPath; // per entry: the last entry naming the same path
    mutable std::mutex m_mutex; // guards m_kept
    std::map<FileKey, Kept> m_kept;
    // m_kept's size, read without the lock: with nothing kept a file costs no lock. The entries
    // of one file pass the gate one after the other, which orders what they keep and find.
    std::atomic<std::size_t> m_keptCount {0};
};

// A file held against other runs (io::FileLocks) from its read until its new state stands (its
// rename, or the end of its in-place rewrite); let go as it goes, also from a commit that waits
// in a batch.
class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile() { release(); }
    HeldFile(HeldFile &&other) noexcept;
    HeldFile &operator=(HeldFile &&other) noexcept;
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    // Holds key (after letting go of another file held before), waiting while another run holds
    // it. While it waits, beforeWaiting is called now and then: what the run's own batch holds
    // may be what that run waits for, and locks have no deadlock detection. False when cancel is
    // asked meanwhile. A null locks holds nothing and waits for nothing.
    bool take(io::FileLocks *locks, const FileKey &key, const CancelFlag &cancel,
        const std::function<void()> &beforeWaiting);
    void release();
    // Whether the file is held since the run's start (io::FileLocks::tryLock): no other run
    // can have changed it since it was opened.
    bool heldSinceRunStart() const { return m_locks && m_sinceStart; }

private:
    io::FileLocks *m_locks = nullptr;
    FileKey m_key;
    bool m_sinceStart = false;
};

// What the file steps of one run's workers share beyond the durability log and the folders.
struct WorkerShare {
    WorkerShare(std::size_t entries, std::int64_t inFlightBytes)
        : gate(entries)
        , memory(inFlightBytes)
    {
    }
    FileGate gate;
    MemoryBudget memory;
};

} // namespace verbmill
