/*
 * Checks how a name is matched against a single mask, and when a mask may be taken as matching
 * everything. The first table gives a mask, a name and the answer expected from MatchesMask. The
 * second asks MaskMatchesEverything about a mask alone and then runs MatchesMask over sample
 * names, so that the two functions cannot drift apart unnoticed. Only strings are involved; no
 * files are made.
 */
#include "mask.h"
#include "nativename.h"

#include <QTest>

using verbmill::MatchesMask;

class TestMask : public QObject {
    Q_OBJECT

private slots:
    void matches_data();
    void matches();
    void matchesEverything_data();
    void matchesEverything();
};

void TestMask::matches_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");

    // clang-format off
    // The masks the filter selector offers.
    QTest::newRow("htm page") << "*.htm" << "index.htm" << true;
    QTest::newRow("htm upper-case name") << "*.htm" << "INDEX.HTM" << true;
    QTest::newRow("htm upper-case mask") << "*.HTM" << "index.htm" << true;
    QTest::newRow("htm mixed case") << "*.hTm" << "Index.HtM" << true;
    QTest::newRow("htm is not html") << "*.htm" << "index.html" << false;
    QTest::newRow("html is not htm") << "*.html" << "index.htm" << false;
    // The mask has to cover the name to its very end; a match further in is not enough.
    QTest::newRow("htm not in the middle") << "*.htm" << "index.htm.bak" << false;
    QTest::newRow("htm needs its dot") << "*.htm" << "indexhtm" << false;
    // The star may stand for nothing at all.
    QTest::newRow("htm dot-name") << "*.htm" << ".htm" << true;
    QTest::newRow("htm two dots") << "*.htm" << "a.b.htm" << true;
    QTest::newRow("htm trailing blank differs") << "*.htm" << "a.htm " << false;
    QTest::newRow("htm blank inside") << "*.htm" << "my page.htm" << true;
    QTest::newRow("php") << "*.php" << "index.php" << true;
    QTest::newRow("php vs php3") << "*.php" << "index.php3" << false;
    QTest::newRow("pl vs php") << "*.pl" << "index.php" << false;
    QTest::newRow("js vs json") << "*.js" << "data.json" << false;
    QTest::newRow("css") << "*.css" << "style.CSS" << true;

    // "*.*" and "*" match every name, with or without a dot.
    QTest::newRow("all: extension") << "*.*" << "a.txt" << true;
    QTest::newRow("all: no dot") << "*.*" << "README" << true;
    QTest::newRow("all: several dots") << "*.*" << "a.b.c" << true;
    QTest::newRow("all: hidden") << "*.*" << ".hidden" << true;
    QTest::newRow("all: trailing dot") << "*.*" << "a." << true;
    QTest::newRow("star: no dot") << "*" << "README" << true;
    QTest::newRow("star: dot") << "*" << "a.b" << true;

    // A trailing ".*" also matches where the name ends.
    QTest::newRow("name.* bare name") << "a.*" << "a" << true;
    QTest::newRow("name.* with extension") << "a.*" << "a.txt" << true;
    QTest::newRow("name.* longer name") << "a.*" << "ab" << false;
    QTest::newRow("name.* other name with dot") << "a.*" << "b.txt" << false;
    QTest::newRow("dotted.* bare dotted name") << "x.y.*" << "x.y" << true;
    QTest::newRow("dotted.* with extension") << "x.y.*" << "x.y.z" << true;
    // After "x.y" either a dot or the end of the name has to follow, and "z" is neither.
    QTest::newRow("dotted.* other") << "x.y.*" << "x.yz" << false;

    // "?" is exactly one character.
    QTest::newRow("qm one") << "?.txt" << "a.txt" << true;
    QTest::newRow("qm not two") << "?.txt" << "ab.txt" << false;
    QTest::newRow("qm not zero") << "?.txt" << ".txt" << false;
    QTest::newRow("qm matches a dot") << "a?b" << "a.b" << true;
    // The letter is two bytes in UTF-8, so this shows that "?" counts characters of the text and
    // not bytes.
    QTest::newRow("qm Cyrillic letter") << "?.htm" << QString::fromUtf8("ж.htm") << true;

    // A star has to give back what it took.
    QTest::newRow("backtrack match") << "*a*b" << "xaxxb" << true;
    // The "b" is found, but "c" is left over and no later "b" exists to try.
    QTest::newRow("backtrack no match") << "*a*b" << "xaxxbc" << false;
    // Stopping at the first ".htm" would leave ".htm" over, so the star has to go on and take
    // "a.htm".
    QTest::newRow("backtrack repeated tail") << "*.htm" << "a.htm.htm" << true;
    QTest::newRow("stars in a row") << "**.htm" << "a.htm" << true;
    QTest::newRow("literal prefix") << "index*" << "index.htm" << true;
    QTest::newRow("literal prefix wrong") << "index*" << "main.htm" << false;

    // Case is ignored beyond ASCII too.
    QTest::newRow("Cyrillic name lower mask") << "*.htm" << QString::fromUtf8("СТРАНИЦА.HTM") << true;
    QTest::newRow("Cyrillic mask upper name") << QString::fromUtf8("страница.*") << QString::fromUtf8("СТРАНИЦА.Htm") << true;
    QTest::newRow("Cyrillic different letter") << QString::fromUtf8("страница.*") << QString::fromUtf8("страницы.htm") << false;

    // Names that are not valid UTF-8 keep their bytes as escapes; they still match by shape.
    QTest::newRow("non-UTF-8 name star") << "*.htm" << verbmill::NameFromNative("\xff\xfe.htm") << true;
    // Two invalid bytes fill two question marks: each escaped byte counts as one character.
    QTest::newRow("non-UTF-8 name qm") << "??.htm" << verbmill::NameFromNative("\xff\xfe.htm") << true;
    QTest::newRow("non-UTF-8 name wrong ext") << "*.htm" << verbmill::NameFromNative("\xff.txt") << false;

    // An empty mask matches no name.
    QTest::newRow("empty mask") << "" << "a" << false;
    // clang-format on
}

void TestMask::matches()
{
    QFETCH(QString, mask);
    QFETCH(QString, name);
    QFETCH(bool, expected);
    // The name goes first here although the table has the mask first. Both are QString, so the
    // compiler would not notice a swap.
    QCOMPARE(MatchesMask(name, mask), expected);
}

void TestMask::matchesEverything_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<bool>("expected");
    // clang-format off
    QTest::newRow("star dot star") << "*.*" << true;
    QTest::newRow("star") << "*" << true;
    QTest::newRow("two stars") << "**" << true;
    QTest::newRow("htm") << "*.htm" << false;
    QTest::newRow("dot star alone") << ".*" << false;
    QTest::newRow("qm") << "?" << false;
    QTest::newRow("empty") << "" << false;
    // Stars and dots alone do not earn a yes.
    QTest::newRow("star dot star dot star") << "*.*.*" << false;
    // clang-format on
}

// The walk skips matching when this says yes, so a yes must really take every name.
void TestMask::matchesEverything()
{
    QFETCH(QString, mask);
    QFETCH(bool, expected);
    QCOMPARE(verbmill::MaskMatchesEverything(mask), expected);
    // The samples cover names without a dot, with one inside, in front, at the end and twice, as
    // well as non-ASCII text and an invalid byte.
    const QStringList names = {"a", "a.b", ".hidden", "a.", "x.y.z", QString::fromUtf8("Файл"),
        verbmill::NameFromNative("\xff")};
    for (const QString &name : names) {
        if (expected)
            QVERIFY2(MatchesMask(name, mask), qPrintable(name));
    }
    // A no must be earned too: at least one sample has to miss the mask, as "a.b" misses "?". A
    // new row expecting false may therefore need a new sample name.
    if (!expected) {
        bool missedOne = false;
        for (const QString &name : names)
            missedOne = missedOne || !MatchesMask(name, mask);
        QVERIFY(missedOne);
    }
}

QTEST_GUILESS_MAIN(TestMask)
#include "tst_mask.moc"
