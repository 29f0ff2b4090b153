#include "textreplace.h"

#include <QTest>

using verbmill::ReplaceInLine;
using verbmill::ReplaceInText;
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
    void everyLineWithAReplacementIsABreak();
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
    QTest::newRow("at the break after the first line") << -1 << 1;
    QTest::newRow("at the last break") << -1 << 3; // one per matching line, then the chunk end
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

void TestTextReplace::everyLineWithAReplacementIsABreak()
{
    CountingHooks hooks;
    int count = 0;
    QByteArray rewritten;
    QVERIFY(ReplaceInText("foo\nbar\nfoo foo\n", "foo", "R", hooks, count, rewritten));
    QCOMPARE(rewritten, QByteArray("R\nbar\nR R\n"));
    // Two lines held replacements, and the single chunk ended once.
    QCOMPARE(hooks.breaks, 3);
}

QTEST_MAIN(TestTextReplace)
#include "tst_textreplace.moc"
