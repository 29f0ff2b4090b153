// The scan of a large tree where few files hold the search text, against ripgrep and sd.
//
//   bench_scan [--tree PATH] [--needle TEXT] [--rounds N] [--quick] [--cli PATH] [--dir PATH]
//
// The tree: the one given, else the toolchain's documentation (`rustc --print sysroot`/share/doc,
// about 52,000 files), else one made here of the same shape (52,000 files of 1-40 KB in 2,900
// folders, one in seventeen holding the search text). Each contender is started afresh, its
// output to /dev/null, over a copy of the tree in the work folder, with the page cache warm:
//   1. `verbmill-cli --dry-run --no-journal NEEDLE X TREE` against `rg -l -F NEEDLE TREE`;
//   1b. in this process (this build's engine, whatever --cli says): the walk alone, its plan, the
//      run after them and the run fed while the walk goes on, with the time to the first row and
//      the workers' read and search time;
//   2. `verbmill-cli --dry-run --no-journal -j 1` against `-j 8` over a list of the tree's files;
//   3. the whole run, durable, with its journal (`verbmill-cli NEEDLE X TREE`) against
//      `rg -l -0 -F NEEDLE TREE | xargs -0 sd -s NEEDLE X` and against the single-threaded floor
//      without durability (DesignFloor: read, temporary file, rename at once, one syncfs), each
//      on a fresh copy written back to disk first.
// Medians of the rounds (after one to warm the cache), the rounds alternating contenders; the
// spread is printed beside. Goals: 1. <= 1.5 x; 2. >= 4 x; 3. <= 1.0 x the pipe, and <= 0.35 x the
// floor where half the files hold the text (--needle docblock). rg and sd are Debian's
// `ripgrep` and `sd` (bench/README.md); without them their lines are left out. --cli times another
// build of verbmill-cli (an older one) in place of this build's.

#include "benchsupport.h"
#include "jobbuilder.h"
#include "runseams.h"
#include "verbmill/jobfeed.h"
#include "verbmill/run.h"
#include "walk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace verbmill::bench;

namespace {

bool Have(const char *tool)
{
    return Shell(std::string("command -v ") + tool + " > /dev/null 2>&1") == 0;
}

// The milliseconds of one command through sh, or -1 when it failed.
double Timed(const std::string &command)
{
    const Clock::time_point start = Clock::now();
    const int status = Shell(command);
    const double ms = MsSince(start);
    return status == 0 ? ms : -1;
}

struct Figure {
    std::string name;
    std::string command;
    std::vector<double> ms;
};

void Print(const Figure &figure)
{
    std::vector<double> sorted = figure.ms;
    std::sort(sorted.begin(), sorted.end());
    std::printf("  %-58s %8.1f ms  (%.1f-%.1f)\n", figure.name.c_str(), Median(figure.ms),
        sorted.front(), sorted.back());
}

void PrintRatio(const char *what, const Figure &a, const Figure &b, const char *goal)
{
    std::printf("  %-58s %8.2f    (rounds' own: %.2f)  %s\n", what, Median(a.ms) / Median(b.ms),
        PairedRatio(a.ms, b.ms), goal);
}

// Rounds of the figures, the order turning; false when a command failed.
bool Rounds(std::vector<Figure *> figures, int rounds)
{
    for (int round = -1; round < rounds; ++round) {
        for (std::size_t at = 0; at < figures.size(); ++at) {
            Figure &f = *figures[(at + std::size_t(round + 1)) % figures.size()];
            const double ms = Timed(f.command);
            if (ms < 0) {
                std::fprintf(stderr, "failed: %s\n", f.command.c_str());
                return false;
            }
            if (round >= 0)
                f.ms.push_back(ms);
        }
    }
    return true;
}

// Counts the rows and notes when the first came.
class Rows : public verbmill::RunObserver {
public:
    explicit Rows(Clock::time_point start)
        : m_start(start)
    {
    }
    void fileFinished(const verbmill::ReportRow &, const verbmill::RunCounters &counters) override
    {
        if (rows++ == 0)
            firstMs = MsSince(m_start);
        total = counters.runTotal;
    }
    int rows = 0;
    int total = 0;
    double firstMs = 0;

private:
    Clock::time_point m_start;
};

// Where the dry run over the tree goes, in this process, the default workers: the walk alone,
// its whole plan, the run after the walk (as before the walk went beside it) and the run fed
// while the walk goes on, each with the time to its first row and the workers' read and
// search time (thread time, summed).
void PrintPhases(const fs::path &tree, const std::string &needle, const std::string &other, int rounds)
{
    using namespace verbmill;
    std::printf("\n1b. Phases of the dry run over the tree, in this process, median of %d\n", rounds);
    ReplaceJob fields;
    fields.search = QString::fromStdString(needle);
    fields.replacement = QString::fromStdString(other);
    fields.dryRun = true;
    fields.skipBinary = true;
    const std::vector<NativePath> paths {NativePath(tree)};
    std::vector<double> walkMs, planMs, afterMs, afterFirstMs, besideMs, besideFirstMs, readMs,
        searchMs;
    int files = 0;
    for (int round = -1; round < rounds; ++round) {
        Clock::time_point start = Clock::now();
        std::vector<WalkFound> walks = WalkPaths(paths, WalkChoice {}, {});
        const double walked = MsSince(start);
        ReplaceJob whole = WalkedJob(fields, std::move(walks));
        const double planned = MsSince(start);
        CancelFlag cancel;
        Rows after(start);
        ExecuteRun(std::move(whole), after, cancel);
        const double afterEnd = MsSince(start);

        StepTimes times;
        StepSeams seams;
        seams.times = &times;
        SetSeamsOfEveryRun(seams);
        start = Clock::now();
        JobFeed feed;
        Rows beside(start);
        RunResult result;
        std::thread run([&] { result = ExecuteRun(fields, feed, beside, cancel); });
        WalkedFiles taken(false);
        WalkPaths(paths, WalkChoice {}, {}, [&](WalkFound &piece) { feed.add(taken.take(piece)); });
        feed.close();
        run.join();
        const double besideEnd = MsSince(start);
        SetSeamsOfEveryRun({});
        if (round < 0)
            continue;
        files = beside.rows;
        walkMs.push_back(walked);
        planMs.push_back(planned - walked);
        afterMs.push_back(afterEnd - planned);
        afterFirstMs.push_back(after.firstMs);
        besideMs.push_back(besideEnd);
        besideFirstMs.push_back(beside.firstMs);
        readMs.push_back(double(times.readNs.load()) / 1e6);
        searchMs.push_back(double(times.searchNs.load()) / 1e6);
    }
    std::printf("  %d rows\n", files);
    std::printf("  walk alone (WalkPaths)                 %8.1f ms\n", Median(walkMs));
    std::printf("  its plan (WalkedJob)                   %8.1f ms\n", Median(planMs));
    std::printf("  the run after them                     %8.1f ms  (first row at %.1f ms from the walk's start)\n",
        Median(afterMs), Median(afterFirstMs));
    std::printf("  walk, plan and run one after the other %8.1f ms\n",
        Median(walkMs) + Median(planMs) + Median(afterMs));
    std::printf("  the run fed while the walk goes on     %8.1f ms  (first row at %.1f ms from its start)\n",
        Median(besideMs), Median(besideFirstMs));
    std::printf("  workers' time: read %.1f ms, search %.1f ms (thread time, all workers)\n",
        Median(readMs), Median(searchMs));
}

} // namespace

int main(int argc, char **argv)
{
    std::string treeOption;
    std::string needle;
    std::string cliOption;
    int rounds = 7;
    bool quick = false;
    fs::path work;
    const int status
        = Options("[--tree PATH] [--needle TEXT] [--rounds N] [--quick] [--cli PATH] [--dir PATH]")
              .text("--tree", treeOption)
              .text("--cli", cliOption)
              .text("--needle", needle)
              .number("--rounds", rounds, 1)
              .flag("--quick", quick)
              .start(argc, argv, "verbmill-bench-scan", work);
    if (status != 0)
        return status;
    const std::string cli
        = cliOption.empty() ? std::string(VERBMILL_CLI_PATH) : fs::absolute(cliOption).string();
    const fs::path tree = work / "tree";
    fs::path source
        = treeOption.empty() ? (quick ? fs::path() : ToolchainDocs()) : fs::path(treeOption);
    if (source.empty()) {
        if (needle.empty())
            needle = "needle-text";
        MakeDocShapedTree(tree, quick ? 5200 : 52000, needle);
        std::printf("Tree: made here, %d files\n", quick ? 5200 : 52000);
    } else {
        if (needle.empty())
            needle = "Error";
        FreshCopy(source, tree);
        std::printf("Tree: a copy of %s\n", source.c_str());
    }
    // The replacement is as long, and replaced back in the next round.
    std::string other = needle;
    std::reverse(other.begin(), other.end());
    if (other == needle)
        other = needle + "~";
    const bool peers = Have("rg") && Have("sd");
    const std::string q = " " + Quoted(needle) + " " + Quoted(other) + " ";
    Shell("cd " + Quoted(work.string()) + " && find tree -type f ! -path '*/.*' > list.txt");
    std::printf("Search text \"%s\"; files in the list: ", needle.c_str());
    std::fflush(stdout);
    Shell("wc -l < " + Quoted((work / "list.txt").string()));
    if (peers) {
        std::printf("Files holding it (rg -l): ");
        std::fflush(stdout);
        Shell("rg -l -F " + Quoted(needle) + " " + Quoted(tree.string()) + " | wc -l");
    } else {
        std::printf("rg or sd is missing (Debian's ripgrep and sd): their lines are left out\n");
    }
    const std::string at = "cd " + Quoted(work.string()) + " && ";

    std::printf("\n1. The scan: a dry run over the tree against rg -l, median of %d\n", rounds);
    Figure dry {"verbmill-cli --dry-run",
        at + Quoted(cli) + " --dry-run --no-journal" + q + "tree > /dev/null", {}};
    Figure rg {"rg -l -F", at + "rg -l -F " + Quoted(needle) + " tree > /dev/null", {}};
    std::vector<Figure *> first {&dry};
    if (peers)
        first.push_back(&rg);
    if (!Rounds(first, rounds))
        return 1;
    Print(dry);
    if (peers) {
        Print(rg);
        PrintRatio("dry run / rg -l", dry, rg, "(goal <= 1.5)");
    }
    PrintPhases(tree, needle, other, rounds);

    std::printf(
        "\n2. Workers: a dry run over the list of the tree, 1 against 8, median of %d\n", rounds);
    Figure one {"verbmill-cli --dry-run -j 1 --list",
        at + Quoted(cli) + " --dry-run --no-journal -j 1" + q + "--list list.txt > /dev/null", {}};
    Figure eight {"verbmill-cli --dry-run -j 8 --list",
        at + Quoted(cli) + " --dry-run --no-journal -j 8" + q + "--list list.txt > /dev/null", {}};
    if (!Rounds({&one, &eight}, rounds))
        return 1;
    Print(one);
    Print(eight);
    PrintRatio("1 worker / 8 workers", one, eight, "(goal >= 4)");

    if (peers) {
        const int durableRounds = std::max(1, rounds / 2);
        std::printf("\n3. The whole run, durable, with its journal, against rg -l | xargs sd -s, "
                    "each on a fresh copy, median of %d\n",
            durableRounds);
        const fs::path state = work / "state";
        Figure run {"verbmill-cli (journal, durable)", "", {}};
        Figure pipe {"rg -l -0 -F | xargs -0 sd -s", "", {}};
        Figure floor {"floor, 1 thread: rename at once, syncfs at the end", "", {}};
        const fs::path pristine = work / "pristine";
        fs::rename(tree, pristine);
        // The floor's files, relative to the tree, as the list names them.
        std::vector<fs::path> files;
        {
            std::ifstream list(work / "list.txt");
            for (std::string line; std::getline(list, line);)
                files.push_back(fs::path(line).lexically_relative("tree"));
        }
        for (int round = 0; round < durableRounds; ++round) {
            for (int turn = 0; turn < 3; ++turn) {
                const int who = (turn + round) % 3;
                FreshCopy(pristine, tree);
                double ms = -1;
                if (who == 0) {
                    ms = Timed(at + "XDG_STATE_HOME=" + Quoted(state.string()) + " " + Quoted(cli)
                        + q + "tree > /dev/null");
                } else if (who == 1) {
                    ms = Timed(at + "rg -l -0 -F " + Quoted(needle) + " tree | xargs -0 sd -s" + q);
                } else {
                    NaivePhases phases;
                    const Clock::time_point start = Clock::now();
                    if (DesignFloor(tree, files, needle, other, 1, fs::path(), false, phases))
                        ms = MsSince(start);
                }
                if (ms < 0)
                    return 1;
                (who == 0 ? run : who == 1 ? pipe : floor).ms.push_back(ms);
            }
        }
        Print(run);
        Print(pipe);
        Print(floor);
        PrintRatio("verbmill-cli / rg | sd", run, pipe, "(goal <= 1.0)");
        PrintRatio("verbmill-cli / floor, 1 thread", run, floor,
            "(goal <= 0.35 where half the files hold the text: --needle docblock)");
    }
    fs::remove_all(work);
    return 0;
}
