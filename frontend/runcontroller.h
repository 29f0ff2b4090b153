#pragma once

#include "verbmill/run.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace verbmill {

// What has become of a run since the window last looked.
struct RunProgress {
    RunCounters counters;
    // New since the last look, in plan order, each with its file's changes when the job keeps
    // them (ReportRow::changes).
    std::vector<ReportRow> rows;
    bool fileStarted = false; // a file was taken up since the last look
};

// Whether a job's run shows its files in the browser as they are done, when the user wants
// that: a run that writes (neither a dry run nor an undo), each processed file (not a backup
// it left).
bool RunShowsPreviews(const RunJob &job);
inline bool RowShowsPreview(const ReportRow &row)
{
    return !row.failed() && !row.backup;
}

// Executes a job on a worker thread and hands its progress to the thread that owns the
// controller (the window's), a few times a second, before each preview and at the end. The
// window thread never waits for a file, and the worker never touches a widget.
class RunController : public QObject {
    Q_OBJECT
public:
    explicit RunController(QObject *parent = nullptr);
    // A run still in progress is cancelled and its worker waited for.
    ~RunController() override;

    // False, doing nothing, while a run is in progress.
    bool start(RunJob job);
    // From start() until finished() has been raised.
    bool isRunning() const { return m_running; }
    void cancel();
    bool cancelRequested() const { return m_cancel.requested(); }
    // The worker asks this after each row of a run that writes: the user may untick it mid-run.
    void setPreviewWanted(bool wanted) { m_previewWanted = wanted; }
    // How often progressed() is raised while a run goes on.
    void setDisplayInterval(int milliseconds) { m_display.setInterval(milliseconds); }
    // What has happened since the last call; on the controller's thread.
    RunProgress takeProgress();
    // Called on the worker thread before each file; lets tests act at a known point.
    void setFileStartingHook(std::function<void(std::size_t)> hook);

signals:
    // Progress waits in takeProgress().
    void progressed();
    // A processed file to show in the browser; the progress up to it is waiting. The worker
    // goes on once the handlers have returned, so a cancel made on seeing a preview stops
    // the run before the next file, and browser tabs do not pile up faster than they open.
    void previewRequested(const verbmill::NativePath &file);
    // The worker has ended; the last progress is waiting.
    void finished(const verbmill::RunResult &result);

private:
    class Worker;
    void workerDone(const RunResult &result);
    void previewShown();

    CancelFlag m_cancel;
    std::atomic<bool> m_previewWanted {false};
    std::function<void(std::size_t)> m_fileStartingHook;
    std::unique_ptr<Worker> m_observer;
    std::thread m_thread;
    QTimer m_display;
    bool m_running = false;

    std::mutex m_mutex; // guards m_pending, filled by the worker and taken by the window
    RunProgress m_pending;

    std::mutex m_previewMutex; // guards m_previewPending
    std::condition_variable m_previewShown;
    bool m_previewPending = false;
};

} // namespace verbmill
