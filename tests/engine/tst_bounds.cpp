// The bounds a run keeps: the time a pattern may spend on one file, and the memory its files in
// flight hold together, where a rewrite that outgrows what its file took takes more as it goes.

#include "enginetest.h"
#include "filestep.h"
#include "runseams.h"
#include "verbmill/run.h"
#include "testfiles.h"
#include "workshare.h"

#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <thread>

using namespace verbmill;
using namespace verbmill::testsupport;

namespace {

class RowsObserver : public RunObserver {
public:
    std::map<std::size_t, ReportRow> rows;
    void fileFinished(const ReportRow &row, const RunCounters &) override { rows[row.index] = row; }
};

QString Bad(const ReportRow &row)
{
    return PathToQString(row.path) + QStringLiteral(": ") + row.failure;
}

// 'a' most of all, so that a -> bb makes a file's rewrite twice its size, and lines of other
// bytes between, so that the rewrite also keeps runs of the file.
QByteArray ManyAs(int size, int seed)
{
    QByteArray text;
    for (int n = seed; text.size() < size; ++n)
        text += QByteArray(20 + n % 50, 'a') + " line " + QByteArray::number(n) + " ba\r\n";
    return text;
}

} // namespace

class TestBounds : public QObject {
    Q_OBJECT

private slots:
    void aPatternPastItsTimeFailsItsFileAlone_data();
    void aPatternPastItsTimeFailsItsFileAlone();
    void emptyMatchesOverALargeFileStayInTime();
    void growingRewritesComeOutExactUnderASmallBudget_data();
    void growingRewritesComeOutExactUnderASmallBudget();
    void aGrowthWaitsForRoomAndHoldsNewFilesBack();
    void whenAllWaitToGrowTheEarliestGoesOn();
    void aRewritePastItsBoundRefusesItsFileAlone_data();
    void aRewritePastItsBoundRefusesItsFileAlone();
};

void TestBounds::aPatternPastItsTimeFailsItsFileAlone_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QByteArray>("slow");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QByteArray>("afterExpected");
    // Each would take a minute or more unbounded: every place of the long line is tried,
    // and each attempt goes to the line's end. PCRE2's match limit holds one attempt only.
    // clang-format off
    QTest::newRow("nested repeat over a long line") << QString("(a|b)*[cd]") << QByteArray(150'000, 'a') << QByteArray("xx ac yy") << QByteArray("xx X yy");
    QTest::newRow("backreference to a lookahead") << QString("(?=(a+))\\1x") << QByteArray(300'000, 'a') + "bx" << QByteArray("aax yy") << QByteArray("X yy");
    // clang-format on
}

void TestBounds::aPatternPastItsTimeFailsItsFileAlone()
{
    QFETCH(QString, pattern);
    QFETCH(QByteArray, slow);
    QFETCH(QByteArray, after);
    QFETCH(QByteArray, afterExpected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString slowFile = dir.filePath("slow.txt");
    const QString afterFile = dir.filePath("after.txt");
    WriteFile(slowFile, slow);
    WriteFile(afterFile, after);
    ReplaceJob plan;
    plan.files = Paths({slowFile, afterFile});
    plan.search = pattern;
    plan.replacement = "X";
    plan.options.regex = true;
    plan.settings.workers = 1;
    RowsObserver observer;
    const CancelFlag cancel;
    const RunResult result = ExecuteRun(plan, observer, cancel);
    QVERIFY(!result.cancelled);
    QCOMPARE(observer.rows.size(), std::size_t(2));
    const ReportRow &failed = observer.rows[0];
    QVERIFY2(failed.failure.startsWith(
                 QStringLiteral("Регулярное выражение: поиск в файле занял больше ")),
        qPrintable(failed.failure));
    QCOMPARE(ReadAll(slowFile), slow);
    // The run goes on with the next file.
    QVERIFY2(!observer.rows[1].failed(), qPrintable(Bad(observer.rows[1])));
    QCOMPARE(observer.rows[1].replacements, std::optional<int>(1));
    QCOMPARE(ReadAll(afterFile), afterExpected);
}

void TestBounds::emptyMatchesOverALargeFileStayInTime()
{
    // An empty match at every place of 1 MB of valid UTF-8: each is followed by a look for a
    // non-empty one at the same place, which must cost no more than the place itself, or the
    // file's time runs out long before its end.
    QByteArray text;
    for (int n = 0; text.size() < (1 << 20); ++n)
        text += "lorem ipsum " + QByteArray::number(n) + '\n';
    QByteArray expected;
    for (const char c : text)
        expected += QByteArray("-") + c;
    expected += '-';
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("large.txt");
    WriteFile(file, text);
    ReplaceJob plan;
    plan.files = Paths({file});
    plan.search = "x*";
    plan.replacement = "-";
    plan.options.regex = true;
    plan.settings.workers = 1;
    RowsObserver observer;
    const CancelFlag cancel;
    ExecuteRun(plan, observer, cancel);
    QVERIFY2(!observer.rows[0].failed(), qPrintable(Bad(observer.rows[0])));
    QCOMPARE(observer.rows[0].replacements, std::optional<int>(int(text.size()) + 1));
    QVERIFY(ReadAll(file) == expected);
}

void TestBounds::growingRewritesComeOutExactUnderASmallBudget_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<qint64>("budget");
    // Each file's rewrite is twice its size, so each needs three times its size in all, past
    // the twice it takes at first; with 2 MB three take what they first need at once and then
    // outgrow the budget together; with 1 MB one goes at a time, past the budget alone.
    QTest::newRow("2 workers, 2 MB") << 2 << qint64(2 << 20);
    QTest::newRow("8 workers, 2 MB") << 8 << qint64(2 << 20);
    QTest::newRow("8 workers, 1 MB") << 8 << qint64(1 << 20);
}

void TestBounds::growingRewritesComeOutExactUnderASmallBudget()
{
    QFETCH(int, workers);
    QFETCH(qint64, budget);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList files;
    QList<QByteArray> texts;
    for (int i = 0; i < 12; ++i) {
        files << dir.filePath(QStringLiteral("page%1.txt").arg(i));
        texts << ManyAs(300'000 + 7'000 * i, i);
        WriteFile(files.last(), texts.last());
    }
    ReplaceJob plan;
    plan.files = Paths(files);
    plan.search = "a";
    plan.replacement = "bb";
    plan.settings.workers = workers;
    StepSeams seams;
    seams.inFlightBytes = budget;
    RowsObserver observer;
    const CancelFlag cancel;
    const RunResult result = ExecuteRun(plan, observer, cancel, seams);
    QVERIFY(!result.cancelled);
    QCOMPARE(observer.rows.size(), std::size_t(files.size()));
    for (int i = 0; i < files.size(); ++i) {
        const ReportRow &row = observer.rows[std::size_t(i)];
        QVERIFY2(!row.failed(), qPrintable(Bad(row)));
        QCOMPARE(row.replacements, std::optional<int>(int(texts[i].count('a'))));
        QVERIFY2(
            ReadAll(files[i]) == QByteArray(texts[i]).replace("a", "bb"), qPrintable(files[i]));
    }
}

void TestBounds::aGrowthWaitsForRoomAndHoldsNewFilesBack()
{
    MemoryBudget budget(100);
    MemoryBudget::Hold first = budget.take(0, 40);
    MemoryBudget::Hold second = budget.take(1, 40);
    first.grow(10); // fits: at once
    QCOMPARE(budget.held(), std::int64_t(90));
    QCOMPARE(first.bytes(), std::int64_t(50));

    std::thread growing([&] { second.grow(30); });
    QTRY_COMPARE(budget.waiting(), std::size_t(1));
    MemoryBudget::Hold third;
    std::thread taking([&] { third = budget.take(2, 5); }); // would fit, but the growth is first
    QTRY_COMPARE(budget.waiting(), std::size_t(2));
    QCOMPARE(budget.held(), std::int64_t(90));

    first.release();
    growing.join();
    taking.join();
    QCOMPARE(second.bytes(), std::int64_t(70));
    QCOMPARE(budget.held(), std::int64_t(75));
    second.release();
    third.release();
    QCOMPARE(budget.held(), std::int64_t(0));
}

void TestBounds::whenAllWaitToGrowTheEarliestGoesOn()
{
    MemoryBudget budget(100);
    MemoryBudget::Hold first = budget.take(0, 50);
    MemoryBudget::Hold second = budget.take(1, 50);
    std::thread later([&] { second.grow(20); });
    QTRY_COMPARE(budget.waiting(), std::size_t(1));
    // Now neither can give anything back before it grows: the earlier one goes on past the
    // cap, the later one waits for it to end.
    first.grow(30);
    QCOMPARE(budget.held(), std::int64_t(130));
    QCOMPARE(budget.waiting(), std::size_t(1));
    first.release();
    later.join();
    QCOMPARE(budget.held(), std::int64_t(70));
    second.release();
    QCOMPARE(budget.held(), std::int64_t(0));
}

void TestBounds::aRewritePastItsBoundRefusesItsFileAlone_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<bool>("dryRun");
    // clang-format off
    QTest::newRow("one worker")         << 1 << false;
    QTest::newRow("several workers")    << 4 << false;
    QTest::newRow("a dry run")          << 1 << true;
    // clang-format on
}

void TestBounds::aRewritePastItsBoundRefusesItsFileAlone()
{
    QFETCH(int, workers);
    QFETCH(bool, dryRun);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Its new bytes twice its size and 32 MiB at most: 1 MiB of "a" made 40 times larger is
    // refused, the same text in a small file is not.
    const QString large = dir.filePath("large.txt");
    const QString small = dir.filePath("small.txt");
    const QByteArray many(1 << 20, 'a');
    WriteFile(large, many);
    WriteFile(small, "aaa\n");
    ReplaceJob job;
    job.files = Paths({large, small});
    job.search = "a";
    job.replacement = QString(40, u'b');
    job.dryRun = dryRun;
    job.settings.workers = workers;
    RowsObserver rows;
    const RunResult result = ExecuteRun(job, rows, CancelFlag {});
    QVERIFY(!result.cancelled);
    QCOMPARE(rows.rows.size(), std::size_t(2));
    QVERIFY2(rows.rows.at(0).failure.startsWith(QStringLiteral("Замена слишком увеличивает файл")),
        qPrintable(Bad(rows.rows.at(0))));
    QVERIFY2(!rows.rows.at(1).failed(), qPrintable(Bad(rows.rows.at(1))));
    QCOMPARE(ReadAll(large), many);
    QCOMPARE(ReadAll(small), dryRun ? QByteArray("aaa\n") : QByteArray(120, 'b') + '\n');
}

QTEST_GUILESS_MAIN(TestBounds)
#include "tst_bounds.moc"
