#include "scheduler.h"

#include "commitbatch.h"
#include "workshare.h"
#include "filestep.h"
#include "undostep.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace verbmill {

namespace {

// Files handed out per worker ahead of the one it is in, so that a worker that ends a file
// finds the next without waiting for the calling thread.
constexpr std::size_t kQueuedPerWorker = 2;

// Files a worker takes at once: one lock for them all, to take them and to hand back their
// ends. Those the walk did not list (a list's) first arrive at the gate together, by a look at
// each, so that the entries after them need not wait for their opens.
constexpr std::size_t kChunk = 64;
// A worker hands back what it has ended at least this often, so that a long file does not
// hold back the rows of the short ones before it.
constexpr auto kHandBackEvery = std::chrono::milliseconds(2);
// A row whose report takes this long holds the run (the observer waits for something, such as
// a preview), and the chunks shrink to one file.
constexpr auto kRowHolds = std::chrono::milliseconds(2);
// Rows reported without holding the run before the chunks double.
constexpr std::size_t kRowsToGrow = 128;
// How long a worker waits for a chunk to fill while the calling thread is still handing out.
constexpr auto kPartChunkWait = std::chrono::milliseconds(1);
// How long a worker waits for the entries before its chunk to arrive before its own arrive: one
// held up longer (at a large file a walk listed before them) leaves the wait to the gate.
constexpr auto kInOrderArrival = std::chrono::microseconds(500);
// How long a worker is at one file before the rest of its chunk may go to others.
constexpr auto kStealAfter = std::chrono::milliseconds(2);

std::int64_t Nanoseconds(std::chrono::steady_clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// Whether the walk listed the entry as a plain file: it arrives at the gate by itself.
bool Listed(const RunPlan &plan, std::size_t index)
{
    const FolderIdentity *walked = plan.walked(index);
    return walked && walked->fileInode != 0;
}

} // namespace

// glibc raises its mmap threshold to the size of each large block freed (up to 32 MB): later
// blocks that size then come from the arena of the thread that asks, which keeps them once they
// are freed, and each worker has an arena of its own. So eight workers kept eight files' read
// buffers and rewrites beside what the budget counts: ten 50 MB files peaked at 2.5 times the
// budget. Pinned at glibc's default, every block of 128 KB or more is a mapping of its own, given
// back to the system as it is freed, so the resident memory follows the budget.
// The small blocks' heaps, on the other hand, grow by 64 MB at a time (as the command line's walk
// does; untouched pages cost nothing): by glibc's default step of 128 KB each worker's heap
// changed its mapping every few files, and every such change waits for the lock that every other
// thread's page fault takes, so eight workers over a list of small files spent more time in that
// wait than on the files. Set once, before the first of the run's threads starts; what the
// environment sets stays.
void KeepLargeBlocksMapped()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        const QByteArray tunables = qgetenv("GLIBC_TUNABLES");
        if (!qEnvironmentVariableIsSet("MALLOC_MMAP_THRESHOLD_")
            && !tunables.contains("mmap_threshold"))
            mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        if (!qEnvironmentVariableIsSet("MALLOC_TOP_PAD_") && !tunables.contains("top_pad"))
            mallopt(M_TOP_PAD, 64 << 20);
    });
#endif
}

int WorkerCount(const RunPlan &plan)
{
    // An undo puts files back one after the other, in its plan's order (the journal's,
    // reversed): a file named twice must get back what each replacement took.
    if (plan.undo)
        return 1;
    // A plan fed while it goes is not held to the files it has at the start.
    return WorkerCount(
        plan.settings, plan.fed ? std::numeric_limits<std::size_t>::max() : plan.files.size());
}

// ---------------------------------------------------------------------------------------
// The run over workers

namespace {

// Ended steps not yet reported, by plan position: a window from the next to report, so that
// putting one in and taking the next out cost no node of a tree each.
class EndedSteps {
public:
    // index is at or after the next to take: an entry is taken only once it has ended, or at
    // the end, when every step has ended.
    // maker: the worker that made the row, or -1.
    void put(std::size_t index, std::optional<ReportRow> row, int maker = -1)
    {
        const std::size_t at = index - m_base;
        if (at >= m_slots.size())
            m_slots.resize(at + 1);
        m_slots[at].ended = true;
        m_slots[at].row = std::move(row);
        m_slots[at].maker = maker;
        ++m_count;
    }
    bool empty() const { return m_count == 0; }
    // Every entry below it has ended and been taken.
    std::size_t taken() const { return m_base; }
    // The next entry in plan order, once it has ended; with skipGaps (every step has ended),
    // the next that did, passing those that ended without a word. False when there is none.
    bool takeNext(bool skipGaps, std::optional<ReportRow> &row, int &maker)
    {
        while (!m_slots.empty() && (m_slots.front().ended || skipGaps)) {
            const bool ended = m_slots.front().ended;
            row = std::move(m_slots.front().row);
            maker = m_slots.front().maker;
            m_slots.pop_front();
            ++m_base;
            if (ended) {
                --m_count;
                return true;
            }
        }
        return false;
    }

private:
    struct Slot {
        bool ended = false;
        int maker = -1;
        std::optional<ReportRow> row;
    };
    std::deque<Slot> m_slots;
    std::size_t m_base = 0; // the plan position of m_slots.front()
    std::size_t m_count = 0; // slots that have ended
};

class PoolRun {
public:
    PoolRun(const RunContext &run, RowReport report)
        : m_run(run)
        , m_plan(run.plan)
        , m_observer(run.observer)
        , m_cancel(run.cancel)
        , m_written(run.written)
        , m_report(std::move(report))
        , m_chunk(1)
        , m_share(run.plan.fed ? run.plan.fed->size() : run.plan.files.size(),
              run.shared.seams.inFlightBytes > 0 ? run.shared.seams.inFlightBytes : kInFlightBytes)
        // The batches are committed on a thread of their own, while the workers go on.
        , m_batch(
              run.shared.seams.batchedCommit, run.written,
              [this](std::size_t index, std::optional<ReportRow> row) {
                  deliver(index, std::move(row));
              },
              run.shared.seams.times ? &run.shared.seams.times->commit : nullptr)
    {
    }

    void execute(int workers, RunResult &result);

private:
    // How one step ended, for the calling thread.
    struct Ended {
        std::size_t index = 0;
        StepOutcome outcome = StepOutcome::Cancelled;
        FileProblem failure;
        std::optional<ReportRow> row;
    };
    // The files a worker has taken from the queue at once.
    struct Chunk {
        // Changed by its worker alone, under m_mutex, once every one is taken.
        std::vector<std::size_t> indices;
        std::atomic<std::size_t> next {0}; // the next to take, by its worker or another
        std::atomic<std::size_t> open {0}; // how many may be taken: all, once they arrived
        // When its worker took up the file it is at (steady clock, nanoseconds): another
        // worker takes the files after it only once it has been at it for kStealAfter.
        std::atomic<std::int64_t> since {0};
        int id = 0; // its worker's place among the workers
        // Rows its worker made that were reported: freed by that worker, as it hands its ends
        // back. A row's paths were made on its worker, and freed on the calling thread, the
        // one every row goes through, they cost it about a microsecond a row; freed on another
        // worker, more, in the lock of the maker's heap.
        std::vector<ReportRow> spent;
    };
    // A worker thread's loop: the files handed out, taken up a chunk at a time; with none
    // left to take, a file of another worker's chunk.
    void work(Chunk &mine);
    // With m_mutex held: a file of another chunk than own that its worker has not taken yet,
    // held up behind one it has been at for kStealAfter.
    std::optional<std::size_t> steal(const Chunk &own);
    // Whether another chunk than own has files its worker has not taken yet.
    bool Waiting(const Chunk &own) const;
    // The step of the file at index in context. Called without the lock, by a worker or, with
    // none, by the calling thread. A worker leaves a file untouched at a cancel made since it
    // was handed out; the calling thread, which handed it out the moment before, takes it up
    // as the file in progress.
    Ended takeUp(
        std::size_t index, RunContext &context, std::optional<ReportRow> &row, bool leftAtCancel);
    // The ends noted for the calling thread, under one lock.
    // mine: the worker's chunk (null for the calling thread), whose spent rows go with it.
    void handBack(std::vector<Ended> &ended, Chunk *mine = nullptr);
    // The entries of mine the walk did not list arrive at the gate together, each with what a
    // look at it found; plain gets those that are regular files themselves.
    void arriveAhead(const std::vector<std::size_t> &mine, io::FolderCache &folders,
        std::vector<FileGate::Ahead> &ahead, std::vector<RunContext::LookedAhead> &plain);
    void stopWorkers();
    // A commit's end: its row, or none, joins the rows to report.
    void deliver(std::size_t index, std::optional<ReportRow> row);

    const RunContext &m_run;
    const RunPlan &m_plan;
    RunObserver &m_observer; // called on the calling thread only
    const CancelFlag &m_cancel;
    io::DurabilityLog &m_written;
    const RowReport m_report; // on the calling thread only
    // Files a worker takes at once, changed under m_mutex: it grows as rows go out without
    // holding the run, and is 1 again after a row that held it (a browser preview's).
    std::size_t m_chunk = 1;
    io::FolderRecord m_folders;
    WorkerShare m_share;
    std::vector<std::thread> m_threads;

    std::mutex m_mutex; // guards everything below
    std::condition_variable m_queued; // workers wait here for a file
    std::condition_variable m_finishedOne; // the calling thread waits here for a step's end
    std::deque<std::size_t> m_queue; // handed out, not yet taken up
    std::vector<std::unique_ptr<Chunk>> m_chunks; // one per worker thread, made before them
    std::atomic<int> m_idle {0}; // workers waiting at m_queued
    bool m_handingOut = false; // the calling thread is putting files in the queue
    bool m_fedChange = false; // the plan's feed has more files, or has closed, since last looked at
    std::size_t m_unfinished = 0; // handed out and not finished
    // Steps ended with their commit waiting in the batch, less the commits delivered; a
    // commit may end before its step is counted here, so it may be below 0 for a while.
    long m_deferred = 0;
    // Ended steps not yet reported, by plan position; empty for one without a row.
    EndedSteps m_finished;
    bool m_closing = false; // workers leave once the queue is empty
    bool m_cancelled = false; // a file was left or abandoned for a cancel
    FileProblem m_failure;
    // Last, so that it goes first: a commit it ends on its way out still delivers to the above.
    CommitBatch m_batch;
};

void PoolRun::execute(int workers, RunResult &result)
{
    // Whatever way this ends, also through an exception from the observer, no worker outlives
    // the run.
    struct Joiner {
        PoolRun &run;
        ~Joiner()
        {
            if (run.m_plan.feed) {
                run.m_plan.feed->onChange({});
                run.m_plan.feed->stop();
            }
            run.stopWorkers();
        }
    } joiner {*this};
    // With one worker too: what a file's step freed would stay beside what comes after it
    // (its diff on the command line).
    KeepLargeBlocksMapped();
    if (workers > 1) {
        m_chunks.resize(static_cast<std::size_t>(workers));
        for (std::size_t at = 0; at < m_chunks.size(); ++at) {
            m_chunks[at] = std::make_unique<Chunk>();
            m_chunks[at]->id = int(at);
        }
        for (int started = 0; started < workers; ++started) {
            try {
                m_threads.emplace_back([this, started] { work(*m_chunks[std::size_t(started)]); });
            } catch (const std::system_error &) {
                break; // the system gives no more threads: the run makes do with those it has
            }
        }
    }
    // Without a worker thread (one worker asked for, or none to be had) the calling thread
    // takes up each file it hands out, one at a time, with neither gate nor memory budget to
    // wait at; the hand-out, cancel and reporting rules stay the same.
    std::optional<ReportRow> inlineRow;
    std::unique_ptr<RunContext> inlineContext;
    if (m_threads.empty()) {
        inlineContext.reset(new RunContext {.plan = m_plan,
            .observer = m_observer,
            .cancel = m_cancel,
            .counters = result.counters,
            .written = m_written,
            .folders = io::FolderCache(m_folders),
            .shared = m_run.shared,
            .heldRow = &inlineRow});
        inlineContext->shared.batch = &m_batch;
    }

    std::size_t total = m_plan.fed ? m_plan.fed->size() : m_plan.files.size();
    // A fed plan takes the feed's files as they come, each in the plan before it is handed out.
    bool feedOpen = m_plan.feed != nullptr;
    std::vector<FedFile> came;
    if (feedOpen) {
        result.counters.totalFinal = false;
        m_plan.feed->onChange([this] {
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_fedChange = true;
            }
            m_finishedOne.notify_one();
        });
    }
    // Without the lock: the calling thread alone appends to the plan.
    const auto takeFed = [&] {
        const bool closed = m_plan.feed->take(came);
        for (FedFile &file : came) {
            const bool counted = !file.backup;
            if (!m_plan.fed->push(std::move(file)))
                throw std::bad_alloc();
            if (counted)
                ++result.counters.runTotal;
        }
        came.clear();
        m_share.gate.extend(m_plan.fed->size());
        return closed;
    };
    const auto aheadNow = [&] {
        return inlineContext ? std::size_t(1) : m_threads.size() * kQueuedPerWorker * m_chunk;
    };
    std::size_t ahead = aheadNow();
    std::size_t quickRows = 0; // rows out, since the last that held the run, without holding it
    std::vector<ReportRow> toReport;
    std::vector<int> makers; // of each row in toReport
    std::size_t givenBack = 0; // a fed plan's entries below it went back to the feed
    std::size_t next = 0; // the next entry to hand out
    bool handingOut = true;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_handingOut = handingOut && m_unfinished < ahead;
        while (handingOut && m_unfinished < ahead) {
            if ((next == total && !feedOpen) || m_cancelled) {
                handingOut = false;
            } else if (m_cancel.requested()) {
                m_cancelled = true;
                handingOut = false;
            } else if (next == total) {
                // The feed's next files, or a wait for them below.
                if (!m_fedChange)
                    break;
                m_fedChange = false;
                lock.unlock();
                bool closed = false;
                try {
                    closed = takeFed();
                } catch (const std::bad_alloc &) {
                    lock.lock();
                    m_failure = FileProblem::Of(ProblemKind::OutOfMemory);
                    m_cancelled = true;
                    continue;
                }
                lock.lock();
                total = m_plan.fed->size();
                if (closed) {
                    feedOpen = false;
                    result.counters.totalFinal = true;
                }
            } else {
                // Each file is in the queue before the next is told: an observer that holds the
                // run at a file's start has the files before it at work meanwhile.
                const std::size_t index = next++;
                lock.unlock();
                m_observer.fileStarting(index);
                lock.lock();
                if (m_plan.file(index).empty()) {
                    // A blank entry of a list: no row, no progress.
                    m_share.gate.pass(index);
                    m_finished.put(index, std::nullopt);
                } else {
                    m_queue.push_back(index);
                    ++m_unfinished;
                    // A worker is woken for a whole chunk; the rest once the hand-out pauses.
                    if (m_queue.size() >= m_chunk)
                        m_queued.notify_one();
                }
            }
        }
        if (m_handingOut) {
            m_handingOut = false;
            if (!m_queue.empty())
                m_queued.notify_all();
        }
        if (feedOpen && !handingOut) {
            // Stopped while files may still come: whoever gives them may stop too. Not under
            // the run's lock: the feed's lock is taken first by a giver, whose wake then takes
            // the run's.
            feedOpen = false;
            lock.unlock();
            m_plan.feed->stop();
            lock.lock();
        }
        bool tookUp = false;
        if (inlineContext && !m_queue.empty()) {
            const std::size_t index = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            std::vector<Ended> ended;
            ended.push_back(takeUp(index, *inlineContext, inlineRow, /*leftAtCancel=*/false));
            handBack(ended);
            lock.lock();
            tookUp = true;
        }
        const bool stepsDone = !handingOut && m_unfinished == 0;
        if (stepsDone && m_deferred > 0) {
            // The last commits wait for no more files: committed now, or dropped at a cancel.
            // What waits is whole: committed also at a cancel. Only a run stopped by its own
            // failure leaves it.
            const bool failed = !m_failure.isEmpty();
            lock.unlock();
            if (failed)
                m_batch.discard();
            else
                m_batch.flush();
            lock.lock();
            continue;
        }
        bool reported = false;
        // In plan order; an entry that failed to end at all leaves a gap, skipped at the end.
        // Those ready go out together, the lock left once for them.
        int maker = -1;
        for (std::optional<ReportRow> row;
             m_finished.takeNext(stepsDone && m_deferred == 0, row, maker);) {
            reported = true;
            if (row) {
                toReport.push_back(std::move(*row));
                makers.push_back(maker);
            }
        }
        if (!toReport.empty()) {
            lock.unlock();
            bool held = false;
            for (const ReportRow &row : toReport) {
                const auto started = std::chrono::steady_clock::now();
                m_report(row, result.counters);
                held = held || std::chrono::steady_clock::now() - started >= kRowHolds;
            }
            quickRows = held ? 0 : quickRows + toReport.size();
            lock.lock();
            for (std::size_t at = 0; at < toReport.size(); ++at) {
                if (makers[at] >= 0)
                    m_chunks[std::size_t(makers[at])]->spent.push_back(std::move(toReport[at]));
            }
            toReport.clear();
            makers.clear();
            // A fed plan's entries whose rows went out go back to the feed a segment at a time,
            // for the thread that made their paths to free them: freed here, at the run's end,
            // they held back its last rows' summary.
            const std::size_t done = m_finished.taken();
            if (m_plan.feed && done >= givenBack + GrowingEntries<FedFile>::kSegment) {
                lock.unlock();
                std::vector<FedFile> spent;
                spent.reserve(done - givenBack);
                for (std::size_t at = givenBack; at < done; ++at)
                    spent.push_back(std::move((*m_plan.fed)[at]));
                m_plan.fed->dropBelow(done);
                givenBack = done;
                m_plan.feed->giveBack(std::move(spent));
                lock.lock();
            }
            // An observer that holds the run at its rows (a preview opening) has few files
            // handed out ahead of what it shows, as with chunks of one; one that takes its rows
            // at once gets chunks that double every kRowsToGrow rows, up to kChunk.
            if (!inlineContext) {
                m_chunk = std::min<std::size_t>(
                    kChunk, std::size_t(1) << std::min<std::size_t>(6, quickRows / kRowsToGrow));
                ahead = aheadNow();
            }
        }
        if (stepsDone && m_deferred == 0 && m_finished.empty())
            break;
        // The calling thread waits only for what others do: workers, or the batch's thread.
        // A cancel wakes nobody: while the feed is awaited, it is looked for now and then.
        if (!reported && !tookUp && feedOpen)
            m_finishedOne.wait_for(lock, std::chrono::milliseconds(20));
        else if (!reported && !tookUp)
            m_finishedOne.wait(lock);
    }
    result.cancelled = m_cancelled;
    if (!m_failure.isEmpty())
        result.failure = m_failure;
}

void PoolRun::work(Chunk &mine)
{
    std::optional<ReportRow> row;
    // Counters the step does not touch here: the calling thread counts the rows it reports.
    RunCounters unused;
    RunContext context {.plan = m_plan,
        .observer = m_observer,
        .cancel = m_cancel,
        .counters = unused,
        .written = m_written,
        .folders = io::FolderCache(m_folders),
        .shared = m_run.shared,
        .share = &m_share,
        .heldRow = &row};
    context.shared.batch = &m_batch;
    std::vector<Ended> ended;
    io::FolderCache lookFolders(m_folders);
    std::vector<FileGate::Ahead> ahead;
    for (;;) {
        std::optional<std::size_t> stolen;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_idle;
            // A whole chunk, or what there is once the hand-out pauses; a file waits no
            // longer than kPartChunkWait for others to join it (the calling thread may be held
            // at the next file's start).
            const auto ready = [&] {
                return m_queue.size() >= m_chunk || (!m_queue.empty() && !m_handingOut) || m_closing
                    || (stolen = steal(mine));
            };
            while (!ready()) {
                if (!m_queue.empty()) {
                    if (m_queued.wait_for(lock, kPartChunkWait) == std::cv_status::timeout
                        && !m_queue.empty())
                        break;
                } else if (Waiting(mine)) {
                    m_queued.wait_for(lock, kStealAfter); // a file may be stolen by then
                } else {
                    m_queued.wait(lock);
                }
            }
            --m_idle;
            if (!stolen && m_queue.empty())
                return;
            if (!stolen) {
                // The rest of the queue is left to the others, and the next may wait there too.
                const std::size_t taken = std::min(m_chunk, m_queue.size());
                mine.indices.assign(
                    m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(taken));
                m_queue.erase(
                    m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(taken));
                mine.next = 0;
                mine.open = 0;
                if (!m_queue.empty())
                    m_queued.notify_one();
            }
        }
        if (stolen) {
            // Another worker's file, left behind one that takes long: without the look
            // ahead of its chunk (it arrived with it), and handed back at once.
            context.plainAhead.clear();
            ended.push_back(takeUp(*stolen, context, row, /*leftAtCancel=*/true));
            handBack(ended, &mine);
            continue;
        }
        arriveAhead(mine.indices, lookFolders, ahead, context.plainAhead);
        // Arrived at the gate, the rest of the chunk may go to a worker with nothing to do.
        mine.open = mine.indices.size();
        if (m_idle.load() > 0) {
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
            }
            m_queued.notify_all();
        }
        auto handedBack = std::chrono::steady_clock::now();
        for (;;) {
            const std::size_t at = mine.next.fetch_add(1);
            if (at >= mine.indices.size())
                break;
            mine.since = Nanoseconds(std::chrono::steady_clock::now());
            ended.push_back(takeUp(mine.indices[at], context, row, /*leftAtCancel=*/true));
            const auto now = std::chrono::steady_clock::now();
            if (now - handedBack >= kHandBackEvery) {
                handBack(ended, &mine);
                handedBack = now;
            }
        }
        handBack(ended, &mine);
    }
}

bool PoolRun::Waiting(const Chunk &own) const
{
    for (const std::unique_ptr<Chunk> &chunk : m_chunks) {
        if (chunk.get() != &own && chunk->next.load() < chunk->open.load())
            return true;
    }
    return false;
}

std::optional<std::size_t> PoolRun::steal(const Chunk &own)
{
    const std::int64_t now = Nanoseconds(std::chrono::steady_clock::now());
    const std::int64_t after
        = std::chrono::duration_cast<std::chrono::nanoseconds>(kStealAfter).count();
    for (const std::unique_ptr<Chunk> &chunk : m_chunks) {
        if (chunk.get() == &own || chunk->next.load() >= chunk->open.load()
            || now - chunk->since.load() < after)
            continue;
        const std::size_t at = chunk->next.fetch_add(1);
        if (at < chunk->open.load())
            return chunk->indices[at];
    }
    return std::nullopt;
}

void PoolRun::arriveAhead(const std::vector<std::size_t> &mine, io::FolderCache &folders,
    std::vector<FileGate::Ahead> &ahead, std::vector<RunContext::LookedAhead> &plain)
{
    ahead.clear();
    plain.clear();
    if (m_plan.undo || m_cancel.requested())
        return;
    for (const std::size_t index : mine) {
        if (Listed(m_plan, index))
            continue;
        const NativePath &file = m_plan.file(index);
        io::Folder folder;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool plainFile = false;
        // One that leads to no file gets a key no file has: its step tells why.
        if (folders.open(file, folder, nullptr)
            && io::LookAtEntry(folder, file.filename(), device, inode, plainFile)) {
            ahead.push_back({index, FileKey {device, inode}, false});
            if (plainFile)
                plain.push_back({index, device, inode, false});
        } else {
            ahead.push_back({index, FileKey {~std::uint64_t(0), index}, false});
        }
    }
    if (!ahead.empty())
        m_share.gate.awaitArrivalsBelow(ahead.front().index, kInOrderArrival);
    m_share.gate.arriveAhead(ahead);
    // Both in plan order.
    std::size_t at = 0;
    for (RunContext::LookedAhead &looked : plain) {
        while (ahead[at].index != looked.index)
            ++at;
        looked.clear = ahead[at].clear;
    }
}

PoolRun::Ended PoolRun::takeUp(
    std::size_t index, RunContext &context, std::optional<ReportRow> &row, bool leftAtCancel)
{
    row.reset();
    Ended ended;
    ended.index = index;
    try {
        // No file is taken up after a cancel: it is left untouched, without a row.
        if (leftAtCancel && m_cancel.requested())
            m_share.gate.pass(index);
        else
            ended.outcome
                = m_plan.undo ? RestoreFile(index, context) : ReplaceInFile(index, context);
    } catch (const std::bad_alloc &) {
        ended.failure = FileProblem::Of(ProblemKind::OutOfMemory);
    } catch (const std::exception &e) {
        ended.failure
            = FileProblem::WithDetail(ProblemKind::Unexpected, QString::fromLocal8Bit(e.what()));
    }
    ended.row = std::move(row);
    return ended;
}

void PoolRun::handBack(std::vector<Ended> &ended, Chunk *mine)
{
    if (ended.empty())
        return;
    std::vector<ReportRow> spent; // freed here, after the lock
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (mine)
            spent.swap(mine->spent);
        for (Ended &one : ended) {
            --m_unfinished;
            if (one.failure.isEmpty() && one.outcome == StepOutcome::Deferred) {
                ++m_deferred; // its row comes with its commit
            } else if (!one.failure.isEmpty()) {
                // Nothing to report for it; no more files are handed out.
                m_failure = one.failure;
                m_cancelled = true;
            } else {
                try {
                    m_finished.put(one.index, std::move(one.row), mine ? mine->id : -1);
                } catch (const std::bad_alloc &) {
                    m_failure = FileProblem::Of(ProblemKind::OutOfMemory);
                    m_cancelled = true;
                }
                if (one.outcome == StepOutcome::Cancelled)
                    m_cancelled = true;
            }
        }
    }
    ended.clear();
    m_finishedOne.notify_one();
}

void PoolRun::deliver(std::size_t index, std::optional<ReportRow> row)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        --m_deferred;
        m_finished.put(index, std::move(row));
    }
    m_finishedOne.notify_one();
}

void PoolRun::stopWorkers()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
        // Files not taken up stay as they are; every earlier one is in a worker already, so
        // no worker waits at the gate for one of these.
        m_queue.clear();
    }
    m_queued.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
    m_threads.clear();
}

} // namespace

void ExecuteWithWorkers(
    const RunContext &run, int workers, RunResult &result, const RowReport &report)
{
    PoolRun pool(run, report);
    pool.execute(workers, result);
}

} // namespace verbmill
