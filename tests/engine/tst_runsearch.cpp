/*
 * Runs whole replace jobs over real files in temporary folders and checks both the bytes left on
 * disk and the rows the run reports. A test fills a ReplaceJob, passes it to ExecuteRun with a
 * Rows observer and a CancelFlag, then reads the files back. The cases cover the three search
 * options in UTF-8 and single-byte encodings, one search shared by four workers, and a pattern or
 * replacement that is refused before any file is started.
 */
#include "problemsaid.h"
#include "verbmill/encoding.h"
#include "verbmill/run.h"
#include "testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace verbmill;
using namespace verbmill::testsupport;

// QTest stores column values by metatype, so addColumn and QFETCH need SearchOptions to have one.
Q_DECLARE_METATYPE(SearchOptions)

namespace {

// Keeps the rows in the order they are reported, so a test with several workers can rely on their
// number but not on which file comes first.
class Rows : public RunObserver {
public:
    // Counted apart from the rows, so a test can tell that no file was even begun, not just that
    // none was finished.
    int started = 0;
    QList<ReportRow> rows;
    void fileStarting(std::size_t) override { ++started; }
    void fileFinished(const ReportRow &row, const RunCounters &) override { rows.append(row); }
};

// Fills the fields by position: ignore case, whole words, regex. So "iw" gives {true, true, false}
// and "" turns all three off. A reordering of the fields in SearchOptions would silently change
// what the letters mean.
SearchOptions Options(const char *flags)
{
    const QByteArray f(flags);
    return {f.contains('i'), f.contains('w'), f.contains('r')};
}

// Builds a job for one file and leaves the encoding at its default; a caller that needs a fixed
// one sets it afterwards.
ReplaceJob PlanFor(const QString &file, const QString &search, const QString &replacement,
    const SearchOptions &options)
{
    ReplaceJob plan;
    plan.files = {PathFromQString(file)};
    plan.search = search;
    plan.replacement = replacement;
    plan.options = options;
    // With backups on, a test can tell from the folder's entries whether the run took a file to be
    // changed.
    plan.backup = true;
    return plan;
}

} // namespace

class RunSearchTest : public QObject {
    Q_OBJECT

private slots:
    void aRunTakesTheOptions_data();
    void aRunTakesTheOptions();
    void workersShareTheCompiledSearch();
    void aBadPatternReadsAndWritesNothing_data();
    void aBadPatternReadsAndWritesNothing();
};

void RunSearchTest::aRunTakesTheOptions_data()
{
    QTest::addColumn<QByteArray>("encoding"); // of the file, fixed for the run; UTF-8 when empty
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<SearchOptions>("options");
    QTest::addColumn<QString>("expected");
    // Counts matches replaced, not bytes changed: a match replaced by the same text still counts.
    QTest::addColumn<int>("count");
    // clang-format off
    QTest::newRow("every option off: exact bytes") << QByteArray() << QString("Foo foo.\r\n") << QString("foo.") << QString("$1") << Options("") << QString("Foo $1\r\n") << 1;
    QTest::newRow("ignoring case") << QByteArray() << QString("Ёж ёж ЁЖ\n") << QString("ёж") << QString("ёж") << Options("i") << QString("ёж ёж ёж\n") << 3;
    // idx has a word character after the match and _id has an underscore before it, so only the
    // first and last id count.
    QTest::newRow("whole words") << QByteArray() << QString("id idx _id id\n") << QString("id") << QString("ID") << Options("w") << QString("ID idx _id ID\n") << 2;
    // Each \R takes a whole CR LF, so the group holds just x; the last CR LF lies outside the
    // match and stays.
    QTest::newRow("a pattern over lines") << QByteArray() << QString("<b>\r\nx\r\n</b>\r\n") << QString("<b>\\R(.*)\\R</b>") << QString("[$1]") << Options("r") << QString("[x]\r\n") << 1;
    // b is replaced by itself: one replacement, the same bytes, and so no backup expected.
    QTest::newRow("a pattern matching as it was") << QByteArray() << QString("abc\n") << QString("(b)") << QString("$1") << Options("r") << QString("abc\n") << 1;
    // The insertion goes after the mark, not before it. There is no third match, because a
    // multiline ^ does not match after a break that ends the text.
    QTest::newRow("a UTF-8 mark is no part of the first line") << QByteArray() << QString("\uFEFFa\r\nb\r\n") << QString("^") << QString("> ") << Options("r") << QString("\uFEFF> a\r\n> b\r\n") << 2;
    // U+FEFF is no word character, so \W* would delete the mark if the pattern could see it.
    // Instead there is one empty match behind it.
    QTest::newRow("nothing matches a UTF-8 mark") << QByteArray() << QString("\uFEFFa") << QString("^\\W*") << QString("") << Options("r") << QString("\uFEFFa") << 1;
    QTest::newRow("Windows-1251, ignoring case") << QByteArray("windows-1251") << QString("Ёлка ёлка ЁЛКА\r\n") << QString("ёлка") << QString("ель") << Options("i") << QString("ель ель ель\r\n") << 3;
    // The search is pure ASCII, yet the byte before the first id must be known as a letter of
    // Windows-1251 to rule that match out.
    QTest::newRow("Windows-1251, ASCII word beside a letter") << QByteArray("windows-1251") << QString("дid id") << QString("id") << QString("ID") << Options("w") << QString("дid ID") << 1;
    QTest::newRow("Windows-1251, a pattern") << QByteArray("windows-1251") << QString("Жук жук") << QString("(?i)ж(у)к") << QString("$1") << Options("r") << QString("у у") << 2;
    QTest::newRow("KOI8-R, Ъ ignoring case") << QByteArray("KOI8-R") << QString("ОБЪЁМ объём") << QString("объём") << QString("V") << Options("iw") << QString("V V") << 2;
    // clang-format on
}

void RunSearchTest::aRunTakesTheOptions()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QString, content);
    QFETCH(QString, search);
    QFETCH(QString, replacement);
    QFETCH(SearchOptions, options);
    QFETCH(QString, expected);
    QFETCH(int, count);
    // Encodes both the starting content and the expected one, so the final comparison is between
    // bytes in the file's own encoding.
    const auto bytes = [&](const QString &text) {
        QByteArray out;
        if (encoding.isEmpty())
            return text.toUtf8();
        // A text the encoding cannot hold gives no bytes, which the comparison shows.
        EncodeText(text, encoding, out);
        return out;
    };
    QTemporaryDir dir;
    const QString file = dir.filePath("page.htm");
    WriteFile(file, bytes(content));
    ReplaceJob plan = PlanFor(file, search, replacement, options);
    if (!encoding.isEmpty())
        plan.encoding = EncodingChoice::Fixed(encoding);
    Rows rows;
    CancelFlag cancel;
    const RunResult result = ExecuteRun(plan, rows, cancel);
    QVERIFY(result.failure.isEmpty());
    QCOMPARE(rows.rows.size(), 1);
    QCOMPARE(rows.rows[0].failure, FileProblem());
    QCOMPARE(rows.rows[0].replacements, std::optional<int>(count));
    QCOMPARE(ReadAll(file), bytes(expected));
    // A backup only for a file that changed.
    QCOMPARE(QFile::exists(dir.filePath("page_backup.htm")), expected != content);
}

void RunSearchTest::workersShareTheCompiledSearch()
{
    // Files in two encodings among several workers: each encoding's search is compiled once
    // and matched by every worker with its own match data, so every file gets its own groups.
    QTemporaryDir dir;
    ReplaceJob plan;
    // The letter is captured as it stands in the file, so ignoring case must not change it: for n
    // = 5, "Ж5 ж35" becomes "5Ж 35ж".
    plan.search = QStringLiteral("(ж)(\\d+)");
    plan.replacement = QStringLiteral("$2$1");
    plan.options = Options("ir");
    plan.settings.workers = 4;
    QStringList expected;
    for (int n = 0; n < 60; ++n) {
        const QString text = QStringLiteral("Ж%1 ж%2\n").arg(n).arg(n * 7);
        QByteArray bytes;
        // Every third file in Windows-1251, its charset declared.
        const bool legacy = n % 3 == 0;
        // The head survives the run unchanged: its digits have no ж before them, so the pattern
        // finds nothing there.
        const QString head
            = legacy ? QStringLiteral("<meta charset=\"windows-1251\">\n") : QString();
        if (legacy)
            QVERIFY(EncodeText(head + text, "windows-1251", bytes));
        else
            bytes = (head + text).toUtf8();
        const QString file = dir.filePath(QStringLiteral("p%1.htm").arg(n));
        WriteFile(file, bytes);
        plan.files.push_back(PathFromQString(file));
        // Appended in step with n, so expected[n] belongs to the file named after n.
        expected << head + QStringLiteral("%1Ж %2ж\n").arg(n).arg(n * 7);
    }
    Rows rows;
    CancelFlag cancel;
    const RunResult result = ExecuteRun(plan, rows, cancel);
    QVERIFY(result.failure.isEmpty());
    QCOMPARE(rows.rows.size(), 60);
    // Goes by file name, since four workers may finish the files in another order than the plan
    // lists them.
    for (int n = 0; n < 60; ++n) {
        const QByteArray bytes = ReadAll(dir.filePath(QStringLiteral("p%1.htm").arg(n)));
        QByteArray want;
        if (n % 3 == 0)
            EncodeText(expected[n], "windows-1251", want);
        else
            want = expected[n].toUtf8();
        QCOMPARE(bytes, want);
    }
}

// Offsets count from 0: "foo(" fails at its end, 4, where the closing parenthesis is due, and "$1"
// fails at 0 because foo has no group.
void RunSearchTest::aBadPatternReadsAndWritesNothing_data()
{
    QTest::addColumn<QByteArray>("search");
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<QString>("failure");
    // clang-format off
    QTest::newRow("the pattern") << QByteArray("foo(") << QByteArray("x") << QString("Ошибка в регулярном выражении (смещение 4)");
    QTest::newRow("the replacement") << QByteArray("foo") << QByteArray("$1") << QString("Ошибка в строке замены (смещение 0)");
    // clang-format on
}

void RunSearchTest::aBadPatternReadsAndWritesNothing()
{
    QFETCH(QByteArray, search);
    QFETCH(QByteArray, replacement);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    const QString file = dir.filePath("page.htm");
    // The content holds both search texts literally, so a run that fell back to a plain search
    // would change the file and be noticed.
    WriteFile(file, "foo(\n");
    // A FIFO would block a run that opened it: the run must not get that far.
    const QString fifo = dir.filePath("pipe.htm");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ReplaceJob plan = PlanFor(file, search, replacement, Options("r"));
    plan.files.push_back(PathFromQString(fifo));
    Rows rows;
    CancelFlag cancel;
    const RunResult result = ExecuteRun(plan, rows, cancel);
    QVERIFY2(Said(result.failure).startsWith(failure), qPrintable(Said(result.failure)));
    // The refusal belongs to the run as a whole: it is in result.failure, with no start and no row
    // for either file.
    QCOMPARE(rows.started, 0);
    QVERIFY(rows.rows.isEmpty());
    QCOMPARE(ReadAll(file), QByteArray("foo(\n"));
    // Just the two files put there: neither a backup nor a temporary file is left behind.
    QCOMPARE(EntriesOf(dir.path()), QStringList({"page.htm", "pipe.htm"}));
}

QTEST_GUILESS_MAIN(RunSearchTest)
#include "tst_runsearch.moc"
