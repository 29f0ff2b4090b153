/*
 * Checks the text UnifiedDiff returns for one file, a search and a replacement against hunks
 * written out by hand. The data function feeds rows to the test function, which runs once per row
 * and puts the two header lines in front of the expected hunks itself. The rows fix the context
 * size, the merging of hunks, the line numbers and the treatment of line breaks.
 */
#include "clidiff.h"

#include <QTest>

using namespace verbmill::cli;

class TestCliDiff : public QObject {
    Q_OBJECT

private slots:
    void unifiedDiff_data();
    void unifiedDiff();
};

void TestCliDiff::unifiedDiff_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("search");
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<QByteArray>("hunks");
    // clang-format off
    QTest::newRow("nothing found") << QByteArray("a\nb\n") << QByteArray("x") << QByteArray("y") << QByteArray();
    QTest::newRow("replacement equal to the search") << QByteArray("foo\n") << QByteArray("foo") << QByteArray("foo") << QByteArray();
    QTest::newRow("context cut at the start") << QByteArray("foo\nb\nc\nd\ne\n") << QByteArray("foo") << QByteArray("bar") << QByteArray("@@ -1,4 +1,4 @@\n-foo\n+bar\n b\n c\n d\n");
    QTest::newRow("context on both sides") << QByteArray("1\n2\n3\n4\nfoo\n6\n7\n8\n9\n") << QByteArray("foo") << QByteArray("bar") << QByteArray("@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-foo\n+bar\n 6\n 7\n 8\n");
    QTest::newRow("every hit of a line") << QByteArray("foo foo\n") << QByteArray("foo") << QByteArray("b") << QByteArray("@@ -1,1 +1,1 @@\n-foo foo\n+b b\n");
    QTest::newRow("CR LF kept") << QByteArray("a\r\nfoo\r\n") << QByteArray("foo") << QByteArray("bar") << QByteArray("@@ -1,2 +1,2 @@\n a\r\n-foo\r\n+bar\r\n");
    // The lone CR splits the lines but is shown as LF, while the CR LF row above keeps its CR.
    QTest::newRow("lone CR ends a line") << QByteArray("foo\rb\r") << QByteArray("foo") << QByteArray("bar") << QByteArray("@@ -1,2 +1,2 @@\n-foo\n+bar\n b\n");
    QTest::newRow("last line without a break") << QByteArray("a\nfoo") << QByteArray("foo") << QByteArray("bar") << QByteArray("@@ -1,2 +1,2 @@\n a\n-foo\n\\ No newline at end of file\n+bar\n\\ No newline at end of file\n");
    // The emptied last line has no + line at all, so the new side counts 1 line against 2.
    QTest::newRow("last line emptied") << QByteArray("a\nfoo") << QByteArray("foo") << QByteArray("") << QByteArray("@@ -1,2 +1,1 @@\n a\n-foo\n\\ No newline at end of file\n");
    QTest::newRow("replacement holding a break") << QByteArray("a\nfoo\nc\n") << QByteArray("foo") << QByteArray("x\ny") << QByteArray("@@ -1,3 +1,4 @@\n a\n-foo\n+x\n+y\n c\n");
    QTest::newRow("later hunk counts the lines added before") << QByteArray("foo\n2\n3\n4\n5\n6\n7\n8\nfoo\n") << QByteArray("foo") << QByteArray("x\ny") << QByteArray("@@ -1,4 +1,5 @@\n-foo\n+x\n+y\n 2\n 3\n 4\n@@ -6,4 +7,5 @@\n 6\n 7\n 8\n-foo\n+x\n+y\n");
    QTest::newRow("six lines apart share a hunk") << QByteArray("foo\n2\n3\n4\n5\n6\n7\nfoo\n") << QByteArray("foo") << QByteArray("bar") << QByteArray("@@ -1,8 +1,8 @@\n-foo\n+bar\n 2\n 3\n 4\n 5\n 6\n 7\n-foo\n+bar\n");
    QTest::newRow("seven lines apart part hunks") << QByteArray("foo\n2\n3\n4\n5\n6\n7\n8\nfoo\n") << QByteArray("foo") << QByteArray("bar") << QByteArray("@@ -1,4 +1,4 @@\n-foo\n+bar\n 2\n 3\n 4\n@@ -6,4 +6,4 @@\n 6\n 7\n 8\n-foo\n+bar\n");
    QTest::newRow("a search across a break matches nowhere") << QByteArray("fo\no\n") << QByteArray("fo\no") << QByteArray("x") << QByteArray();
    // clang-format on
}

void TestCliDiff::unifiedDiff()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, search);
    QFETCH(QByteArray, replacement);
    QFETCH(QByteArray, hunks);
    const QByteArray diff = UnifiedDiff("site/a.htm", text, search, replacement);
    // No change must give no output at all, headers included, so a row with empty hunks expects an
    // empty array.
    QCOMPARE(diff, hunks.isEmpty() ? QByteArray() : "--- site/a.htm\n+++ site/a.htm\n" + hunks);
}

QTEST_GUILESS_MAIN(TestCliDiff)
#include "tst_clidiff.moc"
