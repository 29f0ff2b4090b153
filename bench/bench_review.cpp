// The preview of a run against the same run dry (writing nothing), and the review of what it
// found opened offscreen.
//
//   bench_review [--quick] [--dir PATH]
//
// Two corpora of 20,000 files of ~10 KB in 20 folders, lines of ~80 bytes: the sparse one,
// where 6,000 files (three in every ten) hold the search text on 17 lines each (102,000
// changes), and the dense one, where every file holds it 200 times (4,000,000 changes).
// Figures:
//   1. memory, over the dense corpus: a dry run (ReplaceJob::dryRun) and the preview (dryRun +
//      recordChanges), each in a fresh child process, its peak resident set (ru_maxrss) over
//      the one before the run; and in the preview's child, what stays resident once the
//      review is open, shown, at its last file and at its first change, over what the child
//      held before the run (with the window system and fonts already loaded). Goal: that
//      kept memory <= 64 MB + 16 bytes per change.
//   2. time: the two over each corpus, alternating, 7 rounds each after one of each to warm
//      up, best of each; over the sparse one with the default workers and with one. Goal:
//      preview <= 1.0 x dry run.
//   3. the review of the dense corpus's 20,000 files (ReviewDialog over those changes) opened
//      offscreen: the time to build and show it (goal <= 50 ms), End, which goes to the last
//      file (goal <= 20 ms), then F3 from the top, which opens the first file.
// --quick makes a tenth of each corpus.

#include "benchsupport.h"
#include "changegathering.h"
#include "reviewdialog.h"
#include "reviewmodel.h"
#include "verbmill/run.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace verbmill;

namespace {

constexpr int kFolders = 20;
constexpr int kHitLines = 17;
// The dense corpus: every file this many lines of two changes each.
constexpr int kDenseLines = 100;
constexpr int kRounds = 7;
constexpr double kMiB = 1024.0 * 1024.0;

struct Corpus {
    fs::path root;
    std::vector<NativePath> files;
    int matching = 0;
};

Corpus MakeCorpus(const fs::path &root, int files, bool dense)
{
    Corpus corpus;
    corpus.root = root;
    const std::string filler
        = "<p>lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod</p>\n";
    const std::string hit
        = "<p>lorem ipsum <a href=\"needle.htm\">dolor</a> sit amet, elit do</p>\n";
    const std::string twoHits
        = "<p>needle ipsum <a href=\"needle.htm\">dolor</a> sit amet, elit do</p>\n";
    const auto folder
        = [&root](int i) { return root / (std::string(1, 'd') + std::to_string(i % kFolders)); };
    for (int f = 0; f < kFolders; ++f)
        fs::create_directories(folder(f));
    for (int i = 0; i < files; ++i) {
        const bool matches = dense || i % 10 == 0 || i % 10 == 3 || i % 10 == 6;
        std::string text;
        for (int line = 0; line < 128; ++line) {
            if (dense)
                text += line < kDenseLines ? twoHits : filler;
            else
                text += matches && line % 7 == 3 && line / 7 < kHitLines ? hit : filler;
        }
        fs::path file = folder(i) / std::to_string(i);
        file += ".htm";
        FILE *out = std::fopen(file.c_str(), "wb");
        if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
            std::perror(file.c_str());
            std::exit(1);
        }
        std::fclose(out);
        corpus.files.push_back(file);
        corpus.matching += matches ? 1 : 0;
    }
    return corpus;
}

ReplaceJob PlanFor(const Corpus &corpus, bool preview)
{
    ReplaceJob plan;
    plan.files = corpus.files;
    plan.search = QStringLiteral("needle");
    plan.replacement = QStringLiteral("thread");
    plan.dryRun = true;
    plan.recordChanges = preview;
    return plan;
}

double Milliseconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

std::int64_t PeakBytes()
{
    return std::int64_t(bench::PeakKb()) * 1024;
}

std::int64_t KeptBytes(const std::vector<FileChanges> &changes)
{
    std::int64_t bytes = std::int64_t(changes.capacity() * sizeof(FileChanges));
    for (const FileChanges &file : changes)
        bytes += file.encoding.capacity()
            + std::int64_t(file.places.capacity() * sizeof(ChangePlace));
    return bytes;
}

std::int64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return std::int64_t(resident) * ::sysconf(_SC_PAGESIZE);
}

struct Growth {
    std::int64_t peak = 0; // over the peak before the run
    std::int64_t kept = 0; // what the changes hold, summed
    std::int64_t resident = 0; // with the review open, over the resident set before the run
    long changes = 0;
    double openMs = 0;
    double endMs = 0;
};

// The review, offscreen, over changes: shown, then End, then F3 from the top; the times of
// opening and of End.
void OpenReview(std::shared_ptr<const std::vector<FileChanges>> changes,
    std::shared_ptr<const ReplaceJob> plan, Growth &growth, bool print)
{
    QElapsedTimer timer;
    timer.start();
    ReviewDialog review(std::move(changes), std::move(plan));
    review.show();
    const bool exposed = QTest::qWaitForWindowExposed(&review);
    QCoreApplication::processEvents();
    growth.openMs = Milliseconds(timer);
    const int loadedAtOpen = review.model()->loadedFileCount();
    const int linesAtOpen = review.model()->filesWithLoadedLines();
    QTreeView *view = review.view();
    view->setFocus();
    timer.restart();
    QTest::keyClick(view, Qt::Key_End);
    QCoreApplication::processEvents();
    growth.endMs = Milliseconds(timer);
    const int loadedAtEnd = review.model()->loadedFileCount();
    const bool atLast = view->currentIndex().row() == review.model()->fileCount() - 1;
    view->setCurrentIndex(review.model()->index(0, 0));
    timer.restart();
    QTest::keyClick(view, Qt::Key_F3);
    QCoreApplication::processEvents();
    const double f3Ms = Milliseconds(timer);
    if (!print)
        return;
    std::printf("3. The review of %d files, offscreen%s\n", review.model()->fileCount(),
        exposed ? "" : " (not exposed!)");
    std::printf("   open and show                %8.1f ms   files made into rows: %d, with lines: "
                "%d  (goal <= 50 ms)\n",
        growth.openMs, loadedAtOpen, linesAtOpen);
    std::printf("   End                          %8.1f ms   files made into rows: %d, at the last "
                "file: %s  (goal <= 20 ms)\n",
        growth.endMs, loadedAtEnd, atLast ? "yes" : "NO");
    std::printf("   F3 from the top              %8.1f ms   files with lines: %d\n", f3Ms,
        review.model()->filesWithLoadedLines());
}

// One run in a child of its own: how far its peak resident set rose; for the preview, also
// what stays resident with the review open.
Growth MeasureInChild(const Corpus &corpus, bool preview, int argc, char **argv)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        const ReplaceJob plan = PlanFor(corpus, preview);
        Growth growth;
        std::unique_ptr<QApplication> app;
        if (preview) {
            // The window system and the fonts first, as the program has them before a run.
            qputenv("QT_QPA_PLATFORM", "offscreen");
            app = std::make_unique<QApplication>(argc, argv);
            QTreeView warm;
            warm.show();
            static_cast<void>(QTest::qWaitForWindowExposed(&warm));
        }
        const std::int64_t before = PeakBytes();
        const std::int64_t residentBefore = ResidentBytes();
        testsupport::ChangeGathering observer;
        CancelFlag cancel;
        ExecuteRun(plan, observer, cancel);
        growth.peak = PeakBytes() - before;
        if (preview) {
            const auto changes
                = std::make_shared<const std::vector<FileChanges>>(std::move(observer.changes));
            growth.kept = KeptBytes(*changes);
            for (const FileChanges &file : *changes)
                growth.changes += file.replacements;
            OpenReview(changes, std::make_shared<const ReplaceJob>(plan), growth, false);
            growth.resident = ResidentBytes() - residentBefore;
        }
        const bool sent = ::write(pipeFds[1], &growth, sizeof growth) == ssize_t(sizeof growth);
        std::_Exit(sent ? 0 : 1);
    }
    ::close(pipeFds[1]);
    Growth growth;
    const bool got = ::read(pipeFds[0], &growth, sizeof growth) == ssize_t(sizeof growth);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the child failed\n");
        std::exit(1);
    }
    return growth;
}

// Dry run and preview over the corpus, alternating: best and median of each, and the ratio.
std::shared_ptr<const std::vector<FileChanges>> TimeBoth(
    const Corpus &corpus, int workers, const char *title)
{
    std::shared_ptr<const std::vector<FileChanges>> changes;
    std::vector<double> dry;
    std::vector<double> shown;
    for (int round = -1; round < kRounds; ++round) {
        for (const bool preview : {false, true}) {
            ReplaceJob plan = PlanFor(corpus, preview);
            plan.settings.workers = workers;
            testsupport::ChangeGathering observer;
            CancelFlag cancel;
            QElapsedTimer timer;
            timer.start();
            ExecuteRun(plan, observer, cancel);
            const double ms = Milliseconds(timer);
            if (preview)
                changes
                    = std::make_shared<const std::vector<FileChanges>>(std::move(observer.changes));
            observer.changes = {}; // the changes are freed outside the timed run
            if (round < 0)
                continue;
            (preview ? shown : dry).push_back(ms);
        }
    }
    const double bestDry = *std::min_element(dry.begin(), dry.end());
    const double bestShown = *std::min_element(shown.begin(), shown.end());
    std::sort(dry.begin(), dry.end());
    std::sort(shown.begin(), shown.end());
    std::printf("   %s\n", title);
    std::printf("   dry run                      %8.1f ms  (%.1f)\n", bestDry, dry[dry.size() / 2]);
    std::printf("   preview, changes kept        %8.1f ms  (%.1f)   ratio %.3f  (goal <= 1.0)\n",
        bestShown, shown[shown.size() / 2], bestShown / bestDry);
    return changes;
}

} // namespace

int main(int argc, char **argv)
{
    bool quick = false;
    fs::path dir = fs::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            dir = argv[++i];
    }
    const int files = quick ? 2000 : 20000;
    fs::path root = dir / "bench_review.";
    root += std::to_string(::getpid());
    const Corpus sparse = MakeCorpus(root / "sparse", files, false);
    const Corpus dense = MakeCorpus(root / "dense", files, true);
    std::printf("Corpora: %d files of ~10 KB in %d folders each, in %s: sparse, %d with the text "
                "on %d lines each; dense, every file with it %d times\n",
        files, kFolders, root.c_str(), sparse.matching, kHitLines, 2 * kDenseLines);

    // 1. Memory first, each run in a fresh process, while this one is still small.
    const Growth dryGrowth = MeasureInChild(dense, false, argc, argv);
    const Growth shownGrowth = MeasureInChild(dense, true, argc, argv);
    const double allowed = 64 * kMiB + 16.0 * double(shownGrowth.changes);
    std::printf("1. Memory over the dense corpus, each run in a child of its own\n");
    std::printf("   dry run, peak over the start      %8.1f MB\n", dryGrowth.peak / kMiB);
    std::printf("   preview, peak over the start      %8.1f MB   kept in the changes %.1f MB "
                "(%ld changes)\n",
        shownGrowth.peak / kMiB, shownGrowth.kept / kMiB, shownGrowth.changes);
    std::printf(
        "   resident with the review open     %8.1f MB   over the start; goal <= 64 MB + 16 "
        "bytes per change = %.1f MB: %s\n",
        shownGrowth.resident / kMiB, allowed / kMiB,
        double(shownGrowth.resident) <= allowed ? "yes" : "NO");

    // 2. Time, alternating, after one warming pass of each: with the run's default workers,
    // and with one, which the shared machine's load moves far less.
    std::printf("2. Time (best of %d, alternating; median in brackets)\n", kRounds);
    TimeBoth(sparse, 0, "sparse corpus, the default workers");
    TimeBoth(sparse, 1, "sparse corpus, one worker");
    const auto changes = TimeBoth(dense, 0, "dense corpus, the default workers");
    long total = 0;
    for (const FileChanges &file : *changes)
        total += file.replacements;
    std::printf(
        "   dense corpus: files that would change: %zu, changes: %ld\n", changes->size(), total);

    // 3. The review, offscreen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    {
        // The first widget shown loads the fonts; in the program the main window has.
        QTreeView warm;
        warm.show();
        if (!QTest::qWaitForWindowExposed(&warm))
            std::fprintf(stderr, "the first window was not exposed\n");
    }
    Growth review;
    OpenReview(changes, std::make_shared<const ReplaceJob>(PlanFor(dense, true)), review, true);
    std::printf(
        "   resident after the review    %8.1f MB (peak of this process)\n", PeakBytes() / kMiB);

    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
