// What the undo journal costs a run: the list run over 20,000 files of ~10 KB (a third of
// them holding the search text, as in bench_engine's list run) without a journal, and with
// one on the same file system, on identical fresh copies, alternating. Also, for
// information, the journal on /dev/shm (another file system: copies instead of links) and
// the undo of the journaled run, checked to give the corpus back byte for byte.
//
//   bench_journal [--quick] [--dir PATH]

#include "benchsupport.h"
#include "journal.h"
#include "run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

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
        RunPlan plan;
        for (const fs::path &rel : files)
            plan.files.push_back(copy / rel);
        plan.search = QStringLiteral("needle");
        plan.replacement = QStringLiteral("thread");
        plan.journalRoot = journalRoot;
        plan.journalsKept = kept;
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
        ExecuteRun(UndoPlan(last, sameRoot), observer, CancelFlag {});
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
    fs::remove_all(work);
    if (!otherRoot.empty())
        fs::remove_all(otherRoot);
    return restored ? 0 : 1;
}
