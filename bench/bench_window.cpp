// What the window's event handling adds to a list run: the same run over identical fresh
// copies of a corpus, once through the engine with an observer that only counts and keeps
// rows, once through the real window offscreen ("Заменить строки из списка ... ").
//
//   bench_window [--quick]     (QT_QPA_PLATFORM=offscreen is set when unset)

#include "modal.h"
#include "pagelist.h"
#include "run.h"
#include "strchang.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeView>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include <sys/resource.h>
#include <unistd.h>

using namespace verbmill;

namespace {

struct CountingObserver : RunObserver {
    std::vector<ReportRow> rows;
    QByteArray searchText() override { return QByteArrayLiteral("needle-text"); }
    QByteArray replacementText() override { return QByteArrayLiteral("thread-text"); }
    bool backupWanted() override { return false; }
    bool previewWanted() override { return false; }
    void noReplacementCountChanged(int) override { }
    void processedCountChanged(int, int) override { }
    void rowAdded(const ReportRow &row) override { rows.push_back(row); }
    void previewRequested(const NativePath &) override { }
    void progressChanged(int) override { }
    void letEventsThrough() override { }
    bool cancelRequested() override { return false; }
};

// files of ~10 KB of 80-byte lines; every third holds the search text twice.
void makeCorpus(const QString &dir, int files, std::vector<NativePath> &list)
{
    std::mt19937 rng(7);
    QByteArray line(79, 'x');
    line.append('\n');
    for (int i = 0; i < files; ++i) {
        const QString sub = QStringLiteral("%1/d%2").arg(dir).arg(i / 500);
        QDir().mkpath(sub);
        QByteArray body;
        body.reserve(10 * 1024);
        for (int l = 0; l < 128; ++l) {
            line[0] = static_cast<char>('a' + rng() % 26);
            body.append(line);
        }
        if (i % 3 == 0) {
            body.replace(400, 11, "needle-text");
            body.replace(8000, 11, "needle-text");
        }
        const QString path = QStringLiteral("%1/f%2.htm").arg(sub).arg(i);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(body) != body.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            std::exit(1);
        }
        list.push_back(pathFromQString(path));
    }
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Processor time of this thread outside the kernel: what the program itself spends, free of
// the file system's own variance.
double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int files = quick ? 2000 : 20000;

    QTemporaryDir work;
    std::vector<NativePath> engineList;
    std::vector<NativePath> windowList;
    makeCorpus(work.filePath(QStringLiteral("engine")), files, engineList);
    makeCorpus(work.filePath(QStringLiteral("window")), files, windowList);
    const QString listFile = work.filePath(QStringLiteral("list.txt"));
    QString error;
    if (!WritePageList(pathFromQString(listFile), windowList, &error)) {
        std::fprintf(stderr, "cannot write the list: %s\n", qPrintable(error));
        return 1;
    }

    // Neither timed run should pay for writing back the corpus.
    ::sync();

    CountingObserver observer;
    ReplacementRun run(observer);
    const double c0 = cpuSeconds();
    const auto e0 = std::chrono::steady_clock::now();
    const RunResult result = run.run(engineList);
    const double engineSeconds = seconds(std::chrono::steady_clock::now() - e0);
    const double engineCpu = cpuSeconds() - c0;

    QDir::setCurrent(work.path());
    TForm2::setProgramDirOverride(work.path());
    TForm2 form;
    form.show();
    form.ComboBox1->setEditText(QStringLiteral("needle-text"));
    form.Edit3->setText(QStringLiteral("thread-text"));
    whenModal([listFile](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        acceptFileDialog(dialog, listFile);
    });
    // The open dialog is answered by a timer; time the run from the moment it is accepted.
    std::chrono::steady_clock::time_point w0;
    double wc0 = 0;
    QObject::connect(form.OpenDialog1, &QFileDialog::accepted, [&w0, &wc0] {
        w0 = std::chrono::steady_clock::now();
        wc0 = cpuSeconds();
    });
    form.Button4Click();
    // FinishRun's fixed 100 ms pause is part of every run, not of the event handling.
    const double windowSeconds = seconds(std::chrono::steady_clock::now() - w0) - 0.1;
    const double windowCpu = cpuSeconds() - wc0;
    const int windowRows = form.ListView1->model()->rowCount();

    std::printf("list run over %d files of ~10 KB (a third with the search text)\n", files);
    std::printf("  engine, counting observer: %8.3f s, user %6.3f s  (%d rows, %d processed)\n",
        engineSeconds, engineCpu, int(observer.rows.size()), result.counters.processed);
    std::printf("  real window, offscreen:    %8.3f s, user %6.3f s  (%d rows)\n", windowSeconds,
        windowCpu, windowRows);
    std::printf("  window / engine:           %8.2f x, user %6.2f x  (goal: under 1.20 x)\n",
        windowSeconds / engineSeconds, windowCpu / engineCpu);
    return windowRows == files && int(observer.rows.size()) == files ? 0 : 1;
}
