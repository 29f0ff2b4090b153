#include "workshare.h"

#include <algorithm>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <chrono>
#include <new>
#include <thread>

namespace verbmill {

// ---------------------------------------------------------------------------------------
// HeldFile

namespace {

// How long a run waits between two looks at a file another run holds: short at first (most
// holds end with a batch's commit), longer as the wait goes on.
constexpr std::chrono::milliseconds kFirstLockLook {1};
constexpr std::chrono::milliseconds kLongestLockLook {20};

} // namespace

HeldFile::HeldFile(HeldFile &&other) noexcept
    : m_locks(std::exchange(other.m_locks, nullptr))
    , m_key(other.m_key)
    , m_sinceStart(other.m_sinceStart)
{
}

HeldFile &HeldFile::operator=(HeldFile &&other) noexcept
{
    if (this != &other) {
        release();
        m_locks = std::exchange(other.m_locks, nullptr);
        m_key = other.m_key;
        m_sinceStart = other.m_sinceStart;
    }
    return *this;
}

bool HeldFile::take(io::FileLocks *locks, const FileKey &key, const CancelFlag &cancel,
    const std::function<void()> &beforeWaiting)
{
    if (m_locks && m_key == key)
        return true;
    release();
    if (!locks)
        return true;
    std::chrono::milliseconds look = kFirstLockLook;
    while (!locks->tryLock(key.device, key.inode, &m_sinceStart)) {
        if (cancel.requested())
            return false;
        if (beforeWaiting)
            beforeWaiting();
        std::this_thread::sleep_for(look);
        look = std::min(look * 2, kLongestLockLook);
    }
    m_locks = locks;
    m_key = key;
    return true;
}

void HeldFile::release()
{
    if (m_locks)
        std::exchange(m_locks, nullptr)->unlock(m_key.device, m_key.inode);
}

// ---------------------------------------------------------------------------------------
// FileGate

FileGate::Ticket::~Ticket()
{
    if (m_gate)
        m_gate->leave(m_index);
}

bool FileGate::Ticket::enter(const FileKey &key, const std::function<void()> &beforeWaiting)
{
    return !m_gate || m_gate->enter(m_index, key, beforeWaiting);
}

void FileGate::Ticket::reopen()
{
    if (m_gate)
        m_gate->reopen(m_index);
}

void FileGate::Ticket::alone()
{
    if (m_gate)
        m_gate->arriveAlone(m_index);
    m_gate = nullptr;
}

FileGate::FileGate(std::size_t entries)
{
    m_flags.reserve(1 << 16);
    extend(entries);
}

void FileGate::extend(std::size_t entries)
{
    const std::size_t segments = (entries + kSegment - 1) / kSegment;
    if (segments > m_flags.capacity())
        throw std::bad_alloc();
    while (m_flags.size() < segments)
        m_flags.push_back(std::make_unique<EntryFlags[]>(kSegment));
    if (entries > m_entries.load())
        m_entries.store(entries);
}

void FileGate::place(std::size_t index, const FileKey &key)
{
    unplace(index);
    flagsAt(index).clear = false;
    const auto sharing = m_byKey.find(key);
    if (sharing != m_byKey.end()) {
        // A holder of this file that left without the lock goes now; one that has not is told
        // it shares its file, and leaves under the lock. Whichever of the two sees the other's
        // mark first, the holder is gone before this entry looks for it, or leaves as ever.
        std::vector<std::size_t> gone;
        for (const std::size_t other : sharing->second) {
            EntryFlags &flags = flagsAt(other);
            flags.shared = true;
            if (flags.left.load())
                gone.push_back(other);
        }
        for (const std::size_t other : gone)
            unplace(other);
    }
    m_holders.emplace(index, Holder {key});
    m_byKey[key].insert(index);
}

void FileGate::sweepLeft()
{
    // A count that goes wrong by an entry leaving meanwhile only moves the next sweep.
    m_leftUnswept = 0;
    for (auto at = m_holders.begin(); at != m_holders.end();) {
        const std::size_t index = at->first;
        ++at;
        if (flagsAt(index).left.load())
            unplace(index);
    }
}

void FileGate::unplace(std::size_t index)
{
    const auto found = m_holders.find(index);
    if (found == m_holders.end())
        return;
    const auto sharing = m_byKey.find(found->second.key);
    if (sharing != m_byKey.end()) {
        sharing->second.erase(index);
        if (sharing->second.empty())
            m_byKey.erase(sharing);
    }
    m_stale.erase(index);
    m_holders.erase(found);
}

void FileGate::reopen(std::size_t index)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_holders[index].waiting = true;
}

bool FileGate::arrive(std::size_t index)
{
    if (index >= m_entries.load() || arrivedAt(index).exchange(true))
        return false;
    // Whoever finds the next entry arrived moves the mark past it.
    std::size_t below = m_arrivedBelow.load();
    bool moved = false;
    while (below < m_entries.load() && arrivedAt(below).load()) {
        if (m_arrivedBelow.compare_exchange_weak(below, below + 1)) {
            ++below;
            moved = true;
        }
    }
    return moved;
}

void FileGate::arriveAlone(std::size_t index)
{
    // A waiter counts itself before it looks at the mark: either it sees the mark moved, or
    // this sees it waiting and wakes it under the lock it waits with.
    if (arrive(index) && m_waiters.load() > 0) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
        }
        m_changed.notify_all();
    }
}

bool FileGate::enter(
    std::size_t index, const FileKey &key, const std::function<void()> &beforeWaiting)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Under the lock, with its holder: whoever sees it arrived sees which file it holds.
    place(index, key);
    arrive(index);
    if (m_waiters.load() > 0)
        m_changed.notify_all(); // a later entry may have waited for this one to open its file
    bool heldByEarlier = false; // an earlier entry is at work on this very file, or done
    const auto mustWait = [this, index, &key, &heldByEarlier] {
        heldByEarlier = false;
        if (m_arrivedBelow.load() <= index)
            return true; // an earlier entry has not opened its file yet: it may be this one
        // The first earlier holder that is stale (its file is not known until it has opened
        // it again) or holds this file.
        const std::size_t stale
            = m_stale.empty() || *m_stale.begin() >= index ? index : *m_stale.begin();
        const auto sharing = m_byKey.find(key);
        const std::size_t same = sharing == m_byKey.end() || *sharing->second.begin() >= index
            ? index
            : *sharing->second.begin();
        if (stale < same)
            return true;
        if (same < index) {
            const Holder &earlier = m_holders[same];
            heldByEarlier = !earlier.waiting || earlier.clear;
            return true;
        }
        return false;
    };
    // How often a holder done with its step is asked again to commit: its commit may have
    // gone into the batch after the last flush.
    constexpr auto kFlushEvery = std::chrono::milliseconds(20);
    struct Counted {
        std::atomic<int> &waiters;
        explicit Counted(std::atomic<int> &w)
            : waiters(w)
        {
            ++waiters;
        }
        ~Counted() { --waiters; }
    } counted(m_waiters);
    while (mustWait()) {
        if (heldByEarlier && beforeWaiting) {
            lock.unlock();
            beforeWaiting();
            lock.lock();
            if (m_holders[index].stale)
                return false;
            if (!mustWait())
                break;
            m_changed.wait_for(lock, kFlushEvery);
        } else {
            m_changed.wait(lock);
        }
        if (m_holders[index].stale)
            return false;
    }
    m_holders[index].waiting = false;
    return true;
}

void FileGate::leave(std::size_t index)
{
    // A clear entry that no other entry has shared its file with, while nobody waits, leaves
    // without the lock: its holder goes with a later sweep. It marks itself left before it
    // looks whether it was shared, and a placer marks it shared before it looks whether it
    // left, so at least one of the two sees the other.
    if (index < m_entries.load()) {
        EntryFlags &flags = flagsAt(index);
        if (flags.clear.load() && !flags.shared.load() && m_waiters.load() == 0) {
            flags.left = true;
            if (!flags.shared.load() && m_waiters.load() == 0) {
                m_leftUnswept.fetch_add(1);
                return;
            }
        }
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    arrive(index);
    const auto found = m_holders.find(index);
    if (found != m_holders.end()) {
        const Holder left = found->second;
        unplace(index);
        // What waited for this file may find another one under its name now.
        const auto sharing = m_byKey.find(left.key);
        if ((!left.waiting || left.clear) && sharing != m_byKey.end()) {
            for (const std::size_t later : sharing->second) {
                Holder &holder = m_holders[later];
                if (later > index && holder.waiting) {
                    holder.stale = true;
                    m_stale.insert(later);
                }
            }
        }
    }
    if (m_waiters.load() > 0)
        m_changed.notify_all();
}

void FileGate::pass(std::size_t index)
{
    leave(index);
}

void FileGate::awaitArrivalsBelow(std::size_t index, std::chrono::microseconds most) const
{
    // The entries before a chunk are most often another worker's chunk, arriving after a look
    // at each of its files: microseconds, not worth a sleep.
    if (m_arrivedBelow.load() >= index)
        return;
    const auto until = std::chrono::steady_clock::now() + most;
    while (m_arrivedBelow.load() < index && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

void FileGate::arriveAhead(std::vector<Ahead> &entries)
{
    if (entries.empty())
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Holders left without the lock go now and then, once per chunk at most.
    constexpr std::size_t kSweepAfter = 256;
    if (m_leftUnswept.load() >= kSweepAfter)
        sweepLeft();
    for (const Ahead &entry : entries) {
        place(entry.index, entry.key);
        arrive(entry.index);
    }
    for (Ahead &entry : entries) {
        const auto sharing = m_byKey.find(entry.key);
        entry.clear = m_arrivedBelow.load() > entry.index
            && (m_stale.empty() || *m_stale.begin() > entry.index) && sharing != m_byKey.end()
            && *sharing->second.begin() == entry.index;
        m_holders[entry.index].clear = entry.clear;
        flagsAt(entry.index).clear = entry.clear;
    }
    if (m_waiters.load() > 0)
        m_changed.notify_all();
}

// ---------------------------------------------------------------------------------------
// MemoryBudget

SimulatedFiles::SimulatedFiles(const std::vector<NativePath> &files)
    : m_lastOfPath(files.size())
{
    // Most paths are in their normal form already: only those with "." or ".." parts or a
    // doubled or final separator are made so.
    const auto looksNormal = [](const NativePath::string_type &path) {
        return path.find("//") == path.npos && path.find("/./") == path.npos
            && path.find("/../") == path.npos && !path.starts_with("./") && !path.starts_with("../")
            && !path.ends_with("/") && !path.ends_with("/.") && !path.ends_with("/..")
            && path != "." && path != "..";
    };
    // Keyed by views of the paths (and of the normal forms made, kept meanwhile): no copy of
    // each path for a look-up.
    std::deque<NativePath::string_type> made;
    std::unordered_map<std::string_view, std::size_t> last;
    last.reserve(files.size());
    for (std::size_t index = files.size(); index-- > 0;) {
        const NativePath::string_type &native = files[index].native();
        const std::string_view key = looksNormal(native)
            ? std::string_view(native)
            : std::string_view(made.emplace_back(files[index].lexically_normal().native()));
        m_lastOfPath[index] = last.try_emplace(key, index).first->second;
    }
}

bool SimulatedFiles::find(const FileKey &key, QByteArray &content) const
{
    if (m_keptCount.load() == 0)
        return false;
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto at = m_kept.find(key);
    if (at == m_kept.end())
        return false;
    content = at->second.content;
    return true;
}

void SimulatedFiles::left(
    std::size_t index, const FileKey &key, const std::vector<QByteArrayView> *parts)
{
    const std::size_t later = index < m_lastOfPath.size() ? m_lastOfPath[index] : index;
    std::size_t until = later;
    // Named by no later entry and nothing kept: nothing to keep or to drop.
    if (until <= index && m_keptCount.load() == 0)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto at = m_kept.find(key);
        // Another path to the same file may have asked to keep it longer.
        if (at != m_kept.end())
            until = std::max(until, at->second.until);
        if (until <= index) {
            if (at != m_kept.end()) {
                m_kept.erase(at);
                m_keptCount = m_kept.size();
            }
            return;
        }
        if (at != m_kept.end())
            at->second.until = until;
        if (!parts)
            return; // what was kept, or the file as it is, stays what later entries find
    }
    // Joined outside the lock: no other entry of this file is at work meanwhile.
    QByteArray content;
    qsizetype total = 0;
    for (const QByteArrayView part : *parts)
        total += part.size();
    content.reserve(total);
    for (const QByteArrayView part : *parts)
        content += part;
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_kept[key] = Kept {std::move(content), until};
    m_keptCount = m_kept.size();
}

MemoryBudget::Hold::Hold(Hold &&other) noexcept
    : m_budget(std::exchange(other.m_budget, nullptr))
    , m_index(other.m_index)
    , m_bytes(std::exchange(other.m_bytes, 0))
{
}

MemoryBudget::Hold &MemoryBudget::Hold::operator=(Hold &&other) noexcept
{
    if (this != &other) {
        release();
        m_budget = std::exchange(other.m_budget, nullptr);
        m_index = other.m_index;
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

void MemoryBudget::Hold::grow(std::int64_t bytes)
{
    if (!m_budget || bytes <= 0)
        return;
    m_budget->grow(m_index, bytes);
    m_bytes += bytes;
}

void MemoryBudget::Hold::release()
{
    if (m_budget)
        m_budget->give(m_bytes);
    m_budget = nullptr;
    m_bytes = 0;
}

MemoryBudget::Hold MemoryBudget::take(std::size_t index, std::int64_t bytes)
{
    // Nobody waits: the bytes come at once where they fit, without the lock.
    if (m_queued.load() == 0) {
        std::int64_t held = m_held.load();
        while (held == 0 || held + bytes <= m_cap) {
            if (m_held.compare_exchange_weak(held, held + bytes)) {
                ++m_holds;
                return Hold(this, index, bytes);
            }
        }
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_queued;
    m_waiting.insert(index);
    // A file that waits for more goes first: what it holds comes back only once it has it.
    m_given.wait(lock, [this, index, bytes] {
        const std::int64_t held = m_held.load();
        return *m_waiting.begin() == index && m_growing.empty()
            && (held == 0 || held + bytes <= m_cap);
    });
    m_waiting.erase(index);
    m_held += bytes;
    ++m_holds;
    --m_queued;
    m_given.notify_all(); // the next in line may fit too
    return Hold(this, index, bytes);
}

void MemoryBudget::grow(std::size_t index, std::int64_t bytes)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_queued;
    m_growing.insert(index);
    m_given.notify_all(); // this may be the last file in flight to wait so
    // Those that wait to grow hold what they have: with no other file in flight to give
    // anything back, only the earliest of them going on ends the wait.
    m_given.wait(lock, [this, index, bytes] {
        return m_held.load() + bytes <= m_cap
            || (m_growing.size() == m_holds.load() && *m_growing.begin() == index);
    });
    m_growing.erase(index);
    m_held += bytes;
    --m_queued;
    m_given.notify_all(); // takes may go on once none waits to grow
}

void MemoryBudget::give(std::int64_t bytes)
{
    m_held -= bytes;
    --m_holds;
    // A waiter counts itself before it looks: either it sees what was given, or this sees it
    // and wakes it under the lock it waits with.
    if (m_queued.load() > 0) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
        }
        m_given.notify_all();
    }
}

std::int64_t MemoryBudget::held() const
{
    return m_held.load();
}

std::size_t MemoryBudget::waiting() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.size() + m_growing.size();
}

} // namespace verbmill
