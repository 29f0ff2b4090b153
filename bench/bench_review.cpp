// The preview of a run against the same run dry (writing nothing), and the review of what it
// found opened offscreen.
//
//   bench_review [--quick] [--dir PATH]
//
// Corpus: 20,000 files of ~10 KB in 20 folders, lines of ~80 bytes; 6,000 of them (three in
// every ten) hold the search text on 17 lines each: 102,000 changes. Figures:
//   1. memory: a dry run (ReplaceJob::dryRun) and the preview (dryRun + recordChanges), each in
//      a fresh child process, its peak resident set (ru_maxrss) over the one before the run;
//      goal: the preview's growth <= the dry run's + 64 MB + the bytes it keeps for the review
//      (the changed lines, their marks and records, which the child sums).
//   2. time: the two over the corpus, alternating, 7 rounds each after one of each to warm
//      up, best of each, with the default workers and with one; goal: preview <= 1.0 x dry
//      run.
//   3. the review (ReviewDialog over those changes) opened offscreen: the time to build and
//      show it, how many files its model made into rows, and the time of each of ten End
//      key presses that scroll to the end of what it has (each loads the next files); then
//      F3 from the top, which opens the first file. Goal: each under 100 ms.
// --quick makes a tenth of the corpus.

#include "benchsupport.h"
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

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace verbmill;

namespace {

constexpr int kFolders = 20;
constexpr int kHitLines = 17;
constexpr int kRounds = 7;
constexpr double kMiB = 1024.0 * 1024.0;

struct Corpus {
    fs::path root;
    std::vector<NativePath> files;
    int matching = 0;
};

Corpus MakeCorpus(const fs::path &root, int files)
{
    Corpus corpus;
    corpus.root = root;
    const std::string filler
        = "<p>lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod</p>\n";
    const std::string hit
        = "<p>lorem ipsum <a href=\"needle.htm\">dolor</a> sit amet, elit do</p>\n";
    const auto folder
        = [&root](int i) { return root / (std::string(1, 'd') + std::to_string(i % kFolders)); };
    for (int f = 0; f < kFolders; ++f)
        fs::create_directories(folder(f));
    for (int i = 0; i < files; ++i) {
        const bool matches = i % 10 == 0 || i % 10 == 3 || i % 10 == 6;
        std::string text;
        for (int line = 0; line < 128; ++line)
            text += matches && line % 7 == 3 && line / 7 < kHitLines ? hit : filler;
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

class Quiet : public RunObserver { };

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

struct Growth {
    std::int64_t peak = 0; // over the peak before the run
    std::int64_t kept = 0;
    long changes = 0;
};

// One run in a child of its own: how far its peak resident set rose.
Growth MeasureInChild(const Corpus &corpus, bool preview)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        const ReplaceJob plan = PlanFor(corpus, preview);
        const std::int64_t before = PeakBytes();
        Quiet observer;
        CancelFlag cancel;
        const RunResult result = ExecuteRun(plan, observer, cancel);
        Growth growth;
        growth.peak = PeakBytes() - before;
        if (result.changes) {
            growth.kept = KeptBytes(*result.changes);
            for (const FileChanges &file : *result.changes)
                growth.changes += file.replacements;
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
    const Corpus corpus = MakeCorpus(root, files);
    std::printf(
        "Corpus: %d files of ~10 KB in %d folders, %d with the text on %d lines each, in %s\n",
        files, kFolders, corpus.matching, kHitLines, root.c_str());

    // 2. Memory first, each run in a fresh process, while this one is still small.
    const Growth dryGrowth = MeasureInChild(corpus, false);
    const Growth shownGrowth = MeasureInChild(corpus, true);
    const double allowed = (dryGrowth.peak + 64 * kMiB + shownGrowth.kept) / kMiB;
    std::printf("1. Peak resident memory over the start, each run in a child of its own\n");
    std::printf("   dry run                      %8.1f MB\n", dryGrowth.peak / kMiB);
    std::printf(
        "   preview                      %8.1f MB   kept for the review %.1f MB (%ld changes)\n",
        shownGrowth.peak / kMiB, shownGrowth.kept / kMiB, shownGrowth.changes);
    std::printf("   preview - dry run            %8.1f MB   goal <= 64 MB + kept = %.1f MB over "
                "the dry run: %s\n",
        (shownGrowth.peak - dryGrowth.peak) / kMiB, allowed - dryGrowth.peak / kMiB,
        shownGrowth.peak / kMiB <= allowed ? "yes" : "NO");

    // 2. Time, alternating, after one warming pass of each: with the run's default workers,
    // and with one, which the shared machine's load moves far less.
    std::shared_ptr<const std::vector<FileChanges>> changes;
    std::printf("2. Time (best of %d, alternating; median in brackets)\n", kRounds);
    for (const int workers : {0, 1}) {
        std::vector<double> dry;
        std::vector<double> shown;
        for (int round = -1; round < kRounds; ++round) {
            for (const bool preview : {false, true}) {
                ReplaceJob plan = PlanFor(corpus, preview);
                plan.settings.workers = workers;
                Quiet observer;
                CancelFlag cancel;
                QElapsedTimer timer;
                timer.start();
                const RunResult result = ExecuteRun(plan, observer, cancel);
                const double ms = Milliseconds(timer);
                if (round < 0)
                    continue;
                (preview ? shown : dry).push_back(ms);
                if (preview)
                    changes = result.changes;
            }
        }
        const double bestDry = *std::min_element(dry.begin(), dry.end());
        const double bestShown = *std::min_element(shown.begin(), shown.end());
        std::sort(dry.begin(), dry.end());
        std::sort(shown.begin(), shown.end());
        std::printf("   %s\n", workers == 1 ? "one worker" : "the default workers");
        std::printf(
            "   dry run                      %8.1f ms  (%.1f)\n", bestDry, dry[dry.size() / 2]);
        std::printf(
            "   preview, changes kept        %8.1f ms  (%.1f)   ratio %.3f  (goal <= 1.0)\n",
            bestShown, shown[shown.size() / 2], bestShown / bestDry);
    }
    long total = 0;
    for (const FileChanges &file : *changes)
        total += file.replacements;
    std::printf("   files that would change: %zu, changes: %ld\n", changes->size(), total);

    // 3. The review, offscreen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto plan = std::make_shared<const ReplaceJob>(PlanFor(corpus, true));
    {
        // The first widget shown loads the fonts; in the program the main window has.
        QTreeView warm;
        warm.show();
        if (!QTest::qWaitForWindowExposed(&warm))
            std::fprintf(stderr, "the first window was not exposed\n");
    }
    QElapsedTimer timer;
    timer.start();
    ReviewDialog review(changes, plan);
    review.show();
    const bool exposed = QTest::qWaitForWindowExposed(&review);
    QCoreApplication::processEvents();
    const double openMs = Milliseconds(timer);
    std::printf("3. The review of %d files, offscreen%s\n", review.model()->fileCount(),
        exposed ? "" : " (not exposed!)");
    std::printf("   open and show                %8.1f ms   files made into rows: %d, with lines: "
                "%d  (goal < 100 ms)\n",
        openMs, review.model()->loadedFileCount(), review.model()->filesWithLoadedLines());
    QTreeView *view = review.view();
    view->setFocus();
    double worstEnd = 0;
    for (int press = 0; press < 10; ++press) {
        timer.restart();
        QTest::keyClick(view, Qt::Key_End);
        QCoreApplication::processEvents();
        worstEnd = std::max(worstEnd, Milliseconds(timer));
    }
    std::printf(
        "   End, ten times, the slowest  %8.1f ms   files made into rows: %d  (goal < 100 ms)\n",
        worstEnd, review.model()->loadedFileCount());
    view->setCurrentIndex(review.model()->index(0, 0));
    timer.restart();
    QTest::keyClick(view, Qt::Key_F3);
    QCoreApplication::processEvents();
    std::printf(
        "   F3 from the top              %8.1f ms   files with lines: %d  (goal < 100 ms)\n",
        Milliseconds(timer), review.model()->filesWithLoadedLines());
    std::printf(
        "   resident after the review    %8.1f MB (peak of this process)\n", PeakBytes() / kMiB);

    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
