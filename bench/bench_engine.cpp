// Timing of the replacement engine against floors and other tools, on a corpus it makes
// itself. Prints the figures and their ratios, all measured in the same run.
//
//   bench_engine [--quick] [--dir PATH] [--part 1|2|3] [--rounds N]
//
// 1. One large file of ~80-byte lines with a few occurrences: the file step against the
//    floor of reading the same bytes and scanning them with memchr for breaks and memmem
//    for the search text.
// 2. A list run over many ~10 KB files, a third of them holding the search text, through
//    the engine against `sed -i` and `sd -s` on identical fresh copies.
// 3. The same list run with a journal, with the batched commit and with the rename at once and
//    one syncfs at the end, against the naive durable floor (fdatasync and rename of each
//    file), with the default workers and with one.

#include "benchsupport.h"
#include "fileio.h"
#include "filestep.h"
#include "runseams.h"
#include "verbmill/run.h"
#include "textreplace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace verbmill;
using namespace verbmill::bench;

namespace {

const QByteArray kSearch = "needle";
const QByteArray kReplacement = "thread";

// Observer that does what the window would do, minus the widgets: keeps the counters and
// the rows.
class CountingObserver : public RunObserver {
public:
    std::vector<ReportRow> rows;
    RunCounters counters;

    void fileFinished(const ReportRow &row, const RunCounters &current) override
    {
        rows.push_back(row);
        counters = current;
    }
};

// The floor over bytes in memory: every break found with memchr, every occurrence with
// memmem. Returns a count so that the compiler keeps the work.
long ScanFloor(const char *data, std::size_t size)
{
    long found = 0;
    const char *p = data;
    const char *end = data + size;
    while (p < end) {
        const void *br = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (!br)
            break;
        p = static_cast<const char *>(br) + 1;
        ++found;
    }
    p = data;
    while (p < end) {
        const void *hit = memmem(p, static_cast<std::size_t>(end - p), kSearch.constData(),
            static_cast<std::size_t>(kSearch.size()));
        if (!hit)
            break;
        p = static_cast<const char *>(hit) + kSearch.size();
        ++found;
    }
    return found;
}

// The floor over a file, read whole with plain read() into a fresh buffer, then scanned.
long ReadAndScanFloor(const fs::path &file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st { };
    ::fstat(fd, &st);
    QByteArray buffer(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < buffer.size()) {
        const ssize_t n
            = ::read(fd, buffer.data() + filled, static_cast<std::size_t>(buffer.size() - filled));
        if (n <= 0)
            break;
        filled += n;
    }
    ::close(fd);
    return ScanFloor(buffer.constData(), static_cast<std::size_t>(filled));
}

// The same floor with the engine's own read, which asks for huge pages for a large buffer:
// the stricter floor, since it leaves out only what the engine does beyond reading.
long EngineReadAndScanFloor(const fs::path &file)
{
    QByteArray content;
    io::FileIdentity identity;
    io::ReadRegularFile(file, content, identity, nullptr);
    return ScanFloor(content.constData(), static_cast<std::size_t>(content.size()));
}

void LargeFileBenchmark(const fs::path &work, bool quick)
{
    const long targetBytes = quick ? 5L << 20 : 50L << 20;
    const int occurrences = 8;
    const fs::path file = work / "large.html";
    long lines = 0;
    WriteWhole(file, LargeText(targetBytes, occurrences, lines));
    const double megabytes = static_cast<double>(fs::file_size(file)) / (1 << 20);
    const int reps = quick ? 5 : 9;

    // R = P would rewrite to identical bytes; swapping two texts of equal length keeps the
    // file the same size and still makes every repetition a real rewrite.
    std::vector<double> floorMs, engineFloorMs, stepMs, memFloorMs, memTextMs, runMs;
    long sink = 0;
    QByteArray content;
    {
        io::FileIdentity identity;
        io::ReadRegularFile(file, content, identity, nullptr);
    }
    RunPlan stepPlan;
    stepPlan.files = {file};
    stepPlan.search = kSearch;
    stepPlan.replacement = kReplacement;
    ReplaceJob backPlan = stepPlan;
    std::swap(backPlan.search, backPlan.replacement);
    const CancelFlag neverCancelled;
    for (int rep = 0; rep < reps; ++rep) {
        auto start = Clock::now();
        sink += ReadAndScanFloor(file);
        floorMs.push_back(MsSince(start));

        start = Clock::now();
        sink += EngineReadAndScanFloor(file);
        engineFloorMs.push_back(MsSince(start));

        // The file step alone: read, rewrite, atomic save, row. Durability is the run's.
        CountingObserver observer;
        RunCounters counters;
        counters.runTotal = 1;
        io::DurabilityLog written;
        RunContext context {stepPlan, observer, neverCancelled, counters, written};
        start = Clock::now();
        ReplaceInFile(0, context);
        stepMs.push_back(MsSince(start));

        start = Clock::now();
        sink += ScanFloor(content.constData(), static_cast<std::size_t>(content.size()));
        memFloorMs.push_back(MsSince(start));

        NeverCancel hooks;
        int replaced = 0;
        RewrittenText rewritten;
        start = Clock::now();
        ReplaceInText(content, kSearch, kReplacement, hooks, replaced, rewritten);
        memTextMs.push_back(MsSince(start));
        sink += replaced;

        // Back to the first text through a whole run, which ends with its durability pass.
        CountingObserver back;
        ::sync();
        start = Clock::now();
        ExecuteRun(backPlan, back, neverCancelled);
        runMs.push_back(MsSince(start));
        if (back.rows.empty() || back.rows.front().replacements != occurrences)
            std::fprintf(stderr, "unexpected result of the run\n");
    }
    const double floor = Median(floorMs), engineFloor = Median(engineFloorMs);
    const double step = Median(stepMs);
    const double memFloor = Median(memFloorMs), memText = Median(memTextMs);
    std::printf("1. One file of %.1f MB, %ld lines of ~80 bytes, %d occurrences (median of %d)\n",
        megabytes, lines, occurrences, reps);
    std::printf("   floor: read() + memchr breaks + memmem   %8.1f ms\n", floor);
    std::printf("   floor with the engine's own read         %8.1f ms\n", engineFloor);
    std::printf(
        "   file step (read, rewrite, atomic save)   %8.1f ms   ratio %.2f to the first floor, "
        "%.2f to the second  (goal <= 2)\n",
        step, step / floor, step / engineFloor);
    std::printf("   in memory: memchr + memmem floor         %8.1f ms\n", memFloor);
    std::printf("   in memory: line replacement of the text  %8.1f ms   ratio %.2f\n", memText,
        memText / memFloor);
    std::printf("   whole run incl. its syncfs at the end    %8.1f ms   (for information)\n",
        Median(runMs));
    if (sink == 42)
        std::printf(" ");
}

struct Corpus {
    fs::path root;
    std::vector<fs::path> files; // relative to root
    std::uint64_t expectedDigest = 0;
    int changing = 0; // files holding the search text
};

Corpus MakeCorpus(const fs::path &work, int fileCount)
{
    Corpus corpus;
    corpus.root = work / "corpus";
    std::uint64_t h = kFnvStart;
    long n = 0;
    corpus.files = WriteListCorpus(corpus.root, fileCount, [&](const ListPage &page) {
        const std::string text = AsciiPage(page, n);
        const std::string after = Replaced(text);
        h = Fnv(h, page.rel.c_str(), page.rel.native().size());
        h = Fnv(h, after.data(), after.size());
        corpus.changing += page.holds ? 1 : 0;
        return text;
    });
    corpus.expectedDigest = h;
    WriteList(work / "list0", corpus.files);
    return corpus;
}

void ManyFilesBenchmark(const fs::path &work, bool quick)
{
    const int fileCount = quick ? 2000 : 20000;
    const Corpus corpus = MakeCorpus(work, fileCount);
    const bool haveSd = std::system("command -v sd >/dev/null 2>&1") == 0;
    const int reps = quick ? 1 : 3;
    const fs::path list = work / "list0";

    using Tool = std::function<bool(const fs::path &copy)>;
    const Tool engineRun = [&](const fs::path &copy) {
        ReplaceJob plan;
        plan.files.reserve(corpus.files.size());
        for (const fs::path &rel : corpus.files)
            plan.files.push_back(copy / rel);
        plan.search = kSearch;
        plan.replacement = kReplacement;
        CountingObserver observer;
        const RunResult result = ExecuteRun(plan, observer, CancelFlag {});
        return result.counters.processed == fileCount
            && static_cast<int>(observer.rows.size()) == fileCount;
    };
    const Tool sedRun = [&](const fs::path &copy) {
        return Shell("cd " + Quoted(copy) + " && xargs -0 -a " + Quoted(list)
                   + " sed -i 's/needle/thread/g'")
            == 0;
    };
    const Tool sdRun = [&](const fs::path &copy) {
        return Shell("cd " + Quoted(copy) + " && xargs -0 -a " + Quoted(list)
                   + " sd -s needle thread")
            == 0;
    };
    // A struct, not a pair: GCC 12 warns falsely (-Warray-bounds) on a vector of pairs.
    struct NamedTool {
        std::string name;
        Tool tool;
    };
    std::vector<NamedTool> tools {{"engine run", engineRun}, {"sed -i", sedRun}};
    if (haveSd)
        tools.push_back({"sd -s", sdRun});

    std::map<std::string, std::vector<double>> times;
    bool allRight = true;
    for (int rep = 0; rep < reps; ++rep) {
        for (const auto &[name, tool] : tools) {
            const fs::path copy = work / "copy";
            FreshCopy(corpus.root, copy);
            const auto start = Clock::now();
            const bool ok = tool(copy);
            times[name].push_back(MsSince(start));
            const bool same = DigestOf(copy, corpus.files) == corpus.expectedDigest;
            if (!ok || !same) {
                std::fprintf(stderr, "%s: %s\n", name.c_str(), ok ? "wrong result" : "failed");
                allRight = false;
            }
            fs::remove_all(copy);
        }
    }
    const double engine = Median(times["engine run"]);
    std::printf("2. List run over %d files of ~10 KB, a third holding the text (median of %d, "
                "fresh copies, page cache written back before each)\n",
        fileCount, reps);
    std::printf("   engine run (incl. its syncfs)            %8.1f ms\n", engine);
    for (const auto &[name, tool] : tools) {
        if (name == "engine run")
            continue;
        const double t = Median(times[name]);
        std::printf("   %-40s %8.1f ms   engine/%s = %.2f  (goal < 1)\n", name.c_str(), t,
            name.c_str(), engine / t);
    }
    if (!haveSd)
        std::printf("   sd not installed: not compared\n");
    std::printf("   results identical to the expected bytes: %s\n", allRight ? "yes" : "NO");
}

bool DurableCommitBenchmark(const fs::path &work, bool quick, int rounds)
{
    const int fileCount = quick ? 2000 : 20000;
    const Corpus corpus = MakeCorpus(work, fileCount);
    ReplaceJob plan;
    plan.files.resize(corpus.files.size());
    const int workers = WorkerCount(plan);
    std::printf("3. List run over %d files of ~10 KB in %d folders with a journal on the same "
                "file system: the durable commit against today's and the naive durable floor\n",
        fileCount, (fileCount + 999) / 1000);
    std::vector<int> counts {workers};
    if (workers != 1)
        counts.push_back(1);
    return CompareDurableCommit(
        work, {corpus.root, corpus.files, corpus.expectedDigest, corpus.changing}, counts, rounds);
}

} // namespace

int main(int argc, char **argv)
{
    bool quick = false;
    int part = 0;
    int rounds = 5;
    fs::path work;
    const int status = Options("[--quick] [--dir PATH] [--part 1|2|3] [--rounds N]")
                           .flag("--quick", quick)
                           .number("--part", part)
                           .number("--rounds", rounds, 1)
                           .start(argc, argv, "verbmill-bench", work);
    if (status != 0)
        return status;
    std::printf("Corpus in %s%s\n", work.c_str(), quick ? " (quick)" : "");
    if (part == 0 || part == 1)
        LargeFileBenchmark(work, quick);
    if (part == 0 || part == 2)
        ManyFilesBenchmark(work, quick);
    bool allRight = true;
    if (part == 0 || part == 3)
        allRight = DurableCommitBenchmark(work, quick, rounds);
    fs::remove_all(work);
    return allRight ? 0 : 1;
}
