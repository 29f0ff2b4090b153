#pragma once

#include "verbmill/jobs.h"
#include "verbmill/report.h"
#include "verbmill/run.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

// Files handed to a replacement run while it goes on: a front end that walks folders gives the
// run each piece of the walk as it has it, and the run takes up the first files while the walk
// goes on.
namespace verbmill {

// One file of the plan, as ReplaceJob holds it in its vectors at one index.
struct FedFile {
    NativePath file; // the path the run opens
    NativePath name; // how the report names it; empty: the path
    FolderIdentity walked; // where a walk found it (ReplaceJob::walkedFolders)
    bool backup = false; // left as a backup (ReplaceJob::backups)
};

// The files still to come for one run. Filled from any thread, in plan order, each file once
// (as WalkedJob takes a file reached twice once: two entries of one path would each find the
// file as it is on disk in a dry run). The run reads it on the thread that called ExecuteRun.
class JobFeed {
public:
    // More files, after those given before.
    void add(std::vector<FedFile> files);
    // No more files: the run knows its total once it has taken what came.
    void close();
    // False once the run has stopped handing out files (a cancel, its own failure) or has
    // ended: what is still added is not taken up, and a walk may stop.
    bool wanted() const { return !m_stopped.load(std::memory_order_relaxed); }

    // For the adding thread, once it has added all: files the run is done with (their rows
    // have gone out), for the thread that made their paths to free them, which costs it less
    // than any other thread and the run's end nothing. Waits up to most for some; false once
    // the run has ended and none is left.
    bool takeDone(std::vector<FedFile> &files, std::chrono::milliseconds most);

    // For the run. What came since the last call goes to files; true once the feed is closed
    // and everything in it was taken.
    bool take(std::vector<FedFile> &files);
    // Called (from the adding thread) whenever files come or the feed closes; empty: none.
    void onChange(std::function<void()> wake);
    void stop();
    void giveBack(std::vector<FedFile> files);
    void ended();

private:
    mutable std::mutex m_mutex; // guards everything below
    std::vector<FedFile> m_pending;
    bool m_closed = false;
    std::function<void()> m_wake;
    std::atomic<bool> m_stopped {false};
    std::vector<FedFile> m_done; // given back, not yet taken
    bool m_ended = false;
    std::condition_variable m_doneCame;
};

// A replacement over the job's own files, then those feed brings as they come, with every
// promise of ExecuteRun: rows in plan order, each file made durable, entries of one file one
// after the other. RunCounters::runTotal grows as files come, and totalFinal tells when it no
// longer will. The job's expected digests and chosen replacements apply to its own files alone.
// The feed is stopped when the run returns; the run waits for it to close unless cancelled.
RunResult ExecuteRun(
    const ReplaceJob &job, JobFeed &feed, RunObserver &observer, const CancelFlag &cancel);

} // namespace verbmill
