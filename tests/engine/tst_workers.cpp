// Runs over several workers: what they write and report against a run of one worker, rows in
// plan order whatever order the files end in, one file named twice, cancels anywhere, a write
// failure of one worker, and the pieces the workers share.

#include "fileio.h"
#include "problemsaid.h"
#include "runcontroller.h"
#include "filestep.h"
#include "runseams.h"
#include "verbmill/run.h"
#include "testfiles.h"
#include "workshare.h"
#include "writefailure.h"

#include <QDir>
#include <QDirIterator>
#include <QSet>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace verbmill;
using namespace verbmill::testsupport;

namespace {

struct stat LstatOf(const QString &path)
{
    struct stat st { };
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Every call a client sees, with names relative to the tree, so that two runs over two copies
// of one tree compare line by line.
class LoggingObserver : public RunObserver {
public:
    explicit LoggingObserver(const QString &root)
        : m_root(root + u'/')
    {
    }
    QStringList rows; // a row and the counters it came with
    QStringList starts;
    QList<ReportRow> typedRows;
    bool otherThread = false; // a call came on another thread than the run's caller
    std::thread::id caller = std::this_thread::get_id();
    std::function<void(std::size_t index)> onStart;
    std::function<void(const ReportRow &row)> onRow;
    bool previews = true; // as the window shows a run that writes (RunShowsPreviews)

    void fileStarting(std::size_t index) override
    {
        note();
        starts << QString::number(index);
        if (onStart)
            onStart(index);
    }
    void fileFinished(const ReportRow &row, const RunCounters &counters) override
    {
        note();
        const QString note = Said(row.failure).replace(m_root, QString());
        rows << QStringLiteral("%1|%2|%3|%4|%5 counted %6/%7 done %8 none %9")
                    .arg(QString(PathToQString(row.name)).remove(m_root))
                    .arg(row.sizeBefore ? QString::number(*row.sizeBefore) : QString())
                    .arg(row.sizeAfter ? QString::number(*row.sizeAfter) : QString())
                    .arg(row.replacements ? QString::number(*row.replacements) : QString())
                    .arg(note)
                    .arg(counters.processed)
                    .arg(counters.runTotal)
                    .arg(counters.done)
                    .arg(counters.noReplacement);
        typedRows << row;
        if (onRow)
            onRow(row);
        // The window's browser preview of a run that writes: the run holds at the row.
        if (previews && RowShowsPreview(row))
            rows << QStringLiteral("preview %1")
                        .arg(QString(PathToQString(row.path)).remove(m_root));
    }

private:
    void note() { otherThread = otherThread || std::this_thread::get_id() != caller; }
    QString m_root;
};

ReplaceJob PlanOver(const QString &root, const QStringList &entries, int workers)
{
    ReplaceJob plan;
    for (const QString &entry : entries) {
        plan.files.push_back(entry.isEmpty() ? NativePath() : PathFromQString(root + u'/' + entry));
        plan.names.push_back(PathFromQString(entry));
    }
    plan.search = "foo";
    plan.replacement = "bar";
    plan.settings.workers = workers;
    return plan;
}

// A tree of every kind of file a run meets; made the same way twice it gives two trees that
// differ in nothing a run could see.
QStringList MakeMixedTree(const QString &root)
{
    QDir top(root);
    top.mkpath("site/sub");
    top.mkpath("other");
    QStringList entries;
    const auto add = [&](const QString &name, const QByteArray &bytes, mode_t mode = 0644) {
        WriteFile(root + u'/' + name, bytes);
        ::chmod(QFile::encodeName(root + u'/' + name).constData(), mode);
        entries << name;
    };
    for (int i = 0; i < 12; ++i) {
        const QString n = QString::number(i);
        add("site/crlf" + n + ".htm", QByteArray("a foo\r\nfoo\r\n").repeated(i + 1));
        add("site/lf" + n + ".php",
            QByteArray("x\nfoo foo\n").repeated(i + 1) + "no final break foo");
        add("site/sub/cr" + n + ".css", QByteArray("foo\rx\r").repeated(i + 1));
        add("other/nul" + n + ".txt",
            QByteArray("\x00"
                       "foo\x00\n\x00",
                7)
                .repeated(i + 1));
        add("other/plain" + n + ".txt", "nothing to replace\n");
    }
    add("site/script.pl", "#!/usr/bin/perl\nprint 'foo';\n", 0751);
    add("site/private.htm", "foo\n", 0600);
    add("site/readonly.htm", "foo\n", 0444);
    add("site/unreadable.htm", "foo\n", 0000);
    add("site/grows.htm", QByteArray("foo ").repeated(5000));
    if (::geteuid() == 0) {
        add("other/owned.htm", "foo\n");
        const bool given
            = ::chown(QFile::encodeName(root + "/other/owned.htm").constData(), 4242, 4343) == 0;
        Q_ASSERT(given);
    }
    // A symbolic link, a second hard link, a folder, a FIFO, a missing entry, a blank line.
    const bool made
        = ::symlink("../site/crlf3.htm", QFile::encodeName(root + "/other/link.htm").constData())
        == 0;
    Q_ASSERT(made);
    entries << "other/link.htm";
    const bool linked = ::link(QFile::encodeName(root + "/site/lf4.php").constData(),
                            QFile::encodeName(root + "/other/hardlink.php").constData())
        == 0;
    Q_ASSERT(linked);
    entries << "other/hardlink.php";
    entries << "site/sub"
            << "missing.htm" << QString();
    ::mkfifo(QFile::encodeName(root + "/other/fifo").constData(), 0600);
    entries << "other/fifo";
    return entries;
}

// Each file of the tree: its bytes, mode, owner and kind, for two trees to compare.
QStringList StateOf(const QString &root)
{
    QStringList state;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const struct stat st = LstatOf(path);
        QString line = QString(path).remove(root)
            + QStringLiteral(" mode %1 owner %2:%3 links %4")
                  .arg(st.st_mode, 0, 8)
                  .arg(st.st_uid)
                  .arg(st.st_gid)
                  .arg(st.st_nlink);
        if (S_ISREG(st.st_mode))
            line += u' ' + QString::fromLatin1(ReadAll(path).toHex());
        else if (S_ISLNK(st.st_mode))
            line += QStringLiteral(" -> ") + QFile::symLinkTarget(path).remove(root);
        state << line;
    }
    state.sort();
    return state;
}

// The run's files, which must each hold either their old or their new content.
struct Site {
    QStringList entries;
    QList<QByteArray> before;
    QList<QByteArray> after;
};

Site MakeSite(const QString &root, int files)
{
    Site site;
    QDir(root).mkpath("a");
    QDir(root).mkpath("b");
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("%1/page%2.htm").arg(i % 3 == 0 ? "a" : "b").arg(i);
        // Every fourth holds nothing to replace; the rest are long enough for a cancel to fall
        // between two of their lines.
        QByteArray text = QByteArray("line of text\n").repeated(200 + i);
        if (i % 4 != 0)
            text
                += QByteArray("foo here\n").repeated(1 + i % 5) + QByteArray("tail\n").repeated(50);
        WriteFile(root + u'/' + name, text);
        site.entries << name;
        site.before << text;
        site.after << QByteArray(text).replace("foo", "bar");
    }
    return site;
}

QStringList TemporariesUnder(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QStringLiteral(".verbmill")))
            found << path;
    }
    return found;
}

} // namespace

class TestWorkers : public QObject {
    Q_OBJECT
private slots:
    void workerCount_data();
    void workerCount();
    void sameAsOneWorker_data();
    void sameAsOneWorker();
    void rowsInPlanOrderWhateverOrderFilesEnd();
    void oneFileNamedTwice_data();
    void oneFileNamedTwice();
    void cancelAtRandomPoints();
    void writeFailureOfOneWorker();
    void journalOfSeveralWorkersUndoes();
    void memoryGoesInPlanOrder();
    void eachRowIsMadeOnceBeforeItsTurn_data();
    void eachRowIsMadeOnceBeforeItsTurn();
    void rowsBeforeASlowFileComeWithoutIt_data();
    void rowsBeforeASlowFileComeWithoutIt();
    void batchesSyncOnlyTheRunsFiles();
    void listedFileChangedSinceTheWalk_data();
    void listedFileChangedSinceTheWalk();
    void rowsThatHoldTheRunKeepFewFilesAhead();
};

void TestWorkers::workerCount_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("asked"); // the plan's own
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("workers");
    // clang-format off
    QTest::newRow("cores") << QByteArray() << 4 << 0 << 100 << 4;
    QTest::newRow("cores, at most 8") << QByteArray() << 15 << 0 << 100 << 8;
    QTest::newRow("unknown cores") << QByteArray() << 0 << 0 << 100 << 1;
    QTest::newRow("the variable") << QByteArray("3") << 15 << 0 << 100 << 3;
    QTest::newRow("the variable above 8") << QByteArray("12") << 4 << 0 << 100 << 12;
    QTest::newRow("the variable, at most 64") << QByteArray("500") << 4 << 0 << 100 << 64;
    QTest::newRow("the variable with blanks") << QByteArray(" 2 ") << 15 << 0 << 100 << 2;
    QTest::newRow("a variable of 0 is not a count") << QByteArray("0") << 4 << 0 << 100 << 4;
    QTest::newRow("a variable that is no number") << QByteArray("many") << 4 << 0 << 100 << 4;
    QTest::newRow("the plan's own") << QByteArray("3") << 15 << 5 << 100 << 5;
    QTest::newRow("no more than files") << QByteArray() << 15 << 0 << 3 << 3;
    QTest::newRow("an empty plan") << QByteArray() << 15 << 0 << 0 << 1;
    // clang-format on
}

void TestWorkers::workerCount()
{
    QFETCH(QByteArray, variable);
    QFETCH(int, cores);
    QFETCH(int, asked);
    QFETCH(int, files);
    QFETCH(int, workers);
    const int byDefault = DefaultWorkerCount(variable, static_cast<unsigned>(cores));
    ReplaceJob plan;
    plan.files.resize(static_cast<std::size_t>(files));
    plan.settings.workers = asked > 0 ? asked : byDefault;
    QCOMPARE(WorkerCount(plan), workers);
}

void TestWorkers::sameAsOneWorker_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<bool>("backup");
    // clang-format off
    QTest::newRow("2 workers") << 2 << false;
    QTest::newRow("8 workers") << 8 << false;
    QTest::newRow("8 workers with backups") << 8 << true;
    QTest::newRow("more workers than files") << 200 << true;
    // clang-format on
}

void TestWorkers::sameAsOneWorker()
{
    QFETCH(int, workers);
    QFETCH(bool, backup);
    QTemporaryDir one;
    QTemporaryDir many;
    QVERIFY(one.isValid() && many.isValid());
    const QStringList entries = MakeMixedTree(one.path());
    QCOMPARE(MakeMixedTree(many.path()), entries);
    QCOMPARE(StateOf(many.path()), StateOf(one.path()));
    // An immutable file cannot be written even by root.
    const ImmutableGuard guardOne {one.filePath("site/crlf5.htm")};
    const ImmutableGuard guardMany {many.filePath("site/crlf5.htm")};
    const bool immutable = SetImmutable(guardOne.path, true) && SetImmutable(guardMany.path, true);
    if (!immutable)
        qInfo("no immutable file: the attribute cannot be set here");

    LoggingObserver sequential(one.path());
    ReplaceJob plan = PlanOver(one.path(), entries, 1);
    plan.backup = backup;
    const CancelFlag cancel;
    const RunResult first = ExecuteRun(plan, sequential, cancel);
    LoggingObserver parallel(many.path());
    plan = PlanOver(many.path(), entries, workers);
    plan.backup = backup;
    const RunResult second = ExecuteRun(plan, parallel, cancel);

    QCOMPARE(parallel.rows, sequential.rows);
    QCOMPARE(parallel.starts, sequential.starts);
    QCOMPARE(second.counters.processed, first.counters.processed);
    QCOMPARE(second.counters.done, first.counters.done);
    QCOMPARE(second.counters.noReplacement, first.counters.noReplacement);
    QVERIFY(!second.cancelled && second.failure.isEmpty() && second.durabilityError.isEmpty());
    QVERIFY(!parallel.otherThread);
    if (immutable) {
        QVERIFY(SetImmutable(guardOne.path, false) && SetImmutable(guardMany.path, false));
        QVERIFY(parallel.rows.filter(QStringLiteral("site/crlf5.htm|||")).size() == 1);
    }
    QCOMPARE(StateOf(many.path()), StateOf(one.path()));
    // The runs did something: most files changed, some failed.
    QVERIFY(first.counters.processed > 50 && first.counters.done > first.counters.processed);
}

void TestWorkers::rowsInPlanOrderWhateverOrderFilesEnd()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Site site = MakeSite(dir.path(), 40);
    // The first file waits until every other one has been read, so it ends last of all.
    std::mutex mutex;
    std::condition_variable othersRead;
    int read = 0;
    bool firstWaited = false;
    StepSeams seams;
    seams.at = [&](StepPoint point, std::size_t index) {
        if (point != StepPoint::Read)
            return;
        std::unique_lock<std::mutex> lock(mutex);
        if (index != 0) {
            ++read;
            othersRead.notify_all();
            return;
        }
        // A generous bound, so that a fault shows as a failure rather than a hang.
        firstWaited = othersRead.wait_for(lock, std::chrono::seconds(60),
            [&] { return read == static_cast<int>(site.entries.size()) - 1; });
    };
    LoggingObserver observer(dir.path());
    const CancelFlag cancel;
    const RunResult result
        = ExecuteRun(PlanOver(dir.path(), site.entries, 4), observer, cancel, seams);
    QVERIFY(firstWaited);

    // The rows come in plan order, each with the counters of the rows up to it, and every
    // call on the thread that started the run.
    QCOMPARE(observer.typedRows.size(), site.entries.size());
    int processed = 0;
    int none = 0;
    for (int i = 0; i < observer.typedRows.size(); ++i) {
        QCOMPARE(observer.typedRows[i].index, std::size_t(i));
        processed += 1;
        none += i % 4 == 0 ? 1 : 0;
        QVERIFY2(observer.rows.contains(QStringLiteral("%1|%2|%2|%3| counted %4/40 done %4 none %5")
                                            .arg(site.entries[i])
                                            .arg(site.before[i].size())
                                            .arg(i % 4 == 0 ? 0 : 1 + i % 5)
                                            .arg(processed)
                                            .arg(none)),
            qPrintable(site.entries[i]));
        QCOMPARE(ReadAll(dir.filePath(site.entries[i])), site.after[i]);
    }
    QVERIFY(!observer.otherThread);
    QCOMPARE(result.counters.processed, 40);
    QCOMPARE(result.counters.noReplacement, 10);
}

void TestWorkers::oneFileNamedTwice_data()
{
    QTest::addColumn<QString>("second"); // how the plan names the file again
    // clang-format off
    QTest::newRow("the same entry") << "site/page.htm";
    QTest::newRow("another spelling") << "site/../site/./page.htm";
    QTest::newRow("a symbolic link") << "link.htm";
    QTest::newRow("a link to its folder") << "folderlink/page.htm";
    QTest::newRow("a second hard link") << "hard.htm";
    // clang-format on
}

void TestWorkers::oneFileNamedTwice()
{
    QFETCH(QString, second);
    QTemporaryDir one;
    QTemporaryDir many;
    QVERIFY(one.isValid() && many.isValid());
    // Each pass doubles every occurrence: the sizes in the rows show the order of the passes.
    QStringList entries;
    for (const QTemporaryDir *dir : {&one, &many}) {
        const QString root = dir->path();
        QVERIFY(QDir(root).mkpath("site"));
        WriteFile(root + "/site/page.htm", "foo\n");
        QCOMPARE(::symlink("site/page.htm", QFile::encodeName(root + "/link.htm").constData()), 0);
        QCOMPARE(::symlink("site", QFile::encodeName(root + "/folderlink").constData()), 0);
        QCOMPARE(::link(QFile::encodeName(root + "/site/page.htm").constData(),
                     QFile::encodeName(root + "/hard.htm").constData()),
            0);
        entries.clear();
        for (int i = 0; i < 6; ++i) {
            WriteFile(root + QStringLiteral("/site/other%1.htm").arg(i), "foo\n");
            entries << "site/page.htm" << QStringLiteral("site/other%1.htm").arg(i) << second;
        }
    }
    const CancelFlag cancel;
    LoggingObserver sequential(one.path());
    ReplaceJob plan = PlanOver(one.path(), entries, 1);
    plan.replacement = "foofoo";
    ExecuteRun(plan, sequential, cancel);
    LoggingObserver parallel(many.path());
    plan = PlanOver(many.path(), entries, 8);
    plan.replacement = "foofoo";
    ExecuteRun(plan, parallel, cancel);

    QCOMPARE(parallel.rows, sequential.rows);
    QCOMPARE(ReadAll(many.filePath("site/page.htm")), QByteArray("foo").repeated(4096) + '\n');
    QCOMPARE(StateOf(many.path()), StateOf(one.path()));
    QCOMPARE(TemporariesUnder(many.path()), QStringList());
}

void TestWorkers::cancelAtRandomPoints()
{
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    for (int round = 0; round < 40; ++round) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const int files = 24;
        const Site site = MakeSite(dir.path(), files);
        const int at = random.bounded(files);
        // At the entry's start, its read, its new content written, or its row.
        const int where = random.bounded(4);
        const QString how = QStringLiteral("round %1: entry %2, point %3 (seed %4)")
                                .arg(round)
                                .arg(at)
                                .arg(where)
                                .arg(seed);
        CancelFlag cancel;
        StepSeams seams;
        seams.at = [&](StepPoint point, std::size_t index) {
            if (static_cast<int>(index) == at
                && point == (where == 1 ? StepPoint::Read : StepPoint::TemporaryWritten)
                && (where == 1 || where == 2))
                cancel.request();
        };
        LoggingObserver observer(dir.path());
        observer.onStart = [&](std::size_t index) {
            if (where == 0 && static_cast<int>(index) == at)
                cancel.request();
        };
        observer.onRow = [&](const ReportRow &row) {
            if (where == 3 && static_cast<int>(row.index) == at)
                cancel.request();
        };
        ReplaceJob plan = PlanOver(dir.path(), site.entries, 1 + random.bounded(8));
        plan.backup = random.bounded(2) == 1;
        const RunResult result = ExecuteRun(plan, observer, cancel, seams);

        // Each file old or new; each new one has its row, with its count; nothing is left
        // behind; a backup only of a rewritten file.
        QSet<QString> reported;
        for (const ReportRow &row : observer.typedRows) {
            QVERIFY2(!row.failed(), qPrintable(how + Said(row.failure)));
            reported << PathToQString(row.name);
        }
        for (int i = 0; i < files; ++i) {
            const QByteArray now = ReadAll(dir.filePath(site.entries[i]));
            const bool rewritten = now == site.after[i] && now != site.before[i];
            QVERIFY2(now == site.before[i] || now == site.after[i], qPrintable(how));
            QVERIFY2(!rewritten || reported.contains(site.entries[i]), qPrintable(how));
            const QString backup
                = dir.filePath(PathToQString(BackupName(PathFromQString(site.entries[i]))));
            QCOMPARE(QFile::exists(backup), plan.backup && rewritten);
        }
        QVERIFY2(TemporariesUnder(dir.path()).isEmpty(), qPrintable(how));
        // The rows are the first ones of the plan, with no gap but for files not reported.
        for (int i = 1; i < observer.typedRows.size(); ++i)
            QVERIFY(observer.typedRows[i].index > observer.typedRows[i - 1].index);
        QCOMPARE(result.counters.done, static_cast<int>(observer.typedRows.size()));
        // A cancel at a file's start or after its read always leaves that file.
        if (where <= 1)
            QVERIFY2(result.cancelled, qPrintable(how));
    }
}

void TestWorkers::writeFailureOfOneWorker()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList entries;
    for (int i = 0; i < 30; ++i) {
        entries << QStringLiteral("page%1.htm").arg(i);
        // One file grows past the limit; the rest stay well below it.
        WriteFile(
            dir.filePath(entries.last()), i == 17 ? QByteArray("foo ").repeated(150) : "foo foo\n");
    }
    LoggingObserver observer(dir.path());
    ReplaceJob plan = PlanOver(dir.path(), entries, 8);
    plan.replacement = "longer text";
    const CancelFlag cancel;
    RunResult result;
    {
        FileSizeLimit limit(1000);
        if (!limit.ok())
            QSKIP("the file size limit cannot be lowered here");
        result = ExecuteRun(plan, observer, cancel);
    }
    QCOMPARE(observer.typedRows.size(), 30);
    for (int i = 0; i < 30; ++i) {
        const ReportRow &row = observer.typedRows[i];
        QCOMPARE(row.index, std::size_t(i));
        QCOMPARE(row.failure, i == 17 ? FileProblem::System(EFBIG) : FileProblem());
        QCOMPARE(ReadAll(dir.filePath(entries[i])),
            i == 17 ? QByteArray("foo ").repeated(150) : QByteArray("longer text longer text\n"));
    }
    QCOMPARE(result.counters.processed, 29);
    QCOMPARE(result.counters.done, 30);
    QCOMPARE(TemporariesUnder(dir.path()), QStringList());
}

void TestWorkers::journalOfSeveralWorkersUndoes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath("site");
    const Site site = MakeSite(root, 30);
    const NativePath journal = PathFromQString(dir.filePath("journal"));
    ReplaceJob plan = PlanOver(root, site.entries, 8);
    plan.settings.journalRoot = journal;
    LoggingObserver observer(root);
    const CancelFlag cancel;
    const RunResult result = ExecuteRun(plan, observer, cancel);
    QVERIFY(result.durabilityError.isEmpty());

    // Every file the run replaced is in its journal, once.
    QStringList replaced;
    for (int i = 0; i < site.entries.size(); ++i) {
        QCOMPARE(ReadAll(root + u'/' + site.entries[i]), site.after[i]);
        if (site.after[i] != site.before[i])
            replaced << root + u'/' + site.entries[i];
    }
    auto found = std::make_shared<JournalRun>();
    QVERIFY(LastJournal(journal, *found, nullptr));
    QStringList kept;
    for (const JournalEntry &entry : found->entries)
        kept << PathToQString(entry.path);
    kept.sort();
    replaced.sort();
    QCOMPARE(kept, replaced);

    LoggingObserver undoObserver(root);
    undoObserver.previews = RunShowsPreviews(RunJob(UndoJob(found, journal)));
    const RunResult undone = ExecuteRun(UndoJob(found, journal), undoObserver, cancel);
    QVERIFY(undone.failure.isEmpty());
    QCOMPARE(undone.counters.processed, static_cast<int>(replaced.size()));
    for (int i = 0; i < site.entries.size(); ++i)
        QCOMPARE(ReadAll(root + u'/' + site.entries[i]), site.before[i]);
}

void TestWorkers::memoryGoesInPlanOrder()
{
    MemoryBudget budget(100);
    // A file larger than the whole cap still goes when it is alone.
    {
        const MemoryBudget::Hold alone = budget.take(0, 300);
        QCOMPARE(budget.held(), std::int64_t(300));
    }
    QCOMPARE(budget.held(), std::int64_t(0));

    MemoryBudget::Hold first = budget.take(1, 60);
    std::atomic<int> in {0};
    MemoryBudget::Hold second;
    MemoryBudget::Hold third;
    std::thread large([&] {
        second = budget.take(2, 60); // does not fit beside the first
        ++in;
    });
    QTRY_COMPARE(budget.waiting(), std::size_t(1));
    std::thread small([&] {
        third = budget.take(3, 10); // would fit, but goes after the entry before it
        ++in;
    });
    QTRY_COMPARE(budget.waiting(), std::size_t(2));
    QCOMPARE(in.load(), 0);
    QCOMPARE(budget.held(), std::int64_t(60));
    first.release();
    large.join();
    small.join();
    QCOMPARE(in.load(), 2);
    QCOMPARE(budget.held(), std::int64_t(70));
    second.release();
    third.release();
    QCOMPARE(budget.held(), std::int64_t(0));
}

void TestWorkers::eachRowIsMadeOnceBeforeItsTurn_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<bool>("dryRun");
    // clang-format off
    QTest::newRow("one worker") << 1 << false;
    QTest::newRow("one worker, dry") << 1 << true;
    QTest::newRow("four workers") << 4 << false;
    QTest::newRow("four workers, dry") << 4 << true;
    // clang-format on
}

// What an observer makes of a row on the worker (rowMade) comes with the row, once for every
// row, failures and rows whose commit waited in a batch among them.
void TestWorkers::eachRowIsMadeOnceBeforeItsTurn()
{
    QFETCH(int, workers);
    QFETCH(bool, dryRun);
    class Making : public RunObserver {
    public:
        std::mutex mutex;
        std::map<std::size_t, int> made; // calls of rowMade per entry
        std::set<std::thread::id> threads;
        QStringList rows;
        void rowMade(ReportRow &row) override
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ++made[row.index];
            threads.insert(std::this_thread::get_id());
            row.printed = "made " + QByteArray::number(qulonglong(row.index));
        }
        void fileFinished(const ReportRow &row, const RunCounters &) override
        {
            const std::lock_guard<std::mutex> lock(mutex);
            rows << QStringLiteral("%1 %2 %3")
                        .arg(row.index)
                        .arg(QString::fromLatin1(row.printed))
                        .arg(made[row.index]);
        }
    };
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList entries;
    QStringList expected;
    for (int i = 0; i < 30; ++i) {
        const QString name = QStringLiteral("f%1.htm").arg(i);
        // Every fifth is missing: a failure row.
        if (i % 5 != 4)
            WriteFile(dir.filePath(name), QByteArray(i % 2 ? "foo\n" : "none\n").repeated(i + 1));
        entries << name;
        expected << QStringLiteral("%1 made %1 1").arg(i);
    }
    ReplaceJob plan = PlanOver(dir.path(), entries, workers);
    plan.dryRun = dryRun;
    Making observer;
    const CancelFlag cancel;
    const std::thread::id caller = std::this_thread::get_id();
    ExecuteRun(plan, observer, cancel);
    QCOMPARE(observer.rows, expected);
    if (workers > 1)
        QVERIFY(!observer.threads.contains(caller));
}

void TestWorkers::rowsBeforeASlowFileComeWithoutIt_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<bool>("cancelAtFirstRow");
    QTest::addColumn<bool>("backup");
    QTest::newRow("2 workers") << 2 << false << false;
    QTest::newRow("8 workers, backups") << 8 << false << true;
    QTest::newRow("2 workers, cancel at the first row") << 2 << true << false;
    QTest::newRow("8 workers, cancel at the first row, backups") << 8 << true << true;
}

// [small, slow, small]: the first file's row (and its count) comes while the second is still in
// its step, though the batch is far from full; a cancel made on seeing it leaves the second as it
// was. With one worker the calling thread is the worker, so there the rows wait for its step.
void TestWorkers::rowsBeforeASlowFileComeWithoutIt()
{
    QFETCH(int, workers);
    QFETCH(bool, cancelAtFirstRow);
    QFETCH(bool, backup);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray slowBefore = QByteArray("a foo line\n").repeated(50);
    WriteFile(dir.filePath("a.htm"), "foo 1\n");
    WriteFile(dir.filePath("b.htm"), slowBefore);
    WriteFile(dir.filePath("c.htm"), "foo 3\n");

    std::mutex mutex;
    std::condition_variable shown;
    bool firstRow = false;
    bool heldUntilRow = false;
    int countedAtFirstRow = -1;
    CancelFlag cancel;
    StepSeams seams;
    seams.at = [&](StepPoint point, std::size_t index) {
        if (point != StepPoint::Read || index != 1)
            return;
        std::unique_lock<std::mutex> lock(mutex);
        // Generous: it only tells a row that comes from one that never comes while this waits.
        heldUntilRow = shown.wait_for(lock, std::chrono::seconds(30), [&] { return firstRow; });
    };
    LoggingObserver observer(dir.path());
    observer.previews = false;
    struct Counting : RunObserver {
        LoggingObserver &inner;
        std::function<void(const RunCounters &)> onRow;
        explicit Counting(LoggingObserver &inner)
            : inner(inner)
        {
        }
        void fileStarting(std::size_t index) override { inner.fileStarting(index); }
        void fileFinished(const ReportRow &row, const RunCounters &counters) override
        {
            onRow(counters);
            inner.fileFinished(row, counters);
        }
    } counting(observer);
    counting.onRow = [&](const RunCounters &counters) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (firstRow)
            return;
        countedAtFirstRow = counters.done;
        if (cancelAtFirstRow)
            cancel.request();
        firstRow = true;
        shown.notify_all();
    };
    ReplaceJob plan = PlanOver(dir.path(), {"a.htm", "b.htm", "c.htm"}, workers);
    plan.backup = backup;
    const RunResult result = ExecuteRun(plan, counting, cancel, seams);

    QVERIFY(heldUntilRow);
    QVERIFY(!observer.typedRows.isEmpty());
    QCOMPARE(observer.typedRows.first().index, std::size_t(0));
    QCOMPARE(countedAtFirstRow, 1);
    QCOMPARE(ReadAll(dir.filePath("a.htm")), QByteArray("bar 1\n"));
    QCOMPARE(QFile::exists(dir.filePath("a_backup.htm")), backup);
    if (cancelAtFirstRow) {
        QVERIFY(result.cancelled);
        QCOMPARE(ReadAll(dir.filePath("b.htm")), slowBefore);
        QVERIFY(!QFile::exists(dir.filePath("b_backup.htm")));
        for (const ReportRow &row : observer.typedRows)
            QVERIFY(row.index != 1);
        // The third was done, or left untouched, before the cancel: old or new, with its row.
        const QByteArray third = ReadAll(dir.filePath("c.htm"));
        QVERIFY(third == "foo 3\n" || third == "bar 3\n");
        QCOMPARE(third == "bar 3\n", observer.typedRows.last().index == 2);
    } else {
        QVERIFY(!result.cancelled);
        QCOMPARE(observer.typedRows.size(), 3);
        QCOMPARE(ReadAll(dir.filePath("b.htm")), QByteArray(slowBefore).replace("foo", "bar"));
        QCOMPARE(ReadAll(dir.filePath("c.htm")), QByteArray("bar 3\n"));
    }
    QVERIFY(TemporariesUnder(dir.path()).isEmpty());
}

// A batch is made durable by syncs of its own files, its backups and its journal, never by a
// sync of the whole file system, which would wait for every other program's unwritten data too.
void TestWorkers::batchesSyncOnlyTheRunsFiles()
{
    if (io::BatchSyncWay() == io::BatchSync::WholeFileSystem)
        QSKIP("VERBMILL_COMMIT_SYNC=syncfs asks for the whole file system's sync");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath("site");
    const Site site = MakeSite(root, 40);
    int rewritten = 0;
    for (int i = 0; i < site.entries.size(); ++i)
        rewritten += site.before[i] != site.after[i];
    for (const int workers : {1, 8}) {
        for (int i = 0; i < site.entries.size(); ++i)
            WriteFile(root + u'/' + site.entries[i], site.before[i]);
        ReplaceJob plan = PlanOver(root, site.entries, workers);
        plan.backup = true;
        plan.settings.journalRoot = PathFromQString(dir.filePath("journal"));
        LoggingObserver observer(root);
        observer.previews = false;
        const CancelFlag cancel;
        io::SyncCounts &made = io::SyncsMade();
        const long wholeBefore = made.wholeFileSystem;
        const long filesBefore = made.fileData + made.writtenWaits;
        const long foldersBefore = made.folders;
        const RunResult result = ExecuteRun(plan, observer, cancel);
        QVERIFY(result.durabilityError.isEmpty());
        QCOMPARE(observer.typedRows.size(), site.entries.size());
        QCOMPARE(made.wholeFileSystem - wholeBefore, 0L);
        // Each new content, each backup and each original the journal keeps, at least once;
        // the folders renamed in at the end.
        QVERIFY2(made.fileData + made.writtenWaits - filesBefore >= 3L * rewritten,
            qPrintable(QString::number(made.fileData + made.writtenWaits - filesBefore)));
        QVERIFY(made.folders - foldersBefore >= 2);
        for (int i = 0; i < site.entries.size(); ++i)
            QCOMPARE(ReadAll(root + u'/' + site.entries[i]), site.after[i]);
        for (const QString &entry : site.entries)
            QFile::remove(root + u'/' + PathToQString(BackupName(PathFromQString(entry))));
    }
}

void TestWorkers::listedFileChangedSinceTheWalk_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("after"); // what page.htm reads as after the run
    QTest::addColumn<QString>("row"); // page.htm's row: replacements, or the failure's start
    // clang-format off
    QTest::newRow("as listed") << "none" << QByteArray("bar\n") << "1";
    QTest::newRow("another file in its place") << "replaced" << QByteArray("bar bar\n") << "2";
    QTest::newRow("a link out of the plan") << "link" << QByteArray("bar\n") << "1";
    QTest::newRow("a FIFO") << "fifo" << QByteArray() << "not processed";
    QTest::newRow("gone") << "gone" << QByteArray() << "not processed";
    // clang-format on
}

// The plan of a walk tells each file by the inode its folder listed, and a file found as listed
// is opened at once and needs no turn at the gate; one that changed since the walk is taken as
// any other entry, with the rows a run of one worker gives.
void TestWorkers::listedFileChangedSinceTheWalk()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, after);
    QFETCH(QString, row);
    QTemporaryDir one;
    QTemporaryDir many;
    QVERIFY(one.isValid() && many.isValid());
    QStringList results;
    for (const QTemporaryDir *dir : {&one, &many}) {
        const QString root = dir->path();
        QVERIFY(QDir(root).mkpath("site"));
        WriteFile(root + "/outside.htm", "foo\n");
        QStringList entries;
        for (int i = 0; i < 40; ++i) {
            const QString name
                = i == 7 ? QStringLiteral("site/page.htm") : QStringLiteral("site/f%1.htm").arg(i);
            WriteFile(root + u'/' + name, "foo\n");
            entries << name;
        }
        ReplaceJob plan = PlanOver(root, entries, dir == &one ? 1 : 8);
        struct stat folder { };
        QCOMPARE(::stat(QFile::encodeName(root + "/site").constData(), &folder), 0);
        for (const QString &entry : entries) {
            struct stat file { };
            QCOMPARE(::stat(QFile::encodeName(root + u'/' + entry).constData(), &file), 0);
            FolderIdentity listed;
            listed.device = folder.st_dev;
            listed.inode = folder.st_ino;
            listed.set = true;
            listed.fileInode = file.st_ino;
            plan.walkedFolders.push_back(listed);
        }
        const QByteArray page = QFile::encodeName(root + "/site/page.htm");
        if (change != "none")
            QCOMPARE(::unlink(page.constData()), 0);
        if (change == "replaced")
            WriteFile(root + "/site/page.htm", "foo foo\n");
        else if (change == "link")
            QCOMPARE(::symlink("../outside.htm", page.constData()), 0);
        else if (change == "fifo")
            QCOMPARE(::mkfifo(page.constData(), 0644), 0);
        LoggingObserver observer(root);
        const CancelFlag cancel;
        const RunResult result = ExecuteRun(plan, observer, cancel);
        QVERIFY(!result.cancelled && result.failure.isEmpty());
        QCOMPARE(observer.typedRows.size(), 40);
        const ReportRow &pageRow = observer.typedRows[7];
        if (row.startsWith("not"))
            QVERIFY2(pageRow.failed(), qPrintable(observer.rows[7]));
        else
            QCOMPARE(pageRow.replacements.value_or(-1), row.toInt());
        if (!after.isEmpty())
            QCOMPARE(ReadAll(root + "/site/page.htm"), after);
        if (change == "link")
            QCOMPARE(ReadAll(root + "/outside.htm"), QByteArray("bar\n"));
        for (int i = 0; i < 40; ++i) {
            if (i != 7)
                QCOMPARE(
                    ReadAll(root + QStringLiteral("/site/f%1.htm").arg(i)), QByteArray("bar\n"));
        }
        results << observer.rows.join(u'\n');
    }
    QCOMPARE(results[1], results[0]);
}

// An observer that holds the run at each row, as the window does while a preview opens, has
// no more files handed out ahead of the row it shows than two per worker and those ended
// meanwhile: a cancel made on seeing it leaves the rest untouched. One that takes its rows at
// once lets the workers take files in chunks.
void TestWorkers::rowsThatHoldTheRunKeepFewFilesAhead()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Site site = MakeSite(dir.path(), 300);
    constexpr int kWorkers = 8;
    LoggingObserver observer(dir.path());
    qsizetype mostAhead = 0;
    observer.onRow = [&](const ReportRow &) {
        mostAhead = std::max(mostAhead, observer.starts.size() - observer.rows.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    };
    // Each step takes a while, so that the files handed out are still at work when a row
    // comes.
    StepSeams seams;
    seams.at = [](StepPoint point, std::size_t) {
        if (point == StepPoint::Read)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    const CancelFlag cancel;
    // Dry, so that each row comes as its file ends rather than with its batch.
    ReplaceJob plan = PlanOver(dir.path(), site.entries, kWorkers);
    plan.dryRun = true;
    ExecuteRun(plan, observer, cancel, seams);
    QCOMPARE(observer.typedRows.size(), site.entries.size());
    // Two per worker at work, and as many ended while the rows before them went out.
    QVERIFY2(mostAhead <= 2 * 2 * kWorkers + 1, qPrintable(QString::number(mostAhead)));
}

QTEST_GUILESS_MAIN(TestWorkers)
#include "tst_workers.moc"
