#include "textreplace.h"
#include "linereplace.h"

#include <QTest>

using verbmill::ReplaceInLine;
using verbmill::ReplaceInText;
using verbmill::RewrittenText;
using verbmill::TextHooks;

namespace {

class CountingHooks : public TextHooks {
public:
    QByteArray replacement = "R";
    int cancelAtBreak = -1; // cancel at this call of betweenLines (1-based)
    int cancelAtReplacement = -1; // cancel right after this replacement (1-based)
    int breaks = 0;
    int replacements = 0;

    bool afterReplacement() override { return ++replacements == cancelAtReplacement; }
    bool betweenLines() override { return ++breaks == cancelAtBreak; }
};

// The text as lines, each with its own break, rewritten one by one: what the chunked
// search must match byte for byte.
QByteArray PerLineModel(
    const QByteArray &text, const QByteArray &search, const QByteArray &replacement, int &count)
{
    class Plain : public verbmill::LineHooks {
    public:
        bool afterReplacement() override { return false; }
    } hooks;
    QByteArray out;
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype end = i;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        QByteArray line = text.mid(i, end - i);
        // A search text holding a break can match no line; the model simply searches each.
        ReplaceInLine(line, search, replacement, hooks, count);
        out += line;
        qsizetype next = end;
        if (next < text.size()) {
            next
                += (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ? 2 : 1;
            out += text.mid(end, next - end);
        }
        i = next;
    }
    return out;
}

// Lines of about 80 bytes with the search text at chosen places, and a CR LF pair and a long line
// placed across the 64 KB chunk limits.
QByteArray LongText()
{
    QByteArray text;
    int n = 0;
    while (text.size() < 300 * 1024) {
        QByteArray line = "line " + QByteArray::number(n) + " ";
        while (line.size() < 75)
            line += (n % 7 == 0 && line.size() > 60 && !line.contains("foo")) ? "foo" : "x";
        const char *breaks[] = {"\n", "\r\n", "\r"};
        text += line + breaks[n % 3];
        if (text.size() > 65536 - 100 && text.size() < 65536) {
            text += QByteArray(65535 - text.size(), 'y')
                + "\r\n"; // CR ends the chunk, LF starts the next
        }
        if (n == 1500)
            text += QByteArray(70000, 'z') + "foo" + QByteArray(70000, 'z') + "\n";
        ++n;
    }
    return text + "foo at the end without a break foo";
}

// One line without a break: runs of filler of the given lengths, with "foo" between each two.
// The filler's bytes follow on from run to run, so a run put back at the wrong place shows.
QByteArray LineOfRuns(const QList<qsizetype> &runs)
{
    QByteArray line;
    qsizetype next = 0;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        if (i > 0)
            line += "foo";
        for (qsizetype n = 0; n < runs[i]; ++n, ++next)
            line += char('a' + next % 23); // never "foo": each byte is one above the last
    }
    return line;
}

// Bytes of the rewritten text held by the text itself rather than viewed in the original.
qsizetype NewBytes(const RewrittenText &rewritten, const QByteArray &original)
{
    qsizetype bytes = 0;
    const char *begin = original.constData();
    const char *end = begin + original.size();
    for (const QByteArrayView piece : rewritten.views(original)) {
        if (piece.data() < begin || piece.data() >= end)
            bytes += piece.size();
    }
    return bytes;
}

} // namespace

class TestTextReplace : public QObject {
    Q_OBJECT
private slots:
    void matchesTheLineByLineResult_data();
    void matchesTheLineByLineResult();
    void unchangedTextGivesNoRewrite_data();
    void unchangedTextGivesNoRewrite();
    void cancelGivesNoRewrite_data();
    void cancelGivesNoRewrite();
    void everyChunkEndIsABreak();
    void longRunsStayInTheOriginal_data();
    void longRunsStayInTheOriginal();
    void cancelInsideALongLine_data();
    void cancelInsideALongLine();
};

void TestTextReplace::matchesTheLineByLineResult_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("replacement");

    // clang-format off
    QTest::newRow("LF, final break") << QByteArray("a foo\nfoo b\n") << QByteArray("foo") << QByteArray("X");
    QTest::newRow("LF, no final break") << QByteArray("a foo\nfoo b") << QByteArray("foo") << QByteArray("X");
    QTest::newRow("CR LF") << QByteArray("foo\r\n\r\nfoofoo\r\n") << QByteArray("foo") << QByteArray("bar!");
    QTest::newRow("lone CR") << QByteArray("foo\rfoo\rx") << QByteArray("foo") << QByteArray("");
    QTest::newRow("mixed, CR CR LF") << QByteArray("foo\r\r\nfoo\n\rfoo") << QByteArray("foo") << QByteArray("F");
    QTest::newRow("NUL and invalid UTF-8 kept") << QByteArray("\x00\xfe foo \xff\x00\n\x00" "foo", 14) << QByteArray("foo") << QByteArray("\xd0\xaf");
    QTest::newRow("pattern with NUL") << QByteArray("a\x00" "b\na\x00" "b", 7) << QByteArray("a\x00", 2) << QByteArray("-");
    QTest::newRow("pattern spans a break: no match") << QByteArray("ab\ncd") << QByteArray("b\nc") << QByteArray("X");
    QTest::newRow("pattern spans CR LF: no match") << QByteArray("ab\r\ncd") << QByteArray("\r\n") << QByteArray("X");
    QTest::newRow("only breaks") << QByteArray("\n\r\n\r") << QByteArray("a") << QByteArray("X");
    QTest::newRow("long text across chunks") << LongText() << QByteArray("foo") << QByteArray("[replaced]");
    QTest::newRow("long text, every x") << LongText() << QByteArray("x") << QByteArray("");
    QTest::newRow("long text, CR breaks only") << QByteArray(LongText()).replace('\n', '\r') << QByteArray("foo") << QByteArray("++");
    QTest::newRow("long text, one line") << QByteArray(LongText()).replace('\n', ' ').replace('\r', ' ') << QByteArray("foo") << QByteArray("--");
    QTest::newRow("long line, hits at both ends") << LineOfRuns({0, 100000, 0}) << QByteArray("foo") << QByteArray("<>");
    QTest::newRow("long line, hits at both ends, final CR LF") << LineOfRuns({0, 100000, 0}) + "\r\n" << QByteArray("foo") << QByteArray("<>");
    QTest::newRow("long line, runs about the copy limit") << LineOfRuns({1023, 1024, 1025, 1022, 1, 0, 1024, 1023}) << QByteArray("foo") << QByteArray("[r]");
    QTest::newRow("long line, hit across the chunk size") << QByteArray("x foo\n").repeated(10000) + LineOfRuns({5534, 10, 70000}) + "\r\nfoo" << QByteArray("foo") << QByteArray("F");
    QTest::newRow("long line, hit ends at the chunk size") << LineOfRuns({65533, 5000}) + "\nfoo" << QByteArray("foo") << QByteArray("F");
    QTest::newRow("long line, replacement larger than a block") << LineOfRuns({2000, 3000, 10, 0}) << QByteArray("foo") << LineOfRuns({10000});
    QTest::newRow("long line, new bytes over many blocks") << LineOfRuns(QList<qsizetype>(30000, 94)) << QByteArray("foo") << QByteArray("[replaced]");
    QTest::newRow("long line, new bytes past the largest block") << LineOfRuns(QList<qsizetype>(100000, 94)) << QByteArray("foo") << QByteArray("[replaced]");
    QTest::newRow("long line, empty replacement, hits a copy limit apart") << LineOfRuns(QList<qsizetype>(300, 1024)) << QByteArray("foo") << QByteArray();
    QTest::newRow("empty replacement at the start, short rest") << QByteArray("foo abc") << QByteArray("foo") << QByteArray();
    QTest::newRow("empty replacement at the start, long rest") << "foo" + LineOfRuns({2000}) << QByteArray("foo") << QByteArray();
    QTest::newRow("empty replacement of the whole text") << QByteArray("foofoo") << QByteArray("foo") << QByteArray();
    QTest::newRow("long line, every filler byte replaced") << LineOfRuns({200000}) << QByteArray("b") << QByteArray("BB");
    // clang-format on
}

void TestTextReplace::matchesTheLineByLineResult()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, replacement);

    int expectedF = 0;
    const QByteArray expected = PerLineModel(text, pattern, replacement, expectedF);
    CountingHooks hooks;
    int count = 0;
    QByteArray rewritten;
    QVERIFY(ReplaceInText(text, pattern, replacement, hooks, count, rewritten));
    QCOMPARE(count, expectedF);
    QCOMPARE(hooks.replacements, expectedF);
    if (expectedF == 0)
        QVERIFY(rewritten.isEmpty());
    else
        QVERIFY(rewritten == expected); // QCOMPARE would print megabytes on a mismatch
    QVERIFY(hooks.breaks >= 1);
}

void TestTextReplace::unchangedTextGivesNoRewrite_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("pattern");
    // clang-format off
    QTest::newRow("no occurrence") << QByteArray("abc\ndef\n") << QByteArray("x");
    QTest::newRow("empty pattern") << QByteArray("abc\n") << QByteArray();
    QTest::newRow("empty text") << QByteArray() << QByteArray("a");
    QTest::newRow("pattern is LF") << QByteArray("a\nb\n") << QByteArray("\n");
    QTest::newRow("pattern is CR") << QByteArray("a\rb\r") << QByteArray("\r");
    // clang-format on
}

void TestTextReplace::unchangedTextGivesNoRewrite()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, pattern);
    CountingHooks hooks;
    int count = 0;
    QByteArray rewritten = "stale";
    QVERIFY(ReplaceInText(text, pattern, "R", hooks, count, rewritten));
    QCOMPARE(count, 0);
    QVERIFY(rewritten.isEmpty());
    QCOMPARE(hooks.replacements, 0);
    // Even an empty text ends with a chance to cancel before the caller saves anything.
    QVERIFY(hooks.breaks >= 1);
}

void TestTextReplace::cancelGivesNoRewrite_data()
{
    QTest::addColumn<int>("atReplacement");
    QTest::addColumn<int>("atBreak");
    // clang-format off
    QTest::newRow("at the second replacement") << 2 << -1;
    QTest::newRow("at the chunk's end, after the last line") << -1 << 1;
}
// clang-format on

void TestTextReplace::cancelGivesNoRewrite()
{
    QFETCH(int, atReplacement);
    QFETCH(int, atBreak);
    CountingHooks hooks;
    hooks.cancelAtReplacement = atReplacement;
    hooks.cancelAtBreak = atBreak;
    int count = 0;
    QByteArray rewritten;
    QVERIFY(!ReplaceInText("foo\nfoo\nbar\n", "foo", "R", hooks, count, rewritten));
    QVERIFY(rewritten.isEmpty());
}

void TestTextReplace::everyChunkEndIsABreak()
{
    // Two chunks of whole lines: the first ends after about 64 KB, at the end of a line.
    const QByteArray filler = QByteArray(99, 'x') + '\n';
    const QByteArray text = "foo\n" + filler.repeated(700) + "foo foo\n";
    CountingHooks hooks;
    int count = 0;
    QByteArray rewritten;
    QVERIFY(ReplaceInText(text, "foo", "R", hooks, count, rewritten));
    QCOMPARE(rewritten, "R\n" + filler.repeated(700) + "R R\n");
    QCOMPARE(count, 3);
    QCOMPARE(hooks.breaks, 2);
}

void TestTextReplace::longRunsStayInTheOriginal_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qsizetype>("newBytes"); // with "foo" replaced by "R+"
    // clang-format off
    QTest::newRow("three hits in a long line") << LineOfRuns({20000, 20000, 20000, 20000}) << qsizetype(3 * 2);
    QTest::newRow("hits at both ends of a long line") << LineOfRuns({0, 50000, 0}) << qsizetype(2 * 2);
    QTest::newRow("runs of the copy limit are kept") << LineOfRuns({1024, 1024, 1024}) << qsizetype(2 * 2);
    QTest::newRow("a run just below it is copied") << LineOfRuns({1024, 1023, 1024}) << qsizetype(2 * 2 + 1023);
    QTest::newRow("a long line between short ones") << "a\n" + LineOfRuns({5000, 5000}) + "\nb" << qsizetype(2);
    QTest::newRow("short lines with a hit each") << QByteArray("a foo b\n").repeated(1000) << qsizetype(1000 * 7); // all of it: every run is short
    // clang-format on
}

void TestTextReplace::longRunsStayInTheOriginal()
{
    QFETCH(QByteArray, text);
    QFETCH(qsizetype, newBytes);
    int expectedCount = 0;
    const QByteArray expected = PerLineModel(text, "foo", "R+", expectedCount);
    CountingHooks hooks;
    int count = 0;
    RewrittenText rewritten;
    QVERIFY(ReplaceInText(text, "foo", "R+", hooks, count, rewritten));
    QCOMPARE(count, expectedCount);
    QVERIFY(rewritten.join(text) == expected);
    // A line with a replacement is not copied whole: only the replacements and the short
    // runs between them are new bytes; a long run is written from the original.
    QCOMPARE(NewBytes(rewritten, text), newBytes);
}

void TestTextReplace::cancelInsideALongLine_data()
{
    QTest::addColumn<int>("atReplacement");
    // clang-format off
    QTest::newRow("at the first replacement") << 1;
    QTest::newRow("at a replacement in the middle") << 500;
    QTest::newRow("at the last replacement") << 1000;
    // clang-format on
}

void TestTextReplace::cancelInsideALongLine()
{
    QFETCH(int, atReplacement);
    // 1000 hits 100 bytes apart, then a short line: the new bytes fill several blocks first.
    const QByteArray text = LineOfRuns(QList<qsizetype>(1001, 97)) + "\nfoo\n";
    CountingHooks hooks;
    hooks.cancelAtReplacement = atReplacement;
    int count = 0;
    RewrittenText rewritten;
    rewritten.addNew("stale");
    QVERIFY(!ReplaceInText(text, "foo", QByteArray(40, 'R'), hooks, count, rewritten));
    QVERIFY(rewritten.isEmpty());
    QVERIFY(rewritten.views(text).empty());
    // It stops at once: no later replacement, and no point between lines was reached.
    QCOMPARE(hooks.replacements, atReplacement);
    QCOMPARE(count, atReplacement);
    QCOMPARE(hooks.breaks, 0);
}

QTEST_MAIN(TestTextReplace)
#include "tst_textreplace.moc"
