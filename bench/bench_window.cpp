// What the window adds to a list run: the same run over the same files through the real
// window offscreen ("Заменить строки из списка ... ") and through the engine alone, and how
// quickly the window thread answers an event while the window's run goes on.
//
//   bench_window [--quick]     (QT_QPA_PLATFORM=offscreen is set when unset)
//   bench_window --tree [PATH] [--needle TEXT]
//
// --tree: the same over a real tree (PATH, else the toolchain's documentation, else a tree of
// its shape made here) listed whole, the text "docblock" (in half of the documentation's
// files; "needle-text" in one in seventeen of a made tree) or the one given, and beside them the
// command line over the same list (`verbmill-cli --list`, a process of its own) and the
// single-threaded floor without durability (DesignFloor): each run's figure against that floor
// of the same round (goal <= 0.35 for the window and the command line alike), and the command
// line against the window (goal <= 1.0).

#include "benchsupport.h"
#include "modalanswer.h"
#include "reportmodel.h"
#include "verbmill/history.h"
#include "verbmill/run.h"
#include "runcontroller.h"
#include "strchang.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

using namespace verbmill;
using verbmill::bench::Median;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr auto kProbeInterval = std::chrono::milliseconds(10);
// Both texts have the same length, and the runs swap them, so that every run rewrites the
// same third of the files to the same size.
const QByteArray kFirstText = QByteArrayLiteral("needle-text");
const QByteArray kSecondText = QByteArrayLiteral("thread-text");

double MsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The value below which the given share of the sorted values lies (nearest rank).
double Percentile(const std::vector<double> &sorted, double share)
{
    if (sorted.empty())
        return 0;
    const auto rank = static_cast<std::size_t>(std::ceil(share * double(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

double Seconds(const timeval &time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

// User time of the whole process, the worker thread's included: what the program itself
// spends, free of the file system's own variance.
double ProcessUserSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime);
}

// User and system time of the calling thread: how busy the window thread is.
double ThreadCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// An event that carries the moment it was posted.
class ProbeEvent : public QEvent {
public:
    explicit ProbeEvent(Clock::time_point posted)
        : QEvent(Kind())
        , postedAt(posted)
    {
    }
    static QEvent::Type Kind()
    {
        static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kind;
    }
    const Clock::time_point postedAt;
};

// Lives on the window thread and notes how long each probe waited there to be handled.
class ProbeReceiver : public QObject {
public:
    std::vector<double> delaysMs;

    bool event(QEvent *event) override
    {
        if (event->type() != ProbeEvent::Kind())
            return QObject::event(event);
        delaysMs.push_back(MsBetween(static_cast<ProbeEvent *>(event)->postedAt, Clock::now()));
        return true;
    }
};

// Posts a probe to the receiver every 10 ms from a thread of its own: a busy window thread
// delays the handling of the probes, never their posting, so a long block shows as many
// late probes and not as one.
class Prober {
public:
    explicit Prober(ProbeReceiver &receiver)
        : m_receiver(receiver)
    {
    }
    ~Prober() { stop(); }

    void start()
    {
        m_stop = false;
        m_thread = std::thread([this] {
            auto due = Clock::now();
            while (!m_stop) {
                QCoreApplication::postEvent(&m_receiver, new ProbeEvent(Clock::now()));
                due += kProbeInterval;
                std::this_thread::sleep_until(due);
            }
        });
    }

    // On the window thread: the probes still waiting are handled now, with their delays.
    void stop()
    {
        if (!m_thread.joinable())
            return;
        m_stop = true;
        m_thread.join();
        QCoreApplication::sendPostedEvents(&m_receiver, ProbeEvent::Kind());
    }

private:
    ProbeReceiver &m_receiver;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

// The plan the window makes of the list: absolute paths, named as the list names them.
ReplaceJob PlanFor(
    const std::vector<NativePath> &entries, const QByteArray &search, const QByteArray &replacement)
{
    ReplaceJob plan;
    plan.files = entries;
    plan.names = entries;
    plan.search = search;
    plan.replacement = replacement;
    // As the window's runs: each keeps its journal, in the state folder main() sets.
    plan.settings.journalRoot = DefaultJournalRoot();
    return plan;
}

struct CountingObserver : RunObserver {
    std::vector<ReportRow> rows;
    RunCounters counters;
    void fileFinished(const ReportRow &row, const RunCounters &current) override
    {
        rows.push_back(row);
        counters = current;
    }
};

struct Measured {
    double runMs = 0;
    double userSeconds = 0; // the whole process
    double windowThreadSeconds = 0; // user and system; window runs only
    double windUpMs = 0; // window runs only
    double startMs = 0; // window runs only: from the acceptance to the first file taken up
    bool rightResult = false;
};

// What the rows of a run add up to: every file reported, none failed, and two replacements
// in each file that held the text.
class RowTally {
public:
    void add(const ReportRow &row)
    {
        ++m_rows;
        m_failed = m_failed || row.failed() || !row.replacements;
        m_replacements += row.replacements.value_or(0);
    }
    bool right(int fileCount, long replacements) const
    {
        return m_rows == fileCount && !m_failed && m_replacements == replacements;
    }

private:
    int m_rows = 0;
    bool m_failed = false;
    long m_replacements = 0;
};

// The corpus's replacements: two in every third file.
long CorpusReplacements(int fileCount)
{
    return 2L * ((fileCount + 2) / 3);
}

Measured RunEngineAlone(const std::vector<NativePath> &entries, const QByteArray &search,
    const QByteArray &replacement, long replacements)
{
    const ReplaceJob plan = PlanFor(entries, search, replacement);
    CountingObserver observer;
    Measured measured;
    const double user = ProcessUserSeconds();
    const auto start = Clock::now();
    ExecuteRun(plan, observer, CancelFlag {});
    measured.runMs = MsBetween(start, Clock::now());
    measured.userSeconds = ProcessUserSeconds() - user;
    RowTally tally;
    for (const ReportRow &row : observer.rows)
        tally.add(row);
    measured.rightResult = tally.right(static_cast<int>(entries.size()), replacements);
    return measured;
}

// The run as a user makes it: the button, the open dialog answered with the list, then the
// run on its worker while the window shows its progress. Counted from the dialog's
// acceptance to RunController::finished, when the last row is in the report; the fixed
// wind-up pause after it is measured apart.
Measured RunThroughWindow(TForm2 &form, const QString &listFile, int fileCount,
    const QByteArray &search, const QByteArray &replacement, long replacements,
    ProbeReceiver &receiver)
{
    form.ComboBox1->setEditText(QString::fromLatin1(search));
    form.Edit3->setText(QString::fromLatin1(replacement));
    testsupport::WhenModal([listFile](QWidget *modal) {
        testsupport::AcceptFileDialog(qobject_cast<QFileDialog *>(modal), listFile);
    });

    Measured measured;
    // Set on the worker thread, read once its thread has been joined.
    std::atomic<Clock::time_point> firstFile {};
    form.runController()->setFileStartingHook([&firstFile](std::size_t index) {
        if (index == 0)
            firstFile = Clock::now();
    });
    Prober prober(receiver);
    Clock::time_point accepted, finished;
    double userAtAccept = 0, threadAtAccept = 0;
    QEventLoop loop;
    QTimer windUpWatch;
    windUpWatch.setInterval(1);
    QObject::connect(&windUpWatch, &QTimer::timeout, [&] {
        if (form.runInProgress())
            return;
        windUpWatch.stop();
        measured.windUpMs = MsBetween(finished, Clock::now());
        prober.stop();
        loop.quit();
    });
    const auto acceptance = QObject::connect(form.listOpenDialog(), &QFileDialog::accepted, [&] {
        accepted = Clock::now();
        userAtAccept = ProcessUserSeconds();
        threadAtAccept = ThreadCpuSeconds();
        prober.start();
    });
    // Connected after the window's own handler, which puts the last rows into the report.
    const auto end = QObject::connect(form.runController(), &RunController::finished, [&] {
        finished = Clock::now();
        measured.runMs = MsBetween(accepted, finished);
        measured.startMs = MsBetween(accepted, firstFile);
        measured.userSeconds = ProcessUserSeconds() - userAtAccept;
        measured.windowThreadSeconds = ThreadCpuSeconds() - threadAtAccept;
        windUpWatch.start();
    });
    QTimer::singleShot(std::chrono::minutes(10), &loop, [&loop] {
        std::fprintf(stderr, "the window run did not end\n");
        loop.quit();
    });

    form.Button4->click();
    if (form.runInProgress())
        loop.exec();
    else
        std::fprintf(stderr, "the window did not start the run\n");
    form.runController()->setFileStartingHook({});
    QObject::disconnect(acceptance);
    QObject::disconnect(end);
    // Checked once the run is over, so that the check costs the window thread nothing.
    if (const auto *report = qobject_cast<const ReportModel *>(form.ListView1->model())) {
        RowTally tally;
        for (int rowIndex = 0; rowIndex < report->rowCount(); ++rowIndex)
            tally.add(report->row(rowIndex));
        measured.rightResult = tally.right(fileCount, replacements);
    }
    return measured;
}

// The occurrences of text in the files, without overlaps, as a literal search counts them.
long Occurrences(const std::vector<NativePath> &files, const QByteArray &text)
{
    long count = 0;
    for (const NativePath &file : files) {
        QFile in(PathToQString(file));
        if (!in.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray bytes = in.readAll();
        for (qsizetype at = bytes.indexOf(text); at >= 0;
             at = bytes.indexOf(text, at + text.size()))
            ++count;
    }
    return count;
}

// Waits for the sweeps of the journals the runs pruned: the engine's own on a thread, the
// command line's in a detached process of its own, known by the state folder it names.
void WaitForSweeps(const QByteArray &state)
{
    WaitForJournalSweep();
    // The bracket keeps the pattern from matching this shell's own command line.
    bench::Shell("for i in $(seq 600); do pgrep -f -- "
        + bench::Quoted("[-]-sweep-journal " + state.toStdString())
        + " > /dev/null || exit 0; sleep 0.1; done");
}

double TimedShell(const std::string &command)
{
    const auto start = Clock::now();
    const int status = bench::Shell(command);
    return status == 0 ? MsBetween(start, Clock::now()) : -1;
}

int TreeMode(const std::string &treeOption, const std::string &needleOption)
{
    namespace fs = std::filesystem;
    QTemporaryDir work;
    const fs::path root = fs::path(work.path().toStdString());
    const fs::path tree = root / "tree";
    fs::path source = treeOption.empty() ? bench::ToolchainDocs() : fs::path(treeOption);
    QByteArray needle
        = needleOption.empty() ? QByteArray("docblock") : QByteArray::fromStdString(needleOption);
    if (source.empty()) {
        if (needleOption.empty())
            needle = "needle-text";
        bench::MakeDocShapedTree(tree, 52000, needle.toStdString());
        std::printf("Tree: made here, 52000 files\n");
    } else {
        bench::FreshCopy(source, tree);
        std::printf("Tree: a copy of %s\n", source.c_str());
    }
    QByteArray other = needle;
    std::reverse(other.begin(), other.end());
    const QString listFile = work.filePath(QStringLiteral("list.txt"));
    bench::Shell("find " + bench::Quoted(tree.string()) + " -type f ! -path '*/.*' | sort > "
        + bench::Quoted(listFile.toStdString()));
    std::vector<NativePath> entries;
    std::vector<fs::path> relative;
    {
        std::ifstream list(listFile.toStdString());
        for (std::string line; std::getline(list, line);) {
            entries.push_back(NativePath(line));
            relative.push_back(fs::path(line).lexically_relative(tree));
        }
    }
    const int fileCount = static_cast<int>(entries.size());
    const long replacements = Occurrences(entries, needle);
    if (replacements <= 0 || Occurrences(entries, other) != 0) {
        std::fprintf(stderr, "the tree does not hold \"%s\" alone\n", needle.constData());
        return 1;
    }
    std::printf("Search text \"%s\", %ld times in %d listed files\n", needle.constData(),
        replacements, fileCount);

    QDir::setCurrent(work.path());
    TForm2::setProgramDirOverride(work.path());
    const QByteArray state = QFile::encodeName(work.filePath(QStringLiteral("state")));
    qputenv("XDG_STATE_HOME", state);
    TForm2 form;
    form.show();
    ProbeReceiver receiver;

    enum Who { Floor, Engine, Window, Cli, Kinds };
    const char *const names[Kinds] = {"floor, 1 thread: rename at once, syncfs at the end",
        "engine alone (ExecuteRun, counting observer)", "real window, offscreen (list run)",
        "verbmill-cli --list, a process of its own"};
    std::vector<double> ms[Kinds];
    bool allRight = true;
    bool forward = true;
    for (int round = 0; round < kRounds; ++round) {
        for (int turn = 0; turn < Kinds; ++turn) {
            const Who who = static_cast<Who>((turn + round) % Kinds);
            ::sync(); // no run pays for the one before it
            const QByteArray &from = forward ? needle : other;
            const QByteArray &to = forward ? other : needle;
            double taken = -1;
            bool right = true;
            switch (who) {
            case Floor: {
                bench::NaivePhases phases;
                const auto start = Clock::now();
                if (bench::DesignFloor(tree, relative, from.toStdString(), to.toStdString(), 1,
                        fs::path(), false, phases))
                    taken = MsBetween(start, Clock::now());
                break;
            }
            case Engine: {
                const Measured run = RunEngineAlone(entries, from, to, replacements);
                taken = run.runMs;
                right = run.rightResult;
                break;
            }
            case Window: {
                const Measured run
                    = RunThroughWindow(form, listFile, fileCount, from, to, replacements, receiver);
                taken = run.runMs;
                right = run.rightResult;
                break;
            }
            case Cli:
                taken = TimedShell("XDG_STATE_HOME=" + bench::Quoted(state.toStdString()) + " "
                    + bench::Quoted(VERBMILL_CLI_PATH) + " " + bench::Quoted(from.toStdString())
                    + " " + bench::Quoted(to.toStdString()) + " --list "
                    + bench::Quoted(listFile.toStdString()) + " > /dev/null");
                break;
            case Kinds:
                break;
            }
            // No contender pays for the sweep of another's pruned journal: the engine's own on
            // a thread, the command line's in a process of its own, which leaves no trash.
            WaitForSweeps(state);
            // Every contender leaves the tree with the other text in every place.
            right = right && taken >= 0 && Occurrences(entries, to) == replacements
                && Occurrences(entries, from) == 0;
            if (!right)
                std::fprintf(stderr, "wrong result: %s\n", names[who]);
            allRight = allRight && right;
            ms[who].push_back(taken);
            forward = !forward;
        }
    }
    std::printf("list run over the %d files of the tree, median of %d runs each, the order "
                "turning (ratios: the median of each round's own, the ratio of the medians)\n",
        fileCount, kRounds);
    for (int who = 0; who < Kinds; ++who)
        std::printf(
            "  %-52s %8.1f ms  (best %.1f)\n", names[who], Median(ms[who]), bench::Best(ms[who]));
    const auto ratio = [&](Who a, Who b, const char *what, const char *goal) {
        std::printf("  %-52s %8.2f    (%.2f)  %s\n", what, bench::PairedRatio(ms[a], ms[b]),
            Median(ms[a]) / Median(ms[b]), goal);
    };
    ratio(Window, Floor, "window / floor, 1 thread", "(goal <= 0.35)");
    ratio(Cli, Floor, "command line / floor, 1 thread", "(goal <= 0.35)");
    ratio(Engine, Floor, "engine alone / floor, 1 thread", "");
    ratio(Cli, Window, "command line / window", "(goal <= 1.0)");
    ratio(Window, Engine, "window / engine alone", "");
    std::vector<double> delays = receiver.delaysMs;
    std::sort(delays.begin(), delays.end());
    std::printf("  window thread, event delay: 50th percentile %.2f ms, 99th %.2f ms\n",
        Percentile(delays, 0.50), Percentile(delays, 0.99));
    std::printf("  every result right in every run: %s\n", allRight ? "yes" : "NO");
    // The documentation's copy (and the journals' copies of its pages) has read-only folders,
    // which would stay behind.
    bench::Shell("chmod -R u+w " + bench::Quoted(root.string()));
    return allRight ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    bool quick = false;
    bool treeMode = false;
    std::string treeOption;
    std::string needleOption;
    bool usage = false;
    for (int at = 1; at < argc; ++at) {
        const std::string arg = argv[at];
        if (arg == "--quick")
            quick = true;
        else if (arg == "--tree")
            treeMode = true;
        else if (arg == "--needle" && at + 1 < argc)
            needleOption = argv[++at];
        else if (treeMode && treeOption.empty() && arg.rfind("--", 0) != 0)
            treeOption = arg;
        else
            usage = true;
    }
    if (usage || (quick && treeMode) || (!treeMode && !needleOption.empty())) {
        std::fprintf(stderr, "usage: %s [--quick | --tree [PATH] [--needle TEXT]]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (treeMode)
        return TreeMode(treeOption, needleOption);
    const int fileCount = quick ? 2000 : 20000;

    QTemporaryDir work;
    std::vector<NativePath> entries;
    const QString listFile = work.filePath(QStringLiteral("list.txt"));
    bench::MakeWindowCorpus(
        work.filePath(QStringLiteral("corpus")), fileCount, kFirstText, entries, listFile);

    QDir::setCurrent(work.path());
    TForm2::setProgramDirOverride(work.path());
    // The runs' journals go with the corpus, not into the user's state folder.
    qputenv("XDG_STATE_HOME", QFile::encodeName(work.filePath(QStringLiteral("state"))));
    TForm2 form;
    form.show();
    ProbeReceiver receiver;

    std::vector<Measured> engineRuns, windowRuns;
    bool forward = true;
    for (int round = 0; round < kRounds; ++round) {
        // Interleaved, and each side first in every other round, so that a drift of the
        // machine falls on both alike.
        for (const bool windowTurn : {round % 2 == 1, round % 2 == 0}) {
            // No run should pay for the one before it.
            ::sync();
            const QByteArray &search = forward ? kFirstText : kSecondText;
            const QByteArray &replacement = forward ? kSecondText : kFirstText;
            if (windowTurn)
                windowRuns.push_back(RunThroughWindow(form, listFile, fileCount, search,
                    replacement, CorpusReplacements(fileCount), receiver));
            else
                engineRuns.push_back(
                    RunEngineAlone(entries, search, replacement, CorpusReplacements(fileCount)));
            forward = !forward;
        }
    }

    const auto medianOf = [](const std::vector<Measured> &runs, double Measured::*field) {
        std::vector<double> values;
        for (const Measured &run : runs)
            values.push_back(run.*field);
        return Median(values);
    };
    const double engineMs = medianOf(engineRuns, &Measured::runMs);
    const double windowMs = medianOf(windowRuns, &Measured::runMs);
    const double engineUser = medianOf(engineRuns, &Measured::userSeconds);
    const double windowUser = medianOf(windowRuns, &Measured::userSeconds);
    bool allRight = true;
    for (const auto *runs : {&engineRuns, &windowRuns})
        for (const Measured &run : *runs)
            allRight = allRight && run.rightResult;
    std::vector<double> delays = receiver.delaysMs;
    std::sort(delays.begin(), delays.end());

    std::printf("list run over %d files of ~10 KB (a third with the search text twice), median "
                "of %d runs each, interleaved\n",
        fileCount, kRounds);
    std::printf("  engine alone (ExecuteRun, counting observer): %8.1f ms   user %.3f s\n",
        engineMs, engineUser);
    std::printf("  real window, offscreen:                       %8.1f ms   user %.3f s, window "
                "thread %.3f s user+sys\n",
        windowMs, windowUser, medianOf(windowRuns, &Measured::windowThreadSeconds));
    std::printf("    (counted from the open dialog's acceptance, the click that starts the run, "
                "to RunController::finished, when the last row is in the report)\n");
    std::printf("    of which from the acceptance to the first file taken up: %.1f ms\n",
        medianOf(windowRuns, &Measured::startMs));
    std::printf("  window / engine alone:                        %8.2f x   (goal <= 1.1); user "
                "time %.2f x\n",
        windowMs / engineMs, windowUser / engineUser);
    std::printf("  wind-up pause after the last row, not counted above: %.1f ms\n",
        medianOf(windowRuns, &Measured::windUpMs));
    std::printf("  each run, engine / window (ms):");
    for (int round = 0; round < kRounds; ++round)
        std::printf("  %.0f/%.0f", engineRuns[std::size_t(round)].runMs,
            windowRuns[std::size_t(round)].runMs);
    std::printf("\n");
    std::printf("  window thread, delay of an event posted every 10 ms from another thread "
                "during the window runs (%zu events):\n",
        delays.size());
    std::printf("    50th percentile %.2f ms, 99th percentile %.2f ms, maximum %.2f ms  (goal: "
                "99th percentile <= 50 ms)\n",
        Percentile(delays, 0.50), Percentile(delays, 0.99), delays.empty() ? 0 : delays.back());
    std::printf("  every row right in every run: %s\n", allRight ? "yes" : "NO");
    return allRight ? 0 : 1;
}
