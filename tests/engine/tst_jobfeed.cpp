// A run fed its files while it goes (JobFeed), as the command line's walk feeds it: the first
// rows before the last files come, in the order they came, the total growing and final at the
// end; a folder swapped while the walk goes on still refused; a cancel while files still come
// leaving every file whole and the feed stopped.

#include "fileio.h"
#include "problemsaid.h"
#include "testfiles.h"
#include "verbmill/jobfeed.h"
#include "verbmill/run.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace verbmill;
using namespace verbmill::testsupport;

namespace {

// Rows and counters as they come, and a wait for the first of them from another thread.
class FeedObserver : public RunObserver {
public:
    struct Seen {
        std::size_t index;
        QString name;
        FileProblem failure;
        int runTotal;
        bool totalFinal;
    };
    std::vector<Seen> rows;
    std::function<void(const ReportRow &row)> onRow;

    void fileFinished(const ReportRow &row, const RunCounters &counters) override
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            rows.push_back({row.index, PathToQString(row.name), row.failure, counters.runTotal,
                counters.totalFinal});
        }
        m_rowCame.notify_all();
        if (onRow)
            onRow(row);
    }
    std::size_t rowCount()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return rows.size();
    }
    // True once a row has come, false after a few seconds without one.
    bool waitForARow()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_rowCame.wait_for(lock, std::chrono::seconds(20), [this] { return !rows.empty(); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_rowCame;
};

// The folder as a walk finds it, for the files it lists there.
FolderIdentity WalkedIdentity(const QString &folder, const QString &file)
{
    struct stat folderStat { };
    struct stat fileStat { };
    if (::stat(QFile::encodeName(folder).constData(), &folderStat) != 0
        || ::stat(QFile::encodeName(file).constData(), &fileStat) != 0)
        return {};
    return {folderStat.st_dev, folderStat.st_ino, true, fileStat.st_ino};
}

// Files dir/fNN.htm holding "foo NN\n"; every fifth a backup of the one before it where
// backups is set, as a walk's job marks them.
std::vector<FedFile> MakeFiles(const QString &dir, int from, int count, bool backups)
{
    std::vector<FedFile> files;
    for (int at = from; at < from + count; ++at) {
        const QString path = dir + QStringLiteral("/f%1.htm").arg(at, 2, 10, QChar(u'0'));
        WriteFile(path, "foo " + QByteArray::number(at) + '\n');
        FedFile file;
        file.file = PathFromQString(path);
        file.name = PathFromQString(QStringLiteral("f%1.htm").arg(at, 2, 10, QChar(u'0')));
        file.walked = WalkedIdentity(dir, path);
        file.backup = backups && at % 5 == 4;
        files.push_back(std::move(file));
    }
    return files;
}

ReplaceJob FooToBar(int workers, bool dryRun = false)
{
    ReplaceJob job;
    job.search = QStringLiteral("foo");
    job.replacement = QStringLiteral("bar");
    job.settings.workers = workers;
    job.dryRun = dryRun;
    return job;
}

} // namespace

class TestJobFeed : public QObject {
    Q_OBJECT

private slots:
    void rowsComeWhileFilesStillCome_data();
    void rowsComeWhileFilesStillCome();
    void folderSwappedWhileTheWalkGoesOnIsRefused_data();
    void folderSwappedWhileTheWalkGoesOnIsRefused();
    void cancelWhileFilesStillComeLeavesEveryFileWhole_data();
    void cancelWhileFilesStillComeLeavesEveryFileWhole();
    void filesComeBackOnlyAfterTheirRows();
};

void TestJobFeed::rowsComeWhileFilesStillCome_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<bool>("dryRun");
    QTest::addColumn<bool>("backups");
    QTest::newRow("one worker") << 1 << false << false;
    QTest::newRow("eight workers") << 8 << false << false;
    QTest::newRow("eight workers, backups among them") << 8 << false << true;
    QTest::newRow("eight workers, dry") << 8 << true << true;
}

void TestJobFeed::rowsComeWhileFilesStillCome()
{
    QFETCH(int, workers);
    QFETCH(bool, dryRun);
    QFETCH(bool, backups);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The second piece comes only once a row of the first has: the run works beside the feed.
    std::vector<FedFile> first = MakeFiles(dir.path(), 0, 20, backups);
    std::vector<FedFile> second = MakeFiles(dir.path(), 20, 40, backups);
    QStringList order;
    int backupCount = 0;
    for (const std::vector<FedFile> *piece : {&first, &second}) {
        for (const FedFile &file : *piece) {
            order << PathToQString(file.name);
            backupCount += file.backup ? 1 : 0;
        }
    }
    JobFeed feed;
    FeedObserver observer;
    bool rowBeforeSecond = false;
    std::thread walk([&] {
        feed.add(std::move(first));
        rowBeforeSecond = observer.waitForARow();
        feed.add(std::move(second));
        feed.close();
    });
    CancelFlag cancel;
    const RunResult result = ExecuteRun(FooToBar(workers, dryRun), feed, observer, cancel);
    walk.join();
    QVERIFY(rowBeforeSecond);
    QVERIFY(!result.cancelled);
    QVERIFY(result.failure.isEmpty());
    QStringList rowOrder;
    for (std::size_t at = 0; at < observer.rows.size(); ++at) {
        QCOMPARE(observer.rows[at].index, at);
        rowOrder << observer.rows[at].name;
    }
    QCOMPARE(rowOrder, order);
    // The first rows knew only the first piece, and said so; the total at the end is every
    // file the run intends to process.
    const int total = 60 - backupCount;
    QVERIFY(!observer.rows.front().totalFinal);
    QVERIFY(observer.rows.front().runTotal < total);
    QVERIFY(observer.rows.back().totalFinal);
    QCOMPARE(observer.rows.back().runTotal, total);
    QCOMPARE(result.counters.runTotal, total);
    QVERIFY(result.counters.totalFinal);
    QCOMPARE(result.counters.processed, total);
    QCOMPARE(result.counters.done, total);
    for (int at = 0; at < 60; ++at) {
        const bool left = dryRun || (backups && at % 5 == 4);
        QCOMPARE(ReadAll(dir.filePath(QStringLiteral("f%1.htm").arg(at, 2, 10, QChar(u'0')))),
            (left ? "foo " : "bar ") + QByteArray::number(at) + '\n');
    }
    QVERIFY(!feed.wanted());
}

void TestJobFeed::folderSwappedWhileTheWalkGoesOnIsRefused_data()
{
    QTest::addColumn<int>("workers");
    QTest::newRow("one worker") << 1;
    QTest::newRow("eight workers") << 8;
}

void TestJobFeed::folderSwappedWhileTheWalkGoesOnIsRefused()
{
    QFETCH(int, workers);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString walked = dir.filePath(QStringLiteral("s/a"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(walked));
    QVERIFY(QDir().mkpath(outside));
    std::vector<FedFile> first = MakeFiles(dir.filePath(QStringLiteral("s")), 0, 3, false);
    std::vector<FedFile> second = MakeFiles(walked, 3, 3, false);
    MakeFiles(outside, 3, 3, false);
    JobFeed feed;
    FeedObserver observer;
    std::thread walk([&] {
        feed.add(std::move(first));
        observer.waitForARow();
        // Listed by the walk, then the folder gives way to a link out before its files come.
        QDir().rename(walked, walked + QStringLiteral("-moved"));
        QFile::link(outside, walked);
        feed.add(std::move(second));
        feed.close();
    });
    CancelFlag cancel;
    const RunResult result = ExecuteRun(FooToBar(workers), feed, observer, cancel);
    walk.join();
    QCOMPARE(observer.rows.size(), std::size_t(6));
    for (std::size_t at = 0; at < 3; ++at)
        QVERIFY2(observer.rows[at].failure.isEmpty(), qPrintable(Said(observer.rows[at].failure)));
    for (std::size_t at = 3; at < 6; ++at)
        QCOMPARE(observer.rows[at].failure.kind, ProblemKind::FolderReplacedAfterWalk);
    for (int at = 3; at < 6; ++at) {
        const QString name = QStringLiteral("/f%1.htm").arg(at, 2, 10, QChar(u'0'));
        QCOMPARE(ReadAll(outside + name), "foo " + QByteArray::number(at) + '\n');
        QCOMPARE(ReadAll(walked + QStringLiteral("-moved") + name),
            "foo " + QByteArray::number(at) + '\n');
    }
    QCOMPARE(result.counters.done, 6);
    QCOMPARE(result.counters.processed, 3);
}

void TestJobFeed::cancelWhileFilesStillComeLeavesEveryFileWhole_data()
{
    QTest::addColumn<int>("workers");
    QTest::newRow("one worker") << 1;
    QTest::newRow("eight workers") << 8;
}

void TestJobFeed::cancelWhileFilesStillComeLeavesEveryFileWhole()
{
    QFETCH(int, workers);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    std::vector<FedFile> first = MakeFiles(dir.path(), 0, 30, false);
    std::vector<FedFile> second = MakeFiles(dir.path(), 30, 30, false);
    JobFeed feed;
    FeedObserver observer;
    CancelFlag cancel;
    observer.onRow = [&](const ReportRow &) { cancel.request(); };
    bool wantedAfterCancel = true;
    std::thread walk([&] {
        feed.add(std::move(first));
        observer.waitForARow();
        // A walk that does not look at the feed before it hands on its next piece.
        feed.add(std::move(second));
        while (feed.wanted() && !cancel.requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wantedAfterCancel = feed.wanted();
        feed.close();
    });
    const RunResult result = ExecuteRun(FooToBar(workers), feed, observer, cancel);
    walk.join();
    QVERIFY(result.cancelled);
    QVERIFY(!wantedAfterCancel);
    // Each file old or new, whole, and a row for each one that is new; none of the files that
    // came after the cancel is touched.
    std::set<std::size_t> reported;
    for (const FeedObserver::Seen &row : observer.rows) {
        QVERIFY(row.failure.isEmpty());
        reported.insert(row.index);
    }
    for (int at = 0; at < 60; ++at) {
        const QByteArray bytes
            = ReadAll(dir.filePath(QStringLiteral("f%1.htm").arg(at, 2, 10, QChar(u'0'))));
        const bool replaced = bytes == "bar " + QByteArray::number(at) + '\n';
        QVERIFY2(replaced || bytes == "foo " + QByteArray::number(at) + '\n', bytes.constData());
        QCOMPARE(replaced, reported.count(std::size_t(at)) == 1);
    }
    QVERIFY(observer.rows.size() < 60);
    QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    QCOMPARE(names.size(), 60); // no temporary file left
}

// The files a run is done with come back to the adding thread, to be freed where their paths
// were made: in plan order, each only once its row has gone out, and the run's rows stay whole.
void TestJobFeed::filesComeBackOnlyAfterTheirRows()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Room for two segments of the plan (what the run hands back at once) to come back while
    // it goes, however late the first crosses under load: the last part stays with the run.
    constexpr int kFiles = 3 * 4096 + 1000;
    std::vector<FedFile> files;
    QStringList names;
    for (int at = 0; at < kFiles; ++at) {
        const QString name = QStringLiteral("p%1.htm").arg(at);
        WriteFile(dir.filePath(name), "foo\n");
        files.push_back({PathFromQString(dir.filePath(name)), PathFromQString(name), {}, false});
        names << name;
    }
    JobFeed feed;
    FeedObserver observer;
    QStringList back;
    bool afterTheirRows = true;
    std::thread walk([&] {
        feed.add(std::move(files));
        feed.close();
        for (std::vector<FedFile> done; feed.takeDone(done, std::chrono::milliseconds(50));) {
            const std::size_t rows = observer.rowCount();
            for (const FedFile &file : done)
                back << PathToQString(file.name);
            afterTheirRows = afterTheirRows && std::size_t(back.size()) <= rows;
            done.clear();
        }
    });
    CancelFlag cancel;
    const RunResult result = ExecuteRun(FooToBar(8, true), feed, observer, cancel);
    walk.join();
    QCOMPARE(result.counters.done, kFiles);
    QCOMPARE(observer.rows.size(), std::size_t(kFiles));
    for (std::size_t at = 0; at < observer.rows.size(); ++at)
        QCOMPARE(observer.rows[at].name, names[qsizetype(at)]);
    QVERIFY(afterTheirRows);
    QVERIFY2(back.size() >= 8192, qPrintable(QString::number(back.size())));
    QCOMPARE(back, names.mid(0, back.size()));
}

QTEST_GUILESS_MAIN(TestJobFeed)
#include "tst_jobfeed.moc"
