// How a run's new files are made durable before their renames, each way against floors measured
// in the same run, on fresh copies of the corpus written back to disk before each contender.
//
//   bench_commit [--quick] [--dir PATH] [--part 1|2|3] [--rounds N] [--dirty MB]
//
// 1. Corpus M, a list run over 20,000 files of ~10 KB in 1,500 folders, a third holding the
//    search text, with a journal on the same file system: each way of making a batch durable
//    (fdatasync of each file from a few threads, the same one after the other, the data waited
//    for with no sync, syncfs) and the rename at once with no sync before it, with 8 workers and
//    with one, against the 1-thread floor without durability, the 8-thread floor without it and
//    the 8-thread floor that fdatasyncs each file; each run's phase times.
// 2. Beside another program's unwritten data (2.5 GB written to a file of the same file system
//    right before each contender, not synced): a 3-file run against fdatasync of the same three
//    files, and the run of 1. against the 8-thread fdatasync floor.
// 3. Row latency: a list of [small, 96 MB, small], the first row's time and the whole run's;
//    over corpus M, (row reported - file done) for each rewritten file, its percentiles.

#include "benchsupport.h"
#include "fileio.h"
#include "runcontext.h"
#include "runseams.h"
#include "verbmill/run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace verbmill;
using namespace verbmill::bench;

namespace {

// Both texts are six letters long, so swapping one for the other leaves a file's length as it was.
const std::string kSearch = "needle";
const std::string kReplacement = "thread";

// A tree of files with the answer a right run must leave behind. The paths in files are relative
// to root, so a fresh copy is described by the same value with only root changed.
struct Corpus {
    fs::path root;
    std::vector<fs::path> files;
    // FNV over each file's relative name and then its bytes after the replacement, in the order of
    // files. The order counts: the same files listed differently give another digest.
    std::uint64_t expectedDigest = 0;
    // How many of the files hold the search text, and so are to be rewritten.
    int changing = 0;
};

// holdEvery: one file in that many holds the text twice.
Corpus MakeListCorpus(const fs::path &work, const std::string &name, int fileCount, int folderCount,
    int holdEvery = 3)
{
    // Nothing here is random: the same arguments give the same names, bytes and digest each time.
    Corpus corpus;
    corpus.root = work / name;
    std::uint64_t h = kFnvStart;
    long n = 0;
    for (int i = 0; i < fileCount; ++i) {
        // Spreads the files evenly and keeps neighbours together. With 20,000 files in 1,500
        // folders, file 13 gives 0.975, so folder 0, and file 14 gives 1.05, so folder 1: 13 or 14
        // files to a folder.
        const int folder = static_cast<int>(static_cast<long>(i) * folderCount / fileCount);
        // Thirty folders to a section: folder 31 becomes section1/sub1, and 1,500 folders make 50
        // sections.
        const fs::path rel = fs::path("section" + std::to_string(folder / 30))
            / ("sub" + std::to_string(folder % 30)) / ("page" + std::to_string(i) + ".html");
        fs::create_directories(corpus.root / rel.parent_path());
        const bool holds = i % holdEvery == 0;
        std::string text;
        const int lineCount = 125 + i % 11;
        for (int l = 0; l < lineCount; ++l)
            text += Line(n++, holds && (l == 7 || l == 90), i % 2 == 0 ? "\n" : "\r\n");
        WriteWhole(corpus.root / rel, text);
        // The expected bytes are worked out in memory before any contender runs, so the check does
        // not lean on what the engine wrote.
        const std::string after = Replaced(text);
        h = Fnv(h, rel.c_str(), rel.native().size());
        h = Fnv(h, after.data(), after.size());
        corpus.files.push_back(rel);
        corpus.changing += holds ? 1 : 0;
    }
    corpus.expectedDigest = h;
    return corpus;
}

// [small, 96 MB, small], each holding the text.
Corpus MakeLatencyCorpus(const fs::path &work, long largeBytes)
{
    // The large file stands between two small ones. Rows are required in plan order, so the first
    // row's time is that of a small file with the large one right behind it.
    Corpus corpus;
    corpus.root = work / "latency";
    fs::create_directories(corpus.root);
    long lines = 0;
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"a.html", Line(1, true) + Line(2, false)},
        {"b.html", LargeText(largeBytes, 64, lines)},
        {"c.html", Line(3, true) + Line(4, false)},
    };
    // The digest is built by the same recipe as in MakeListCorpus, name first and then the new
    // bytes, so RunEngine can check either corpus alike.
    std::uint64_t h = kFnvStart;
    for (const auto &[name, text] : texts) {
        WriteWhole(corpus.root / name, text);
        const std::string after = Replaced(text);
        h = Fnv(h, name.c_str(), name.size());
        h = Fnv(h, after.data(), after.size());
        corpus.files.emplace_back(name);
        ++corpus.changing;
    }
    corpus.expectedDigest = h;
    return corpus;
}

// One way of committing: batched goes to the run's seams, sync to the process-wide setting. The
// name becomes part of the contender's name, by which CorpusRun looks it up again.
struct Way {
    const char *name;
    bool batched;
    io::BatchSync sync;
};

// The last entry must stay the one that is not durable: CorpusRun takes kWays.back() as the base
// of its ratios. It is also the one with batched false, which keeps it out of parts 2 and 3. A new
// durable way goes before it.
const std::vector<Way> kWays = {
    {"data waited for, no sync (range, the default)", true, io::BatchSync::Range},
    {"fdatasync each, from 15 threads (files)", true, io::BatchSync::Files},
    {"fdatasync each, one after the other (serial)", true, io::BatchSync::Serial},
    {"syncfs per batch (the commit before)", true, io::BatchSync::WholeFileSystem},
    {"rename at once, syncfs at the end: not durable", false, io::BatchSync::WholeFileSystem},
};

// What one engine run measured.
struct EngineRun {
    bool ok = false;
    double ms = 0;
    // Stays -1 when no row was reported.
    double firstRowMs = -1; // from the start
    std::vector<double> latencyMs; // row reported - file done, for each rewritten file
    // The step times are thread time, as PrintPhases labels them, so with several workers they
    // need not add up to ms.
    double readMs = 0, searchMs = 0, writeMs = 0, writebackMs = 0, journalMs = 0;
    double syncMs = 0, renameMs = 0, endMs = 0;
    long batches = 0;
    // What this run alone added to the process-wide counters.
    long fileSyncs = 0, folderSyncs = 0, wholeSyncs = 0, waits = 0;
};

// Times a run from the outside and checks its rows. The done slots are atomic because the step
// hook in RunEngine fills them while rows are being reported; the other fields are plain, so rows
// must arrive one at a time.
class TimingObserver : public RunObserver {
public:
    // The slots are made here, at full size and zero, since a vector of atomics cannot grow later.
    explicit TimingObserver(std::size_t files)
        : done(files)
    {
    }
    // RunEngine sets this again just before the run; the hook and fileFinished both measure from
    // it, so their times can be subtracted.
    Clock::time_point start = Clock::now();
    std::vector<std::atomic<std::int64_t>> done; // ns since start, 0 for none
    std::size_t rows = 0;
    bool inOrder = true;
    double firstRowMs = -1;
    std::vector<double> latencyMs;
    void fileFinished(const ReportRow &row, const RunCounters &) override
    {
        const std::int64_t now
            = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        if (firstRowMs < 0)
            firstRowMs = double(now) / 1e6;
        // Once false it stays false. The indexes must come as 0, 1, 2 and so on: a skipped,
        // repeated or failed row breaks it. A list cut short does not, so RunEngine compares rows
        // with the number of files as well.
        inOrder = inOrder && row.index == rows && !row.failed();
        ++rows;
        // A file that never reached the journal step still has 0 here and adds no latency, which
        // keeps files without the search text out of the percentiles.
        const std::int64_t at = done[row.index];
        if (at > 0)
            latencyMs.push_back(double(now - at) / 1e6);
    }
};

// Makes one engine run over the files under corpus.root, which it rewrites in place, so the caller
// hands it a fresh copy. The sync way is a setting of the whole process, so two of these must not
// overlap.
EngineRun RunEngine(const Corpus &corpus, int workers, const Way &way, const fs::path &journal)
{
    io::SetBatchSyncWay(way.sync);
    ReplaceJob plan;
    for (const fs::path &rel : corpus.files)
        plan.files.push_back(corpus.root / rel);
    plan.search = QString::fromStdString(kSearch);
    plan.replacement = QString::fromStdString(kReplacement);
    plan.settings.workers = workers;
    plan.settings.journalRoot = journal;
    StepTimes times;
    StepSeams seams;
    seams.batchedCommit = way.batched;
    seams.times = &times;
    TimingObserver observer(corpus.files.size());
    // The file is done once the journal keeps it: what is left is its batch's.
    seams.at = [&observer](StepPoint point, std::size_t index) {
        // Other step points are ignored. Each file has a slot of its own, so files finishing at
        // the same time do not overwrite each other's time.
        if (point == StepPoint::Kept)
            observer.done[index] = std::chrono::duration_cast<std::chrono::nanoseconds>(
                Clock::now() - observer.start)
                                       .count();
    };
    io::SyncCounts &made = io::SyncsMade();
    // The counters run on for the life of the process, so their values are noted now and
    // subtracted after the run.
    const long files0 = made.fileData, folders0 = made.folders, whole0 = made.wholeFileSystem,
               waits0 = made.writtenWaits;
    // The clock starts here so that building the plan and the observer is not counted.
    observer.start = Clock::now();
    const RunResult result = ExecuteRun(plan, observer, CancelFlag {}, seams);
    EngineRun run;
    // Taken before the digest below, which reads the whole tree back and would otherwise be
    // counted as the engine's time.
    run.ms = MsSince(observer.start);
    // A run counts as right only if a row came for each file, in order and without failure, the
    // run was neither cancelled nor reported an error of its own or of durability, and the files
    // on disk match the expected digest.
    run.ok = observer.inOrder && observer.rows == corpus.files.size() && !result.cancelled
        && result.failure.isEmpty() && result.durabilityError.isEmpty()
        && DigestOf(corpus.root, corpus.files) == corpus.expectedDigest;
    run.firstRowMs = observer.firstRowMs;
    run.latencyMs = observer.latencyMs;
    run.readMs = double(times.readNs) / 1e6;
    run.searchMs = double(times.searchNs) / 1e6;
    run.writeMs = double(times.writeNs) / 1e6;
    run.writebackMs = double(times.writebackNs) / 1e6;
    run.journalMs = double(times.journalNs) / 1e6;
    run.syncMs = double(times.commit.syncNs) / 1e6;
    run.renameMs = double(times.commit.renameNs) / 1e6;
    run.endMs = double(times.endSyncNs) / 1e6;
    run.batches = long(times.commit.batches);
    run.fileSyncs = made.fileData - files0;
    run.folderSyncs = made.folders - folders0;
    run.wholeSyncs = made.wholeFileSystem - whole0;
    run.waits = made.writtenWaits - waits0;
    // Puts the default way back, so that code running after this does not inherit the contender's.
    io::SetBatchSyncWay(io::BatchSync::Range);
    return run;
}

// Takes the value whose rank is nearest to p. With five values, p = 0.5 gives 2.5, cut to index 2,
// the middle one; p = 0.9 gives 4.1, index 4, the largest. An empty list gives 0. The values are a
// copy, so sorting leaves the caller's order alone.
double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(
        values.size() - 1, static_cast<std::size_t>(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// Another program's unwritten data: bytes written to a file of the work folder's file system,
// not synced; removed (after a sync) by clear().
class DirtyData {
public:
    DirtyData(fs::path file, long megabytes)
        : m_file(std::move(file))
        , m_megabytes(megabytes)
    {
    }
    void make()
    {
        // Truncated on each call, so every contender meets newly written data. If the open fails
        // the loop does not start, and a short write ends it with what has been written so far.
        const int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Blocks of 1 MiB, so the loop count is the number of megabytes: 2,500 of them are
        // 2,621,440,000 bytes.
        std::string block(1 << 20, 'x');
        for (long i = 0; i < m_megabytes && fd >= 0; ++i)
            if (::write(fd, block.data(), block.size()) != ssize_t(block.size()))
                break;
        // Closing does not force the data to disk. What the kernel has not yet written stays
        // pending, and the contender has to run beside it.
        if (fd >= 0)
            ::close(fd);
    }
    // The file is removed first, which drops those of its pages that are still unwritten; the sync
    // then has only the rest to write, and the next contender does not inherit it.
    void clear()
    {
        ::unlink(m_file.c_str());
        ::sync();
    }

private:
    fs::path m_file;
    long m_megabytes;
};

// Each figure is the median of its own field over the rounds, so the numbers on one line may come
// from different rounds and need not add up.
void PrintPhases(const char *label, const std::vector<EngineRun> &runs)
{
    const auto median = [&](auto field) {
        std::vector<double> values;
        for (const EngineRun &run : runs)
            values.push_back(field(run));
        return Median(values);
    };
    std::printf(
        "         %-44s read %.0f, search %.0f, write %.0f, writeback %.0f, journal %.0f ms "
        "(thread time); batches: sync %.0f, rename %.0f ms (%.0f batches, thread time); the "
        "end's sync %.0f ms; syncs: %.0f "
        "fdatasync, %.0f folder fsync, %.0f syncfs, %.0f data waits\n",
        label, median([](const EngineRun &r) { return r.readMs; }),
        median([](const EngineRun &r) { return r.searchMs; }),
        median([](const EngineRun &r) { return r.writeMs; }),
        median([](const EngineRun &r) { return r.writebackMs; }),
        median([](const EngineRun &r) { return r.journalMs; }),
        median([](const EngineRun &r) { return r.syncMs; }),
        median([](const EngineRun &r) { return r.renameMs; }),
        median([](const EngineRun &r) { return double(r.batches); }),
        median([](const EngineRun &r) { return r.endMs; }),
        median([](const EngineRun &r) { return double(r.fileSyncs); }),
        median([](const EngineRun &r) { return double(r.folderSyncs); }),
        median([](const EngineRun &r) { return double(r.wholeSyncs); }),
        median([](const EngineRun &r) { return double(r.waits); }));
}

// A contender of parts 1 and 2: an engine run or a floor, over a fresh copy.
struct Contender {
    // PrintRatios picks contenders by a piece of this name: the engine's contain "worker", the
    // floors' say "thread" instead. Rewording one can drop it from a table.
    std::string name;
    // Returns whether the work went right. An engine run fills in run; a floor leaves it
    // untouched, and its ms of 0 tells Rounds to use its own clock.
    std::function<bool(const Corpus &copy, const fs::path &journal, EngineRun &run)> run;
};

// Runs every contender once per round on a fresh copy, the order turning; before each, what
// prepare does (another program's data). Returns each one's times and engine figures.
bool Rounds(const fs::path &work, const Corpus &corpus, const std::vector<Contender> &contenders,
    int rounds, const std::function<void()> &prepare, const std::function<void()> &after,
    std::vector<std::vector<double>> &times, std::vector<std::vector<EngineRun>> &runs)
{
    // A wrong result is printed and remembered but does not stop the rounds, so each contender
    // ends with one time per round.
    bool allRight = true;
    times.assign(contenders.size(), {});
    runs.assign(contenders.size(), {});
    // Contenders rewrite only this copy; the corpus itself stays as made, ready for the next one.
    Corpus copy = corpus;
    copy.root = work / "copy";
    const fs::path journal = work / "journal";
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            // Each round starts one contender further on, so none keeps the same place: with
            // three, the order is 0 1 2, then 1 2 0, then 2 0 1. Results are stored under c, not
            // k, so times[c][round] lines up across contenders, as the paired ratios need.
            const std::size_t c = (k + std::size_t(round)) % contenders.size();
            // An empty start for the journal too, so no run finds what an earlier one kept.
            fs::remove_all(journal);
            FreshCopy(corpus.root, copy.root);
            // The other program's data comes after the copy and right before the clock, so that as
            // much of it as possible is still unwritten when the contender starts.
            if (prepare)
                prepare();
            EngineRun run;
            const Clock::time_point start = Clock::now();
            const bool ok = contenders[c].run(copy, journal, run);
            // An engine run has timed itself without its digest check. For a floor the time is
            // taken here, before after() runs, so removing the other data is not counted.
            const double ms = run.ms > 0 ? run.ms : MsSince(start);
            if (after)
                after();
            // Checks floors and engine runs alike against the expected bytes, since a floor that
            // did the wrong work would make its ratios meaningless.
            const bool right = ok && DigestOf(copy.root, copy.files) == corpus.expectedDigest;
            if (!right) {
                std::printf("   WRONG RESULT: %s\n", contenders[c].name.c_str());
                allRight = false;
            }
            times[c].push_back(ms);
            runs[c].push_back(run);
        }
    }
    return allRight;
}

// CorpusRun builds the same "1 worker, " or "8 workers, " prefix to find a contender again, so the
// two must change together.
Contender EngineContender(int workers, const Way &way)
{
    // workers and way are captured by value because the contender is called long after the loop
    // that made it has moved on.
    return {std::to_string(workers) + (workers == 1 ? " worker, " : " workers, ") + way.name,
        [workers, way](const Corpus &copy, const fs::path &journal, EngineRun &run) {
            run = RunEngine(copy, workers, way, journal);
            return run.ok;
        }};
}

// The floors use neither the journal folder nor the EngineRun they are given, so they have no
// phases for PrintPhases and are left out of its loops.
Contender FloorContender(const std::string &name, int threads, bool durable)
{
    return {name, [threads, durable](const Corpus &copy, const fs::path &, EngineRun &) {
                NaivePhases phases;
                return durable ? NaiveDurableFloor(copy.root, copy.files, kSearch, kReplacement,
                           threads, fs::path(), phases)
                               : DesignFloor(copy.root, copy.files, kSearch, kReplacement, threads,
                                   fs::path(), false, phases);
            }};
}

void PrintRatios(const std::vector<Contender> &contenders,
    const std::vector<std::vector<double>> &times, std::size_t floorAt, const char *floorName,
    const std::string &which)
{
    for (std::size_t c = 0; c < contenders.size(); ++c) {
        if (c == floorAt || contenders[c].name.find(which) == std::string::npos)
            continue;
        // The first ratio is the median of each round's own, the one in brackets the ratio of the
        // medians. Times of 10, 20, 60 against 5, 20, 40 give 2, 1 and 1.5, so 1.50, but medians
        // of 20 and 20, so 1.00. The first is less swayed by a round that was slow for both.
        std::printf("     %-62s / %-22s %5.2f  (%.2f)\n", contenders[c].name.c_str(), floorName,
            PairedRatio(times[c], times[floorAt]), Median(times[c]) / Median(times[floorAt]));
    }
}

bool CorpusRun(const fs::path &work, bool quick, int rounds)
{
    const Corpus corpus = MakeListCorpus(work, "corpus", quick ? 2000 : 20000, quick ? 150 : 1500);
    std::printf("1. Corpus M: list run over %zu files (%d rewritten) in %d folders, a journal on "
                "the same file system; %d rounds, the order turning, each on a fresh copy; "
                "medians, ratios as the median of each round's own (the ratio of the medians)\n",
        corpus.files.size(), corpus.changing, quick ? 150 : 1500, rounds);
    // The places of these three are used below as numbers: 0, 1 and 2 as the bases of the ratios,
    // and 3 as the first engine run with phases. A new floor put among them shifts all of these.
    std::vector<Contender> contenders = {
        FloorContender("floor, 1 thread: rename at once, syncfs at the end", 1, false),
        FloorContender("floor, 8 threads: rename at once, syncfs at the end", 8, false),
        FloorContender("floor, 8 threads: fdatasync and rename each", 8, true),
    };
    // Five ways for each of two worker counts, so with the floors there are thirteen contenders a
    // round.
    for (const int workers : {8, 1})
        for (const Way &way : kWays)
            contenders.push_back(EngineContender(workers, way));
    std::vector<std::vector<double>> times;
    std::vector<std::vector<EngineRun>> runs;
    const bool ok = Rounds(work, corpus, contenders, rounds, nullptr, nullptr, times, runs);
    for (std::size_t c = 0; c < contenders.size(); ++c)
        std::printf("     %-62s %8.1f ms  (best %.1f)\n", contenders[c].name.c_str(),
            Median(times[c]), Best(times[c]));
    PrintRatios(contenders, times, 0, "1-thread floor", "worker");
    PrintRatios(contenders, times, 1, "8-thread floor", "8 workers");
    PrintRatios(contenders, times, 2, "8-thread fdatasync", "8 workers");
    // Each way against the commit that is not durable, same workers.
    for (const int workers : {8, 1}) {
        const std::string prefix
            = std::to_string(workers) + (workers == 1 ? " worker, " : " workers, ");
        // The name must match the one EngineContender made to the letter; with no match this stays
        // 0, which is the 1-thread floor.
        std::size_t notDurable = 0;
        for (std::size_t c = 0; c < contenders.size(); ++c)
            if (contenders[c].name == prefix + kWays.back().name)
                notDurable = c;
        PrintRatios(contenders, times, notDurable, "not durable", prefix);
    }
    std::printf("     where the time goes (medians):\n");
    for (std::size_t c = 3; c < contenders.size(); ++c)
        PrintPhases(contenders[c].name.c_str(), runs[c]);
    std::printf("     results identical to the expected bytes, rows in plan order: %s\n",
        ok ? "yes" : "NO");
    return ok;
}

bool BesideDirtyData(const fs::path &work, bool quick, int rounds, long dirtyMb)
{
    // The file lies in the work folder so that it shares the file system, and so the queue of
    // unwritten data, with the copy the contenders rewrite.
    DirtyData dirty(work / "other-program.dat", dirtyMb);
    const auto prepare = [&dirty] { dirty.make(); };
    const auto after = [&dirty] { dirty.clear(); };
    bool ok = true;
    for (const int fileCount : {3, quick ? 2000 : 20000}) {
        // The three files all hold the text: a run that rewrites each.
        const Corpus used = MakeListCorpus(work, "dirty-corpus", fileCount,
            fileCount < 10 ? 1 : (quick ? 150 : 1500), fileCount < 10 ? 1 : 3);
        std::printf(
            "2. Beside another program's %ld MB of unwritten data (written right before "
            "each contender, on the same file system): %zu files, %d rewritten; %d rounds\n",
            dirtyMb, used.files.size(), used.changing, rounds);
        // The floor syncs each file because every way measured here is meant to be durable. Three
        // files get one thread, the large list as many as the engine has workers.
        std::vector<Contender> contenders = {
            FloorContender(fileCount == 3 ? "floor: fdatasync and rename each, 1 thread"
                                          : "floor, 8 threads: fdatasync and rename each",
                fileCount == 3 ? 1 : 8, true),
        };
        for (const Way &way : kWays)
            if (way.batched)
                contenders.push_back(EngineContender(8, way));
        std::vector<std::vector<double>> times;
        std::vector<std::vector<EngineRun>> runs;
        // Rounds stands before ok so that it still runs after an earlier failure; the other way
        // round, the second pass would be skipped.
        ok = Rounds(work, used, contenders, rounds, prepare, after, times, runs) && ok;
        for (std::size_t c = 0; c < contenders.size(); ++c)
            std::printf("     %-62s %8.1f ms  (best %.1f)\n", contenders[c].name.c_str(),
                Median(times[c]), Best(times[c]));
        PrintRatios(contenders, times, 0, "fdatasync floor", "worker");
        for (std::size_t c = 1; c < contenders.size(); ++c)
            PrintPhases(contenders[c].name.c_str(), runs[c]);
        // Both passes build under the same folder name, so the second starts from nothing.
        fs::remove_all(used.root);
    }
    return ok;
}

// Runs the engine directly instead of through Rounds: there is no floor to compare with, and
// RunEngine already checks the bytes and the order of rows.
bool Latency(const fs::path &work, bool quick, int rounds)
{
    bool ok = true;
    const Corpus three = MakeLatencyCorpus(work, quick ? (16L << 20) : (96L << 20));
    std::printf("3. Row latency: a list of [small, %ld MB, small], 8 workers, with a journal; "
                "%d rounds\n",
        quick ? 16L : 96L, rounds);
    for (const Way &way : kWays) {
        if (!way.batched)
            continue;
        std::vector<double> first, whole;
        for (int round = 0; round < rounds; ++round) {
            Corpus copy = three;
            copy.root = work / "copy";
            fs::remove_all(work / "journal");
            FreshCopy(three.root, copy.root);
            const EngineRun run = RunEngine(copy, 8, way, work / "journal");
            ok = ok && run.ok;
            first.push_back(run.firstRowMs);
            whole.push_back(run.ms);
        }
        // A ratio near 1 means the first small file's row came only as the whole run ended; a low
        // one means it was reported well before the large file was done.
        std::printf("     %-50s first row %7.1f ms, run %7.1f ms  (first / run %.2f)\n", way.name,
            Median(first), Median(whole), PairedRatio(first, whole));
    }
    // The same name and arguments as in part 1, so if that part ran too, the files are written
    // again with the same bytes.
    const Corpus corpus = MakeListCorpus(work, "corpus", quick ? 2000 : 20000, quick ? 150 : 1500);
    std::printf("   Corpus M (%zu files, %d rewritten), 8 workers: row reported - file done "
                "(kept in the journal, its last step before the batch), over the rewritten files "
                "of %d rounds\n",
        corpus.files.size(), corpus.changing, rounds);
    for (const Way &way : kWays) {
        if (!way.batched)
            continue;
        // The latencies of all rounds go into one list, so a slow round shows in the high
        // percentiles instead of being evened out by a median per round. Three full rounds give up
        // to 20,001 values, and the 99th percentile then leaves 200 above it.
        std::vector<double> all;
        std::vector<double> whole;
        for (int round = 0; round < rounds; ++round) {
            Corpus copy = corpus;
            copy.root = work / "copy";
            fs::remove_all(work / "journal");
            FreshCopy(corpus.root, copy.root);
            const EngineRun run = RunEngine(copy, 8, way, work / "journal");
            ok = ok && run.ok;
            all.insert(all.end(), run.latencyMs.begin(), run.latencyMs.end());
            whole.push_back(run.ms);
        }
        // The goal is only printed beside the figures; missing it does not change ok or the exit
        // status.
        std::printf("     %-50s 50th %6.1f, 90th %6.1f, 99th %6.1f, max %6.1f ms (goal 99th <= "
                    "150); run %.1f ms\n",
            way.name, Percentile(all, 0.5), Percentile(all, 0.9), Percentile(all, 0.99),
            Percentile(all, 1.0), Median(whole));
    }
    std::printf("     results right, rows in plan order: %s\n", ok ? "yes" : "NO");
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    bool quick = false;
    // Part 0 runs all three, and rounds left at 0 lets each part use its own default of 3.
    int part = 0;
    int rounds = 0;
    int dirtyMb = 2500;
    fs::path work;
    const int status = Options("[--quick] [--dir PATH] [--part 1|2|3] [--rounds N] [--dirty MB]")
                           .flag("--quick", quick)
                           .number("--part", part)
                           .number("--rounds", rounds, 1)
                           .number("--dirty", dirtyMb, 0)
                           .start(argc, argv, "verbmill-commit", work);
    if (status != 0)
        return status;
    std::printf("Corpus in %s%s; %u cores\n", work.c_str(), quick ? " (quick)" : "",
        std::thread::hardware_concurrency());
    // Each part is called before ok is looked at, so a wrong result in one does not keep the next
    // from running.
    bool ok = true;
    if (part == 0 || part == 1)
        ok = CorpusRun(work, quick, rounds > 0 ? rounds : 3) && ok;
    if (part == 0 || part == 2)
        ok = BesideDirtyData(work, quick, rounds > 0 ? rounds : 3, dirtyMb) && ok;
    if (part == 0 || part == 3)
        ok = Latency(work, quick, rounds > 0 ? rounds : 3) && ok;
    // The corpora, the copy, the journals and the other program's file all lie under this folder,
    // so one removal takes them all.
    fs::remove_all(work);
    // The status tells whether the results were right, not whether they were fast.
    return ok ? 0 : 1;
}
