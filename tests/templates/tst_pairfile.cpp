/*
 * Pins down how tables of search and replacement pairs are read from and written to tab-separated
 * and comma-separated text. Data tables feed ParsePairs bytes it must accept, with the pairs and
 * their 1-based line numbers, and bytes it must refuse, with the problem, its line and a field
 * count. A round trip sends hard texts through FormatPairs and back through ParsePairs, and the
 * last test goes up to kMaxPairs rows and one past it.
 */
#include "pairfile.h"

#include <QTest>

using namespace verbmill;

Q_DECLARE_METATYPE(verbmill::PairFileForm)
Q_DECLARE_METATYPE(verbmill::ProblemKind)

namespace {

// Pairs as a flat list, search then replacement, for a table row.
QStringList Flat(const std::vector<TextPair> &pairs)
{
    // Two pairs become four strings, so a mismatch that QCOMPARE reports at index 3 is the second
    // pair's replacement.
    QStringList flat;
    for (const TextPair &pair : pairs)
        flat << pair.search << pair.replacement;
    return flat;
}

// Copies element by element, as std::int64_t and qint64 may be distinct types of the same width
// (long and long long), which QCOMPARE would not take together.
QList<qint64> ListOf(const std::vector<std::int64_t> &lines)
{
    return QList<qint64>(lines.begin(), lines.end());
}

// Texts a table is hard to write: every character either form treats specially.
std::vector<TextPair> AwkwardPairs()
{
    // A new entry needs a search that is not empty, since ParsePairs refuses an empty one; an
    // empty replacement is fine. The search of three spaces must not make its record pass for a
    // blank line, and of two leading marks neither may be lost.
    return {
        {QStringLiteral("a\tb"), QStringLiteral("tab\tinside")},
        {QStringLiteral("line\nbreak"), QStringLiteral("\r\n")},
        {QStringLiteral("\r"), QStringLiteral("lone return")},
        {QStringLiteral("back\\slash"), QStringLiteral("\\")},
        {QStringLiteral("\\t is no tab"), QStringLiteral("\\n\\r\\\\")},
        {QStringLiteral("\\"), QStringLiteral("ends in a backslash\\")},
        {QStringLiteral("\"quoted\""), QStringLiteral("\"")},
        {QStringLiteral("\"\""), QStringLiteral("\"\"\"")},
        {QStringLiteral("a,b"), QStringLiteral(",")},
        {QStringLiteral("\",\""), QStringLiteral("\"\n\"")},
        {QStringLiteral("Привет, мир"), QStringLiteral("Ёлка\tёж")},
        {QStringLiteral("   "), QStringLiteral("")},
        {QStringLiteral(" lead and trail "), QStringLiteral("  ")},
        {QStringLiteral("<a href=\"/old.htm\">"), QStringLiteral("<a href='/new.htm'>")},
        {QStringLiteral("\u00A0"), QStringLiteral("&nbsp;")},
        {QStringLiteral("😀 astral"), QStringLiteral("\u20AC")},
        {QStringLiteral("\uFEFFa mark first"), QStringLiteral("\uFEFF")},
        {QStringLiteral("\uFEFF\uFEFFtwo marks"), QStringLiteral("\uFEFF\uFEFF")},
        {QStringLiteral("x"), QStringLiteral("")},
    };
}

} // namespace

class TestPairFile : public QObject {
    Q_OBJECT
private slots:
    void formOfName_data();
    void formOfName();
    void reads_data();
    void reads();
    void refuses_data();
    void refuses();
    void roundTrip_data();
    void roundTrip();
    void rowBound();
};

void TestPairFile::formOfName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<PairFileForm>("form");
    QTest::newRow("csv") << "pairs.csv" << PairFileForm::Csv;
    QTest::newRow("CSV in capitals") << "PAIRS.CSV" << PairFileForm::Csv;
    QTest::newRow("mixed case") << "/some/dir/p.Csv" << PairFileForm::Csv;
    QTest::newRow("tsv") << "pairs.tsv" << PairFileForm::Tsv;
    QTest::newRow("txt") << "pairs.txt" << PairFileForm::Tsv;
    QTest::newRow("no extension") << "pairs" << PairFileForm::Tsv;
    // The last extension decides, so a .csv further left in the name does not count.
    QTest::newRow("csv not last") << "pairs.csv.txt" << PairFileForm::Tsv;
    QTest::newRow("named csv, no dot") << "mycsv" << PairFileForm::Tsv;
    QTest::newRow("standard input") << "-" << PairFileForm::Tsv;
}

void TestPairFile::formOfName()
{
    QFETCH(QString, name);
    QFETCH(PairFileForm, form);
    QCOMPARE(PairFileFormOf(name), form);
}

// A row holds the file's bytes, its form, the pairs as Flat() lays them out, and the line where
// each pair's record starts. The list of lines is therefore half as long as the list of texts.
void TestPairFile::reads_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<PairFileForm>("form");
    QTest::addColumn<QStringList>("expectedPairs");
    QTest::addColumn<QList<qint64>>("expectedLines");
    const auto tsv = PairFileForm::Tsv;
    const auto csv = PairFileForm::Csv;
    // clang-format off
    QTest::newRow("tsv, LF") << QByteArray("a\tb\nc\td\n") << tsv
        << QStringList{"a", "b", "c", "d"} << QList<qint64>{1, 2};
    QTest::newRow("tsv, CR LF") << QByteArray("a\tb\r\nc\td\r\n") << tsv
        << QStringList{"a", "b", "c", "d"} << QList<qint64>{1, 2};
    QTest::newRow("tsv, no final break") << QByteArray("a\tb\nc\td") << tsv
        << QStringList{"a", "b", "c", "d"} << QList<qint64>{1, 2};
    // The literal is split after \xBF because a hex escape takes as many hex digits as follow, and
    // the letter a is one.
    QTest::newRow("tsv, byte order mark") << QByteArray("\xEF\xBB\xBF" "a\tb\n") << tsv
        << QStringList{"a", "b"} << QList<qint64>{1};
    // Skipped lines still count: 1 and 2 are empty, 3 is the first pair, 4 holds spaces, 5 a bare
    // CR LF, and 6 is the second pair.
    QTest::newRow("tsv, blank lines keep the numbering")
        << QByteArray("\n\na\tb\n   \n\r\nc\td\n\n") << tsv
        << QStringList{"a", "b", "c", "d"} << QList<qint64>{3, 6};
    // The file spells the last field x\ny\r in escapes, so its closing return is text and stays,
    // unlike a real CR before the LF.
    QTest::newRow("tsv, escapes") << QByteArray("a\\tb\\\\\tx\\ny\\r\n") << tsv
        << QStringList{"a\tb\\", "x\ny\r"} << QList<qint64>{1};
    // Escapes are taken from left to right: two backslashes make one, and the t after them is a
    // plain letter, not the end of a tab escape.
    QTest::newRow("tsv, escaped backslash before t") << QByteArray("\\\\t\t\\\\\\\\\n") << tsv
        << QStringList{"\\t", "\\\\"} << QList<qint64>{1};
    QTest::newRow("tsv, empty replacement") << QByteArray("a\t\n") << tsv
        << QStringList{"a", ""} << QList<qint64>{1};
    // A real CR belongs to the break when an LF follows it; the one between a and b stays in the
    // search.
    QTest::newRow("tsv, a return inside a line is text") << QByteArray("a\rb\tc\r\n") << tsv
        << QStringList{"a\rb", "c"} << QList<qint64>{1};
    QTest::newRow("tsv, spaces kept") << QByteArray(" a \t b \n") << tsv
        << QStringList{" a ", " b "} << QList<qint64>{1};
    QTest::newRow("tsv, quotes and commas are text") << QByteArray("\"a,b\"\t,\n") << tsv
        << QStringList{"\"a,b\"", ","} << QList<qint64>{1};
    QTest::newRow("tsv, Cyrillic") << QByteArray("Привет\tМир\nЁж\tёж\n") << tsv
        << QStringList{"Привет", "Мир", "Ёж", "ёж"} << QList<qint64>{1, 2};
    QTest::newRow("tsv, a mark past the start is text") << QByteArray("a\tb\n\xEF\xBB\xBF" "c\td\n")
        << tsv << QStringList{"a", "b", QChar(0xFEFF) + QStringLiteral("c"), "d"}
        << QList<qint64>{1, 2};
    QTest::newRow("csv, CR LF") << QByteArray("a,b\r\nc,d\r\n") << csv
        << QStringList{"a", "b", "c", "d"} << QList<qint64>{1, 2};
    QTest::newRow("csv, LF, no final break") << QByteArray("a,b\nc,d") << csv
        << QStringList{"a", "b", "c", "d"} << QList<qint64>{1, 2};
    // Inside quotes two quotes stand for one. Of the three after b, the first two give the text's
    // quote and the third closes the field.
    QTest::newRow("csv, quoted comma and quotes") << QByteArray("\"a,\"\"b\"\"\",c\n") << csv
        << QStringList{"a,\"b\"", "c"} << QList<qint64>{1};
    QTest::newRow("csv, break inside quotes") << QByteArray("\"a\r\nb\",c\r\nd,e\r\n") << csv
        << QStringList{"a\r\nb", "c", "d", "e"} << QList<qint64>{1, 3};
    QTest::newRow("csv, LF inside quotes, both quoted") << QByteArray("\"a\nb\",\"\nc\"\nd,e") << csv
        << QStringList{"a\nb", "\nc", "d", "e"} << QList<qint64>{1, 4};
    // Nothing after the comma and a pair of quotes both read as an empty replacement.
    QTest::newRow("csv, empty replacement") << QByteArray("a,\nb,\"\"\n") << csv
        << QStringList{"a", "", "b", ""} << QList<qint64>{1, 2};
    QTest::newRow("csv, byte order mark") << QByteArray("\xEF\xBB\xBF" "a,b\r\n") << csv
        << QStringList{"a", "b"} << QList<qint64>{1};
    QTest::newRow("csv, blank lines keep the numbering") << QByteArray("\r\na,b\r\n \r\n\r\nc,d\r\n")
        << csv << QStringList{"a", "b", "c", "d"} << QList<qint64>{2, 5};
    QTest::newRow("csv, a blank line inside quotes is text") << QByteArray("\"a\n\nb\",c\n") << csv
        << QStringList{"a\n\nb", "c"} << QList<qint64>{1};
    // CSV has no escapes: the backslash and t stay two characters, and a backslash before the
    // line's end is an ordinary replacement.
    QTest::newRow("csv, backslashes and tabs are text") << QByteArray("a\\t\tb,\\\n") << csv
        << QStringList{"a\\t\tb", "\\"} << QList<qint64>{1};
    QTest::newRow("csv, spaces kept") << QByteArray(" a , b \n") << csv
        << QStringList{" a ", " b "} << QList<qint64>{1};
    QTest::newRow("csv, Cyrillic") << QByteArray("\"Привет, мир\",Ёж\n") << csv
        << QStringList{"Привет, мир", "Ёж"} << QList<qint64>{1};
    QTest::newRow("empty file") << QByteArray() << tsv << QStringList{} << QList<qint64>{};
    // Once the mark is dropped nothing is left, which is a table without pairs and not a record
    // with one field.
    QTest::newRow("mark alone") << QByteArray("\xEF\xBB\xBF") << csv << QStringList{}
        << QList<qint64>{};
    // clang-format on
}

void TestPairFile::reads()
{
    QFETCH(QByteArray, bytes);
    QFETCH(PairFileForm, form);
    // Both outputs start filled, so a reader that appends instead of replacing fails. The empty
    // file row shows it best: it expects both to end up empty.
    std::vector<TextPair> pairs {{QStringLiteral("left over"), QString()}};
    std::vector<std::int64_t> lines {99};
    FileProblem error;
    QVERIFY2(ParsePairs(bytes, form, pairs, &error, &lines), KindCode(error.kind));
    QFETCH(QStringList, expectedPairs);
    QFETCH(QList<qint64>, expectedLines);
    QCOMPARE(Flat(pairs), expectedPairs);
    QCOMPARE(ListOf(lines), expectedLines);
}

void TestPairFile::refuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<PairFileForm>("form");
    QTest::addColumn<ProblemKind>("kind");
    // The values below are written 2LL because Qt Test wants exactly the column's type; a plain 2
    // is an int and would stop the test program.
    QTest::addColumn<qint64>("line");
    // The number of fields found, for PairFieldCount; the rows for other kinds expect 0.
    QTest::addColumn<qint64>("of");
    const auto tsv = PairFileForm::Tsv;
    const auto csv = PairFileForm::Csv;
    // clang-format off
    QTest::newRow("tsv, no tab") << QByteArray("a\tb\nab\n") << tsv
        << ProblemKind::PairNoTab << 2LL << 0LL;
    QTest::newRow("tsv, no tab, CR LF, after a blank line") << QByteArray("a\tb\r\n\r\nc\r\n") << tsv
        << ProblemKind::PairNoTab << 3LL << 0LL;
    QTest::newRow("tsv, a second tab") << QByteArray("a\tb\tc\n") << tsv
        << ProblemKind::PairFieldCount << 1LL << 3LL;
    // The size is given because a NUL would end the literal early: the bytes would stop after c,
    // and the row would meet PairNoTab instead.
    QTest::newRow("tsv, NUL") << QByteArray("a\tb\nc\0\td\n", 9) << tsv
        << ProblemKind::PairNul << 2LL << 0LL;
    // A line holding just a NUL is not blank, and it is reported as PairNul although it has no tab
    // either.
    QTest::newRow("tsv, NUL in a blank line") << QByteArray("a\tb\n\0\n", 6) << tsv
        << ProblemKind::PairNul << 2LL << 0LL;
    QTest::newRow("tsv, invalid byte") << QByteArray("a\tb\n\xff\tx\n") << tsv
        << ProblemKind::PairInvalidUtf8 << 2LL << 0LL;
    // CF opens a two-byte sequence, but F0 is no continuation byte, so the text fails at its first
    // letter.
    QTest::newRow("tsv, Windows-1251 text") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2\tx\n") << tsv
        << ProblemKind::PairInvalidUtf8 << 1LL << 0LL;
    // C0 AF would decode to a slash, which UTF-8 allows in its one-byte form alone.
    QTest::newRow("tsv, overlong form") << QByteArray("\xC0\xAF\tx\n") << tsv
        << ProblemKind::PairInvalidUtf8 << 1LL << 0LL;
    // ED A0 80 would be U+D800, half of a surrogate pair and no character by itself.
    QTest::newRow("tsv, surrogate") << QByteArray("x\t\xED\xA0\x80\n") << tsv
        << ProblemKind::PairInvalidUtf8 << 1LL << 0LL;
    // D0 needs one more byte and the LF is not it. The break must not be swallowed, or the line
    // count would slip.
    QTest::newRow("tsv, cut sequence at the line's end") << QByteArray("x\t\xD0\nq\tr\n") << tsv
        << ProblemKind::PairInvalidUtf8 << 1LL << 0LL;
    QTest::newRow("tsv, unknown escape") << QByteArray("a\tb\na\\x\tb\n") << tsv
        << ProblemKind::PairBadEscape << 2LL << 0LL;
    QTest::newRow("tsv, escaped quote") << QByteArray("a\t\\\"\n") << tsv
        << ProblemKind::PairBadEscape << 1LL << 0LL;
    QTest::newRow("tsv, backslash at the end") << QByteArray("a\tb\\\n") << tsv
        << ProblemKind::PairBadEscape << 1LL << 0LL;
    // The backslash does not hide the tab from the reader: that would leave a line without a
    // separator and give PairNoTab.
    QTest::newRow("tsv, backslash before the tab") << QByteArray("a\\\tb\n") << tsv
        << ProblemKind::PairBadEscape << 1LL << 0LL;
    QTest::newRow("tsv, empty search") << QByteArray("a\tb\n\tb\n") << tsv
        << ProblemKind::PairSearchEmpty << 2LL << 0LL;
    // Unlike a line of spaces, a lone tab is not skipped as blank: it separates two empty fields,
    // and the empty search is the problem.
    QTest::newRow("tsv, a tab alone") << QByteArray("\n\n\t\n") << tsv
        << ProblemKind::PairSearchEmpty << 3LL << 0LL;
    QTest::newRow("tsv, the first bad line is named") << QByteArray("ab\n\xff\n") << tsv
        << ProblemKind::PairNoTab << 1LL << 0LL;
    QTest::newRow("tsv, old Mac breaks make one line") << QByteArray("a\tb\rc\td\r") << tsv
        << ProblemKind::PairFieldCount << 1LL << 3LL;
    QTest::newRow("csv, one field") << QByteArray("a,b\nc\n") << csv
        << ProblemKind::PairFieldCount << 2LL << 1LL;
    QTest::newRow("csv, three fields") << QByteArray("a,b,c\r\n") << csv
        << ProblemKind::PairFieldCount << 1LL << 3LL;
    QTest::newRow("csv, a tab is no separator") << QByteArray("a\tb\n") << csv
        << ProblemKind::PairFieldCount << 1LL << 1LL;
    QTest::newRow("csv, a record over lines named by its first") << QByteArray("x,y\n\"a\nb\",c,d\n")
        << csv << ProblemKind::PairFieldCount << 2LL << 3LL;
    QTest::newRow("csv, lines counted past a quoted break")
        << QByteArray("a,b\r\n\"x\r\ny\",z\r\nq\r\n") << csv
        << ProblemKind::PairFieldCount << 4LL << 1LL;
    QTest::newRow("csv, quote left open") << QByteArray("a,b\n\"c,d\ne,f\n") << csv
        << ProblemKind::PairBadQuote << 2LL << 0LL;
    QTest::newRow("csv, quote inside a plain field") << QByteArray("a\"b,c\n") << csv
        << ProblemKind::PairBadQuote << 1LL << 0LL;
    // The space already makes this a plain field, so the quote after it is misplaced. Spaces are
    // not trimmed to reach it.
    QTest::newRow("csv, quote after spaces") << QByteArray("a, \"b\"\n") << csv
        << ProblemKind::PairBadQuote << 1LL << 0LL;
    QTest::newRow("csv, text after the closing quote") << QByteArray("\"a\"b,c\n") << csv
        << ProblemKind::PairBadQuote << 1LL << 0LL;
    // Here the line is that of the stray c, 2, and not that of the record's start, 1.
    QTest::newRow("csv, text after a closing quote on a later line")
        << QByteArray("\"a\nb\"c,d\n") << csv << ProblemKind::PairBadQuote << 2LL << 0LL;
    QTest::newRow("csv, empty search") << QByteArray(",b\n") << csv
        << ProblemKind::PairSearchEmpty << 1LL << 0LL;
    QTest::newRow("csv, quoted empty search") << QByteArray("a,b\n\"\",b\n") << csv
        << ProblemKind::PairSearchEmpty << 2LL << 0LL;
    // Two empty fields are still a record, so the line is not passed over as blank.
    QTest::newRow("csv, comma alone") << QByteArray(",\n") << csv
        << ProblemKind::PairSearchEmpty << 1LL << 0LL;
    QTest::newRow("csv, NUL inside quotes") << QByteArray("\"a\n\0\",b\n", 9) << csv
        << ProblemKind::PairNul << 2LL << 0LL;
    QTest::newRow("csv, invalid UTF-8") << QByteArray("a,b\nc,\xe9t\xe9\n") << csv
        << ProblemKind::PairInvalidUtf8 << 2LL << 0LL;
    // clang-format on
}

void TestPairFile::refuses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(PairFileForm, form);
    QFETCH(ProblemKind, kind);
    // Filled beforehand, so the checks at the end hold only if the refusal itself emptied both.
    // Rows whose first line is good also catch a reader that keeps the pairs read before the bad
    // line.
    std::vector<TextPair> pairs {{QStringLiteral("left over"), QString()}};
    std::vector<std::int64_t> lines {99};
    FileProblem error;
    QVERIFY(!ParsePairs(bytes, form, pairs, &error, &lines));
    QCOMPARE(error.kind, kind);
    QFETCH(qint64, line);
    QFETCH(qint64, of);
    QCOMPARE(error.number, line);
    QCOMPARE(error.of, of);
    // A refused file gives no pairs at all: a run never takes half a table.
    QVERIFY(pairs.empty());
    QVERIFY(lines.empty());
}

void TestPairFile::roundTrip_data()
{
    QTest::addColumn<PairFileForm>("form");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("count");
    // Cast to int to match the count column's type.
    const int all = int(AwkwardPairs().size());
    for (const auto &[name, form] :
        {std::pair("tsv", PairFileForm::Tsv), {"csv", PairFileForm::Csv}}) {
        // With the 19 pairs above, a form gets 20 rows: one with the whole list and 19 with a
        // single pair. In those the number in the row's name is the index into AwkwardPairs(), so
        // pair 16 is the one that begins with a byte order mark.
        QTest::addRow("%s, every pair", name) << form << 0 << all;
        // Each alone as the first line, where a reader's start-of-file rules apply.
        for (int i = 0; i < all; ++i)
            QTest::addRow("%s, pair %d alone", name, i) << form << i << 1;
    }
}

void TestPairFile::roundTrip()
{
    QFETCH(PairFileForm, form);
    QFETCH(int, from);
    QFETCH(int, count);
    const std::vector<TextPair> awkward = AwkwardPairs();
    // The rows keep from + count within the list: it is either 0 + all or i + 1 with i below all.
    const std::vector<TextPair> written(awkward.begin() + from, awkward.begin() + from + count);
    std::vector<TextPair> read;
    std::vector<std::int64_t> lines;
    FileProblem error;
    const QByteArray bytes = FormatPairs(written, form);
    QVERIFY2(ParsePairs(bytes, form, read, &error, &lines),
        qPrintable(QStringLiteral("%1 at line %2").arg(KindCode(error.kind)).arg(error.number)));
    QCOMPARE(Flat(read), Flat(written));
    // Checked before the loop, which goes by lines.size() and would pass over pairs that got no
    // line.
    QCOMPARE(lines.size(), written.size());
    // Each pair's line is where its record starts in what was written.
    const QList<QByteArray> fileLines = bytes.split('\n');
    for (std::size_t i = 0; i < lines.size(); ++i) {
        QVERIFY(lines[i] >= 1 && lines[i] <= fileLines.size());
        // TSV writes breaks inside a text as escapes, so pair i sits on line i + 1. CSV keeps them
        // raw inside quotes: the pair with one break in its search and one in its replacement
        // covers three lines, so for CSV the test asks just for lines that grow.
        if (form == PairFileForm::Tsv)
            QCOMPARE(lines[i], std::int64_t(i + 1));
        if (i > 0)
            QVERIFY(lines[i] > lines[i - 1]);
    }
}

void TestPairFile::rowBound()
{
    QByteArray bytes;
    // A row is k, the digits, a tab, v and LF, so 12 bytes are enough for numbers of up to eight
    // digits. This is a capacity and no limit.
    bytes.reserve(qsizetype(kMaxPairs) * 12);
    for (std::size_t i = 0; i < kMaxPairs; ++i)
        bytes += "k" + QByteArray::number(qulonglong(i)) + "\tv\n";
    std::vector<TextPair> pairs;
    std::vector<std::int64_t> lines;
    FileProblem error;
    QVERIFY(ParsePairs(bytes, PairFileForm::Tsv, pairs, &error, &lines));
    QCOMPARE(pairs.size(), kMaxPairs);
    // Counting starts at 0, so the last key is one below kMaxPairs while its line, counted from 1,
    // equals kMaxPairs.
    QCOMPARE(pairs.back().search, QStringLiteral("k%1").arg(kMaxPairs - 1));
    QCOMPARE(lines.back(), std::int64_t(kMaxPairs));
    // The same bytes with one valid row more: nothing but the number of rows can be the reason for
    // the refusal.
    bytes += "one\tmore\n";
    QVERIFY(!ParsePairs(bytes, PairFileForm::Tsv, pairs, &error, &lines));
    QCOMPARE(error.kind, ProblemKind::PairTableTooLarge);
    // For this problem the number is the limit and not a line; the row too many stands on line
    // kMaxPairs + 1.
    QCOMPARE(error.number, std::int64_t(kMaxPairs));
    QVERIFY(pairs.empty());
}

// Runs on a QCoreApplication, so the suite needs no display. The moc file is included below
// because a Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPairFile)
#include "tst_pairfile.moc"
