/*
 * Runs FindLineBreak and FindBytes over tables of small and large inputs and checks the position
 * they return, with -1 for nothing found. Qt Test pairs a test slot with the `_data` slot of the
 * same name: the latter adds columns and rows, the former runs once per row and fetches the
 * columns by name. Two tables carry their expected position; the third leaves it to
 * QByteArray::indexOf. Texts go in as pointer and size, so a NUL inside them is an ordinary byte.
 */
#include "bytesearch.h"

#include <QTest>

using namespace verbmill;

class TestByteSearch : public QObject {
    Q_OBJECT
private slots:
    void findLineBreak_data();
    void findLineBreak();
    void findBytes_data();
    void findBytes();
    void findBytesAsQtFinds_data();
    void findBytesAsQtFinds();
};

void TestByteSearch::findLineBreak_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("expected");
    // 5000 bytes are more than one window of 4096, so `left()` can put a break on either side of
    // that border: `pad.left(4095)` fills offsets 0 to 4094 and the break lands on 4095.
    const QByteArray pad(5000, 'x');
    // clang-format off
    QTest::newRow("empty") << QByteArray() << -1;
    QTest::newRow("no break") << QByteArray("abc") << -1;
    QTest::newRow("LF") << QByteArray("ab\ncd") << 2;
    QTest::newRow("CR before LF") << QByteArray("ab\rc\n") << 2;
    QTest::newRow("LF before CR") << QByteArray("a\nb\r") << 1;
    QTest::newRow("CR LF") << QByteArray("abc\r\n") << 3;
    QTest::newRow("break at once") << QByteArray("\n") << 0;
    QTest::newRow("last byte of the first window") << pad.left(4095) + "\r" + pad << 4095;
    QTest::newRow("first byte of the second window") << pad.left(4096) + "\n" << 4096;
    QTest::newRow("CR in the second window, LF far later") << pad.left(4500) + "\r" + pad + "\n" << 4500;
    QTest::newRow("only CR, far in") << pad + pad + "\r" << 10000;
    // The size 4 is given because a QByteArray made from the literal alone would stop at the NUL
    // and hold just "a".
    QTest::newRow("NUL is no break") << QByteArray("a\0b\n", 4) << 3;
    // clang-format on
}

void TestByteSearch::findLineBreak()
{
    QFETCH(QByteArray, text);
    QFETCH(int, expected);
    QCOMPARE(FindLineBreak(text.constData(), static_cast<std::size_t>(text.size())), expected);
}

void TestByteSearch::findBytes_data()
{
    // An empty needle gives -1 here, while QByteArray::indexOf answers 0 for one, so that case
    // fits this table and not the one that compares with Qt.
    QTest::addColumn<QByteArray>("haystack");
    QTest::addColumn<QByteArray>("needle");
    QTest::addColumn<int>("expected");
    // clang-format off
    QTest::newRow("empty needle") << QByteArray("abc") << QByteArray() << -1;
    QTest::newRow("needle longer") << QByteArray("ab") << QByteArray("abc") << -1;
    QTest::newRow("at the start") << QByteArray("abc") << QByteArray("ab") << 0;
    QTest::newRow("at the end") << QByteArray("xxabc") << QByteArray("bc") << 3;
    QTest::newRow("first of two") << QByteArray("-ab-ab") << QByteArray("ab") << 1;
    // The NUL at 1 is followed by 'b' and is a false start; the match begins at the NUL at 3.
    QTest::newRow("with NUL") << QByteArray("a\0b\0c", 5) << QByteArray("\0c", 2) << 3;
    QTest::newRow("absent") << QByteArray("aaaa") << QByteArray("ab") << -1;
    // clang-format on
}

void TestByteSearch::findBytes()
{
    QFETCH(QByteArray, haystack);
    QFETCH(QByteArray, needle);
    QFETCH(int, expected);
    QCOMPARE(FindBytes(haystack.constData(), static_cast<std::size_t>(haystack.size()),
                 needle.constData(), static_cast<std::size_t>(needle.size())),
        expected);
}

// The search goes by the needle's rarest byte and hands over to the general search where that
// byte is common: wherever the needle stands, the first place is Qt's own answer.
void TestByteSearch::findBytesAsQtFinds_data()
{
    QTest::addColumn<QByteArray>("haystack");
    QTest::addColumn<QByteArray>("needle");
    // 35 bytes repeated 300 times make 10500. The page has "error" in lower case only, so an
    // appended "Error" is first found at 10500.
    const QByteArray page = QByteArray("<p class=\"note\">the error text</p>\n").repeated(300);
    // clang-format off
    QTest::newRow("rare byte first in the needle") << page + "Error" << QByteArray("Error");
    QTest::newRow("rare byte inside the needle") << page + "an_Xyz_" + page << QByteArray("_Xyz");
    QTest::newRow("rare byte last, the needle at the very end") << page + "teeQ" << QByteArray("teeQ");
    QTest::newRow("the needle at the very start") << "Qee" + page << QByteArray("Qee");
    // 'Z' stands at offset 1 of the needle but at 0 of the text, so a match would have to begin at
    // -1; the answer must be "not found".
    QTest::newRow("the rare byte before the start the needle could have") << QByteArray("Zab") << QByteArray("aZ");
    QTest::newRow("many false starts, then the needle") << QByteArray("EEEEx").repeated(400) + "EEEEE" << QByteArray("EEEEE");
    QTest::newRow("many false starts, no needle") << QByteArray("Erro ").repeated(2000) << QByteArray("Error");
    QTest::newRow("common bytes only") << page + "the erro" + page + "the error!" << QByteArray("error!");
    QTest::newRow("the rare byte common here, the needle after the hand-over") << QByteArray("aq").repeated(3000) + "Xq" << QByteArray("Xq");
    QTest::newRow("absent") << page << QByteArray("Missing");
    QTest::newRow("one byte") << page + "#" << QByteArray("#");
    QTest::newRow("as long as the text") << QByteArray("Error") << QByteArray("Error");
    QTest::newRow("bytes above 127") << page + "\xd0\x9e\xd1\x88" << QByteArray("\xd1\x88");
    // clang-format on
}

void TestByteSearch::findBytesAsQtFinds()
{
    QFETCH(QByteArray, haystack);
    QFETCH(QByteArray, needle);
    QCOMPARE(FindBytes(haystack.constData(), static_cast<std::size_t>(haystack.size()),
                 needle.constData(), static_cast<std::size_t>(needle.size())),
        static_cast<std::ptrdiff_t>(haystack.indexOf(needle)));
}

QTEST_MAIN(TestByteSearch)
#include "tst_bytesearch.moc"
