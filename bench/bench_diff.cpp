// verbmill-cli --diff over many files with several workers against one: the diff is made from
// what each file step read and replaced, so it goes with every worker; an older build that
// read and searched each file again for its diff, on one worker, can be timed beside it.
//
//   bench_diff [--quick] [--before PATH] [--dir PATH]
//
// The corpus: 20,000 files of ~10 KB in 20 folders, lines of ~80 bytes, three in every ten
// holding the search text on 17 lines (6,000 diffs of 17 hunks), named in a list file. Each
// contender is the built verbmill-cli, started afresh: `--dry-run --diff --no-journal -j N`
// over the list, its diff written to a file of the work folder (as `> changes.diff` does), its
// summary thrown away. Dry, so every round meets the same files; the file steps read, search
// and hand on their records as a real run does, without the commit.
// Figures: the median of 5 rounds (after one round of each to warm the page cache), the rounds
// alternating between contenders, for 1 and 8 workers, and their ratio; with --before (an
// older verbmill-cli), its one-worker time too and the 8-worker time over it. Goal: 8 workers
// <= 0.6 x the older build's one worker. Every contender's diff is checked to be the same
// bytes as the first's.
// --quick makes a tenth of the corpus and runs 3 rounds.

#include "benchsupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;
using namespace verbmill::bench;

namespace {

constexpr int kFolders = 20;
constexpr int kHitLines = 17;

// Writes the corpus under root and the list of its files (relative to root); the number of
// files that hold the search text.
int MakeCorpus(const fs::path &root, int files)
{
    const std::string filler
        = "<p>lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod</p>\n";
    const std::string hit
        = "<p>lorem ipsum <a href=\"needle.htm\">dolor</a> sit amet, elit do</p>\n";
    for (int f = 0; f < kFolders; ++f)
        fs::create_directories(root / ("d" + std::to_string(f)));
    std::ofstream list(root / "list.txt", std::ios::binary);
    int matching = 0;
    for (int i = 0; i < files; ++i) {
        const bool matches = i % 10 == 0 || i % 10 == 3 || i % 10 == 6;
        std::string text;
        for (int line = 0; line < 128; ++line)
            text += matches && line % 7 == 3 && line / 7 < kHitLines ? hit : filler;
        const std::string rel
            = "d" + std::to_string(i % kFolders) + "/" + std::to_string(i) + ".htm";
        WriteWhole(root / rel, text);
        list << rel << '\n';
        matching += matches ? 1 : 0;
    }
    return matching;
}

// Runs cli in root with args, its output to out and its error output thrown away; the
// milliseconds until it ended, or a negative figure when it failed.
double TimedCli(const std::string &cli, const fs::path &root, const std::vector<std::string> &args,
    const fs::path &out)
{
    std::vector<std::string> words {cli};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const fs::path before = fs::current_path();
    fs::current_path(root);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    int status = 0;
    const bool ended = spawned == 0 && ::waitpid(pid, &status, 0) == pid;
    const double ms = MsSince(start);
    fs::current_path(before);
    posix_spawn_file_actions_destroy(&actions);
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

struct Contender {
    std::string name;
    std::string cli;
    int workers = 1;
    std::vector<double> ms;
    fs::path diff; // its output of the last round
};

} // namespace

int main(int argc, char **argv)
{
    bool quick = false;
    std::string before;
    fs::path work;
    const int status = Options("[--quick] [--before PATH] [--dir PATH]")
                           .flag("--quick", quick)
                           .text("--before", before)
                           .start(argc, argv, "verbmill-bench-diff", work);
    if (status != 0)
        return status;
    const int files = quick ? 2000 : 20000;
    const int rounds = quick ? 3 : 5;
    const fs::path root = work / "corpus";
    const int matching = MakeCorpus(root, files);
    Shell("sync");
    std::printf("verbmill-cli --dry-run --diff over %d files of ~10 KB (%d with changes), "
                "median of %d rounds\n",
        files, matching, rounds);

    std::vector<Contender> contenders {
        {"this build, 1 worker", VERBMILL_CLI_PATH, 1, {}, {}},
        {"this build, 8 workers", VERBMILL_CLI_PATH, 8, {}, {}},
    };
    if (!before.empty())
        contenders.push_back({"older build, 1 worker", fs::absolute(before).string(), 1, {}, {}});
    for (int round = -1; round < rounds; ++round) {
        for (std::size_t at = 0; at < contenders.size(); ++at) {
            // The order turns each round, so that none always follows the same one.
            Contender &c = contenders[(at + std::size_t(round + 1)) % contenders.size()];
            c.diff = work / ("diff-" + std::to_string(&c - contenders.data()) + ".txt");
            const double ms = TimedCli(c.cli, root,
                {"--dry-run", "--diff", "--no-journal", "--jobs", std::to_string(c.workers),
                    "--list", "list.txt", "needle", "thread"},
                c.diff);
            if (ms < 0) {
                std::fprintf(stderr, "%s failed\n", c.name.c_str());
                return 1;
            }
            if (round >= 0)
                c.ms.push_back(ms);
        }
    }
    bool same = true;
    for (std::size_t at = 1; at < contenders.size(); ++at) {
        if (Shell("cmp -s " + Quoted(contenders[0].diff.string()) + " "
                + Quoted(contenders[at].diff.string()))
            != 0) {
            std::fprintf(stderr, "%s: its diff differs from %s's\n", contenders[at].name.c_str(),
                contenders[0].name.c_str());
            same = false;
        }
    }
    std::error_code none;
    std::printf("   diff: %lld bytes, the same from every contender: %s\n",
        static_cast<long long>(fs::file_size(contenders[0].diff, none)), same ? "yes" : "NO");
    for (const Contender &c : contenders)
        std::printf("   %-24s %8.1f ms (best %.1f)\n", c.name.c_str(), Median(c.ms), Best(c.ms));
    const double one = Median(contenders[0].ms);
    const double eight = Median(contenders[1].ms);
    std::printf("   8 workers / 1 worker, this build:   %.2f\n", eight / one);
    if (contenders.size() > 2) {
        const double older = Median(contenders[2].ms);
        std::printf("   1 worker, this build / older build: %.2f\n", one / older);
        std::printf("   8 workers, this build / 1 worker, older build: %.2f (goal <= 0.60)\n",
            eight / older);
    }
    fs::remove_all(work, none);
    return same ? 0 : 1;
}
