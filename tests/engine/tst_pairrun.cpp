/*
 * Runs tables of search and replacement pairs through the replace engine and checks the files,
 * report rows, counts and journals that come out. Most tests write files into a temporary folder,
 * build a ReplaceJob with TableJob, pass it to Run, which collects the rows ExecuteRun reports,
 * and then read the files back as bytes. Expected counts are written with one number per pair and
 * go through Sparse before they are compared. Other tests go round the files: they rewrite text in
 * memory, check a table alone, or search again for changes a preview recorded. No test depends on
 * what another left behind.
 */
#include "problemsaid.h"
#include "verbmill/encoding.h"
#include "verbmill/history.h"
#include "verbmill/pairs.h"
#include "verbmill/run.h"
#include "verbmill/search.h"
#include "verbmill/textstage.h"
#include "enginetest.h"
#include "testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace verbmill;
using namespace verbmill::testsupport;

// Test tables store their cells as QVariant, so a type used in addColumn and QFETCH is registered
// here, at global scope and ahead of its first use.
Q_DECLARE_METATYPE(SearchOptions)
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(ProblemKind)

namespace {

// Keeps a copy of each reported row in the order the reports come in. The tests rely on that order
// when they match rows[n] with the nth file.
class Rows : public RunObserver {
public:
    std::vector<ReportRow> rows;
    void fileFinished(const ReportRow &row, const RunCounters &) override { rows.push_back(row); }
};

// One letter switches on one option, in any order: "iw" gives {true, true, false}. The values go
// in by position, so this depends on the order of the first members of SearchOptions.
SearchOptions Options(const char *flags)
{
    const QByteArray f(flags);
    return {f.contains('i'), f.contains('w'), f.contains('r')};
}

// A table from its texts, search and replacement one after the other.
// A row's counts as the pairs with replacements, from a count for every pair.
std::vector<PairCount> Sparse(const std::vector<int> &counts)
{
    // The position in counts becomes the pair's 0-based index and zeros are dropped: {0, 1} gives
    // {{1, 1}}, and {2, 0, 0} gives {{0, 2}}. A list of zeros and an empty list both give an empty
    // result.
    std::vector<PairCount> made;
    for (std::size_t pair = 0; pair < counts.size(); ++pair) {
        if (counts[pair] != 0)
            made.push_back({int(pair), counts[pair]});
    }
    return made;
}

// A pair's place in the list is the index that counts and recorded changes refer to, so reordering
// the texts of a test changes its expected numbers.
std::vector<TextPair> Table(const QStringList &texts)
{
    std::vector<TextPair> pairs;
    // Testing at + 1 keeps both reads in range: an empty list gives an empty table, and a last
    // text without a partner is left out.
    for (qsizetype at = 0; at + 1 < texts.size(); at += 2)
        pairs.push_back({texts[at], texts[at + 1]});
    return pairs;
}

// The text in the encoding (UTF-8 when it is empty); a text it cannot hold fails the test.
QByteArray Bytes(const QString &text, const QByteArray &encoding)
{
    if (encoding.isEmpty())
        return text.toUtf8();
    // qFatal ends the whole program, not just the current data row. QVERIFY would not do here,
    // since it leaves the function without a value to return.
    QByteArray bytes;
    if (!EncodeText(text, encoding, bytes))
        qFatal("text not in %s", encoding.constData());
    return bytes;
}

// Settings not given here keep their defaults, so a test that needs a fixed encoding, a journal
// folder, several workers or a preview sets it on the returned job before the run.
ReplaceJob TableJob(
    const QStringList &files, const std::vector<TextPair> &pairs, const SearchOptions &options = {})
{
    ReplaceJob job;
    job.files = Paths(files);
    job.pairs = pairs;
    job.options = options;
    return job;
}

// The flag is never set, so the run goes on to its own end. A caller that passes no result sees
// only the rows, and a run refused as a whole then shows up as a missing row.
std::vector<ReportRow> Run(const ReplaceJob &job, RunResult *result = nullptr)
{
    Rows rows;
    CancelFlag cancel;
    const RunResult ran = ExecuteRun(job, rows, cancel);
    if (result)
        *result = ran;
    // rows.rows is a member of a local object, which a plain return would copy, hence the explicit
    // move.
    return std::move(rows.rows);
}

} // namespace

// Qt Test calls each private slot as a test. A slot whose name ends in _data is called first and
// fills the rows for the test of the same name, which then runs once per row.
class PairRunTest : public QObject {
    Q_OBJECT

private slots:
    void aTableRunsInOnePass_data();
    void aTableRunsInOnePass();
    void anAsciiTableNeedsNoEncoding_data();
    void anAsciiTableNeedsNoEncoding();
    void aPairTheEncodingCannotHold_data();
    void aPairTheEncodingCannotHold();
    void workersShareTheTablePerEncoding();
    void aReviewNamesThePairOfEachChange();
    void theChosenChangesOfATableAreWritten();
    void filterModeTakesTheTable_data();
    void filterModeTakesTheTable();
    void aTableIsCheckedBeforeARun_data();
    void aTableIsCheckedBeforeARun();
    void aLargeTableRuns();
    void anUndoPutsBackEveryFileOfATableRun();
};

// Each row sets one rule for choosing among pairs. In the first, "ab" starts at offset 0 and "bcd"
// at 1, so "ab" is taken though it is second in the table. The "b" it used up cannot begin another
// match, which leaves "Ycd".
void PairRunTest::aTableRunsInOnePass_data()
{
    QTest::addColumn<QByteArray>("encoding"); // of the file, fixed for the run; UTF-8 when empty
    QTest::addColumn<QString>("content");
    QTest::addColumn<QStringList>("pairs");
    QTest::addColumn<SearchOptions>("options");
    QTest::addColumn<QString>("expected");
    // One count per pair in table order, zeros included, as Sparse expects.
    QTest::addColumn<std::vector<int>>("counts"); // empty: no replacement
    // clang-format off
    QTest::newRow("the leftmost match wins") << QByteArray() << QString("abcd\n") << QStringList{"bcd", "X", "ab", "Y"} << Options("") << QString("Ycd\n") << std::vector<int>{0, 1};
    // At offset 0 both "ab" and "abc" fit and the longer is taken, whatever the table order. In
    // "abx" only "ab" fits, so each pair counts once.
    QTest::newRow("the longest at one place wins") << QByteArray() << QString("abcd abx\n") << QStringList{"ab", "1", "abc", "2"} << Options("") << QString("2d 1x\n") << std::vector<int>{1, 1};
    // Replacing pair by pair would turn "a b a" into "b b b" and then "a a a". Only one pass over
    // the original text gives "b a b".
    QTest::newRow("two pairs swap their texts") << QByteArray() << QString("a b a\n") << QStringList{"a", "b", "b", "a"} << Options("") << QString("b a b\n") << std::vector<int>{2, 1};
    QTest::newRow("a replacement is not searched again") << QByteArray() << QString("x x\n") << QStringList{"x", "yz", "y", "Q", "z", "R"} << Options("") << QString("yz yz\n") << std::vector<int>{2, 0, 0};
    // The new "b" and the old one after it read "bb", the second pair's search text. It is not
    // counted, because matches are looked for in the original text only.
    QTest::newRow("nor what it makes with the text after it") << QByteArray() << QString("ab\n") << QStringList{"a", "b", "bb", "Z"} << Options("") << QString("bb\n") << std::vector<int>{1, 0};
    QTest::newRow("no pair matches") << QByteArray() << QString("text\n") << QStringList{"a", "b", "c", "d"} << Options("") << QString("text\n") << std::vector<int>{};
    // An underscore counts as part of a word, so "_id" stays, while the full stop in "id." ends
    // one. "idy" matches neither pair as a whole word. That leaves two of "id" and one of "idx".
    QTest::newRow("whole words at each pair's edges") << QByteArray() << QString("id idx idy _id id.\n") << QStringList{"id", "ID", "idx", "IDX"} << Options("w") << QString("ID IDX idy _id ID.\n") << std::vector<int>{2, 1};
    QTest::newRow("a longer pair that is no word gives way to a shorter one") << QByteArray() << QString("cat cats\n") << QStringList{"cats", "dogs", "cat", "dog"} << Options("w") << QString("dog dogs\n") << std::vector<int>{1, 1};
    QTest::newRow("ignoring case in UTF-8") << QByteArray() << QString("Ёж ёж ЁЖ Кот\n") << QStringList{"ёж", "ёжик", "КОТ", "пёс"} << Options("i") << QString("ёжик ёжик ёжик пёс\n") << std::vector<int>{3, 1};
    QTest::newRow("ignoring case in Windows-1251") << QByteArray("windows-1251") << QString("Ёлка ЁЛКА дом\r\n") << QStringList{"ёлка", "ель", "ДОМ", "изба"} << Options("i") << QString("ель ель изба\r\n") << std::vector<int>{2, 1};
    // "ъ" occurs inside all three words but never as a word of its own, so its count is 0. The
    // last word goes on after "объём" and is left alone too.
    QTest::newRow("ignoring case in KOI8-R, whole words") << QByteArray("KOI8-R") << QString("ОБЪЁМ объём объёмы\n") << QStringList{"объём", "V", "ъ", "-"} << Options("iw") << QString("V V объёмы\n") << std::vector<int>{2, 0};
    QTest::newRow("Cyrillic in Windows-1251, exact") << QByteArray("windows-1251") << QString("Дом дом\n") << QStringList{"дом", "house", "Дом", "House"} << Options("") << QString("House house\n") << std::vector<int>{1, 1};
    QTest::newRow("CR LF lines keep their breaks") << QByteArray() << QString("a\r\nb\r\na") << QStringList{"a", "A", "b", "B"} << Options("") << QString("A\r\nB\r\nA") << std::vector<int>{2, 1};
    // The first pair would cover both lines if a match could cross a break. It finds nothing and
    // does not hold back the second pair, which still replaces the "b".
    QTest::newRow("a search holding a break matches nowhere") << QByteArray() << QString("a\r\nb\r\n") << QStringList{"a\r\nb", "X", "b", "B"} << Options("") << QString("a\r\nB\r\n") << std::vector<int>{0, 1};
    // The mark stands directly before the first word. It must not count as a letter, or the
    // whole-word search would miss that word and the count would be 1.
    QTest::newRow("a UTF-8 mark stays first") << QByteArray() << QString("\uFEFFид ид\n") << QStringList{"ид", "id"} << Options("w") << QString("\uFEFFid id\n") << std::vector<int>{2};
    // clang-format on
}

void PairRunTest::aTableRunsInOnePass()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QString, content);
    QFETCH(QStringList, pairs);
    QFETCH(SearchOptions, options);
    QFETCH(QString, expected);
    QFETCH(std::vector<int>, counts);
    QTemporaryDir dir;
    const QString file = dir.filePath("page.htm");
    WriteFile(file, Bytes(content, encoding));
    ReplaceJob job = TableJob({file}, Table(pairs), options);
    // These contents declare no charset, so a row in another encoding than UTF-8 has to name it
    // for the run.
    if (!encoding.isEmpty())
        job.encoding = EncodingChoice::Fixed(encoding);
    RunResult result;
    const std::vector<ReportRow> rows = Run(job, &result);
    // The run has a failure of its own, apart from that of each file. It is checked first, as a
    // refused run would have no row to look at.
    QCOMPARE(result.failure, FileProblem());
    QCOMPARE(rows.size(), std::size_t(1));
    const ReportRow &row = rows[0];
    QCOMPARE(row.failure, FileProblem());
    QCOMPARE(ReadAll(file), Bytes(expected, encoding));
    // The row's count is all pairs' together.
    int sum = 0;
    for (const int count : counts)
        sum += count;
    // With no match the sum is 0, and the row must hold that 0: an empty optional would not
    // compare equal to it.
    QCOMPARE(row.replacements, std::optional<int>(sum));
    QCOMPARE(row.pairCounts, Sparse(counts));
}

void PairRunTest::anAsciiTableNeedsNoEncoding_data()
{
    QTest::addColumn<QStringList>("pairs");
    QTest::addColumn<SearchOptions>("options");
    // A single pair outside ASCII is enough to set this for the whole table, and so is either
    // option even when all the texts are ASCII.
    QTest::addColumn<bool>("decided"); // the file's encoding is looked at, and refused
    // clang-format off
    QTest::newRow("ASCII pairs, no option") << QStringList{"old", "new", "a.htm", "b.htm"} << Options("") << false;
    QTest::newRow("a pair that is not ASCII") << QStringList{"old", "new", "дом", "house"} << Options("") << true;
    QTest::newRow("ASCII pairs ignoring case") << QStringList{"old", "new"} << Options("i") << true;
    QTest::newRow("ASCII pairs, whole words") << QStringList{"old", "new"} << Options("w") << true;
    // clang-format on
}

void PairRunTest::anAsciiTableNeedsNoEncoding()
{
    // A page declaring an encoding no run can work in: only a run that looks at its encoding
    // refuses it, as the plain search of ASCII texts never does.
    QFETCH(QStringList, pairs);
    QFETCH(SearchOptions, options);
    QFETCH(bool, decided);
    QTemporaryDir dir;
    const QString file = dir.filePath("page.htm");
    // The two high bytes are not valid UTF-8 and have to come through the replacement unchanged.
    // The space after them also ends the escape: without it the "a" of "a.htm" would be read as
    // another hex digit.
    const QByteArray content = "<meta charset=\"Shift_JIS\">\nold \x82\xa0 a.htm\n";
    WriteFile(file, content);
    const std::vector<ReportRow> rows = Run(TableJob({file}, Table(pairs), options));
    QCOMPARE(rows.size(), std::size_t(1));
    if (decided) {
        QCOMPARE(rows[0].failure.kind, ProblemKind::DeclaredEncodingNotSupported);
        QCOMPARE(ReadAll(file), content);
    } else {
        QCOMPARE(rows[0].failure, FileProblem());
        // An empty encoding shows that the file was searched as bytes, with no encoding chosen for
        // it.
        QVERIFY(rows[0].encoding.isEmpty());
        QCOMPARE(ReadAll(file), QByteArray("<meta charset=\"Shift_JIS\">\nnew \x82\xa0 b.htm\n"));
    }
}

void PairRunTest::aPairTheEncodingCannotHold_data()
{
    QTest::addColumn<QString>("content"); // in Windows-1251
    QTest::addColumn<QStringList>("pairs");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<ProblemKind>("failure");
    QTest::addColumn<ProblemKind>("note");
    // Row numbers count from 1, unlike the indexes in pairCounts; 0 goes with rows that expect
    // neither a failure nor a note.
    QTest::addColumn<int>("pair"); // the 1-based row the failure or note names
    // clang-format off
    QTest::newRow("a search it cannot hold has nothing to find") << QString("дом кот\n") << QStringList{"дом", "house", "中", "x", "кот", "cat"} << QString("house cat\n") << ProblemKind::None << ProblemKind::PairSearchNotRepresentable << 2;
    // The first pair matches and could be written, but the file is changed wholly or not at all,
    // so "дом" stays as well.
    QTest::newRow("a replacement it cannot hold where it matches") << QString("дом кот\n") << QStringList{"дом", "house", "кот", "猫"} << QString("дом кот\n") << ProblemKind::PairReplacementNotRepresentable << ProblemKind::None << 2;
    // Pairs 2 and 3 both match and neither replacement fits. "кот" comes first in the text, yet
    // row 2 is named: the first in table order counts. Row 1 does not fit either but matches
    // nothing.
    QTest::newRow("the first such pair that matches is named") << QString("кот дом\n") << QStringList{"пёс", "犬", "дом", "家", "кот", "猫"} << QString("кот дом\n") << ProblemKind::PairReplacementNotRepresentable << ProblemKind::None << 2;
    // A replacement that is never used does no harm: there is no failure and not even a note, in
    // contrast to a search text that does not fit.
    QTest::newRow("a replacement it cannot hold where it does not match") << QString("дом кот\n") << QStringList{"дом", "house", "собака", "犬"} << QString("house кот\n") << ProblemKind::None << ProblemKind::None << 0;
    // clang-format on
}

void PairRunTest::aPairTheEncodingCannotHold()
{
    QFETCH(QString, content);
    QFETCH(QStringList, pairs);
    QFETCH(QString, expected);
    QFETCH(ProblemKind, failure);
    QFETCH(ProblemKind, note);
    QFETCH(int, pair);
    QTemporaryDir dir;
    const QString file = dir.filePath("page.htm");
    // The charset declared: the file's encoding is decided as a run over a site decides it.
    const QString head = QStringLiteral("<meta charset=\"windows-1251\">\n");
    WriteFile(file, Bytes(head + content, "windows-1251"));
    const std::vector<ReportRow> rows = Run(TableJob({file}, Table(pairs)));
    QCOMPARE(rows.size(), std::size_t(1));
    const ReportRow &row = rows[0];
    QCOMPARE(row.failure.kind, failure);
    QCOMPARE(row.note.kind, note);
    // A row here expects a failure or a note or neither, so one check of number and detail serves
    // both.
    const FileProblem &named = failure != ProblemKind::None ? row.failure : row.note;
    if (named.kind != ProblemKind::None) {
        QCOMPARE(named.number, std::int64_t(pair));
        QCOMPARE(named.detail, QStringLiteral("Windows-1251"));
    }
    // Where a failure is expected, the expected text equals the content, so this also checks that
    // the file was not touched.
    QCOMPARE(ReadAll(file), Bytes(head + expected, "windows-1251"));
    // A file left as it was has no backup, journal entry or counts.
    if (failure != ProblemKind::None) {
        QVERIFY(!row.replacements);
        QVERIFY(row.pairCounts.empty());
    }
}

void PairRunTest::workersShareTheTablePerEncoding()
{
    // Files in UTF-8 and Windows-1251 among several workers, ignoring case: each encoding's
    // table is made once and searched by every worker with a matcher of its own.
    QTemporaryDir dir;
    const std::vector<TextPair> pairs = Table({"ёж", "ёжик", "кот", "пёс", "id", "ID"});
    QStringList files;
    QList<QByteArray> expected;
    for (int n = 0; n < 48; ++n) {
        // Every third file is in Windows-1251, 16 of the 48, so the workers meet both encodings
        // mixed together throughout the run.
        const bool legacy = n % 3 == 0;
        const QByteArray encoding = legacy ? QByteArray("windows-1251") : QByteArray();
        const QString head
            = legacy ? QStringLiteral("<meta charset=\"windows-1251\">\n") : QString();
        // Odd files hold "id" twice. File 3 reads "Ёж 3 КОТ id id" and becomes "ёжик 3 пёс ID ID",
        // with counts 1, 1 and 2.
        const QString text = QStringLiteral("Ёж %1 КОТ id%2\n").arg(n).arg(n % 2 ? " id" : "");
        const QString after = QStringLiteral("ёжик %1 пёс ID%2\n").arg(n).arg(n % 2 ? " ID" : "");
        files << dir.filePath(QStringLiteral("p%1.htm").arg(n));
        WriteFile(files.back(), Bytes(head + text, encoding));
        expected << Bytes(head + after, encoding);
    }
    ReplaceJob job = TableJob(files, pairs, Options("iw"));
    job.settings.workers = 4;
    const std::vector<ReportRow> rows = Run(job);
    QCOMPARE(rows.size(), std::size_t(files.size()));
    // Rows are matched to files by position: with four workers they must still come in the order
    // of the job's files, whichever is done first.
    for (qsizetype n = 0; n < files.size(); ++n) {
        QCOMPARE(rows[std::size_t(n)].failure, FileProblem());
        QCOMPARE(rows[std::size_t(n)].pairCounts, Sparse({1, 1, n % 2 ? 2 : 1}));
        QCOMPARE(ReadAll(files[n]), expected[n]);
    }
}

void PairRunTest::aReviewNamesThePairOfEachChange()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("page.htm");
    const QByteArray content = "one two\nthree one\n";
    WriteFile(file, content);
    ReplaceJob job = TableJob({file}, Table({"one", "1", "two", "2", "three", "3"}));
    // The preview leaves the file alone, and recordChanges is what makes the row carry the changes
    // examined below.
    job.dryRun = true;
    job.recordChanges = true;
    const std::vector<ReportRow> rows = Run(job);
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(ReadAll(file), content); // a preview writes nothing
    QVERIFY(rows[0].changes);
    const FileChanges &changes = *rows[0].changes;
    // One index per change, in the order of the text: "one", "two", "three", "one". The counts
    // below add up the same four by pair.
    QCOMPARE(changes.pairs, (std::vector<std::int32_t> {0, 1, 2, 0}));
    QCOMPARE(rows[0].pairCounts, Sparse({2, 1, 1}));

    // The review's search finds them again, each with its pair, and shows their lines.
    JobSearch search(job);
    std::vector<Replacement> found;
    FileProblem error;
    QVERIFY(search.replacementsIn(content, changes.encoding, found, &error));
    QCOMPARE(found.size(), std::size_t(4));
    std::vector<std::int32_t> pairs;
    for (const Replacement &r : found)
        pairs.push_back(r.pair);
    QCOMPARE(pairs, changes.pairs);
    QCOMPARE(found[2].with, QByteArrayView("3"));
    ShownChanges shown;
    QVERIFY2(ShowChanges(PathFromQString(file), changes, search, shown, &error),
        qPrintable(Said(error)));
    QCOMPARE(shown.lines.size(), std::size_t(4)); // two lines, each old and new

    // A search by another table finds other pairs there: not what was shown.
    ReplaceJob other = job;
    // The same pairs in another order would make the same text, but the changes now belong to
    // pairs 1, 0, 2, 1 instead of 0, 1, 2, 0. The recorded indexes no longer fit, so nothing is
    // shown.
    other.pairs = Table({"two", "2", "one", "1", "three", "3"});
    JobSearch otherSearch(other);
    QVERIFY(!ShowChanges(PathFromQString(file), changes, otherSearch, shown, &error));
    QCOMPARE(error.kind, ProblemKind::ChangedSinceShown);
}

void PairRunTest::theChosenChangesOfATableAreWritten()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("page.htm");
    WriteFile(file, "one two\nthree one\n");
    ReplaceJob job = TableJob({file}, Table({"one", "1", "two", "2", "three", "3"}));
    job.dryRun = true;
    job.recordChanges = true;
    const std::vector<ReportRow> previewed = Run(job);
    QCOMPARE(previewed.size(), std::size_t(1));
    // The second "one" and "two" left unchecked.
    const ReplaceJob chosen
        = ChosenJob(job, {*previewed[0].changes}, {true}, {{true, false, true, false}});
    // The table is kept whole, even with "two" unchecked. Dropping a pair would shift the indexes
    // of those after it.
    QCOMPARE(chosen.pairs, job.pairs);
    // The flags follow the recorded changes in text order: "one" yes, "two" no, "three" yes, the
    // second "one" no. The chosen job writes, although it was made from a preview job.
    const std::vector<ReportRow> rows = Run(chosen);
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0].failure, FileProblem());
    QCOMPARE(ReadAll(file), QByteArray("1 two\n3 one\n"));
    QCOMPARE(rows[0].replacements, std::optional<int>(2));
    QCOMPARE(rows[0].pairCounts, Sparse({1, 0, 1}));
}

void PairRunTest::filterModeTakesTheTable_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("pairs");
    QTest::addColumn<SearchOptions>("options");
    // An empty output does not mean that the text became empty: a caller has to keep its input
    // when nothing was found or the table was refused.
    QTest::addColumn<QByteArray>("output"); // empty: the input stands
    QTest::addColumn<std::vector<int>>("counts");
    QTest::addColumn<ProblemKind>("failure");
    // clang-format off
    QTest::newRow("swapped in one pass") << QByteArray("ab ba\n") << QStringList{"a", "b", "b", "a"} << Options("") << QByteArray("ba ab\n") << std::vector<int>{2, 2} << ProblemKind::None;
    QTest::newRow("ignoring case") << QByteArray("Ёж\n") << QStringList{"ЁЖ", "x"} << Options("i") << QByteArray("x\n") << std::vector<int>{1} << ProblemKind::None;
    QTest::newRow("nothing found") << QByteArray("text\n") << QStringList{"a", "b"} << Options("") << QByteArray() << std::vector<int>{} << ProblemKind::None;
    QTest::newRow("a table of the same texts is refused") << QByteArray("a\n") << QStringList{"a", "b", "a", "c"} << Options("") << QByteArray() << std::vector<int>{} << ProblemKind::PairDuplicate;
    QTest::newRow("a table of patterns is refused") << QByteArray("a\n") << QStringList{"a+", "b"} << Options("r") << QByteArray() << std::vector<int>{} << ProblemKind::PairRegexRefused;
    // clang-format on
}

void PairRunTest::filterModeTakesTheTable()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, pairs);
    QFETCH(SearchOptions, options);
    QFETCH(QByteArray, output);
    QFETCH(std::vector<int>, counts);
    QFETCH(ProblemKind, failure);
    ReplaceJob job;
    job.pairs = Table(pairs);
    job.options = options;
    // The job names no files. The bytes go in and come back in memory, under the same rules for
    // tables as a run over files.
    const TextRewrite rewrite = RewriteText(input, job);
    QCOMPARE(rewrite.failure.kind, failure);
    QCOMPARE(rewrite.text, output);
    QCOMPARE(rewrite.pairCounts, Sparse(counts));
    int sum = 0;
    for (const int count : counts)
        sum += count;
    // This is a plain number, 0 after a refusal too, where a file's row holds an optional.
    QCOMPARE(rewrite.replacements, sum);
}

void PairRunTest::aTableIsCheckedBeforeARun_data()
{
    QTest::addColumn<QStringList>("pairs");
    QTest::addColumn<SearchOptions>("options");
    QTest::addColumn<ProblemKind>("refusal"); // None: the table runs
    // The row of the table at fault, counted from 1, or 0 when the refusal is not about a single
    // row.
    QTest::addColumn<int>("number");
    // For a duplicate, the earlier row that has the same text; 0 otherwise. Texts "a", "b", "a"
    // give number 3 and of 1.
    QTest::addColumn<int>("of");
    // clang-format off
    QTest::newRow("distinct texts") << QStringList{"a", "b", "A", "c"} << Options("") << ProblemKind::None << 0 << 0;
    QTest::newRow("an empty search text") << QStringList{"a", "b", "", "c"} << Options("") << ProblemKind::PairSearchEmpty << 2 << 0;
    QTest::newRow("the same text twice") << QStringList{"a", "1", "b", "2", "a", "3"} << Options("") << ProblemKind::PairDuplicate << 3 << 1;
    QTest::newRow("the same text in other cases, ignoring case") << QStringList{"x", "1", "Ёж", "2", "ёЖ", "3"} << Options("i") << ProblemKind::PairDuplicate << 3 << 2;
    // "ß" and "SS" are not taken as the same, so row 2 passes. Row 3 differs from row 1 only in
    // the case of its first letter and is the one refused.
    QTest::newRow("Latin in other cases, ignoring case") << QStringList{"Straße", "1", "STRASSE", "2", "straße", "3"} << Options("i") << ProblemKind::PairDuplicate << 3 << 1;
    QTest::newRow("other cases without ignoring case") << QStringList{"Ёж", "2", "ёЖ", "3"} << Options("") << ProblemKind::None << 0 << 0;
    // The space belongs to the search text: texts are compared as written, not trimmed to their
    // words.
    QTest::newRow("whole words do not make texts the same") << QStringList{"id", "1", "id ", "2"} << Options("w") << ProblemKind::None << 0 << 0;
    QTest::newRow("whole words keep the same texts the same") << QStringList{"id", "1", "id", "2"} << Options("w") << ProblemKind::PairDuplicate << 2 << 1;
    QTest::newRow("regular expressions") << QStringList{"a", "b"} << Options("r") << ProblemKind::PairRegexRefused << 0 << 0;
    // clang-format on
}

void PairRunTest::aTableIsCheckedBeforeARun()
{
    QFETCH(QStringList, pairs);
    QFETCH(SearchOptions, options);
    QFETCH(ProblemKind, refusal);
    QFETCH(int, number);
    QFETCH(int, of);
    const std::vector<TextPair> table = Table(pairs);
    const FileProblem problem = CheckPairs(table, options);
    QCOMPARE(problem.kind, refusal);
    QCOMPARE(problem.number, std::int64_t(number));
    QCOMPARE(problem.of, std::int64_t(of));
    ReplaceJob job = TableJob({}, table, options);
    FileProblem checked;
    // CheckSearch must reach the same verdict as CheckPairs, down to the row numbers. It does so
    // for a job that has no files yet.
    QCOMPARE(CheckSearch(job, &checked), refusal == ProblemKind::None);
    QCOMPARE(checked, problem);

    // A run refuses it before it reads or writes anything: no row, no journal.
    QTemporaryDir dir;
    const QString file = dir.filePath("page.htm");
    const QByteArray content = "a b id Ёж x\n";
    WriteFile(file, content);
    job.files = Paths({file});
    job.settings.journalRoot = PathFromQString(dir.filePath("journal"));
    RunResult result;
    const std::vector<ReportRow> rows = Run(job, &result);
    QCOMPARE(result.failure, problem);
    if (refusal != ProblemKind::None) {
        QVERIFY(rows.empty());
        QCOMPARE(ReadAll(file), content);
        // No journal folder at all and a folder without subfolders both count as no journal
        // written.
        QVERIFY(!QDir(dir.filePath("journal")).exists()
            || QDir(dir.filePath("journal"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .isEmpty());
    } else {
        QCOMPARE(rows.size(), std::size_t(1));
    }
}

void PairRunTest::aLargeTableRuns()
{
    // A redirect table of a hundred thousand old addresses, a few of them in the page.
    constexpr int kPairs = 100'000;
    std::vector<TextPair> pairs;
    pairs.reserve(kPairs);
    // The ".htm" ending keeps the addresses apart: "/old/page7.htm" is not the beginning of
    // "/old/page70.htm", so no two pairs compete for the same place.
    for (int n = 0; n < kPairs; ++n)
        pairs.push_back(
            {QStringLiteral("/old/page%1.htm").arg(n), QStringLiteral("/new/%1/").arg(n)});
    QTemporaryDir dir;
    const QString file = dir.filePath("page.htm");
    WriteFile(file, "<a href=\"/old/page7.htm\">\n<a href=\"/old/page99999.htm\">/old/page7.htm\n");
    const std::vector<ReportRow> rows = Run(TableJob({file}, pairs));
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0].failure, FileProblem());
    QCOMPARE(ReadAll(file), QByteArray("<a href=\"/new/7/\">\n<a href=\"/new/99999/\">/new/7/\n"));
    // Counts only of the pairs found, however large the table.
    QCOMPARE(rows[0].pairCounts, (std::vector<PairCount> {{7, 2}, {99999, 1}}));
    QCOMPARE(*rows[0].replacements, 3);

    // One row more than a table takes is refused, naming the bound.
    pairs.resize(kMaxPairs + 1, TextPair {QStringLiteral("x"), QString()});
    // All the rows added by the resize search for "x". The refusal must still be about the size
    // and not about a duplicate, so the size has to be judged first.
    const FileProblem tooMany = CheckPairs(pairs, {});
    QCOMPARE(tooMany.kind, ProblemKind::PairTableTooLarge);
    // Here number carries the largest size allowed, not a row of the table.
    QCOMPARE(tooMany.number, std::int64_t(kMaxPairs));
}

void PairRunTest::anUndoPutsBackEveryFileOfATableRun()
{
    QTemporaryDir dir;
    const QString journal = dir.filePath("journal");
    const QStringList files {dir.filePath("a.htm"), dir.filePath("b.htm"), dir.filePath("c.htm")};
    const QList<QByteArray> before {"one two\n", "three\n", "four five one\n"};
    for (qsizetype n = 0; n < files.size(); ++n)
        WriteFile(files[n], before[n]);
    const std::vector<TextPair> pairs
        = Table({"one", "1", "two", "2", "three", "3", "four", "4", "five", "5"});
    ReplaceJob job = TableJob(files, pairs);
    // Undo depends on this journal, so the run and the undo have to be given the same folder.
    job.settings.journalRoot = PathFromQString(journal);
    const std::vector<ReportRow> rows = Run(job);
    QCOMPARE(rows.size(), std::size_t(3));
    const QList<QByteArray> after {"1 2\n", "3\n", "4 5 1\n"};
    for (qsizetype n = 0; n < files.size(); ++n)
        QCOMPARE(ReadAll(files[n]), after[n]);

    // One run in the history, named by its number of pairs and its first ones.
    const std::vector<JournalRun> kept = KeptRuns(PathFromQString(journal));
    QCOMPARE(kept.size(), std::size_t(1));
    const JournalRun &run = kept.front();
    // The journal records the full size of the table but only its first kJournalPairs pairs. The
    // table above must have at least that many rows, or the range in the next check would run past
    // its end.
    QCOMPARE(run.pairCount, pairs.size());
    QCOMPARE(run.pairs, std::vector<TextPair>(pairs.begin(), pairs.begin() + kJournalPairs));
    // The fields for a single search hold the first pair, so a run of a table can be named where
    // only one search is shown.
    QCOMPARE(run.search, QStringLiteral("one"));
    QCOMPARE(run.replacement, QStringLiteral("1"));
    QCOMPARE(run.entries.size(), std::size_t(3));

    // One undo gives every file back; its own journal names the same table.
    Rows undone;
    CancelFlag cancel;
    // The undo is itself a job for ExecuteRun, so it reports a row for each file and writes a
    // journal of its own in the same folder.
    const RunResult result = ExecuteRun(
        UndoJob(std::make_shared<JournalRun>(run), PathFromQString(journal)), undone, cancel);
    QCOMPARE(result.failure, FileProblem());
    QCOMPARE(undone.rows.size(), std::size_t(3));
    for (qsizetype n = 0; n < files.size(); ++n) {
        QCOMPARE(undone.rows[std::size_t(n)].failure, FileProblem());
        QCOMPARE(ReadAll(files[n]), before[n]);
    }
    JournalRun undo;
    // The undo is now the newest journal, and its undo flag tells it from the run that it
    // reversed.
    QVERIFY(LastJournal(PathFromQString(journal), undo, nullptr));
    QVERIFY(undo.undo);
    QCOMPARE(undo.pairCount, run.pairCount);
    QCOMPARE(undo.pairs, run.pairs);

    // A run of one pair keeps no table.
    ReplaceJob single;
    // The undo put "one" back into the first file, so this search has something to replace and
    // leaves a journal.
    single.files = Paths({files[0]});
    single.search = QStringLiteral("one");
    single.replacement = QStringLiteral("1");
    single.settings.journalRoot = PathFromQString(journal);
    QCOMPARE(Run(single).size(), std::size_t(1));
    JournalRun last;
    QVERIFY(LastJournal(PathFromQString(journal), last, nullptr));
    // Without this check the undo's journal could be taken for the new one. A pair count of 0, not
    // 1, marks a run that had no table.
    QVERIFY(!last.undo);
    QCOMPARE(last.pairCount, std::size_t(0));
    QVERIFY(last.pairs.empty());
}

// The tests need no windows, so the main function sets up only a core application. The .moc file
// is included after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(PairRunTest)
#include "tst_pairrun.moc"
