// The run over several workers against the same run with one, against floors written here
// (one thread, and as many threads as the run has workers) and against sd and sed, on corpora it
// makes itself. Every figure is a ratio to one measured in the same run, on fresh copies of the
// corpus written back to disk before each contender.
//
//   bench_workers [--quick] [--dir PATH] [--part 1|2|3] [--rounds N] [--workers N]
//
// 1. A list run over 20,000 files of ~10 KB in 1,500 folders, a third holding the search text
//    twice, half with CR LF breaks.
// 2. Ten 50 MB files, one of them a single line: the peak resident memory of the run (in a
//    fresh process) against the largest file, and its time against the one-thread floor.
// 3. The list run of 1. with a journal, with the batched commit and with the rename at once and
//    one syncfs at the end, against the naive durable floor (fdatasync and rename of each file),
//    with the run's workers and with one.

#include "benchsupport.h"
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
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace verbmill;
using namespace verbmill::bench;

namespace {

const std::string kSearch = "needle";
const std::string kReplacement = "thread";
constexpr std::size_t kMiB = std::size_t(1) << 20;

struct Corpus {
    fs::path root;
    std::vector<fs::path> files; // relative to root, in plan order
    std::uint64_t expectedDigest = 0;
    int changing = 0; // files holding the search text
};

Corpus MakeListCorpus(const fs::path &work, int fileCount, int folderCount)
{
    Corpus corpus;
    corpus.root = work / "corpus";
    std::uint64_t h = kFnvStart;
    long n = 0;
    for (int i = 0; i < fileCount; ++i) {
        // Files of one folder one after the other, as a walk lists them; 30 sub-folders each
        // in sections of the site.
        const int folder = static_cast<int>(static_cast<long>(i) * folderCount / fileCount);
        const fs::path rel = fs::path("section" + std::to_string(folder / 30))
            / ("sub" + std::to_string(folder % 30)) / ("page" + std::to_string(i) + ".html");
        fs::create_directories(corpus.root / rel.parent_path());
        const bool holds = i % 3 == 0;
        const char *lineBreak = i % 2 == 0 ? "\n" : "\r\n";
        std::string text;
        const int lineCount = 125 + i % 11;
        for (int l = 0; l < lineCount; ++l)
            text += Line(n++, holds && (l == 7 || l == 90), lineBreak);
        WriteWhole(corpus.root / rel, text);
        const std::string after = Replaced(text);
        h = Fnv(h, rel.c_str(), rel.native().size());
        h = Fnv(h, after.data(), after.size());
        corpus.files.push_back(rel);
        corpus.changing += holds ? 1 : 0;
    }
    corpus.expectedDigest = h;
    WriteList(work / "list0", corpus.files);
    return corpus;
}

// Ten large files, written and hashed piece by piece so that the bench's own peak (which a child
// it starts inherits) stays small: one single line, the others 80-byte lines, each with eight
// occurrences spread over it.
Corpus MakeLargeCorpus(const fs::path &work, std::size_t fileBytes, int fileCount)
{
    Corpus corpus;
    corpus.root = work / "large";
    fs::create_directories(corpus.root);
    std::uint64_t h = kFnvStart;
    const std::string phrase = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do ";
    for (int i = 0; i < fileCount; ++i) {
        const fs::path rel = "big" + std::to_string(i) + ".txt";
        h = Fnv(h, rel.c_str(), rel.native().size());
        std::ofstream out(corpus.root / rel, std::ios::binary);
        const std::size_t unitSize = i == 0 ? phrase.size() : 80;
        const std::size_t units = fileBytes / unitSize;
        std::string pending;
        for (std::size_t unit = 0; unit < units; ++unit) {
            const bool hit = unit % (units / 8) == 7;
            std::string text = i == 0 ? phrase : Line(static_cast<long>(unit), hit, "\n");
            if (i == 0 && hit)
                text.replace(6, kSearch.size(), kSearch);
            const std::string after = hit ? Replaced(text) : text;
            h = Fnv(h, after.data(), after.size());
            pending += text;
            if (pending.size() >= kMiB) {
                out.write(pending.data(), static_cast<std::streamsize>(pending.size()));
                pending.clear();
            }
        }
        out.write(pending.data(), static_cast<std::streamsize>(pending.size()));
        corpus.files.push_back(rel);
        ++corpus.changing;
    }
    corpus.expectedDigest = h;
    return corpus;
}

// ---------------------------------------------------------------------------------------
// The floor: what any tool must do for such a run, and nothing more.

// One file: read whole into a buffer (open, fstat, read), memmem; when the text is there, the
// new bytes, a temporary file beside the original (created exclusively), written, given the
// original's owner and mode, renamed over it.
struct FloorBuffer {
    std::unique_ptr<char[]> bytes; // uninitialized, as a read buffer should be
    std::size_t capacity = 0;
};

bool FloorFile(
    const fs::path &file, FloorBuffer &buffer, std::string &out, unsigned tag, unsigned long serial)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    if (buffer.capacity < size) {
        buffer.bytes.reset(new char[size]);
        buffer.capacity = size;
    }
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t n = ::read(fd, buffer.bytes.get() + filled, size - filled);
        if (n <= 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const char *data = buffer.bytes.get();
    const char *end = data + filled;
    const void *hit = memmem(data, filled, kSearch.data(), kSearch.size());
    if (!hit)
        return true;
    out.clear();
    out.reserve(filled + 64);
    const char *from = data;
    while (hit) {
        const char *at = static_cast<const char *>(hit);
        out.append(from, at);
        out += kReplacement;
        from = at + kSearch.size();
        hit = memmem(from, static_cast<std::size_t>(end - from), kSearch.data(), kSearch.size());
    }
    out.append(from, end);
    const fs::path temp = file.parent_path()
        / (".floor-" + std::to_string(tag) + "-" + std::to_string(serial) + ".tmp");
    const int tfd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (tfd < 0)
        return false;
    bool ok = ::write(tfd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ok = ok && ::fchown(tfd, st.st_uid, st.st_gid) == 0 && ::fchmod(tfd, st.st_mode & 07777) == 0;
    ok = ::close(tfd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
    return ok;
}

// The floor over files, shared by threads (one: on the calling thread), then one syncfs.
bool Floor(const fs::path &root, const std::vector<fs::path> &files, int threads)
{
    std::atomic<std::size_t> next {0};
    std::atomic<bool> ok {true};
    const auto work = [&](unsigned tag) {
        FloorBuffer buffer;
        std::string out;
        unsigned long serial = 0;
        for (std::size_t at = next++; at < files.size(); at = next++) {
            if (!FloorFile(root / files[at], buffer, out, tag, serial++))
                ok = false;
        }
    };
    if (threads <= 1) {
        work(0);
    } else {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back(work, static_cast<unsigned>(t));
        for (std::thread &thread : pool)
            thread.join();
    }
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// ---------------------------------------------------------------------------------------
// The engine

class CountingObserver : public RunObserver {
public:
    std::size_t rows = 0;
    bool inOrder = true;
    RunCounters counters;
    void fileFinished(const ReportRow &row, const RunCounters &current) override
    {
        inOrder = inOrder && row.index == rows && !row.failed();
        ++rows;
        counters = current;
    }
};

bool EngineRun(const fs::path &root, const std::vector<fs::path> &files, int workers)
{
    ReplaceJob plan;
    plan.files.reserve(files.size());
    for (const fs::path &rel : files)
        plan.files.push_back(root / rel);
    plan.search = QString::fromStdString(kSearch);
    plan.replacement = QString::fromStdString(kReplacement);
    plan.settings.workers = workers;
    CountingObserver observer;
    const RunResult result = ExecuteRun(plan, observer, CancelFlag {});
    return observer.inOrder && observer.rows == files.size()
        && result.counters.processed == static_cast<int>(files.size())
        && result.durabilityError.isEmpty();
}

int EngineWorkers(int asked, std::size_t files)
{
    ReplaceJob plan;
    plan.settings.workers = asked;
    plan.files.resize(files);
    return WorkerCount(plan);
}

// ---------------------------------------------------------------------------------------
// Contenders on fresh copies

using Contender = std::function<bool(const fs::path &copy)>;
struct Named {
    std::string name;
    Contender run;
};

// Rounds of every contender on its own fresh copy, written back before it starts; the order
// turns each round, so that a drift of the machine falls on all alike.
std::map<std::string, std::vector<double>> Rounds(const fs::path &work, const Corpus &corpus,
    const std::vector<Named> &contenders, int rounds, bool &allRight)
{
    std::map<std::string, std::vector<double>> times;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            const Named &contender
                = contenders[(k + static_cast<std::size_t>(round)) % contenders.size()];
            const fs::path copy = work / "copy";
            FreshCopy(corpus.root, copy);
            const auto start = Clock::now();
            const bool ok = contender.run(copy);
            times[contender.name].push_back(MsSince(start));
            if (!ok || DigestOf(copy, corpus.files) != corpus.expectedDigest) {
                std::fprintf(
                    stderr, "%s: %s\n", contender.name.c_str(), ok ? "wrong result" : "failed");
                allRight = false;
            }
            fs::remove_all(copy);
        }
    }
    return times;
}

void ListRun(const fs::path &work, bool quick, int rounds, int askedWorkers)
{
    const int fileCount = quick ? 2000 : 20000;
    const int folderCount = quick ? 150 : 1500;
    const Corpus corpus = MakeListCorpus(work, fileCount, folderCount);
    const int workers = EngineWorkers(askedWorkers, corpus.files.size());
    const bool haveSd = std::system("command -v sd >/dev/null 2>&1") == 0;
    const fs::path list = work / "list0";

    std::vector<Named> contenders {
        {"engine", [&](const fs::path &copy) { return EngineRun(copy, corpus.files, workers); }},
        {"engine, 1 worker",
            [&](const fs::path &copy) { return EngineRun(copy, corpus.files, 1); }},
        {"floor, 1 thread", [&](const fs::path &copy) { return Floor(copy, corpus.files, 1); }},
        {"floor, threads",
            [&](const fs::path &copy) { return Floor(copy, corpus.files, workers); }},
        {"sed -i",
            [&](const fs::path &copy) {
                return Shell("cd " + Quoted(copy) + " && xargs -0 -a " + Quoted(list)
                           + " sed -i 's/needle/thread/g'")
                    == 0;
            }},
    };
    if (haveSd) {
        contenders.push_back({"sd -s", [&](const fs::path &copy) {
                                  return Shell("cd " + Quoted(copy) + " && xargs -0 -a "
                                             + Quoted(list) + " sd -s needle thread")
                                      == 0;
                              }});
    }
    bool allRight = true;
    auto times = Rounds(work, corpus, contenders, rounds, allRight);
    const std::vector<double> &floor1 = times["floor, 1 thread"];
    const std::vector<double> &floorN = times["floor, threads"];
    std::printf("1. List run over %d files of ~10 KB in %d folders, %d holding the text twice, "
                "half CR LF; %d workers (%d rounds, fresh synced copies; best time, median of "
                "the paired ratios)\n",
        fileCount, folderCount, corpus.changing, workers, rounds);
    const auto show = [&](const std::string &name, const char *goal) {
        const std::vector<double> &t = times[name];
        std::printf("   %-18s %8.1f ms   / floor 1 thread %.2f   / floor %d threads %.2f   %s\n",
            name.c_str(), Best(t), PairedRatio(t, floor1), workers, PairedRatio(t, floorN), goal);
    };
    show("engine", "(goal <= 0.7 and <= 1.3)");
    show("engine, 1 worker", "(goal <= 1.1 to the first)");
    show("floor, 1 thread", "");
    show("floor, threads", "");
    show("sed -i", "");
    if (haveSd)
        show("sd -s", "");
    else
        std::printf("   sd not installed: not compared\n");
    std::printf("   engine / engine with 1 worker: %.2f\n",
        PairedRatio(times["engine"], times["engine, 1 worker"]));
    std::printf("   results identical to the expected bytes, rows in plan order: %s\n",
        allRight ? "yes" : "NO");
}

// ---------------------------------------------------------------------------------------
// Large files, each contender in a fresh process for its peak memory

// The journal of a run in the child goes beside the folder it runs over.
fs::path ChildJournal(const fs::path &root)
{
    return root.parent_path() / (root.filename().string() + "-journal");
}

// In the child: runs what mode says over the files under root, in name order, and prints
// "ms peak-kb before-kb". Also a way to profile one contender alone:
//   bench_workers --child engine|floor|today|durable|naive DIR WORKERS
// today and durable keep their journal in DIR-journal beside DIR.
int ChildMain(const std::string &mode, const fs::path &root, int workers)
{
    std::vector<fs::path> files;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files.push_back(entry.path().lexically_relative(root));
    }
    std::sort(files.begin(), files.end());
    const long before = PeakKb();
    const auto start = Clock::now();
    NaivePhases phases;
    const bool ok = mode == "engine"           ? EngineRun(root, files, workers)
        : mode == "today" || mode == "durable" ? JournaledRun(
              root, files, kSearch, kReplacement, workers, ChildJournal(root), mode == "durable")
        : mode == "naive"
        ? NaiveDurableFloor(root, files, kSearch, kReplacement, workers, {}, phases)
        : Floor(root, files, workers);
    const double ms = MsSince(start);
    std::printf("%.3f %ld %ld\n", ms, PeakKb(), before);
    return ok ? 0 : 1;
}

struct ChildFigures {
    bool ok = false;
    double ms = 0;
    long peakKb = 0;
    long beforeKb = 0;
};

ChildFigures RunChild(const std::string &mode, const fs::path &root, int workers)
{
    ChildFigures figures;
    std::string text;
    figures.ok
        = RunSelf({"bench_workers", "--child", mode, root.string(), std::to_string(workers)}, text)
        && std::sscanf(text.c_str(), "%lf %ld %ld", &figures.ms, &figures.peakKb, &figures.beforeKb)
            == 3;
    return figures;
}

void LargeFiles(const fs::path &work, bool quick, int rounds, int askedWorkers)
{
    const std::size_t fileBytes = (quick ? 10 : 50) * kMiB;
    const int fileCount = 10;
    const Corpus corpus = MakeLargeCorpus(work, fileBytes, fileCount);
    const int workers = EngineWorkers(askedWorkers, corpus.files.size());
    std::map<std::string, ChildFigures> best;
    std::map<std::string, std::vector<double>> times;
    bool allRight = true;
    const std::vector<std::pair<std::string, int>> modes {
        {"engine", workers}, {"engine", 1}, {"floor", 1}};
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < modes.size(); ++k) {
            const auto &[mode, count] = modes[(k + static_cast<std::size_t>(round)) % modes.size()];
            const std::string name = mode + ", " + std::to_string(count);
            const fs::path copy = work / "copy";
            FreshCopy(corpus.root, copy);
            const ChildFigures figures = RunChild(mode, copy, count);
            if (!figures.ok || DigestOf(copy, corpus.files) != corpus.expectedDigest) {
                std::fprintf(
                    stderr, "%s: %s\n", name.c_str(), figures.ok ? "wrong result" : "failed");
                allRight = false;
            }
            times[name].push_back(figures.ms);
            ChildFigures &kept = best[name];
            kept.peakKb = std::max(kept.peakKb, figures.peakKb);
            kept.beforeKb = std::max(kept.beforeKb, figures.beforeKb);
            fs::remove_all(copy);
        }
    }
    const double mb = static_cast<double>(fileBytes) / static_cast<double>(kMiB);
    const double goalMb = 3 * mb + 64;
    const std::string floorName = "floor, 1";
    std::printf("2. Ten files of %.0f MB (one a single line), 8 occurrences each; %d workers "
                "(%d rounds, each in a fresh process on a fresh synced copy; best time, highest "
                "peak; 1 MB = 2^20 bytes)\n",
        mb, workers, rounds);
    for (const auto &[mode, count] : modes) {
        const std::string name = mode + ", " + std::to_string(count);
        const ChildFigures &kept = best[name];
        const double peakMb = static_cast<double>(kept.peakKb) / 1024;
        std::printf("   %-12s %8.1f ms   / floor 1 thread %.2f   peak %7.1f MB (before the run "
                    "%.1f MB) = %.2f x the largest file%s\n",
            name.c_str(), Best(times[name]), PairedRatio(times[name], times[floorName]), peakMb,
            static_cast<double>(kept.beforeKb) / 1024, peakMb / mb,
            name == "engine, " + std::to_string(workers)
                ? (std::string("   (goal: time <= 1.2, peak <= ") + std::to_string(int(goalMb))
                    + " MB)")
                      .c_str()
                : "");
    }
    std::printf("   results identical to the expected bytes: %s\n", allRight ? "yes" : "NO");
}

// ---------------------------------------------------------------------------------------
// The durable commit

bool DurableCommit(const fs::path &work, bool quick, int rounds, int askedWorkers)
{
    const int fileCount = quick ? 2000 : 20000;
    const int folderCount = quick ? 150 : 1500;
    const Corpus corpus = MakeListCorpus(work, fileCount, folderCount);
    const int workers = EngineWorkers(askedWorkers, corpus.files.size());
    std::printf("3. List run over %d files of ~10 KB in %d folders with a journal on the same "
                "file system: the durable commit against today's and the naive durable floor\n",
        fileCount, folderCount);
    std::vector<int> counts {workers};
    if (workers != 1)
        counts.push_back(1);
    return CompareDurableCommit(
        work, {corpus.root, corpus.files, corpus.expectedDigest, corpus.changing}, counts, rounds);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::string(argv[1]) == "--child")
        return ChildMain(argv[2], argv[3], std::atoi(argv[4]));
    // The list corpus of 1. and 3. in DIR/corpus, for a profiler's --child runs.
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--make-corpus") {
        const bool small = argc == 4 && std::string(argv[3]) == "--quick";
        MakeListCorpus(argv[2], small ? 2000 : 20000, small ? 150 : 1500);
        return 0;
    }
    bool quick = false;
    int part = 0;
    int rounds = 0; // each part's own: 3 for 1. and 2., 5 for 3.
    int workers = 0;
    fs::path work;
    const int status = Options("[--quick] [--dir PATH] [--part 1|2|3] [--rounds N] [--workers N]")
                           .flag("--quick", quick)
                           .number("--part", part)
                           .number("--rounds", rounds, 1)
                           .number("--workers", workers, 0)
                           .start(argc, argv, "verbmill-workers", work);
    if (status != 0)
        return status;
    std::printf("Corpus in %s%s; %u cores\n", work.c_str(), quick ? " (quick)" : "",
        std::thread::hardware_concurrency());
    if (part == 0 || part == 1)
        ListRun(work, quick, rounds > 0 ? rounds : 3, workers);
    if (part == 0 || part == 2)
        LargeFiles(work, quick, rounds > 0 ? rounds : 3, workers);
    bool allRight = true;
    if (part == 0 || part == 3)
        allRight = DurableCommit(work, quick, rounds > 0 ? rounds : 5, workers);
    fs::remove_all(work);
    return allRight ? 0 : 1;
}
