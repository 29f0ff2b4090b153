// What the undo journal costs a run: the list run over 20,000 files of ~10 KB (a third of
// them holding the search text, as in bench_engine's list run) without a journal, and with
// one on the same file system, on identical fresh copies, alternating. Also, for
// information, the journal on /dev/shm (another file system: copies instead of links) and
// the undo of the journaled run, checked to give the corpus back byte for byte.
// Then verbmill-cli itself: a 3-file run that prunes a journal of 26,000 originals against
// the same run with nothing to prune (that journal kept, or none), the program started
// afresh each time.
//
//   bench_journal [--quick] [--cli-only] [--dir PATH]

#include "benchsupport.h"
#include "journal.h"
#include "verbmill/run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;
using namespace verbmill;
using namespace verbmill::bench;

namespace {

std::vector<fs::path> MakeCorpus(const fs::path &root, int fileCount)
{
    long n = 0;
    return WriteListCorpus(
        root, fileCount, [&](const ListPage &page) { return AsciiPage(page, n); });
}

class CountingObserver : public RunObserver {
public:
    int rows = 0;
    void fileFinished(const ReportRow &row, const RunCounters &) override
    {
        rows += row.failed() ? 0 : 1;
    }
};

// Runs the built verbmill-cli with args in folder and the environment's journal and
// configuration folders set, its output thrown away; the milliseconds until it has ended (not
// its detached sweep), or a negative figure when it failed.
double TimedCli(const fs::path &folder, const fs::path &state, const fs::path &config,
    const std::vector<std::string> &args)
{
    std::vector<std::string> words {VERBMILL_CLI_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> settings {
        "XDG_STATE_HOME=" + state.string(), "XDG_CONFIG_HOME=" + config.string(), "LC_ALL=C.UTF-8"};
    std::vector<char *> envp;
    for (std::string &setting : settings)
        envp.push_back(setting.data());
    for (char **each = environ; *each; ++each) {
        const std::string_view name(*each);
        if (!name.starts_with("XDG_STATE_HOME=") && !name.starts_with("XDG_CONFIG_HOME=")
            && !name.starts_with("LC_ALL="))
            envp.push_back(*each);
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    int status = 0;
    const bool ended = spawned == 0 && ::waitpid(pid, &status, 0) == pid;
    const double ms = MsSince(start);
    fs::current_path(before);
    posix_spawn_file_actions_destroy(&actions);
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// Waits for the sweeps the program detached, which come to this process (a subreaper).
void WaitForDetachedSweeps()
{
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) { }
}

// What verbmill-cli's own run costs when it prunes: 3 files of ~10 KB, the journal root
// holding nothing else, or an older run's journal of that many originals of ~10 KB (each held
// by the journal alone) that the run keeps ([Undo] Kept=10) or prunes (Kept=1). The two with
// the old journal start from the same state of the disk, so the difference between them is the
// pruning alone. Each timed run is preceded by sync; the detached sweep it leaves is waited for
// before the next, and timed from the program's end for information.
bool CliPruneCase(const fs::path &work, int originals, int reps)
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const fs::path site = work / "cli-site";
    const fs::path state = work / "cli-state";
    const fs::path config = work / "cli-config";
    const fs::path root = state / "verbmill" / "journal";
    const std::string oldName = "20200101-000000-000-000000-1";
    fs::create_directories(site);
    fs::create_directories(config / "verbmill");
    long n = 0;
    std::string page;
    for (int line = 0; line < 125; ++line)
        page += Line(n++, line == 40 || line == 90);
    const std::vector<std::string> args {"needle", "thread", "a.htm", "b.htm", "c.htm"};
    // An older run's journal named as Journal names one, its originals as a run leaves them.
    const auto makeOldJournal = [&] {
        const fs::path old = root / oldName;
        fs::create_directories(old);
        WriteWhole(old / "run", "started=2020-01-01T00:00:00.000Z\nundo=0\n");
        WriteWhole(old / "records", "");
        for (int id = 0; id < originals; ++id)
            WriteWhole(old / ("f" + std::to_string(id)), page);
    };
    enum Case { Alone, Kept, Pruned, kCases };
    std::vector<double> times[kCases];
    std::vector<double> sweepAfter;
    bool ok = true;
    for (int rep = 0; rep < reps; ++rep) {
        // The cases in turn, a round starting with another each time, so that a drift of the
        // machine falls on all alike.
        for (int turn = 0; turn < kCases; ++turn) {
            const Case which = Case((rep + turn) % kCases);
            fs::remove_all(root);
            fs::create_directories(root);
            WriteWhole(config / "verbmill" / "Verbmill.ini",
                which == Pruned ? "[Undo]\r\nKept=1\r\n" : "[Undo]\r\nKept=10\r\n");
            if (which != Alone)
                makeOldJournal();
            for (const char *name : {"a.htm", "b.htm", "c.htm"})
                WriteWhole(site / name, page);
            ::sync();
            const double ms = TimedCli(site, state, config, args);
            const auto ended = Clock::now();
            WaitForDetachedSweeps();
            const double swept = MsSince(ended);
            ok = ok && ms >= 0 && !fs::exists(root / ("trash-" + oldName))
                && fs::exists(root / oldName) == (which == Kept);
            times[which].push_back(ms);
            if (which == Pruned)
                sweepAfter.push_back(swept);
        }
    }
    std::printf(
        "verbmill-cli, a 3-file run (%d rounds, the cases in turn, the program started each "
        "time, sync before each)\n",
        reps);
    std::printf("   no other journal                            median %7.1f ms   best %7.1f ms\n",
        Median(times[Alone]), Best(times[Alone]));
    std::printf("   a journal of %5d originals kept, Kept=10   median %7.1f ms   best %7.1f ms\n",
        originals, Median(times[Kept]), Best(times[Kept]));
    std::printf("   the same journal pruned, Kept=1             median %7.1f ms   best %7.1f ms   "
                "ratio to kept %.3f (medians), %.3f (paired)  (goal <= 1.20)\n",
        Median(times[Pruned]), Best(times[Pruned]), Median(times[Pruned]) / Median(times[Kept]),
        PairedRatio(times[Pruned], times[Kept]));
    std::printf("                                               ratio to no other journal %.3f "
                "(medians), %.3f (paired)  (for information)\n",
        Median(times[Pruned]) / Median(times[Alone]), PairedRatio(times[Pruned], times[Alone]));
    std::printf("   its detached sweep ended after the program by median %7.1f ms   (for "
                "information: off the run's time)\n",
        Median(sweepAfter));
    std::printf("   every run succeeded, the pruned journal swept, the kept one kept: %s\n",
        ok ? "yes" : "NO");
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    bool quick = false;
    bool cliOnly = false;
    fs::path work;
    const int status = Options("[--quick] [--cli-only] [--dir PATH]")
                           .flag("--quick", quick)
                           .flag("--cli-only", cliOnly)
                           .start(argc, argv, "verbmill-bench", work);
    if (status != 0)
        return status;
    const int originals = quick ? 2600 : 26000;
    if (cliOnly) {
        const bool ok = CliPruneCase(work, originals, quick ? 1 : 9);
        fs::remove_all(work);
        return ok ? 0 : 1;
    }
    const int fileCount = quick ? 2000 : 20000;
    const int reps = quick ? 1 : 5;
    std::printf("Corpus in %s%s\n", work.c_str(), quick ? " (quick)" : "");
    const std::vector<fs::path> files = MakeCorpus(work / "corpus", fileCount);
    const fs::path copy = work / "copy";
    const fs::path sameRoot = work / "state";
    fs::path otherRoot;
    if (fs::is_directory("/dev/shm")) {
        std::string other = "/dev/shm/verbmill-bench-XXXXXX";
        if (::mkdtemp(other.data()))
            otherRoot = other;
    }

    // One run over a fresh copy; journalRoot empty for none. Without freshJournal the
    // journals already there stay, to be pruned by the run.
    const auto runOnce = [&](const fs::path &journalRoot, bool keepCopy, int kept = kJournalsKept,
                             bool freshJournal = true) {
        if (!journalRoot.empty() && freshJournal)
            fs::remove_all(journalRoot);
        FreshCopy(work / "corpus", copy);
        ReplaceJob plan;
        for (const fs::path &rel : files)
            plan.files.push_back(copy / rel);
        plan.search = QStringLiteral("needle");
        plan.replacement = QStringLiteral("thread");
        plan.settings.journalRoot = journalRoot;
        plan.settings.journalsKept = kept;
        CountingObserver observer;
        const auto start = Clock::now();
        const RunResult result = ExecuteRun(plan, observer, CancelFlag {});
        const double ms = MsSince(start);
        // The pruned journal's files go on a thread after the run; not into the next round.
        WaitForJournalSweep();
        if (observer.rows != fileCount || !result.durabilityError.isEmpty())
            std::fprintf(stderr, "run failed: %d rows\n", observer.rows);
        if (!keepCopy)
            fs::remove_all(copy);
        return ms;
    };

    std::vector<double> bare, same, pruning, other;
    for (int rep = 0; rep < reps; ++rep) {
        bare.push_back(runOnce({}, false));
        same.push_back(runOnce(sameRoot, false));
        // The steady state: the journals kept are full, so the run also removes the oldest,
        // whose originals are no other file's blocks any more. One kept journal stands in for
        // the tenth.
        runOnce(sameRoot, false, 1);
        pruning.push_back(runOnce(sameRoot, false, 1, false));
        if (!otherRoot.empty())
            other.push_back(runOnce(otherRoot, false));
    }

    // The undo of a journaled run, which must give the corpus back.
    runOnce(sameRoot, true);
    auto last = std::make_shared<JournalRun>();
    double undoMs = 0;
    bool restored = false;
    if (LastJournal(sameRoot, *last, nullptr)) {
        ::sync();
        CountingObserver observer;
        const auto start = Clock::now();
        ExecuteRun(UndoJob(last, sameRoot), observer, CancelFlag {});
        undoMs = MsSince(start);
        restored = observer.rows == static_cast<int>(last->entries.size())
            && Shell("diff -r -q " + Quoted(work / "corpus") + " " + Quoted(copy) + " >/dev/null")
                == 0;
    }

    std::printf("List run over %d files of ~10 KB, a third of them rewritten (%d rounds "
                "alternating, fresh copies, page cache written back before each; incl. syncfs)\n",
        fileCount, reps);
    std::printf("   without a journal                      median %8.1f ms   best %8.1f ms\n",
        Median(bare), Best(bare));
    std::printf("   journal on the same file system        median %8.1f ms   best %8.1f ms   "
                "ratio %.3f (medians), %.3f (best)  (goal <= 1.10)\n",
        Median(same), Best(same), Median(same) / Median(bare), Best(same) / Best(bare));
    std::printf("   same, also removing a full old journal median %8.1f ms   best %8.1f ms   "
                "ratio %.3f (medians), %.3f (best)  (goal <= 1.10)\n",
        Median(pruning), Best(pruning), Median(pruning) / Median(bare), Best(pruning) / Best(bare));
    if (!other.empty())
        std::printf("   journal on /dev/shm (copies)           median %8.1f ms   best %8.1f ms   "
                    "ratio %.3f (medians)  (for information)\n",
            Median(other), Best(other), Median(other) / Median(bare));
    std::printf("   undo of the journaled run (%zu files) %8.1f ms   (for information)\n",
        last->entries.size(), undoMs);
    std::printf("   undo gave the corpus back byte for byte: %s\n", restored ? "yes" : "NO");
    fs::remove_all(copy);
    fs::remove_all(sameRoot);
    const bool cliOk = CliPruneCase(work, originals, quick ? 1 : 9);
    fs::remove_all(work);
    if (!otherRoot.empty())
        fs::remove_all(otherRoot);
    return restored && cliOk ? 0 : 1;
}
