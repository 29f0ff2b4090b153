// The window's start in a folder of a site against its start in an empty folder: from the
// start of the process to the first keystroke shown in "Что заменить:", each start a fresh
// process of its own, and how many files of the shown folder the start opened (an inotify
// watch on the folder, kept for a second after the key is shown).
//
//   bench_startup [--files N] [--rounds N] [--dir PATH]   (QT_QPA_PLATFORM=offscreen when unset)

#include "appsetup.h"
#include "benchsupport.h"
#include "strchang.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <limits.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace verbmill::bench;

namespace {

// A user who starts typing as soon as the window is there takes about this long to press the
// first key; it is posted from another thread, as the X server's events come.
constexpr auto kReaction = std::chrono::milliseconds(200);
// How long the watch goes on after the key is shown, for reads that come late.
constexpr int kAfterMs = 1000;

// What a folder of a site holds: pages whose names tell their type, and names that do not
// (an include, a Perl or Prolog .pl, no extension at all), whose type a content sniff reads.
void MakeSite(const fs::path &folder, int files)
{
    static const char *const kSuffixes[] = {".htm", ".pl", ".inc", ""};
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i) {
        std::ofstream out(folder / ("page" + std::to_string(i) + kSuffixes[i % 4]));
        out << "<html><body>page " << i << "</body></html>\n";
    }
}

// Counts the opens of named entries the watch saw (an open of the folder itself, to list it,
// has no name).
int NamedOpens(int watch)
{
    int opens = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if ((event->mask & IN_OPEN) && event->len > 0 && event->name[0] != '\0')
                ++opens;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return opens;
}

// The child: the window started as the program starts it, in folder; prints the time to the
// key shown and the opens.
int Child(int argc, char **argv, const char *folder, bool eager)
{
    const auto start = Clock::now();
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, folder, IN_OPEN) < 0) {
        std::perror("inotify");
        return 1;
    }
    if (::chdir(folder) != 0) {
        std::perror("chdir");
        return 1;
    }
    QApplication app(argc, argv);
    verbmill::PrepareApplication(app);
    TForm2 form;
    // The window as it was before: both file dialogs made with it, with Qt's icon provider.
    if (eager) {
        static QFileIconProvider qtProvider;
        for (QFileDialog *dialog : {form.listOpenDialog(), form.listSaveDialog()}) {
            dialog->setIconProvider(&qtProvider);
            dialog->setDirectory(QString::fromLocal8Bit(folder));
        }
    }
    form.show();
    QLineEdit *edit = form.ComboBox1->lineEdit();
    double shownMs = -1;
    struct Watcher : QObject {
        QLineEdit *edit;
        double *shown;
        Clock::time_point start;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (watched == edit && event->type() == QEvent::Paint && *shown < 0
                && edit->text() == QLatin1String("x")) {
                *shown = MsSince(start);
                QTimer::singleShot(kAfterMs, qApp, &QCoreApplication::quit);
            }
            return false;
        }
    } watcher;
    watcher.edit = edit;
    watcher.shown = &shownMs;
    watcher.start = start;
    edit->installEventFilter(&watcher);
    std::thread user([edit] {
        std::this_thread::sleep_for(kReaction);
        QCoreApplication::postEvent(
            edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")));
        QCoreApplication::postEvent(edit,
            new QKeyEvent(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")));
    });
    QTimer::singleShot(std::chrono::minutes(2), &app, &QCoreApplication::quit);
    app.exec();
    user.join();
    std::printf("%.1f %d\n", shownMs, NamedOpens(watch));
    return shownMs < 0 ? 1 : 0;
}

struct Start {
    double ms = -1;
    int opens = -1;
};

Start StartIn(const char *self, const fs::path &folder, bool eager = false)
{
    std::string out;
    Start start;
    if (!RunSelf({self, "--child", eager ? "eager" : "lazy", folder.string()}, out)
        || std::sscanf(out.c_str(), "%lf %d", &start.ms, &start.opens) != 2)
        std::fprintf(stderr, "a start in %s failed: %s\n", folder.c_str(), out.c_str());
    return start;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return Child(argc, argv, argv[3], std::strcmp(argv[2], "eager") == 0);

    int files = 20000;
    int rounds = 5;
    Options options("bench_startup [--files N] [--rounds N] [--dir PATH]");
    options.number("--files", files, 1).number("--rounds", rounds, 1);
    fs::path work;
    if (const int status = options.start(argc, argv, "bench_startup.", work); status != 0)
        return status;
    const fs::path empty = work / "empty";
    const fs::path site = work / "site";
    fs::create_directories(empty);
    MakeSite(site, files);
    std::printf("Start to the first key shown in \"Что заменить:\" (the key pressed %lld ms after "
                "the window is shown), %d rounds, alternating, each a fresh process\n",
        static_cast<long long>(kReaction.count()), rounds);

    std::vector<double> emptyMs, siteMs, eagerMs;
    int emptyOpens = 0, siteOpens = 0, eagerOpens = 0;
    bool failed = false;
    // One warming start of each, so that neither pays alone for the library loads.
    for (int round = -1; round < rounds; ++round) {
        const Start inEmpty = StartIn(argv[0], empty);
        const Start inSite = StartIn(argv[0], site);
        const Start eager = StartIn(argv[0], site, true);
        failed = failed || inEmpty.ms < 0 || inSite.ms < 0;
        if (round < 0)
            continue;
        eagerMs.push_back(eager.ms);
        eagerOpens = std::max(eagerOpens, eager.opens);
        emptyMs.push_back(inEmpty.ms);
        siteMs.push_back(inSite.ms);
        emptyOpens = std::max(emptyOpens, inEmpty.opens);
        siteOpens = std::max(siteOpens, inSite.opens);
    }
    const double ratio = PairedRatio(siteMs, emptyMs);
    std::printf("   empty folder            %8.1f ms (median)   files opened: %d\n",
        Median(emptyMs), emptyOpens);
    std::printf("   %6d files             %8.1f ms (median)   files opened: %d\n", files,
        Median(siteMs), siteOpens);
    std::printf("   %6d files, as before  %8.1f ms (median)   files opened: %d   (both file "
                "dialogs made at start, Qt's icon provider)\n",
        files, Median(eagerMs), eagerOpens);
    std::printf("   ratio (paired median)   %8.2f   goal <= 1.2: %s; no file opened: %s\n", ratio,
        ratio <= 1.2 ? "yes" : "NO", siteOpens == 0 ? "yes" : "NO");
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return failed ? 1 : 0;
}
