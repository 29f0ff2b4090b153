/*
 * Checks the way from a preview to its apply. ExecuteRun with dryRun and recordChanges hands over
 * a FileChanges record with the row of a file that would change; ShowChanges rebuilds the shown
 * lines from such a record, and ChosenJob turns preview and records into the job that writes. The
 * tests use real files in temporary folders and compare rows, counters, bytes and time stamps,
 * which the helpers turn into short strings a table can state. A record belongs to the bytes it
 * was made from: once the file differs, review and apply must both refuse it.
 */
#include "problemsaid.h"
#include "enginetest.h"
#include "verbmill/changes.h"
#include "verbmill/run.h"
#include "verbmill/search.h"
#include "testfiles.h"
#include "textreplace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace verbmill;
using namespace verbmill::testsupport;

namespace {

// Where the rewrite put its replacements, as the file step hears of them.
class ReplacementLog : public NeverCancel {
public:
    std::vector<Replacement> replacements;
    // `at` and `length` refer to the text before the rewrite, the same text that DescribeChanges
    // gets beside this log. `with` is kept as a view, so the bytes it points to must outlive the
    // use of the log.
    void replaced(qsizetype at, qsizetype length, QByteArrayView with) override
    {
        replacements.push_back({at, length, with});
    }
};

// The shown lines in one text: "-3 a[foo]b" for an old line 3 with its replaced part in
// brackets, "+3 a[bar]b" for its new form, " 2 text" for a context line, "…" where a line
// is clipped; lines joined by "|".
QString Shown(const ShownChanges &changes)
{
    QStringList out;
    for (const ShownLine &line : changes.lines) {
        const QByteArrayView text = changes.textOf(line);
        QByteArray marked;
        // `at` is the end of the part already copied. For "foo-foo" with marks at 0 and 4, both 3
        // long, the loop adds "[foo]", then "-" and "[foo]"; the rest of the line follows after
        // the loop. Marks must come in ascending order without overlap, or the length given to
        // sliced() would be negative. A mark of length 0 gives "[]".
        qsizetype at = 0;
        for (const ShownSpan &mark : changes.marksOf(line)) {
            marked += text.sliced(at, mark.begin - at);
            marked += '[' + text.sliced(mark.begin, mark.length).toByteArray() + ']';
            at = mark.begin + mark.length;
        }
        marked += text.sliced(at);
        const char kind = line.kind == ShownLine::Kind::Old ? '-'
            : line.kind == ShownLine::Kind::New             ? '+'
                                                            : ' ';
        // The ellipsis comes from the clipped flags and not from the line's bytes, so a piece cut
        // out of a long line reads differently from a line that really ends there.
        out << QString(QLatin1Char(kind)) + QString::number(line.number) + QLatin1Char(' ')
                + (line.clippedStart ? QStringLiteral("…") : QString()) + QString::fromUtf8(marked)
                + (line.clippedEnd ? QStringLiteral("…") : QString());
    }
    return out.join(QLatin1Char('|'));
}

// The shown lines less the context lines.
QString WithoutContext(const QString &shown)
{
    // Goes by the first character, which is a space for context lines alone, and by the "|"
    // between lines. A text that itself held "|" would be cut apart here, so the rows whose result
    // passes through this function must not contain one.
    QStringList kept;
    for (const QString &line : shown.split(QLatin1Char('|'), Qt::SkipEmptyParts))
        if (!line.startsWith(QLatin1Char(' ')))
            kept << line;
    return kept.join(QLatin1Char('|'));
}

// The lines a review shows of a file's changes, rebuilt from the file by the job's search.
bool Rebuilt(const ReplaceJob &job, const FileChanges &changes, ShownChanges &shown, QString *error)
{
    // The record's index counts in `job.files`, so a record must come with the preview that
    // produced it. Made without recordText, it holds positions and lengths but not the inserted
    // bytes; the search built from the job has to supply those, with `$1` filled in for a pattern.
    JobSearch search(job);
    verbmill::FileProblem problem;
    const bool shownAll
        = ShowChanges(job.files.at(changes.index), changes, search, shown, &problem);
    // Filled after a success too, so callers go by the returned bool and read the text only when
    // that is false.
    if (error)
        *error = Said(problem);
    return shownAll;
}

// The places kept of a file's replacements: "at+length>withLength" each, joined by ",".
QString PlacesText(const FileChanges &changes)
{
    QStringList out;
    for (const ChangePlace &place : changes.places)
        out << QStringLiteral("%1+%2>%3").arg(place.at).arg(place.length).arg(place.withLength);
    return out.join(QLatin1Char(','));
}

// Keeps the rows; lets a test act when a file is taken up.
class Rows : public RunObserver {
public:
    // One text per finished file: name, size before, size after, replacements and failure, joined
    // by "|". A value that is not set leaves its field empty, so a refused file reads
    // "a.htm||||reason" and a written one "b.htm|18|18|2|".
    QStringList rows;
    std::vector<FileChanges> changes; // as they came with the rows
    std::function<void(std::size_t)> onStart;
    void fileStarting(std::size_t index) override
    {
        // Only the cancel test sets this hook, and calling an empty std::function would throw.
        if (onStart)
            onStart(index);
    }
    void fileFinished(const ReportRow &row, const RunCounters &counters) override
    {
        static_cast<void>(counters);
        // The arg() that takes several strings fills their markers in one pass, so a "%" with a
        // digit in a file name or a failure text is not taken for a marker.
        rows << QStringLiteral("%1|%2|%3|%4|%5")
                    .arg(PathToQString(row.path.filename()),
                        row.sizeBefore ? QString::number(*row.sizeBefore) : QString(),
                        row.sizeAfter ? QString::number(*row.sizeAfter) : QString(),
                        row.replacements ? QString::number(*row.replacements) : QString(),
                        Said(row.failure));
        // A failing check in here returns from this method alone: the test is marked as failed and
        // the record is dropped, but the run goes on. Code that indexes `changes` afterwards has
        // to check first that the record is there.
        if (row.changes) {
            // The records come with their rows: in plan order, one per changed file.
            QVERIFY(changes.empty() || changes.back().index < row.changes->index);
            QCOMPARE(row.changes->index, row.index);
            changes.push_back(*row.changes);
        }
    }
};

QString Counts(const RunCounters &c)
{
    // A refused file counts in `done` but not in `processed`: one refused and one written of two
    // read "1/2 done 2 none 0". A file without the search text counts in both, and in
    // `noReplacement` as well.
    return QStringLiteral("%1/%2 done %3 none %4")
        .arg(c.processed)
        .arg(c.runTotal)
        .arg(c.done)
        .arg(c.noReplacement);
}

// Everything a write would change: entries, bytes, inode and time stamps of each.
QStringList Snapshot(const QString &folder)
{
    QStringList out;
    for (const QString &name : EntriesOf(folder)) {
        // lstat describes a link itself and not the file it leads to. A new inode tells of a file
        // replaced by a rename even where the bytes are equal, and the change time moves even if a
        // writer sets the modification time back. Access time is left out because plain reading,
        // as ReadAll does here, may move it.
        struct stat st { };
        ::lstat(QFile::encodeName(folder + '/' + name).constData(), &st);
        out << QStringLiteral("%1 %2 %3 %4.%5 %6.%7")
                   .arg(name, QString::fromLatin1(ReadAll(folder + '/' + name).toHex()))
                   .arg(st.st_ino)
                   .arg(st.st_mtim.tv_sec)
                   .arg(st.st_mtim.tv_nsec)
                   .arg(st.st_ctim.tv_sec)
                   .arg(st.st_ctim.tv_nsec);
    }
    struct stat st { };
    ::lstat(QFile::encodeName(folder).constData(), &st);
    // A folder's modification time moves when an entry is created, renamed or removed, so this
    // line also gives away a temporary file that came and went between two snapshots.
    out << QStringLiteral("folder %1.%2").arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec);
    return out;
}

// A small site: two files that change (one of them with CR LF breaks, a NUL byte and no
// final break) and one without the search text.
const QStringList kSite = {"a.htm", "b.htm", "plain.htm"};
// The length is needed because of the NUL: without it the array would end after the first "foo".
// The 18 bytes are 3 for "x" and its break, 3 for "foo", 1 NUL, 3 for "y" and its break and 8 for
// "last foo".
const QByteArray kB("x\r\nfoo\0y\r\nlast foo", 18);

void WriteSite(const QString &folder)
{
    // The three matches begin at bytes 3, 16 and 20. The first line takes 11 bytes with its break
    // and the second 5, so the third line starts at 16.
    WriteFile(folder + "/a.htm", "<p>foo</p>\nline\nfoo foo\n");
    WriteFile(folder + "/b.htm", kB);
    WriteFile(folder + "/plain.htm", "nothing here\n");
}

QStringList SitePaths(const QString &folder)
{
    QStringList out;
    for (const QString &name : kSite)
        out << folder + '/' + name;
    return out;
}

SearchOptions RegexIf(bool regex)
{
    SearchOptions options;
    options.regex = regex;
    return options;
}

// A preview of one page, as a review asks for it.
ReplaceJob PagePreview(const QString &page, const QString &search, const QString &replacement,
    const SearchOptions &options = {})
{
    // Paths, search and options stay in the returned job because the tests need it again after the
    // preview: for ExecuteRun, for Rebuilt and as the base of ChosenJob.
    ReplaceJob preview;
    preview.files = Paths({page});
    preview.search = search;
    preview.replacement = replacement;
    preview.options = options;
    preview.dryRun = true;
    preview.recordChanges = true;
    return preview;
}

ReplaceJob SitePlan(const QString &folder, bool backup)
{
    ReplaceJob plan;
    // All three files are in the plan, so plain.htm holds index 2 and gets a row and a count, but
    // no record.
    plan.files = Paths(SitePaths(folder));
    plan.search = "foo";
    plan.replacement = "bar";
    plan.backup = backup;
    return plan;
}

} // namespace

// Slots with a `_data` partner run once per row of its table and make their own temporary folder
// where they need files, so rows do not see one another's writes. The two slots without a partner
// run once.
class TestChanges : public QObject {
    Q_OBJECT
private slots:
    void describesChangedLines_data();
    void describesChangedLines();
    void digestTellsBytesApart_data();
    void digestTellsBytesApart();
    void previewWritesNothingAndCountsAsTheRun();
    void applyWritesWhatADirectRunWrites_data();
    void applyWritesWhatADirectRunWrites();
    void fileNamedAgainIsPreviewedAsTheRunGoes_data();
    void fileNamedAgainIsPreviewedAsTheRunGoes();
    void fileChangedSinceThePreviewIsRefused_data();
    void fileChangedSinceThePreviewIsRefused();
    void cancel_data();
    void cancel();
    void patternMatchesAreShown_data();
    void patternMatchesAreShown();
    void contextIsReadOnlyFromTheSameBytes_data();
    void contextIsReadOnlyFromTheSameBytes();
    void changesKnowTheirFilesEncoding_data();
    void changesKnowTheirFilesEncoding();
    void applyWritesExactlyTheChosenReplacements_data();
    void applyWritesExactlyTheChosenReplacements();
    void chosenReplacementsOfAChangedFileAreRefused();
    void recordsKeepTheTextWhenAsked_data();
    void recordsKeepTheTextWhenAsked();
};

void TestChanges::describesChangedLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("search");
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<QString>("shown");

    const QByteArray seven = "l1\nl2\nl3\nfoo\nl5\nl6\nl7\n";
    // 616 bytes on one line, with the matches at 300 and 603. 300 bytes lie between them, far more
    // than the 40 kept on each side of a change, so the line is shown as two separate pieces, both
    // numbered 1.
    const QByteArray longLine
        = QByteArray(300, 'x') + "foo" + QByteArray(300, 'y') + "foo" + QByteArray(10, 'z');
    const QByteArray zhe = QStringLiteral("ж").toUtf8();
    // 40 bytes are kept on each side of a match. One of them is the "a" or "b" beside it, and the
    // other 39 would hold 19 and a half of these two-byte characters, so the piece shrinks to 19
    // whole ones.
    const QString z19 = QString(19, QChar(u'ж'));
    // clang-format off
    QTest::newRow("one change") << QByteArray("a foo b") << QByteArray("foo") << QByteArray("bar") << "-1 a [foo] b|+1 a [bar] b";
    QTest::newRow("two lines of context each side") << seven << QByteArray("foo") << QByteArray("bar") << " 2 l2| 3 l3|-4 [foo]|+4 [bar]| 5 l5| 6 l6";
    QTest::newRow("close changes share their context") << QByteArray("l1\nfoo\nl3\nl4\nl5\nfoo\nl7\nl8\nl9") << QByteArray("foo") << QByteArray("bar") << " 1 l1|-2 [foo]|+2 [bar]| 3 l3| 4 l4| 5 l5|-6 [foo]|+6 [bar]| 7 l7| 8 l8";
    QTest::newRow("changes far apart") << QByteArray("foo\n1\n2\n3\n4\n5\n6\nfoo") << QByteArray("foo") << QByteArray("bar") << "-1 [foo]|+1 [bar]| 2 1| 3 2| 6 5| 7 6|-8 [foo]|+8 [bar]";
    QTest::newRow("every kind of break counts one line") << QByteArray("x\r\nfoo\ry\nfoo") << QByteArray("foo") << QByteArray("bar") << " 1 x|-2 [foo]|+2 [bar]| 3 y|-4 [foo]|+4 [bar]";
    QTest::newRow("empty lines are lines") << QByteArray("\n\n\nfoo\n") << QByteArray("foo") << QByteArray("bar") << " 2 | 3 |-4 [foo]|+4 [bar]";
    QTest::newRow("several in one line") << QByteArray("foo-foo") << QByteArray("foo") << QByteArray("b") << "-1 [foo]-[foo]|+1 [b]-[b]";
    QTest::newRow("empty replacement") << QByteArray("afoob") << QByteArray("foo") << QByteArray() << "-1 a[foo]b|+1 a[]b";
    QTest::newRow("long line in pieces around its changes") << longLine << QByteArray("foo") << QByteArray("bar") << "-1 …" + QString(40, 'x') + "[foo]" + QString(40, 'y') + "…|+1 …" + QString(40, 'x') + "[bar]" + QString(40, 'y') + "…|-1 …" + QString(40, 'y') + "[foo]zzzzzzzzzz|+1 …" + QString(40, 'y') + "[bar]zzzzzzzzzz";
    // With no change inside it to centre on, a long context line keeps its first 240 bytes and is
    // clipped at the end only.
    QTest::newRow("long context line by its start") << QByteArray(500, 'c') + "\nfoo" << QByteArray("foo") << QByteArray("bar") << " 1 " + QString(240, 'c') + "…|-2 [foo]|+2 [bar]";
    QTest::newRow("a piece never cuts a character") << zhe.repeated(150) + "afoob" + zhe.repeated(150) << QByteArray("foo") << QByteArray("bar") << "-1 …" + z19 + "a[foo]b" + z19 + "…|+1 …" + z19 + "a[bar]b" + z19 + "…";
    // Replacements were made, but no line differs, and context is shown only around lines that do.
    // So the expected text is empty.
    QTest::newRow("a line that comes out the same is context") << QByteArray("foo\nfoo") << QByteArray("foo") << QByteArray("foo") << "";
    // clang-format on
}

void TestChanges::describesChangedLines()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, search);
    QFETCH(QByteArray, replacement);
    QFETCH(QString, shown);

    ReplacementLog log;
    int count = 0;
    RewrittenText rewritten;
    // ReplaceInText reports to the log while it rewrites. Its own count has to agree with the
    // number of reports, otherwise the lines described from the log would not be those of the
    // rewrite.
    QVERIFY(ReplaceInText(text, search, replacement, log, count, rewritten));
    QCOMPARE(qsizetype(log.replacements.size()), qsizetype(count));
    const ShownChanges changes = DescribeChanges(text, log.replacements);
    QCOMPARE(Shown(changes), shown);
    // Clipped pieces and skipped lines do not make the result incomplete; the long-line rows pass
    // through this check too.
    QVERIFY(!changes.incomplete);
    // Without context the lines between changes are counted another way: the same numbers.
    QCOMPARE(Shown(DescribeChanges(text, log.replacements, 0)), WithoutContext(shown));
}

void TestChanges::digestTellsBytesApart_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("same");

    const QByteArray page = QByteArray("<p>some page</p>\n").repeated(1000);
    // The copy shares its bytes with `page` until the write below, which detaches it, so `page`
    // stays as it was. Offset 5000 is the third byte of a 17-byte line (294 × 17 = 4998), a '>',
    // so writing 'X' there does change the content.
    QByteArray oneByte = page;
    oneByte[5000] = 'X';
    // clang-format off
    QTest::newRow("same bytes") << page << QByteArray(page.constData(), page.size()) << true;
    QTest::newRow("one byte in the middle") << page << oneByte << false;
    QTest::newRow("one byte added") << page << page + '\n' << false;
    // Both have nothing visible in them and differ in length alone, 0 against 1.
    QTest::newRow("empty and a NUL") << QByteArray() << QByteArray(1, '\0') << false;
    // The same two 4-byte groups in another order: a digest that merely added up its groups would
    // call them equal.
    QTest::newRow("swapped halves") << QByteArray("abcdabce") << QByteArray("abceabcd") << false;
    // clang-format on
}

void TestChanges::digestTellsBytesApart()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, same);
    // Holds for the empty text as well, so the digest of an empty file must not be mistaken for
    // "no digest".
    QVERIFY(DigestOf(first).isSet());
    QCOMPARE(DigestOf(first) == DigestOf(second), same);
}

void TestChanges::previewWritesNothingAndCountsAsTheRun()
{
    // Two folders with the same site: one is previewed, the other really rewritten, so the two
    // results can be compared without one run feeding on the other's output.
    QTemporaryDir shownDir;
    QTemporaryDir runDir;
    QVERIFY(shownDir.isValid() && runDir.isValid());
    WriteSite(shownDir.path());
    WriteSite(runDir.path());
    const QStringList before = Snapshot(shownDir.path());

    // Backups are asked for, so the unchanged snapshot also shows that a preview does not make
    // them.
    ReplaceJob preview = SitePlan(shownDir.path(), true);
    preview.dryRun = true;
    preview.recordChanges = true;
    Rows previewRows;
    CancelFlag cancel;
    const RunResult shown = ExecuteRun(preview, previewRows, cancel);
    // Not a byte, an inode, a time stamp or an entry more: no backup, no temporary file.
    QCOMPARE(Snapshot(shownDir.path()), before);

    Rows runRows;
    const RunResult run = ExecuteRun(SitePlan(runDir.path(), true), runRows, cancel);
    // Rows carry file names without their folder, so the rows of the two folders can be equal as
    // they stand.
    QCOMPARE(previewRows.rows, runRows.rows);
    QCOMPARE(Counts(shown.counters), Counts(run.counters));
    // plain.htm is among the three done and is also the one without a replacement.
    QCOMPARE(Counts(shown.counters), QStringLiteral("3/3 done 3 none 1"));

    // The files that would be rewritten, with their counts; not the one without the text.
    QVERIFY(!previewRows.changes.empty());
    QCOMPARE(previewRows.changes.size(), std::size_t(2));
    QCOMPARE(previewRows.changes.at(0).index, std::size_t(0));
    QCOMPARE(previewRows.changes.at(0).replacements, 3);
    // Only where each replacement goes is kept; the lines are rebuilt from the file.
    QCOMPARE(PlacesText(previewRows.changes.at(0)), "3+3>3,16+3>3,20+3>3");
    ShownChanges first;
    QString error;
    QVERIFY2(Rebuilt(preview, previewRows.changes.at(0), first, &error), qPrintable(error));
    QCOMPARE(Shown(first), "-1 <p>[foo]</p>|+1 <p>[bar]</p>| 2 line|-3 [foo] [foo]|+3 [bar] [bar]");
    // Index 1 is b.htm's place in the plan. Here it equals its place in `changes`, but only
    // because the file without a record comes last.
    QCOMPARE(previewRows.changes.at(1).index, std::size_t(1));
    QCOMPARE(previewRows.changes.at(1).replacements, 2);
    // The digest is that of the bytes as found, which a later apply has to find again before it
    // may write.
    QCOMPARE(previewRows.changes.at(0).digest, DigestOf(ReadAll(shownDir.filePath("a.htm"))));
    QVERIFY(runRows.changes.empty()); // kept only when asked for
}

void TestChanges::applyWritesWhatADirectRunWrites_data()
{
    QTest::addColumn<bool>("backup");
    // One flag per record of the preview, not per file of the plan: plain.htm has no record and so
    // no flag.
    QTest::addColumn<QList<bool>>("chosen"); // per changed file: a.htm, b.htm

    // clang-format off
    QTest::newRow("all, with backups") << true << QList<bool> {true, true};
    QTest::newRow("all, without backups") << false << QList<bool> {true, true};
    QTest::newRow("the second left out") << true << QList<bool> {true, false};
    QTest::newRow("the first left out") << false << QList<bool> {false, true};
    // clang-format on
}

void TestChanges::applyWritesWhatADirectRunWrites()
{
    QFETCH(bool, backup);
    QFETCH(QList<bool>, chosen);
    QTemporaryDir shownDir;
    QTemporaryDir runDir;
    QVERIFY(shownDir.isValid() && runDir.isValid());
    WriteSite(shownDir.path());
    WriteSite(runDir.path());

    ReplaceJob preview = SitePlan(shownDir.path(), backup);
    preview.dryRun = true;
    preview.recordChanges = true;
    Rows previewRows;
    CancelFlag cancel;
    const RunResult shown = ExecuteRun(preview, previewRows, cancel);
    QVERIFY(!previewRows.changes.empty());
    // Names the one file not chosen, or stays empty when both are. The table has no row that
    // leaves out both; such a row would check a.htm only.
    const QString leftOut = chosen[0] ? (chosen[1] ? QString() : "b.htm") : "a.htm";
    // Filtering by name also drops the folder's own line, whose time stamp does move when the
    // other file is written. "a.htm" does not match "a_backup.htm", so a backup would not slip in
    // either.
    const QStringList leftOutBefore
        = leftOut.isEmpty() ? QStringList() : Snapshot(shownDir.path()).filter(leftOut);

    // ChosenJob turns the dry run into a writing one, as the next check makes sure. If dryRun
    // stayed set, the apply would report the right rows and write nothing.
    const ReplaceJob apply = ChosenJob(preview, previewRows.changes, {chosen[0], chosen[1]});
    QVERIFY(!apply.dryRun);
    Rows applyRows;
    const RunResult applied = ExecuteRun(apply, applyRows, cancel);

    // The direct run over the same files as the chosen ones.
    ReplaceJob direct = SitePlan(runDir.path(), backup);
    direct.files.clear();
    // Counts on the first two names in kSite being the files with records, in the same order as
    // the flags.
    for (int i = 0; i < 2; ++i)
        if (chosen[i])
            direct.files.push_back(PathFromQString(runDir.filePath(kSite[i])));
    Rows directRows;
    const RunResult run = ExecuteRun(direct, directRows, cancel);

    QCOMPARE(applyRows.rows, directRows.rows);
    QCOMPARE(Counts(applied.counters), Counts(run.counters));
    QCOMPARE(EntriesOf(shownDir.path()), EntriesOf(runDir.path()));
    // The entry lists were compared first, so this loop covers backups too and no extra file in
    // the previewed folder can go unnoticed.
    for (const QString &name : EntriesOf(runDir.path()))
        QCOMPARE(ReadAll(shownDir.filePath(name)), ReadAll(runDir.filePath(name)));
    if (!leftOut.isEmpty()) // not even its time stamps or inode moved
        QCOMPARE(Snapshot(shownDir.path()).filter(leftOut), leftOutBefore);
}

void TestChanges::fileNamedAgainIsPreviewedAsTheRunGoes_data()
{
    // "a" becomes "aa", so a pass doubles what it finds and the passes can be told apart: "xa"
    // with its break has 3 bytes, then 4, 6 and 10, with 1, 2 and 4 replacements. A preview that
    // read the file from disk again for the second entry would repeat "3|4|1".
    QTest::addColumn<QStringList>("entries"); // link.htm leads to page.htm
    QTest::addColumn<int>("workers");
    QTest::addColumn<QStringList>("rows"); // of the preview, and of its apply
    QTest::addColumn<QByteArray>("written");

    // clang-format off
    QTest::newRow("twice, one worker") << QStringList {"page.htm", "page.htm"} << 1 << QStringList {"page.htm|3|4|1|", "page.htm|4|6|2|"} << QByteArray("xaaaa\n");
    QTest::newRow("twice, several workers") << QStringList {"page.htm", "page.htm"} << 4 << QStringList {"page.htm|3|4|1|", "page.htm|4|6|2|"} << QByteArray("xaaaa\n");
    // The link's row bears the link's own name but carries on from page.htm's result, so the run
    // must know that both names lead to one file. It must also keep their order with four workers.
    QTest::newRow("between, by a link") << QStringList {"page.htm", "link.htm", "page.htm"} << 4 << QStringList {"page.htm|3|4|1|", "link.htm|4|6|2|", "page.htm|6|10|4|"} << QByteArray("xaaaaaaaa\n");
    QTest::newRow("again after another file") << QStringList {"page.htm", "other.htm", "page.htm"} << 1 << QStringList {"page.htm|3|4|1|", "other.htm|2|3|1|", "page.htm|4|6|2|"} << QByteArray("xaaaa\n");
    // clang-format on
}

void TestChanges::fileNamedAgainIsPreviewedAsTheRunGoes()
{
    QFETCH(QStringList, entries);
    QFETCH(int, workers);
    QFETCH(QStringList, rows);
    QFETCH(QByteArray, written);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteFile(dir.filePath("page.htm"), "xa\n");
    WriteFile(dir.filePath("other.htm"), "a\n");
    // The link's target is relative and is resolved from the folder the link is in.
    QVERIFY(QFile::link("page.htm", dir.filePath("link.htm")));
    ReplaceJob preview;
    for (const QString &entry : entries)
        preview.files.push_back(PathFromQString(dir.filePath(entry)));
    preview.search = "a";
    preview.replacement = "aa";
    preview.settings.workers = workers;
    preview.dryRun = true;
    preview.recordChanges = true;
    const QStringList before = Snapshot(dir.path());
    Rows previewRows;
    CancelFlag cancel;
    const RunResult shown = ExecuteRun(preview, previewRows, cancel);
    QCOMPARE(Snapshot(dir.path()), before);
    QCOMPARE(previewRows.rows, rows);
    QVERIFY(!previewRows.changes.empty());
    // Each entry has its own record, including those that name a file already seen.
    QCOMPARE(previewRows.changes.size(), std::size_t(entries.size()));

    // Each entry was shown what the one before it leaves: none of them is refused.
    Rows applyRows;
    // An empty choice takes all records, as the equal rows show. This second run really writes, so
    // a later entry finds on disk what the preview had only worked out.
    ExecuteRun(ChosenJob(preview, previewRows.changes, {}), applyRows, cancel);
    QCOMPARE(applyRows.rows, rows);
    QCOMPARE(ReadAll(dir.filePath("page.htm")), written);
}

void TestChanges::fileChangedSinceThePreviewIsRefused_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("row"); // the first file's row after apply, when it is known

    // clang-format off
    QTest::newRow("edited") << "edited" << "a.htm||||Файл изменён после просмотра";
    // The expected failure is Russian for "File changed after viewing".
    QTest::newRow("same size, other bytes") << "same size" << "a.htm||||Файл изменён после просмотра";
    QTest::newRow("deleted") << "deleted" << QString(); // the system's reason
    // clang-format on
}

void TestChanges::fileChangedSinceThePreviewIsRefused()
{
    QFETCH(QString, how);
    QFETCH(QString, row);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteSite(dir.path());
    ReplaceJob preview = SitePlan(dir.path(), true);
    preview.dryRun = true;
    preview.recordChanges = true;
    Rows previewRows;
    CancelFlag cancel;
    const RunResult shown = ExecuteRun(preview, previewRows, cancel);
    QVERIFY(!previewRows.changes.empty());

    // Another program, between the review and its apply.
    const QString first = dir.filePath("a.htm");
    // The "same size" text has 24 bytes like the original, and its three "foo" stand at the same
    // offsets. Only the bytes of "LINE" differ, so neither a size check nor a look at the places
    // would notice.
    const QByteArray theirs
        = how == "same size" ? "<p>foo</p>\nLINE\nfoo foo\n" : "foo, by someone else\n";
    if (how == "deleted")
        QVERIFY(QFile::remove(first));
    else
        WriteFile(first, theirs);

    Rows applyRows;
    const RunResult applied
        = ExecuteRun(ChosenJob(preview, previewRows.changes, {}), applyRows, cancel);
    // A refusal does not end the run: the refused file has its row and the next one is still taken
    // up.
    QCOMPARE(applyRows.rows.size(), 2);
    if (how == "deleted") {
        // The system's wording is not fixed here; the checks ask only for empty value fields and
        // some reason after them.
        QVERIFY(applyRows.rows[0].startsWith("a.htm||||"));
        QVERIFY(applyRows.rows[0].size() > QStringLiteral("a.htm||||").size());
        QVERIFY(!QFile::exists(first));
    } else {
        QCOMPARE(applyRows.rows[0], row);
        QCOMPARE(ReadAll(first), theirs); // the other writer's bytes stay
    }
    // The plan asks for backups, yet a refused file must not leave one behind.
    QVERIFY(!QFile::exists(dir.filePath("a_backup.htm")));
    // The other file is written as shown.
    QCOMPARE(applyRows.rows[1], "b.htm|18|18|2|");
    QCOMPARE(ReadAll(dir.filePath("b.htm")), QByteArray("x\r\nbar\0y\r\nlast bar", 18));
    // Both files are done, but only the written one is processed.
    QCOMPARE(Counts(applied.counters), QStringLiteral("1/2 done 2 none 0"));
}

void TestChanges::cancel_data()
{
    QTest::addColumn<bool>("applying");
    // clang-format off
    QTest::newRow("during the preview") << false;
    QTest::newRow("during the apply") << true;
    // clang-format on
}

void TestChanges::cancel()
{
    QFETCH(bool, applying);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList files;
    for (const char *name : {"one.htm", "two.htm", "three.htm"}) {
        files << dir.filePath(name);
        WriteFile(files.last(), "foo\nfoo foo\n");
    }
    ReplaceJob preview;
    preview.files = Paths(files);
    preview.search = "foo";
    preview.replacement = "bar";
    preview.dryRun = true;
    preview.recordChanges = true;
    // One file after the other, so that the cancel falls between the first and the second.
    preview.settings.workers = 1;
    CancelFlag cancel;
    Rows rows;
    // Cancelled as the second file is taken up: it is seen at that file's first replacement.
    rows.onStart = [&](std::size_t index) {
        if (index == 1)
            cancel.request();
    };
    RunResult result;
    if (applying) {
        // These rows have no hook, so the preview goes through all three files and gives the apply
        // three records.
        Rows previewRows;
        const RunResult shown = ExecuteRun(preview, previewRows, cancel);
        QVERIFY(!previewRows.changes.empty());
        QCOMPARE(previewRows.changes.size(), std::size_t(3));
        cancel.reset();
        result = ExecuteRun(ChosenJob(preview, previewRows.changes, {}), rows, cancel);
    } else {
        result = ExecuteRun(preview, rows, cancel);
        QVERIFY(!rows.changes.empty());
        QCOMPARE(rows.changes.size(), std::size_t(1)); // what it had seen
    }
    QVERIFY(result.cancelled);
    // The file at which the cancel is noticed gets no row, and neither does the one after it. Its
    // 12 bytes stay 12 because "foo" and "bar" are equally long.
    QCOMPARE(rows.rows, QStringList {"one.htm|12|12|3|"});
    QCOMPARE(
        ReadAll(files[0]), applying ? QByteArray("bar\nbar bar\n") : QByteArray("foo\nfoo foo\n"));
    // The second file was already taken up and must still hold its old bytes; a partly written
    // file would show here, and a temporary one in the list of entries below.
    QCOMPARE(ReadAll(files[1]), QByteArray("foo\nfoo foo\n"));
    QCOMPARE(ReadAll(files[2]), QByteArray("foo\nfoo foo\n"));
    QCOMPARE(EntriesOf(dir.path()), (QStringList {"one.htm", "three.htm", "two.htm"}));
}

void TestChanges::patternMatchesAreShown_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("shown");

    // clang-format off
    QTest::newRow("each match its own $1") << QByteArray("old bld\n") << "(\\w)ld" << "$1$1" << "-1 [old] [bld]|+1 [oo] [bb]";
    QTest::newRow("a match over a line break") << QByteArray("a old\nline two\nend\n") << "old\nline" << "X" << "-1 a [old\nline] two|+1 a [X] two| 3 end";
    QTest::newRow("a match taking the last break") << QByteArray("x\nold\n") << "old\n" << "new" << " 1 x|-2 [old\n]|+2 [new]";
    QTest::newRow("lines counted on after a match over a break") << QByteArray("old\nx\ny\nold\n") << "old\nx" << "Z" << "-1 [old\nx]|+1 [Z]| 3 y| 4 old";
    QTest::newRow("an insertion at the end without a final break") << QByteArray("abc") << "$" << "X" << "-1 abc[]|+1 abc[X]";
    QTest::newRow("an insertion after the final break") << QByteArray("a\r\nb\r\n") << "\\z" << "X" << " 1 a|-2 b\r\n[]|+2 b\r\n[X]";
    QTest::newRow("an insertion into an empty file") << QByteArray() << "^" << "X" << "-1 []|+1 [X]";
    // clang-format on
}

void TestChanges::patternMatchesAreShown()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, pattern);
    QFETCH(QString, replacement);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteFile(dir.filePath("page.htm"), text);
    const ReplaceJob preview
        = PagePreview(dir.filePath("page.htm"), pattern, replacement, RegexIf(true));
    Rows rows;
    CancelFlag cancel;
    const RunResult result = ExecuteRun(preview, rows, cancel);
    QVERIFY2(result.failure.isEmpty(), qPrintable(Said(result.failure)));
    QVERIFY(!rows.changes.empty());
    QCOMPARE(rows.changes.size(), std::size_t(1));
    const FileChanges &changes = rows.changes.at(0);
    // Places and count are separate fields of the record and must agree, because single
    // replacements are later chosen by their position in `places`.
    QCOMPARE(qsizetype(changes.places.size()), qsizetype(changes.replacements));
    ShownChanges rebuilt;
    QString error;
    QVERIFY2(Rebuilt(preview, changes, rebuilt, &error), qPrintable(error));
    QCOMPARE(Shown(rebuilt), shown);
}

void TestChanges::contextIsReadOnlyFromTheSameBytes_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QString>("error"); // empty: the context is shown; "*": the system's reason

    // clang-format off
    QTest::newRow("left as it was") << "nothing" << "";
    QTest::newRow("edited") << "edited" << "Файл изменён после просмотра";
    QTest::newRow("deleted") << "deleted" << "*";
    QTest::newRow("a FIFO in its place") << "fifo" << "*";
    // clang-format on
}

void TestChanges::contextIsReadOnlyFromTheSameBytes()
{
    QFETCH(QString, meanwhile);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString page = dir.filePath("page.htm");
    WriteFile(page, "one\ntwo old\nthree\n");
    const ReplaceJob preview = PagePreview(page, "old", "new");
    Rows rows;
    CancelFlag cancel;
    const RunResult result = ExecuteRun(preview, rows, cancel);
    QVERIFY(!rows.changes.empty());
    QCOMPARE(rows.changes.size(), std::size_t(1));
    // The edit leaves the size, the match and its offset alone and changes only a line shown as
    // context. It must be refused all the same, since the review would otherwise show text that
    // was not previewed.
    if (meanwhile == "edited")
        WriteFile(page, "one\ntwo old\nTHREE\n");
    else if (meanwhile != "nothing")
        QVERIFY(QFile::remove(page));
    // mkfifo fails if the name exists, so the page was removed first. An ordinary open for reading
    // waits on a FIFO until a writer comes, and none ever does here: a review that opened it that
    // way would hang instead of reporting.
    if (meanwhile == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(page).constData(), 0644), 0);

    ShownChanges shown;
    QString reason;
    const bool read = Rebuilt(preview, rows.changes.at(0), shown, &reason);
    // Success is expected exactly where the table names no error.
    QCOMPARE(read, error.isEmpty());
    if (error.isEmpty()) {
        QCOMPARE(Shown(shown), " 1 one|-2 two [old]|+2 two [new]| 3 three");
        return;
    }
    if (error == "*")
        QVERIFY(!reason.isEmpty());
    else
        QCOMPARE(reason, error);
    QVERIFY(shown.lines.empty()); // nothing shown of bytes that are not the previewed ones
}

void TestChanges::changesKnowTheirFilesEncoding_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("encoding");

    // "Привет" in Windows-1251: not UTF-8, and the run's fallback.
    const QByteArray cp1251("\xcf\xf0\xe8\xe2\xe5\xf2");
    // clang-format off
    QTest::newRow("Windows-1251") << QByteArray("<p>" + cp1251 + " old</p>\n") << QByteArray("windows-1251");
    QTest::newRow("UTF-8") << QByteArray("<p>" + QStringLiteral("Привет").toUtf8() + " old</p>\n") << QByteArray("UTF-8");
    // Pure ASCII reads the same in both encodings, and the record then names none.
    QTest::newRow("ASCII") << QByteArray("<p>old</p>\n") << QByteArray();
    // clang-format on
}

void TestChanges::changesKnowTheirFilesEncoding()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, encoding);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteFile(dir.filePath("page.htm"), content);
    const ReplaceJob preview = PagePreview(dir.filePath("page.htm"), "old", "new");
    Rows rows;
    CancelFlag cancel;
    const RunResult shown = ExecuteRun(preview, rows, cancel);
    QVERIFY(!rows.changes.empty());
    QCOMPARE(rows.changes.size(), std::size_t(1));
    // Even with texts that would not need it: the review decodes the lines by it.
    QCOMPARE(rows.changes.at(0).encoding, encoding);
}

void TestChanges::applyWritesExactlyTheChosenReplacements_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<QString>("chosen"); // one digit per replacement of the preview
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("row"); // empty: the file has no row and is not touched

    // The literal is split because a hex escape takes in all hex digits that follow: the "f" of
    // "foo" would become part of "\xf0".
    const QByteArray cp1251("\xcf\xf0"
                            "foo\xe8\nfoo\n"); // "Пр" + foo + "и" in Windows-1251
    // clang-format off
    QTest::newRow("all") << QByteArray("foo a foo\nfoo\n") << "foo" << "bar" << false << "111" << QByteArray("bar a bar\nbar\n") << "page.htm|14|14|3|";
    // With no replacement chosen the file drops out of the run altogether, even though the file
    // itself is marked as chosen.
    QTest::newRow("none") << QByteArray("foo a foo\nfoo\n") << "foo" << "bar" << false << "000" << QByteArray("foo a foo\nfoo\n") << "";
    QTest::newRow("alternate") << QByteArray("foo foo foo foo\n") << "foo" << "bar" << false << "1010" << QByteArray("bar foo bar foo\n") << "page.htm|16|16|2|";
    // The inserted text is 3 bytes longer than the match, so the size goes from 10 to 13, and what
    // follows the first place has to move along.
    QTest::newRow("the first change of the file") << QByteArray("foo\nx\nfoo\n") << "foo" << "longer" << false << "10" << QByteArray("longer\nx\nfoo\n") << "page.htm|10|13|1|";
    QTest::newRow("the last change of the file") << QByteArray("foo\nx\nfoo") << "foo" << "" << false << "01" << QByteArray("foo\nx\n") << "page.htm|9|6|1|";
    QTest::newRow("changes on one line") << QByteArray("afoobfooc") << "foo" << "X" << false << "01" << QByteArray("afoobXc") << "page.htm|9|7|1|";
    QTest::newRow("CR LF line ends") << QByteArray("foo\r\nfoo\r\nfoo") << "foo" << "bar" << false << "101" << QByteArray("bar\r\nfoo\r\nbar") << "page.htm|13|13|2|";
    // The three letters take 3 bytes in Windows-1251 and would take 6 in UTF-8. The size staying
    // at 11 shows that the replacement is written in the file's own encoding.
    QTest::newRow("a Windows-1251 file") << cp1251 << "foo" << QStringLiteral("бар") << false << "01" << QByteArray("\xcf\xf0" "foo\xe8\n\xe1\xe0\xf0\n") << "page.htm|11|11|1|";
    // The middle match is left out, and the third must still get its own `$1`, "c", and not that
    // of the second: 12 bytes become 10.
    QTest::newRow("a pattern with $1") << QByteArray("old bld cld\n") << "(\\w)ld" << "$1$1" << true << "101" << QByteArray("oo bld cc\n") << "page.htm|12|10|2|";
    // clang-format on
}

void TestChanges::applyWritesExactlyTheChosenReplacements()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, search);
    QFETCH(QString, replacement);
    QFETCH(bool, regex);
    QFETCH(QString, chosen);
    QFETCH(QByteArray, written);
    QFETCH(QString, row);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteFile(dir.filePath("page.htm"), text);
    const ReplaceJob preview
        = PagePreview(dir.filePath("page.htm"), search, replacement, RegexIf(regex));
    Rows previewRows;
    CancelFlag cancel;
    const RunResult shown = ExecuteRun(preview, previewRows, cancel);
    QVERIFY2(shown.failure.isEmpty(), qPrintable(Said(shown.failure)));
    QVERIFY(!previewRows.changes.empty());
    QCOMPARE(previewRows.changes.size(), std::size_t(1));
    // The digits are matched to replacements by position, so the two counts must agree before
    // `bits` means anything.
    QCOMPARE(qsizetype(previewRows.changes.at(0).places.size()), chosen.size());
    std::vector<bool> bits;
    for (const QChar c : chosen)
        bits.push_back(c == QLatin1Char('1'));
    // Taken after the preview and before the apply, so a difference can only come from the apply.
    const QStringList before = Snapshot(dir.path());

    Rows applyRows;
    // The first list has one flag per record, the second one list per record with a flag for each
    // of its replacements.
    const RunResult applied
        = ExecuteRun(ChosenJob(preview, previewRows.changes, {true}, {bits}), applyRows, cancel);
    QVERIFY2(applied.failure.isEmpty(), qPrintable(Said(applied.failure)));
    QCOMPARE(applyRows.rows, row.isEmpty() ? QStringList() : QStringList {row});
    QCOMPARE(ReadAll(dir.filePath("page.htm")), written);
    if (row.isEmpty())
        QCOMPARE(Snapshot(dir.path()), before); // not opened for writing, not even touched
}

void TestChanges::chosenReplacementsOfAChangedFileAreRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString page = dir.filePath("page.htm");
    WriteFile(page, "foo foo\n");
    const ReplaceJob preview = PagePreview(page, "foo", "bar");
    Rows previewRows;
    CancelFlag cancel;
    const RunResult shown = ExecuteRun(preview, previewRows, cancel);
    QVERIFY(!previewRows.changes.empty());
    // The same size and a third place: the second chosen replacement would fall elsewhere.
    WriteFile(page, "foofoo \n");
    Rows applyRows;
    // The old places were 0 and 4, the new ones are 0 and 3. The file still has 8 bytes and two
    // matches, so neither its size nor the number of matches gives the change away.
    ExecuteRun(ChosenJob(preview, previewRows.changes, {true}, {{false, true}}), applyRows, cancel);
    QCOMPARE(applyRows.rows, QStringList {"page.htm||||Файл изменён после просмотра"});
    QCOMPARE(ReadAll(page), QByteArray("foofoo \n"));
}

void TestChanges::recordsKeepTheTextWhenAsked_data()
{
    QTest::addColumn<bool>("dryRun");
    QTest::addColumn<int>("workers");
    QTest::addColumn<bool>("regex");
    // clang-format off
    QTest::newRow("dry, one worker") << true << 1 << false;
    QTest::newRow("dry, four workers") << true << 4 << false;
    QTest::newRow("written, one worker") << false << 1 << false;
    QTest::newRow("written, four workers") << false << 4 << false;
    QTest::newRow("written, four workers, a pattern") << false << 4 << true;
    // clang-format on
}

// With recordText, a record holds the bytes the step searched and the replacements it made
// there: put together they give what the file gets. A file named again is recorded as its
// second entry found it.
void TestChanges::recordsKeepTheTextWhenAsked()
{
    QFETCH(bool, dryRun);
    QFETCH(int, workers);
    QFETCH(bool, regex);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // a.htm comes twice, and plain.htm sits between the changing files so that record positions
    // and file indexes drift apart.
    const QStringList names {"a.htm", "plain.htm", "b.htm", "a.htm"};
    WriteFile(dir.filePath("a.htm"), "one foo\r\nfoo two foo");
    WriteFile(dir.filePath("plain.htm"), "nothing\n");
    WriteFile(dir.filePath("b.htm"), QByteArray("x\n").repeated(5000) + "foo\n");
    ReplaceJob job;
    for (const QString &name : names)
        job.files.push_back(PathFromQString(dir.filePath(name)));
    // `$1` is the middle "o", so the pattern inserts "foo!" just like the plain search and one set
    // of expected texts serves both.
    job.search = regex ? "f(o)o" : "foo";
    job.replacement = regex ? "f$1o!" : "foo!";
    job.options = RegexIf(regex);
    job.dryRun = dryRun;
    job.recordChanges = true;
    job.recordText = true;
    job.settings.workers = workers;
    Rows rows;
    CancelFlag cancel;
    const RunResult result = ExecuteRun(job, rows, cancel);
    QVERIFY2(result.failure.isEmpty(), qPrintable(Said(result.failure)));
    QCOMPARE(rows.changes.size(), std::size_t(3));
    // The third text searched is the first one made, in a dry run too, where nothing on disk has
    // changed. "foo!" still contains "foo", so the second pass finds the same three matches and
    // adds another "!".
    const QList<QByteArray> searched {"one foo\r\nfoo two foo",
        QByteArray("x\n").repeated(5000) + "foo\n", "one foo!\r\nfoo! two foo!"};
    const QList<QByteArray> made {"one foo!\r\nfoo! two foo!",
        QByteArray("x\n").repeated(5000) + "foo!\n", "one foo!!\r\nfoo!! two foo!!"};
    // plain.htm had index 1 and gave no record, so the three records carry 0, 2 and 3.
    const QList<std::size_t> indexes {0, 2, 3};
    for (std::size_t at = 0; at < rows.changes.size(); ++at) {
        const FileChanges &changes = rows.changes[at];
        QCOMPARE(changes.index, indexes[qsizetype(at)]);
        QCOMPARE(changes.text, searched[qsizetype(at)]);
        QByteArray rebuilt;
        // `copied` is the end of the source already taken over. In the first record the matches
        // are at 4, 9 and 17: "one " and "foo!" are added, `copied` becomes 7, then the break and
        // "foo!" follow and it becomes 12. Replacements must therefore come in ascending order and
        // refer to the searched text, not to the result.
        qsizetype copied = 0;
        for (const Replacement &r : changes.replacementsMade()) {
            rebuilt += QByteArrayView(changes.text).sliced(copied, r.at - copied);
            rebuilt += r.with;
            copied = r.at + r.length;
        }
        rebuilt += QByteArrayView(changes.text).sliced(copied);
        QCOMPARE(rebuilt, made[qsizetype(at)]);
    }
    // A writing run leaves a.htm as its second entry made it; a dry one leaves the original.
    QCOMPARE(ReadAll(dir.filePath("a.htm")), dryRun ? searched[0] : made[2]);

    // Without recordText the records keep only the places.
    job.recordText = false;
    // Dry in all rows, so the files are not rewritten again. After a writing run they hold "foo!"
    // or "foo!!", which still match, so there are records to look at in that case too.
    job.dryRun = true;
    Rows placesOnly;
    ExecuteRun(job, placesOnly, cancel);
    QVERIFY(!placesOnly.changes.empty());
    for (const FileChanges &changes : placesOnly.changes) {
        QVERIFY(changes.text.isEmpty());
        QVERIFY(changes.inserted.isEmpty());
        QVERIFY(!changes.places.empty());
    }
}

// Needs no GUI application object, so the tests run without a display. The class with Q_OBJECT is
// defined in this source file, which is why its moc output is included after it.
QTEST_GUILESS_MAIN(TestChanges)
#include "tst_changes.moc"
