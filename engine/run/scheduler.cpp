#include "scheduler.h"

#include "commitbatch.h"
#include "workshare.h"
#include "filestep.h"
#include "undostep.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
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

// glibc raises its mmap threshold to the size of each large block freed (up to 32 MB): later
// blocks that size then come from the arena of the thread that asks, which keeps them once they
// are freed, and each worker has an arena of its own. So eight workers kept eight files' read
// buffers and rewrites beside what the budget counts: ten 50 MB files peaked at 2.5 times the
// budget. Pinned at glibc's default, every block of 128 KB or more is a mapping of its own, given
// back to the system as it is freed, so the resident memory follows the budget. Set once, before
// the first workers start; a threshold the environment sets stays.
void KeepLargeBlocksMapped()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        if (!qEnvironmentVariableIsSet("MALLOC_MMAP_THRESHOLD_")
            && !qgetenv("GLIBC_TUNABLES").contains("mmap_threshold"))
            mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    });
#endif
}

} // namespace

int WorkerCount(const RunPlan &plan)
{
    // An undo puts files back one after the other, in its plan's order (the journal's,
    // reversed): a file named twice must get back what each replacement took.
    return plan.undo ? 1 : WorkerCount(plan.settings, plan.files.size());
}

// ---------------------------------------------------------------------------------------
// The run over workers

namespace {

class PoolRun {
public:
    PoolRun(const RunContext &run, RowReport report)
        : m_run(run)
        , m_plan(run.plan)
        , m_observer(run.observer)
        , m_cancel(run.cancel)
        , m_written(run.written)
        , m_report(std::move(report))
        , m_share(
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
    // A worker thread's loop: each file handed out, taken up.
    void work();
    // The step of the file at index in context, its end noted for the calling thread. Called
    // without the lock, by a worker or, with none, by the calling thread. A worker leaves a
    // file untouched at a cancel made since it was handed out; the calling thread, which
    // handed it out the moment before, takes it up as the file in progress.
    void takeUp(
        std::size_t index, RunContext &context, std::optional<ReportRow> &row, bool leftAtCancel);
    void stopWorkers();
    // A commit's end: its row, or none, joins the rows to report.
    void deliver(std::size_t index, std::optional<ReportRow> row);

    const RunContext &m_run;
    const RunPlan &m_plan;
    RunObserver &m_observer; // called on the calling thread only
    const CancelFlag &m_cancel;
    io::DurabilityLog &m_written;
    const RowReport m_report; // on the calling thread only
    io::FolderRecord m_folders;
    WorkerShare m_share;
    std::vector<std::thread> m_threads;

    std::mutex m_mutex; // guards everything below
    std::condition_variable m_queued; // workers wait here for a file
    std::condition_variable m_finishedOne; // the calling thread waits here for a step's end
    std::deque<std::size_t> m_queue; // handed out, not yet taken up
    std::size_t m_unfinished = 0; // handed out and not finished
    // Steps ended with their commit waiting in the batch, less the commits delivered; a
    // commit may end before its step is counted here, so it may be below 0 for a while.
    long m_deferred = 0;
    // Ended steps not yet reported, by plan position; empty for one without a row.
    std::map<std::size_t, std::optional<ReportRow>> m_finished;
    bool m_closing = false; // workers leave once the queue is empty
    bool m_cancelled = false; // a file was left or abandoned for a cancel
    QString m_failure;
    // Last, so that it goes first: a commit it ends on its way out still delivers to the above.
    CommitBatch m_batch;
};

void PoolRun::execute(int workers, RunResult &result)
{
    // Whatever way this ends, also through an exception from the observer, no worker outlives
    // the run.
    struct Joiner {
        PoolRun &run;
        ~Joiner() { run.stopWorkers(); }
    } joiner {*this};
    // With one worker too: what a file's step freed would stay beside what comes after it
    // (its diff on the command line).
    KeepLargeBlocksMapped();
    if (workers > 1) {
        for (int started = 0; started < workers; ++started) {
            try {
                m_threads.emplace_back([this] { work(); });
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

    const std::size_t total = m_plan.files.size();
    const std::size_t ahead = inlineContext ? 1 : m_threads.size() * kQueuedPerWorker;
    std::size_t next = 0; // the next entry to hand out
    std::size_t report = 0; // the next entry to report
    bool handingOut = true;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        while (handingOut && m_unfinished < ahead) {
            if (next == total || m_cancelled) {
                handingOut = false;
            } else if (m_cancel.requested()) {
                m_cancelled = true;
                handingOut = false;
            } else {
                const std::size_t index = next++;
                lock.unlock();
                m_observer.fileStarting(index);
                lock.lock();
                if (m_plan.files[index].empty()) {
                    // A blank entry of a list: no row, no progress.
                    m_share.gate.pass(index);
                    m_finished.emplace(index, std::nullopt);
                } else {
                    m_queue.push_back(index);
                    ++m_unfinished;
                    m_queued.notify_one();
                }
            }
        }
        bool tookUp = false;
        if (inlineContext && !m_queue.empty()) {
            const std::size_t index = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            takeUp(index, *inlineContext, inlineRow, /*leftAtCancel=*/false);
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
        while (!m_finished.empty()
            && (m_finished.begin()->first == report || (stepsDone && m_deferred == 0))) {
            std::optional<ReportRow> row = std::move(m_finished.begin()->second);
            report = m_finished.begin()->first + 1;
            m_finished.erase(m_finished.begin());
            reported = true;
            if (row) {
                lock.unlock();
                m_report(*row, result.counters);
                lock.lock();
            }
        }
        if (stepsDone && m_deferred == 0 && m_finished.empty())
            break;
        // The calling thread waits only for what others do: workers, or the batch's thread.
        if (!reported && !tookUp)
            m_finishedOne.wait(lock);
    }
    result.cancelled = m_cancelled;
    if (!m_failure.isEmpty())
        result.failure = m_failure;
}

void PoolRun::work()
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
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_queued.wait(lock, [this] { return !m_queue.empty() || m_closing; });
            if (m_queue.empty())
                return;
            index = m_queue.front();
            m_queue.pop_front();
        }
        takeUp(index, context, row, /*leftAtCancel=*/true);
    }
}

void PoolRun::takeUp(
    std::size_t index, RunContext &context, std::optional<ReportRow> &row, bool leftAtCancel)
{
    row.reset();
    StepOutcome outcome = StepOutcome::Cancelled;
    QString failure;
    try {
        // No file is taken up after a cancel: it is left untouched, without a row.
        if (leftAtCancel && m_cancel.requested())
            m_share.gate.pass(index);
        else
            outcome = m_plan.undo ? RestoreFile(index, context) : ReplaceInFile(index, context);
    } catch (const std::bad_alloc &) {
        failure = QStringLiteral("Not enough memory");
    } catch (const std::exception &e) {
        failure = QString::fromLocal8Bit(e.what());
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        --m_unfinished;
        if (failure.isEmpty() && outcome == StepOutcome::Deferred) {
            ++m_deferred; // its row comes with its commit
        } else if (!failure.isEmpty()) {
            // Nothing to report for it; no more files are handed out.
            m_failure = failure;
            m_cancelled = true;
        } else {
            try {
                m_finished.emplace(index, std::move(row));
            } catch (const std::bad_alloc &) {
                m_failure = QStringLiteral("Not enough memory");
                m_cancelled = true;
            }
            if (outcome == StepOutcome::Cancelled)
                m_cancelled = true;
        }
    }
    m_finishedOne.notify_one();
}

void PoolRun::deliver(std::size_t index, std::optional<ReportRow> row)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        --m_deferred;
        m_finished.emplace(index, std::move(row));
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
