#pragma once

#include "nativename.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace verbmill {

// One row of the report table.
struct ReportRow {
    QString name; // the file's name as the run named it
    QString sizeBefore; // decimal byte count; empty when it could not be read
    QString sizeAfter; // decimal byte count; empty when it could not be read
    QString replacements; // decimal count; empty on a failure row
    QString note; // why the file was not processed; empty on success
};

struct RunCounters {
    int runTotal = 0; // files the run intends to process
    int processed = 0; // files processed (written, or left as they were with 0 replacements)
    int done = 0; // file steps completed: the progress position
    int noReplacement = 0; // processed files in which nothing was replaced
};

// What a run tells its client and asks of it. TForm2 is one client; tests and the
// benchmark are others. Every call happens on the thread that called run().
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // The search text, read once at the start of each file.
    virtual QByteArray searchText() = 0;
    // The replacement text, read afresh at each single replacement.
    virtual QByteArray replacementText() = 0;
    virtual bool backupWanted() = 0;
    virtual bool previewWanted() = 0;
    // Before the run takes up entry index of its list (also before a skipped one).
    virtual void fileStarting(int index) { Q_UNUSED(index); }
    virtual void noReplacementCountChanged(int count) = 0;
    virtual void processedCountChanged(int processed, int total) = 0;
    virtual void rowAdded(const ReportRow &row) = 0;
    virtual void previewRequested(const NativePath &file) = 0;
    virtual void progressChanged(int done) = 0;
    // A chance to let window events through. The run calls it at most every few
    // milliseconds, between lines, after replacements and between files.
    virtual void letEventsThrough() = 0;
    // Asked after every replacement, after every letEventsThrough() and before every file.
    virtual bool cancelRequested() = 0;
};

struct RunResult {
    RunCounters counters;
    bool cancelled = false;
    bool refused = false; // run() was called while a run was already in progress
    // Set when the rewritten files could not be made durable at the end (the system's
    // reason): their new content may not have reached the disk.
    QString durabilityError;
};

// Applies the file step to each file in turn. A bare (relative) name resolves against the
// process's current directory. An empty entry is skipped without a row. Before run()
// returns, every file it rewrote has been made durable on disk.
// One run at a time in the process: a run lets events through, and an event may try to
// start a run again; such a call returns at once with refused set and touches nothing.
class ReplacementRun {
public:
    explicit ReplacementRun(RunObserver &observer);
    RunResult run(const std::vector<NativePath> &files);

    // Least time between two letEventsThrough() calls; 0 lets events through at every
    // chance (after each replacement, each line that held one, each chunk of lines, each
    // file), which makes the calls predictable in tests.
    void setEventInterval(int milliseconds);
    static constexpr int kDefaultEventIntervalMs = 5;

private:
    RunObserver &m_observer;
    int m_eventIntervalMs = kDefaultEventIntervalMs;
};

} // namespace verbmill
