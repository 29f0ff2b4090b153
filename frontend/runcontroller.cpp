#include "runcontroller.h"

#include <exception>
#include <new>
#include <utility>

namespace verbmill {

namespace {

// Labels, the bar and the report follow a run this often: laying out and repainting for
// every file of a big run would cost more than the file.
constexpr int kDisplayMilliseconds = 100;

} // namespace

bool RunShowsPreviews(const RunJob &job)
{
    // A run that writes nothing has nothing new to show; an undo shows nothing either.
    const ReplaceJob *replace = std::get_if<ReplaceJob>(&job);
    return replace && !replace->dryRun;
}

// The run's observer, on the worker thread: it only fills the waiting progress.
class RunController::Worker : public RunObserver {
public:
    explicit Worker(RunController &controller)
        : m_controller(controller)
    {
    }

    void fileStarting(std::size_t index) override
    {
        if (m_controller.m_fileStartingHook)
            m_controller.m_fileStartingHook(index);
        const std::lock_guard<std::mutex> lock(m_controller.m_mutex);
        m_controller.m_pending.fileStarted = true;
    }

    void fileFinished(const ReportRow &row, const RunCounters &counters) override
    {
        {
            const std::lock_guard<std::mutex> lock(m_controller.m_mutex);
            m_controller.m_pending.rows.push_back(row);
            m_controller.m_pending.counters = counters;
        }
        // Asked at every row, so that the user may untick it mid-run.
        if (m_previews && RowShowsPreview(row) && m_controller.m_previewWanted)
            waitForPreview(row.path);
    }

    void previewsFor(const RunJob &job) { m_previews = RunShowsPreviews(job); }

private:
    // The run holds at this row (no file is handed out meanwhile) until the window has
    // opened the preview, or the run is cancelled.
    void waitForPreview(const NativePath &file)
    {
        RunController *controller = &m_controller;
        std::unique_lock<std::mutex> lock(controller->m_previewMutex);
        controller->m_previewPending = true;
        QMetaObject::invokeMethod(
            controller,
            [controller, file] {
                // A cancel or a close that came meanwhile opens no more browser tabs.
                if (!controller->m_cancel.requested())
                    emit controller->previewRequested(file);
                controller->previewShown();
            },
            Qt::QueuedConnection);
        // A cancel (also the controller's destruction) wakes the worker too.
        controller->m_previewShown.wait(lock, [controller] {
            return !controller->m_previewPending || controller->m_cancel.requested();
        });
    }

    RunController &m_controller;
    bool m_previews = false;
};

RunController::RunController(QObject *parent)
    : QObject(parent)
{
    m_display.setInterval(kDisplayMilliseconds);
    connect(&m_display, &QTimer::timeout, this, &RunController::progressed);
}

RunController::~RunController()
{
    if (m_thread.joinable()) {
        cancel();
        m_thread.join();
    }
}

void RunController::cancel()
{
    m_cancel.request();
    // Under the lock, so a worker about to wait for a preview cannot miss it.
    const std::lock_guard<std::mutex> lock(m_previewMutex);
    m_previewShown.notify_all();
}

void RunController::previewShown()
{
    const std::lock_guard<std::mutex> lock(m_previewMutex);
    m_previewPending = false;
    m_previewShown.notify_all();
}

bool RunController::start(RunJob job)
{
    if (m_running)
        return false;
    m_cancel.reset();
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = RunProgress {};
        m_pending.counters.runTotal = RunTotalOf(job);
    }
    m_observer = std::make_unique<Worker>(*this);
    m_observer->previewsFor(job);
    try {
        m_thread = std::thread([this, job = std::move(job)] {
            RunResult result;
            try {
                result = ExecuteRun(job, *m_observer, m_cancel);
            } catch (const std::bad_alloc &) {
                result.cancelled = true;
                result.failure = QStringLiteral("Not enough memory");
            } catch (const std::exception &e) {
                result.cancelled = true;
                result.failure = QString::fromLocal8Bit(e.what());
            }
            // Dropped unheard when the controller is destroyed first; its destructor waits.
            QMetaObject::invokeMethod(
                this, [this, result] { workerDone(result); }, Qt::QueuedConnection);
        });
    } catch (...) {
        // No thread (the system has none to give): nothing runs, and a later start may.
        m_observer.reset();
        throw;
    }
    m_running = true;
    m_display.start();
    return true;
}

void RunController::workerDone(const RunResult &result)
{
    m_thread.join();
    m_observer.reset();
    m_display.stop();
    m_running = false;
    emit finished(result);
}

RunProgress RunController::takeProgress()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    RunProgress taken;
    taken.counters = m_pending.counters;
    taken.rows = std::move(m_pending.rows);
    taken.fileStarted = std::exchange(m_pending.fileStarted, false);
    m_pending.rows.clear();
    return taken;
}

void RunController::setFileStartingHook(std::function<void(std::size_t)> hook)
{
    m_fileStartingHook = std::move(hook);
}

} // namespace verbmill
