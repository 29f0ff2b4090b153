// How soon the window's process ends once the user has closed it during a run and answered
// "Да": from the end of the run (RunController::finished) to the end of the process, each round
// in a process of its own, as the user's window is. Two ways of sweeping the journals the run
// pruned: a thread of the window's process (the libraries' default) and a detached process (what
// the window's main() sets). The floor: the process end of a window closed with no run at all.
//
//   bench_close [--quick]     (QT_QPA_PLATFORM=offscreen is set when unset)

#include "benchsupport.h"
#include "jobbuilder.h"
#include "modalanswer.h"
#include "runcontroller.h"
#include "strchang.h"
#include "sweepprocess.h"
#include "verbmill/history.h"
#include "verbmill/run.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace verbmill;
using verbmill::bench::Median;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
const QByteArray kFirstText = QByteArrayLiteral("needle-text");
const QByteArray kSecondText = QByteArrayLiteral("thread-text");
const char *const kChild = "--close-child";
// More runs than the journals kept, so that every run of a round prunes one, and sweeps.
constexpr int kJournalsBefore = kJournalsKept + 1;

// Steady time in nanoseconds: the same clock (CLOCK_MONOTONIC) in every process.
long long Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The child: a window over the list, closed as a user closes it. mode "idle": at once, no run;
// "thread" or "process": a third of the way through a run, answering "Да", with the sweep on a
// thread or in a process. It prints the time the close was made (idle) or the run ended.
int Child(const std::string &mode, const QString &list, const QString &search,
    const QString &replacement)
{
    int argc = 1;
    char name[] = "bench_close";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    if (mode == "process") {
        const QString program = QCoreApplication::applicationFilePath();
        SetJournalSweeper([program](const NativePath &root, const JournalLimits &limits) {
            StartDetachedSweep(program, root, limits, SweepStart::Now);
        });
    }
    auto *form = new TForm2;
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    if (mode == "idle") {
        QTimer::singleShot(0, form, [form] {
            std::printf("%lld\n", Now());
            form->close();
        });
        return app.exec();
    }
    form->ComboBox1->setEditText(search);
    form->Edit3->setText(replacement);
    const int total = 1 + static_cast<int>(ReadAll(list).count('\n'));
    form->runController()->setFileStartingHook([form, total](std::size_t index) {
        if (index != static_cast<std::size_t>(total / 3))
            return;
        QMetaObject::invokeMethod(form, [form] {
            testsupport::WhenModal([](QWidget *modal) {
                if (auto *box = qobject_cast<QMessageBox *>(modal))
                    box->button(QMessageBox::Yes)->click();
            });
            form->close();
        });
    });
    QObject::connect(form->runController(), &RunController::finished, form,
        [] { std::printf("%lld\n", Now()); });
    testsupport::WhenModal([list](QWidget *modal) {
        testsupport::AcceptFileDialog(qobject_cast<QFileDialog *>(modal), list);
    });
    QTimer::singleShot(0, form, [form] { form->Button4->click(); });
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QList<QByteArray> arguments;
    for (int at = 1; at < argc; ++at)
        arguments << QByteArray(argv[at]);
    // The process sweep starts this program again to sweep.
    if (IsSweepCommand(arguments))
        return RunSweepCommand(arguments);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 6 && std::strcmp(argv[1], kChild) == 0)
        return Child(argv[2], QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
            QString::fromLocal8Bit(argv[5]));
    const bool quick = argc == 2 && std::strcmp(argv[1], "--quick") == 0;
    if (argc > 2 || (argc == 2 && !quick)) {
        std::fprintf(stderr, "usage: %s [--quick]\n", argv[0]);
        return 2;
    }
    const int fileCount = quick ? 2000 : 20000;

    QTemporaryDir work;
    std::vector<NativePath> entries;
    const QString list = work.filePath(QStringLiteral("list.txt"));
    bench::MakeWindowCorpus(work.filePath(QStringLiteral("corpus")), fileCount, kFirstText, entries, list);
    // The children's window reads its settings and starts browsing here; the journals go
    // with the corpus, and as many are kept already as a run keeps, so that each run sweeps.
    QDir::setCurrent(work.path());
    qputenv("XDG_STATE_HOME", QFile::encodeName(work.filePath(QStringLiteral("state"))));
    bool forward = true;
    {
        ReplaceJob fields;
        fields.settings.journalRoot = DefaultJournalRoot();
        for (int run = 0; run < kJournalsBefore; ++run, forward = !forward) {
            fields.search = QString::fromLatin1(forward ? kFirstText : kSecondText);
            fields.replacement = QString::fromLatin1(forward ? kSecondText : kFirstText);
            RunObserver quiet;
            CancelFlag cancel;
            ExecuteRun(PageListJob(fields, entries), quiet, cancel);
        }
        WaitForJournalSweep();
    }

    std::vector<double> idle, thread, process;
    for (int round = 0; round < kRounds; ++round) {
        for (const char *mode : {"idle", "thread", "process"}) {
            ::sync();
            const QByteArray search = forward ? kFirstText : kSecondText;
            const QByteArray replacement = forward ? kSecondText : kFirstText;
            std::string out;
            const bool ran = bench::RunSelf({"bench_close", kChild, mode, QFile::encodeName(list)
                    .toStdString(), search.toStdString(), replacement.toStdString()},
                out);
            const long long ended = Now();
            if (!ran || out.empty()) {
                std::fprintf(stderr, "the %s window did not end as it should\n", mode);
                return 1;
            }
            const double ms = double(ended - std::stoll(out)) / 1e6;
            (std::strcmp(mode, "idle") == 0 ? idle : std::strcmp(mode, "thread") == 0 ? thread
                                                                                         : process)
                .push_back(ms);
            if (std::strcmp(mode, "idle") != 0)
                forward = !forward;
        }
    }
    // The detached sweeps may still be at work in the folder about to go: one more sweep here
    // waits for the one under way (one at a time per root) and leaves nothing to them.
    SweepJournals(DefaultJournalRoot(), JournalLimits {});
    const double floor = Median(idle);
    std::printf("%d files, %d rounds; medians, ms from the run's end (the floor: from an idle "
                "window's close) to the end of its process\n",
        fileCount, kRounds);
    std::printf("  floor (idle window closed)     %8.1f\n", floor);
    std::printf("  sweep on a thread              %8.1f  (%.2f x floor)\n", Median(thread),
        Median(thread) / floor);
    std::printf("  sweep in a process (the window)%8.1f  (%.2f x floor)\n", Median(process),
        Median(process) / floor);
    std::printf("goal: the window's process ends within 500 ms of the run's end: %s\n",
        Median(process) <= 500 ? "met" : "NOT met");
    return 0;
}
