/*
 * Runs a search and replacement over text held in memory and compares the resulting unified diff,
 * byte for byte, with what each data row expects. DiffOfJob builds a job from the row, collects
 * its replacements and passes them with the unchanged text to UnifiedDiff. The rows hold the hunks
 * alone, and the test bodies put the two file name lines in front. The second pair of tests takes
 * the same path with case, whole word and pattern options set.
 */
#include "diffprinter.h"
#include "problemtext.h"
#include "verbmill/search.h"

#include <QTest>

using namespace verbmill;

namespace {

// The diff of what a job with these texts and options makes of text, as a UTF-8 file.
QByteArray DiffOfJob(const QByteArray &name, const QByteArray &text, const QByteArray &search,
    const QByteArray &replacement, const verbmill::SearchOptions &options = {})
{
    verbmill::ReplaceJob job;
    job.search = QString::fromUtf8(search);
    job.replacement = QString::fromUtf8(replacement);
    job.options = options;
    verbmill::JobSearch found(job);
    std::vector<verbmill::Replacement> replacements;
    verbmill::FileProblem error;
    // A failed search returns its reason in place of a diff. No row expects text beginning with
    // "error: ", so the comparison fails and prints that reason.
    if (!found.replacementsIn(text, {}, replacements, &error))
        return "error: " + Describe(error, verbmill::Language::Russian).toUtf8();
    return UnifiedDiff(name, text, replacements);
}

} // namespace

class TestDiffPrinter : public QObject {
    Q_OBJECT

private slots:
    void unifiedDiff_data();
    void unifiedDiff();
    void unifiedDiffWithOptions_data();
    void unifiedDiffWithOptions();
};

void TestDiffPrinter::unifiedDiff_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("search");
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<QByteArray>("hunks");
    // clang-format off
    QTest::newRow("nothing found") << QByteArray("a\nb\n") << QByteArray("x") << QByteArray("y") << QByteArray();
    // The search does hit here, but the bytes stay the same, so no hunk and no file name lines are
    // due.
    QTest::newRow("replacement equal to the search") << QByteArray("foo\n") << QByteArray("foo") << QByteArray("foo") << QByteArray();
    QTest::newRow("context cut at the start") << QByteArray("foo\nb\nc\nd\ne\n") << QByteArray("foo") << QByteArray("bar") << QByteArray("@@ -1,4 +1,4 @@\n-foo\n+bar\n b\n c\n d\n");
    QTest::newRow("context on both sides") << QByteArray("1\n2\n3\n4\nfoo\n6\n7\n8\n9\n") << QByteArray("foo") << QByteArray("bar") << QByteArray("@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-foo\n+bar\n 6\n 7\n 8\n");
    QTest::newRow("every hit of a line") << QByteArray("foo foo\n") << QByteArray("foo") << QByteArray("b") << QByteArray("@@ -1,1 +1,1 @@\n-foo foo\n+b b\n");
    QTest::newRow("CR LF kept") << QByteArray("a\r\nfoo\r\n") << QByteArray("foo") << QByteArray("bar") << QByteArray("@@ -1,2 +1,2 @@\n a\r\n-foo\r\n+bar\r\n");
    // A lone CR splits the text into lines as LF does, but the diff prints LF in its place, while
    // the CR of a CR LF pair above stays in the printed line.
    QTest::newRow("lone CR ends a line") << QByteArray("foo\rb\r") << QByteArray("foo") << QByteArray("bar") << QByteArray("@@ -1,2 +1,2 @@\n-foo\n+bar\n b\n");
    QTest::newRow("last line without a break") << QByteArray("a\nfoo") << QByteArray("foo") << QByteArray("bar") << QByteArray("@@ -1,2 +1,2 @@\n a\n-foo\n\\ No newline at end of file\n+bar\n\\ No newline at end of file\n");
    // With its only text gone and no break behind it, the last line no longer exists: the new side
    // counts one line and has no plus line.
    QTest::newRow("last line emptied") << QByteArray("a\nfoo") << QByteArray("foo") << QByteArray("") << QByteArray("@@ -1,2 +1,1 @@\n a\n-foo\n\\ No newline at end of file\n");
    QTest::newRow("replacement holding a break") << QByteArray("a\nfoo\nc\n") << QByteArray("foo") << QByteArray("x\ny") << QByteArray("@@ -1,3 +1,4 @@\n a\n-foo\n+x\n+y\n c\n");
    QTest::newRow("later hunk counts the lines added before") << QByteArray("foo\n2\n3\n4\n5\n6\n7\n8\nfoo\n") << QByteArray("foo") << QByteArray("x\ny") << QByteArray("@@ -1,4 +1,5 @@\n-foo\n+x\n+y\n 2\n 3\n 4\n@@ -6,4 +7,5 @@\n 6\n 7\n 8\n-foo\n+x\n+y\n");
    // Three lines of context after the first change and three before the second meet exactly, so
    // both changes fit one hunk of eight lines.
    QTest::newRow("six lines apart share a hunk") << QByteArray("foo\n2\n3\n4\n5\n6\n7\nfoo\n") << QByteArray("foo") << QByteArray("bar") << QByteArray("@@ -1,8 +1,8 @@\n-foo\n+bar\n 2\n 3\n 4\n 5\n 6\n 7\n-foo\n+bar\n");
    QTest::newRow("seven lines apart part hunks") << QByteArray("foo\n2\n3\n4\n5\n6\n7\n8\nfoo\n") << QByteArray("foo") << QByteArray("bar") << QByteArray("@@ -1,4 +1,4 @@\n-foo\n+bar\n 2\n 3\n 4\n@@ -6,4 +6,4 @@\n 6\n 7\n 8\n-foo\n+bar\n");
    QTest::newRow("a search across a break matches nowhere") << QByteArray("fo\no\n") << QByteArray("fo\no") << QByteArray("x") << QByteArray();
    // clang-format on
}

void TestDiffPrinter::unifiedDiff()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, search);
    QFETCH(QByteArray, replacement);
    QFETCH(QByteArray, hunks);
    const QByteArray diff = DiffOfJob("site/a.htm", text, search, replacement);
    // An empty diff has no file name lines either, so they are expected only together with hunks.
    QCOMPARE(diff, hunks.isEmpty() ? QByteArray() : "--- site/a.htm\n+++ site/a.htm\n" + hunks);
}

void TestDiffPrinter::unifiedDiffWithOptions_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("search");
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<QByteArray>("flags"); // i ignore case, w whole words, r a pattern
    QTest::addColumn<QByteArray>("hunks");
    // clang-format off
    QTest::newRow("ignoring case") << QByteArray("Foo\nb\nfoo\n") << QByteArray("FOO") << QByteArray("x") << QByteArray("i") << QByteArray("@@ -1,3 +1,3 @@\n-Foo\n+x\n b\n-foo\n+x\n");
    QTest::newRow("whole words") << QByteArray("foo\nfoobar\n") << QByteArray("foo") << QByteArray("x") << QByteArray("w") << QByteArray("@@ -1,2 +1,2 @@\n-foo\n+x\n foobar\n");
    QTest::newRow("a match over two lines") << QByteArray("a\n<b>\nx</b>\nc\n") << QByteArray("<b>\\n(.*)</b>") << QByteArray("[$1]") << QByteArray("r") << QByteArray("@@ -1,4 +1,3 @@\n a\n-<b>\n-x</b>\n+[x]\n c\n");
    // The first alternative uses up b, so the second has no b left to match. One X replaces two
    // lines and c is plain context.
    QTest::newRow("matches joined by a line") << QByteArray("a\nb\nc\n") << QByteArray("a\\nb|b\\nc") << QByteArray("X") << QByteArray("r") << QByteArray("@@ -1,3 +1,2 @@\n-a\n-b\n+X\n c\n");
    // Changes on neighbouring lines print as a minus and plus pair for each line, not as all the
    // old lines followed by all the new ones.
    QTest::newRow("matches on lines in a row, each its own") << QByteArray("k=1\nj=2\n") << QByteArray("(\\w)=(\\d)") << QByteArray("$2=$1") << QByteArray("r") << QByteArray("@@ -1,2 +1,2 @@\n-k=1\n+1=k\n-j=2\n+2=j\n");
    // An empty text has no lines, so the old side is written as 0,0; the pattern still matches at
    // its start.
    QTest::newRow("an empty file given content") << QByteArray() << QByteArray("^") << QByteArray("new\n") << QByteArray("r") << QByteArray("@@ -0,0 +1,1 @@\n+new\n");
    // The match falls after the three mark bytes, so the new text goes behind them and the mark
    // stays first on both printed lines.
    QTest::newRow("after a UTF-8 mark, as the run") << QByteArray("\xef\xbb\xbf" "a\n") << QByteArray("^") << QByteArray("> ") << QByteArray("r") << QByteArray("@@ -1,1 +1,1 @@\n-\xef\xbb\xbf" "a\n+\xef\xbb\xbf> a\n");
    QTest::newRow("the same bytes again") << QByteArray("ab\n") << QByteArray("(b)") << QByteArray("$1") << QByteArray("r") << QByteArray();
    // clang-format on
}

void TestDiffPrinter::unifiedDiffWithOptions()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, search);
    QFETCH(QByteArray, replacement);
    QFETCH(QByteArray, flags);
    QFETCH(QByteArray, hunks);
    const QByteArray diff = DiffOfJob("a.htm", text, search, replacement,
        {flags.contains('i'), flags.contains('w'), flags.contains('r')});
    QCOMPARE(diff, hunks.isEmpty() ? QByteArray() : "--- a.htm\n+++ a.htm\n" + hunks);
}

QTEST_GUILESS_MAIN(TestDiffPrinter)
#include "tst_diffprinter.moc"
