// Timing of the search options on one large file, all in the same run: the plain search
// against the same search through the matcher interface, the file step with each option
// against the file step with none, and patterns against ripgrep and sed on the same bytes.
// Then patterns whose search has no end in sight on a long line of "a": the time until the
// file's failure row.
//
//   bench_search [--quick] [--dir PATH]

#include "problemtext.h"
#include "benchsupport.h"
#include "filestep.h"
#include "runseams.h"
#include "verbmill/matcher.h"
#include "verbmill/run.h"
#include "searchpattern.h"
#include "textreplace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace verbmill;
using namespace verbmill::bench;

namespace {

class CountingObserver : public RunObserver {
public:
    int replacements = -1;
    QString failure;
    void fileFinished(const ReportRow &row, const RunCounters &) override
    {
        replacements = row.replacements.value_or(-1);
        failure = verbmill::Describe(row.failure, verbmill::Language::Russian);
    }
};

struct Case {
    const char *name;
    const char *search;
    const char *replacement;
    SearchOptions options;
    const char *rg; // the same as ripgrep's pattern and replacement
    const char *rgReplacement;
    const char *sed; // the same as a sed -E script
};

} // namespace

int main(int argc, char **argv)
{
    bool quick = false;
    fs::path work;
    const int status = Options("[--quick] [--dir PATH]")
                           .flag("--quick", quick)
                           .start(argc, argv, "verbmill-bench", work);
    if (status != 0)
        return status;
    const fs::path file = work / "large.html";
    const fs::path out = work / "out.html";
    const long targetBytes = quick ? 5L << 20 : 50L << 20;
    const int occurrences = 8;
    long lines = 0;
    const std::string text = LargeText(targetBytes, occurrences, lines);
    const QByteArray original(text.data(), qsizetype(text.size()));
    const auto restore = [&] {
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(text.data(), std::streamsize(text.size()));
    };
    restore();
    const int reps = quick ? 3 : 12;
    std::printf(
        "Corpus in %s%s: one file of %.1f MB, %ld lines, %d hold \"needle\" (median of %d)\n",
        work.c_str(), quick ? " (quick)" : "", double(text.size()) / (1 << 20), lines, occurrences,
        reps);

    // 1. In memory: the plain loop a run with every option off takes, and the same search
    // through the matcher interface.
    {
        std::vector<double> plainMs, seamMs;
        for (int rep = 0; rep < reps; ++rep) {
            NeverCancel hooks;
            int count = 0;
            RewrittenText rewritten;
            auto start = Clock::now();
            ReplaceInText(original, "needle", "thread", hooks, count, rewritten);
            plainMs.push_back(MsSince(start));
            LiteralMatcher matcher("needle", "thread");
            int seamCount = 0;
            RewrittenText seam;
            verbmill::FileProblem error;
            start = Clock::now();
            ReplaceMatches(original, matcher, hooks, seamCount, seam, &error);
            seamMs.push_back(MsSince(start));
            if (count != occurrences || seamCount != occurrences)
                std::fprintf(stderr, "unexpected counts %d, %d\n", count, seamCount);
        }
        const double plain = Median(plainMs), seam = Median(seamMs);
        std::printf("1. In memory, \"needle\" -> \"thread\"\n");
        std::printf("   plain line loop (every option off)        %8.1f ms\n", plain);
        std::printf("   the same through the matcher interface    %8.1f ms   ratio %.2f\n", seam,
            seam / plain);
    }

    // 2. The file step (read, rewrite, atomic save) with each option, against none.
    // clang-format off
    const Case cases[] = {
        {"every option off", "needle", "thread", {}, "needle", "thread", "s/needle/thread/g"},
        {"ignore case", "NEEDLE", "thread", {true, false, false}, "(?i)NEEDLE", "thread", "s/NEEDLE/thread/gI"},
        {"whole words", "needle", "thread", {false, true, false}, "\\bneedle\\b", "thread", "s/\\bneedle\\b/thread/g"},
        {"pattern, few matches", "ne+dle", "thread", {false, false, true}, "ne+dle", "thread", "s/ne+dle/thread/g"},
        {"pattern, group on every line", "class=\"row(\\d+)\"", "class=\"r$1\"", {false, false, true}, "class=\"row(\\d+)\"", "class=\"r$1\"", "s/class=\"row([0-9]+)\"/class=\"r\\1\"/g"},
        {"pattern, every line whole", "^(.*)$", "[$1]", {false, false, true}, "^(.*)$", "[$1]", "s/^(.*)$/[\\1]/"},
    };
    // clang-format on
    const bool haveRg = std::system("command -v rg >/dev/null 2>&1") == 0;
    std::printf("2. File step on the file, with options, against the same step with none\n");
    constexpr std::size_t kCases = sizeof cases / sizeof cases[0];
    // Round by round over every case, so that a moment of load on the shared machine falls on
    // all of them alike; in a new order each round, as a step pays for what the case before
    // it left (the tools' large outputs among it).
    std::vector<double> stepMs[kCases], rgMs[kCases], sedMs[kCases];
    int counts[kCases] = {};
    bool same[kCases];
    std::fill(std::begin(same), std::end(same), true);
    const auto contentOf = [](const fs::path &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::vector<std::size_t> order(kCases);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::mt19937 shuffler(13);
    for (int rep = 0; rep < reps; ++rep) {
        std::shuffle(order.begin(), order.end(), shuffler);
        for (const std::size_t at : order) {
            const Case &c = cases[at];
            restore();
            RunPlan plan;
            plan.files = {file};
            plan.search = QString::fromUtf8(c.search);
            plan.replacement = QString::fromUtf8(c.replacement);
            plan.options = c.options;
            CountingObserver observer;
            RunCounters counters;
            counters.runTotal = 1;
            io::DurabilityLog written;
            const CancelFlag never;
            RunContext context {plan, observer, never, counters, written};
            SearchCache search(plan.options);
            if (plan.options.any())
                context.shared.search = &search;
            // No step pays for the tools' output of the case before.
            ::sync();
            const auto start = Clock::now();
            ReplaceInFile(0, context);
            stepMs[at].push_back(MsSince(start));
            counts[at] = observer.replacements;
            const std::string engineResult = contentOf(file);
            // The tools read the file as it was before the step, and write to another.
            restore();
            if (haveRg) {
                const std::string command = "rg --passthru --no-line-number -r "
                    + Quoted(c.rgReplacement) + " " + Quoted(c.rg) + " " + Quoted(file.string())
                    + " > " + Quoted(out.string());
                const auto rgStart = Clock::now();
                if (std::system(command.c_str()) == -1)
                    std::fprintf(stderr, "rg failed\n");
                rgMs[at].push_back(MsSince(rgStart));
                same[at] = same[at] && contentOf(out) == engineResult;
            }
            const std::string sed = "sed -E " + Quoted(c.sed) + " " + Quoted(file.string()) + " > "
                + Quoted(out.string());
            const auto sedStart = Clock::now();
            if (std::system(sed.c_str()) == -1)
                std::fprintf(stderr, "sed failed\n");
            sedMs[at].push_back(MsSince(sedStart));
            same[at] = same[at] && contentOf(out) == engineResult;
        }
    }
    const double none = Median(stepMs[0]);
    for (std::size_t at = 0; at < kCases; ++at) {
        const double step = Median(stepMs[at]);
        std::printf("   %-30s %8.1f ms  %7d replacements  ratio to none %.2f", cases[at].name, step,
            counts[at], step / none);
        if (!rgMs[at].empty())
            std::printf("  rg %.1f ms (engine/rg %.2f)", Median(rgMs[at]), step / Median(rgMs[at]));
        std::printf("  sed -E %.1f ms (engine/sed %.2f)%s\n", Median(sedMs[at]),
            step / Median(sedMs[at]), same[at] ? "" : "  OUTPUTS DIFFER");
    }
    if (!haveRg)
        std::printf("   ripgrep not installed (Debian's ripgrep): not compared\n");

    // 3. Every place of the line is tried, and each attempt runs to the line's end: a minute
    // and more without the file's time bound. At 170 KB and more the first pattern ends at
    // once at PCRE2's JIT stack (8 MB), with a row of its own.
    struct Endless {
        const char *search;
        long as;
        const char *tail;
    };
    const Endless endless[] = {
        {"(a|b)*[cd]", 160'000, ""},
        {"(?=(a+))\\1x", 800'000, "bx"},
    };
    std::printf(
        "3. Patterns without an end in sight: the file step until the file's failure row\n");
    bool allFailed = true;
    for (const Endless &c : endless) {
        const fs::path slow = work / "slow.txt";
        WriteWhole(slow, std::string(std::size_t(c.as), 'a') + c.tail);
        RunPlan plan;
        plan.files = {slow};
        plan.search = QString::fromUtf8(c.search);
        plan.replacement = "X";
        plan.options.regex = true;
        CountingObserver observer;
        RunCounters counters;
        counters.runTotal = 1;
        io::DurabilityLog written;
        const CancelFlag never;
        RunContext context {plan, observer, never, counters, written};
        SearchCache search(plan.options);
        context.shared.search = &search;
        const auto start = Clock::now();
        ReplaceInFile(0, context);
        const double ms = MsSince(start);
        allFailed = allFailed && !observer.failure.isEmpty();
        const std::string input = std::to_string(c.as / 1000) + " KB of \"a\""
            + (*c.tail ? std::string(" and \"") + c.tail + '"' : std::string());
        std::printf("   %-14s on %-24s %8.1f ms   goal <= 2000 ms: %s   row: %s\n", c.search,
            input.c_str(), ms, ms <= 2000 && !observer.failure.isEmpty() ? "met" : "NOT MET",
            observer.failure.isEmpty() ? "(no failure)" : qPrintable(observer.failure));
    }
    fs::remove_all(work);
    return allFailed ? 0 : 1;
}
