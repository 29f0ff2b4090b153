/*
 * Pins down what ReplaceInLine does to one line of bytes: a left-to-right replacement without
 * overlaps, reported through the line itself, a running count and a bool result. The table
 * functions feed rows to the test function of the same name, and each row gets a fresh
 * CountingHooks, whose counter shows how often the engine called back. A true result means the
 * line was dealt with to its end; false means the hook cancelled, and then the line must hold its
 * old bytes.
 */
#include "linereplace.h"

#include <QTest>

#include <functional>

using verbmill::LineHooks;
using verbmill::ReplaceInLine;

namespace {

// Counts the replacements and can ask to cancel after a chosen one.
class CountingHooks : public LineHooks {
public:
    // With the default of -1 the hook does not cancel, since the count it is compared with is
    // already 1 at the first call.
    explicit CountingHooks(int cancelAfter = -1)
        : m_cancelAfter(cancelAfter)
    {
    }
    bool afterReplacement() override
    {
        ++replacements;
        return replacements == m_cancelAfter;
    }
    int replacements = 0;

private:
    int m_cancelAfter;
};

} // namespace

class TestLineReplace : public QObject {
    Q_OBJECT
private slots:
    void replacesEveryOccurrence_data();
    void replacesEveryOccurrence();
    void cancelLeavesLineAsItWas_data();
    void cancelLeavesLineAsItWas();
    void lineWithoutPatternIsNotTouched_data();
    void lineWithoutPatternIsNotTouched();
    void countAddsToFileCount();
};

void TestLineReplace::replacesEveryOccurrence_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("count");

    // clang-format off
    QTest::newRow("single letters, short rest") << QByteArray("a") << QByteArray("b") << QByteArray("aaaa") << QByteArray("bbbb") << 4;
    QTest::newRow("five words") << QByteArray("ab") << QByteArray("X") << QByteArray("ab ab ab ab ab") << QByteArray("X X X X X") << 5;
    // Eight letters give four pairs, because the search goes on behind each match; a search from
    // the next byte would see seven candidates.
    QTest::newRow("pairs do not overlap") << QByteArray("aa") << QByteArray("b") << QByteArray("aaaaaaaa") << QByteArray("bbbb") << 4;
    QTest::newRow("empty replacement, single letters") << QByteArray("a") << QByteArray() << QByteArray("aaaa") << QByteArray() << 4;
    QTest::newRow("empty replacement, pairs") << QByteArray("ab") << QByteArray() << QByteArray("abab") << QByteArray() << 2;
    // The search must not go back into the text it has just put in, or this row would keep growing
    // instead of ending after one replacement.
    QTest::newRow("replacement holds the pattern") << QByteArray("a") << QByteArray("aa") << QByteArray("a") << QByteArray("aa") << 1;
    QTest::newRow("text between occurrences") << QByteArray("ab") << QByteArray("Q") << QByteArray("xabyabz") << QByteArray("xQyQz") << 2;
    QTest::newRow("longer replacement, last at the end") << QByteArray("a") << QByteArray("bb") << QByteArray("aXaXaXaXa") << QByteArray("bbXbbXbbXbbXbb") << 5;
    // Beyond the worked examples: bytes that are not text, and overlapping candidates.
    QTest::newRow("NUL and invalid UTF-8 around") << QByteArray("\xff\x00", 2) << QByteArray("\x00Z", 2) << QByteArray("a\xff\x00\xff\x00", 5) << QByteArray("a\x00Z\x00Z", 5) << 2;
    // The match at byte 0 uses up the middle a, so the candidate at byte 2 is gone and ba stays as
    // the rest.
    QTest::newRow("overlap taken left first") << QByteArray("aba") << QByteArray("X") << QByteArray("ababa") << QByteArray("Xba") << 1;
    QTest::newRow("whole line") << QByteArray("line") << QByteArray("L") << QByteArray("line") << QByteArray("L") << 1;
    QTest::newRow("Cyrillic bytes") << QByteArray("кот") << QByteArray("пёс") << QByteArray("кот и кот") << QByteArray("пёс и пёс") << 2;
    // clang-format on
}

void TestLineReplace::replacesEveryOccurrence()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, replacement);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(int, count);

    CountingHooks hooks;
    QByteArray line = before;
    int found = 0;
    QVERIFY(ReplaceInLine(line, pattern, replacement, hooks, found));
    QCOMPARE(line, after);
    QCOMPARE(found, count);
    // Every replacement gives the caller its chance to cancel.
    QCOMPARE(hooks.replacements, count);
}

void TestLineReplace::cancelLeavesLineAsItWas_data()
{
    QTest::addColumn<int>("cancelAfter");
    // clang-format off
    QTest::newRow("after the first replacement") << 1;
    // The line a-a-a has three occurrences, so this cancel arrives when no work is left, and the
    // line must still come out unchanged.
    QTest::newRow("after the last replacement") << 3;
    // clang-format on
}

void TestLineReplace::cancelLeavesLineAsItWas()
{
    QFETCH(int, cancelAfter);
    CountingHooks hooks(cancelAfter);
    const QByteArray before("a-a-a");
    QByteArray line = before;
    int found = 0;
    QVERIFY(!ReplaceInLine(line, "a", "LONGER TEXT", hooks, found));
    QCOMPARE(line, before);
    // The loop stops at the cancel: nothing is replaced after it.
    QCOMPARE(hooks.replacements, cancelAfter);
}

void TestLineReplace::lineWithoutPatternIsNotTouched_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("line");
    // clang-format off
    QTest::newRow("pattern absent") << QByteArray("zz") << QByteArray("abc z z");
    QTest::newRow("empty pattern") << QByteArray() << QByteArray("abc");
    QTest::newRow("empty pattern, empty line") << QByteArray() << QByteArray();
    QTest::newRow("pattern longer than line") << QByteArray("abcd") << QByteArray("abc");
    QTest::newRow("pattern cut at the end") << QByteArray("cd") << QByteArray("abc");
    // clang-format on
}

void TestLineReplace::lineWithoutPatternIsNotTouched()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, line);
    CountingHooks hooks;
    // The copy shares its byte storage with line, so a write through line would have to detach and
    // move to a new address; constData reads the address without detaching.
    QByteArray copy = line;
    const char *storage = line.constData();
    // A start value other than 0 shows that the count is left alone, neither cleared nor set to
    // the number found.
    int found = 7;
    QVERIFY(ReplaceInLine(line, pattern, "R", hooks, found));
    QCOMPARE(line, copy);
    // Not even written back: the line still shares its original storage.
    QCOMPARE(line.constData(), storage);
    QCOMPARE(found, 7);
    QCOMPARE(hooks.replacements, 0);
}

void TestLineReplace::countAddsToFileCount()
{
    CountingHooks hooks;
    QByteArray first("a a");
    QByteArray second("a");
    int found = 0;
    QVERIFY(ReplaceInLine(first, "a", "b", hooks, found));
    QVERIFY(ReplaceInLine(second, "a", "b", hooks, found));
    // Two from the first line and one from the second: the count is added to, so a caller that
    // wants a sum over several lines sets it to 0 once, before the first.
    QCOMPARE(found, 3);
    QCOMPARE(first, QByteArray("b b"));
}

QTEST_MAIN(TestLineReplace)
#include "tst_linereplace.moc"
