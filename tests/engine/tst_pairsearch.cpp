/*
 * Runs the pair matcher, which replaces many search texts in one pass, against hand-written
 * results and against the single search. Cases build byte vectors, one entry per pair, compile
 * them into a CompiledPairs, take a matcher from it and drive find() from one match to the next. A
 * pair's position in those vectors is its identity: pair() reports it and the replacement spells
 * it out, so a wrong choice shows up in the output text. Most cases run at two table sizes and
 * must give the same result in both. Only the row-driven cases and the character sweep bring in
 * other encodings or ignore case.
 */
#include "pairsearch.h"

#include "searchpattern.h"
#include "verbmill/encoding.h"

#include <QTest>

#include <cstring>
#include <memory>
#include <vector>

using namespace verbmill;

namespace {

// A table's search texts in an encoding (UTF-8 when it is empty), each pair's replacement
// "<i>" so that the text after the run shows which pair made each change.
struct Table {
    // The three vectors run in parallel: index i in each of them is pair i, so they must grow
    // together.
    std::vector<QByteArray> searches;
    std::vector<QByteArray> replacements;
    // False marks a pair the encoding cannot hold. It keeps its slot, so the numbers of the later
    // pairs do not shift.
    std::vector<bool> searchable;
    // Null for UTF-8. Compile receives it as a raw pointer, so the Table is kept alive while the
    // compiled pairs and their matcher are in use.
    std::unique_ptr<SingleByteTable> singleBytes;
};

Table MakeTable(const QStringList &searches, const QByteArray &encoding)
{
    Table table;
    if (!encoding.isEmpty()) {
        table.singleBytes = std::make_unique<SingleByteTable>();
        // A wrong encoding name is a mistake in the test data, so the run is aborted instead of
        // going on with a half-filled table.
        if (!DecodeSingleBytes(encoding, *table.singleBytes))
            qFatal("no single-byte encoding %s", encoding.constData());
    }
    for (qsizetype i = 0; i < searches.size(); ++i) {
        QByteArray bytes = searches[i].toUtf8();
        // For UTF-8 the first operand settles it and EncodeText is not called, so bytes keeps the
        // UTF-8 form from the line above.
        const bool fits = encoding.isEmpty() || EncodeText(searches[i], encoding, bytes);
        // Bytes a lossy converter would give, which the matcher must not look for.
        if (!fits)
            bytes = QByteArray(searches[i].size(), '?');
        table.searches.push_back(bytes);
        table.searchable.push_back(fits);
        table.replacements.push_back('<' + QByteArray::number(i) + '>');
    }
    return table;
}

// Aborts when the text has a character outside the encoding: a text altered on the way in would
// make the expected result meaningless.
QByteArray Encoded(const QString &text, const QByteArray &encoding)
{
    if (encoding.isEmpty())
        return text.toUtf8();
    QByteArray bytes;
    if (!EncodeText(text, encoding, bytes))
        qFatal("text not in %s", encoding.constData());
    return bytes;
}

// The table is read only when an encoding is named, and must then be non-null; for UTF-8 a null
// pointer is fine.
QString Decoded(const QByteArray &bytes, const QByteArray &encoding, const SingleByteTable *table)
{
    if (encoding.isEmpty())
        return QString::fromUtf8(bytes);
    QString out;
    // Plain char may be signed, so a byte such as 0xFF would index the table at -1 without the
    // cast.
    for (const char c : bytes)
        out += QChar((*table)[static_cast<unsigned char>(c)]);
    return out;
}

// The text with every match the matcher gives, from start to end, put in its pair's place;
// a replacement that does not name the pair pair() gives fails the test.
QByteArray ReplaceAll(PairMatcher &matcher, QByteArrayView text)
{
    QByteArray out;
    qsizetype at = 0;
    // The search restarts at the end of the last match, so replaced text is not searched again and
    // matches cannot overlap.
    MatchSpan match;
    FileProblem error;
    while (matcher.find(text, at, text.size(), false, match, &error) == FindOutcome::Found) {
        // A begin before at would ask for a slice of negative length, and an empty match would
        // leave at where it was and loop forever. The message returned here equals no expected
        // text, so the caller's comparison fails and shows it.
        if (match.begin < at || match.end <= match.begin || match.end > text.size())
            return "bad span";
        const QByteArray replacement = matcher.replacement(text).toByteArray();
        if (replacement != '<' + QByteArray::number(matcher.pair()) + '>')
            return "pair() " + QByteArray::number(matcher.pair()) + " but " + replacement;
        out += text.sliced(at, match.begin - at);
        out += replacement;
        at = match.end;
    }
    // The tail after the last match, or the whole text when nothing was found. With at equal to
    // the size the slice is empty.
    out += text.sliced(at);
    return out;
}

// Where every match of a matcher begins and ends, through the whole text.
QList<QPair<qsizetype, qsizetype>> Spans(Matcher &matcher, QByteArrayView text)
{
    // Takes the base Matcher, so the single search and the table go through the very same loop and
    // differ only in what find() reports.
    QList<QPair<qsizetype, qsizetype>> spans;
    qsizetype at = 0;
    MatchSpan match;
    // An empty match at the end of the text moves at to size + 1, which this check stops before
    // find() is called with it.
    while (at <= text.size()
        && matcher.find(text, at, text.size(), false, match, nullptr) == FindOutcome::Found) {
        spans.append({match.begin, match.end});
        // Goes on from the end of the match, but by at least one byte: an empty match at 5
        // continues at 6 instead of being found again.
        at = std::max(match.end, match.begin + 1);
    }
    return spans;
}

// A few exact pairs are each searched by themselves, more by the automaton: a case runs with
// its table as it is and with this many pairs after it that are found nowhere.
constexpr int kUnusedPairs[] = {0, 20};

// The vectors are taken by value, so each call extends its own copies and the caller can reuse its
// table for the next size. The extra pairs go at the end, which leaves the case's own pairs with
// their numbers.
std::shared_ptr<const CompiledPairs> CompileWithUnused(std::vector<QByteArray> searches,
    std::vector<QByteArray> replacements, std::vector<bool> searchable,
    const SearchOptions &options, const SingleByteTable *singleBytes, int unused)
{
    for (int k = 0; k < unused; ++k) {
        searches.push_back("{{absent " + QByteArray::number(k) + "}}");
        replacements.push_back("-");
        searchable.push_back(true);
    }
    FileProblem error;
    return CompiledPairs::Compile(searches, replacements, searchable, options, singleBytes, &error);
}

// The spans the single search with these options finds for one text, and the table of that
// one pair.
void CompareWithSingleSearch(const QByteArray &search, const QByteArray &text,
    const SearchOptions &options, const SingleByteTable *singleBytes)
{
    FileProblem error;
    // Only spans are compared, so the replacement "x" has no bearing on the result.
    const auto single = CompiledSearch::Compile(search, "x", options, singleBytes, &error);
    QVERIFY(single);
    const auto singleMatcher = single->matcher();
    // Worked out once and used for both table sizes, so the two sizes are also held equal to each
    // other.
    const auto expected = Spans(*singleMatcher, text);
    for (const int unused : kUnusedPairs) {
        const auto table = CompileWithUnused({search}, {"x"}, {true}, options, singleBytes, unused);
        QVERIFY(table);
        const auto tableMatcher = table->matcher();
        QCOMPARE(Spans(*tableMatcher, text), expected);
    }
}

} // namespace

// Qt Test runs the private slots as tests. A slot named with _data fills the rows for the slot
// without that ending, which then runs once for each row.
class TestPairSearch : public QObject {
    Q_OBJECT
private slots:
    void table_data();
    void table();
    void bounds_data();
    void bounds();
    void anotherTextInTheSameBuffer();
    void everyPlaceMatchesManyPairs();
    void sameAsSingleSearch_data();
    void sameAsSingleSearch();
    void everyCasedCharacter();
    void largeTable_data();
    void largeTable();
};

void TestPairSearch::table_data()
{
    QTest::addColumn<QStringList>("searches");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<bool>("ignoreCase");
    QTest::addColumn<bool>("wholeWord");
    QTest::addColumn<QString>("expected");
    // The empty array is the mark for UTF-8 that MakeTable, Encoded and Decoded test for.
    const QByteArray utf8;
    // clang-format off
    QTest::newRow("leftmost of two")
        << QStringList {"bcd", "abc"} << "xabcdx" << utf8 << false << false << "x<1>dx";
    // All three pairs match at 0. Pair 1 wins with 4 bytes although pair 0 is listed first, so
    // length decides, not table order; the search goes on at "e".
    QTest::newRow("longest at one place")
        << QStringList {"ab", "abcd", "abc"} << "abcde ab" << utf8 << false << false << "<1>e <0>";
    // Pair 1 starts at 0 and pair 0 at 1, so the earlier start wins. It uses up the "b" that pair
    // 0 would need.
    QTest::newRow("shorter earlier beats longer later")
        << QStringList {"bcdef", "ab"} << "abcdef" << utf8 << false << false << "<1>cdef";
    QTest::newRow("overlapping, the first taken and not searched again")
        << QStringList {"aba"} << "ababa" << utf8 << false << false << "<0>ba";
    QTest::newRow("a match hides a pair inside it")
        << QStringList {"abcd", "bc"} << "abcd bc" << utf8 << false << false << "<0> <1>";
    QTest::newRow("swap")
        << QStringList {"a", "b"} << "abba" << utf8 << false << false << "<0><1><1><0>";
    // The longer pair reads "abc" and then meets "d" instead of "x". The shorter match that ended
    // at 2 must still be remembered at that point.
    QTest::newRow("longer one fails at its end, shorter taken")
        << QStringList {"abcx", "ab"} << "abcd" << utf8 << false << false << "<1>cd";
    QTest::newRow("a pair holding a break matches nowhere")
        << QStringList {"a\nb", "b"} << "a\nb" << utf8 << false << false << "a\n<1>";
    // The first three pairs contain a CR or LF and find nothing, even "a\r", which stops in the
    // middle of the line ending. Only "b" is replaced.
    QTest::newRow("no match spans CR LF")
        << QStringList {"a\r\nb", "a\r", "\nb", "b"} << "a\r\nb\r\n" << utf8 << false << false << "a\r\n<3>\r\n";
    QTest::newRow("UTF-8 bytes exactly")
        << QStringList {"при", "привет"} << "Привет, привет!" << utf8 << false << false << "Привет, <1>!";
    QTest::newRow("Windows-1251 exactly")
        << QStringList {"Ёж", "ёж"} << "ёжик Ёж" << QByteArray("windows-1251") << false << false << "<1>ик <0>";
    QTest::newRow("a pair the encoding cannot hold finds nothing there")
        << QStringList {"日本", "x"} << "?? x" << QByteArray("windows-1251") << false << false << "?? <1>";
    QTest::newRow("ignore case, Latin")
        << QStringList {"Hello", "WORLD"} << "hello World HELLO" << utf8 << true << false << "<0> <1> <0>";
    QTest::newRow("ignore case, Cyrillic upper and lower")
        << QStringList {"москва", "ЁЛКА"} << "МОСКВА, Москва, ёлка, Ёлка" << utf8 << true << false << "<0>, <0>, <1>, <1>";
    QTest::newRow("ignore case, Greek sigmas")
        << QStringList {"σοφία"} << "ΣΟΦΊΑ σοφία" << utf8 << true << false << "<0> <0>";
    // The Kelvin sign takes 3 bytes in UTF-8 and "k" takes 1, so the same pair matches 4 bytes the
    // first time and 2 the second. A match's end cannot be computed from the length of the search
    // text.
    QTest::newRow("ignore case, a folding of another length: the Kelvin sign")
        << QStringList {"kg", "ſ"} << "5 \u212Ag, 5 KG, S s" << utf8 << true << false << "5 <0>, 5 <0>, <1> <1>";
    QTest::newRow("ignore case, a longer search in another case wins")
        << QStringList {"ab", "ABC"} << "aBc abd" << utf8 << true << false << "<1> <0>d";
    QTest::newRow("ignore case off, case kept")
        << QStringList {"Москва"} << "МОСКВА Москва" << utf8 << false << false << "МОСКВА <0>";
    QTest::newRow("ignore case, Windows-1251")
        << QStringList {"ёж", "ЯЩИК"} << "Ёж ЁЖ ящик Ящик" << QByteArray("windows-1251") << true << false << "<0> <0> <1> <1>";
    QTest::newRow("ignore case, KOI8-R")
        << QStringList {"ъ", "Щука"} << "Ъ ъ щука ЩУКА" << QByteArray("KOI8-R") << true << false << "<0> <0> <1> <1>";
    QTest::newRow("whole words")
        << QStringList {"cat"} << "cat concat cats cat_ cat." << utf8 << false << true << "<0> concat cats cat_ <0>.";
    // What counts is whether a word character stands next to the match, not a change between word
    // and other characters. "a+" fails before "b" and succeeds before a space, the reverse of what
    // a regular expression's \b after the plus would give.
    QTest::newRow("whole words, a pair ending in a sign")
        << QStringList {"a+", "b."} << "a+b a+ b.c" << utf8 << false << true << "a+b <0> b.c";
    // "foo bar" is followed by "n" and fails, yet "foo" at the same place is followed by a space
    // and holds. The word check has to be applied to each candidate length, not just the longest.
    QTest::newRow("whole words, the longest fails and the shorter at its place wins")
        << QStringList {"foo", "foo bar"} << "foo barn foo bar" << utf8 << false << true << "<0> barn <1>";
    // "ab" at 1 follows "x" and "b" at 2 follows "a", so both fail; the search must go on to the
    // "b" at 4.
    QTest::newRow("whole words, a failing candidate gives way to a later place")
        << QStringList {"ab", "b"} << "xab b" << utf8 << false << true << "xab <1>";
    QTest::newRow("whole words, Cyrillic letters are word characters")
        << QStringList {"кот"} << "кот котик скот кот" << utf8 << true << true << "<0> котик скот <0>";
    QTest::newRow("whole words, Windows-1251 letters")
        << QStringList {"дом"} << "дом домик ДОМ" << QByteArray("windows-1251") << true << true << "<0> домик <0>";
    QTest::newRow("whole words, KOI8-R letters")
        << QStringList {"лес"} << "лес лесник Лес" << QByteArray("KOI8-R") << false << true << "<0> лесник Лес";
    QTest::newRow("whole words, digits count")
        << QStringList {"10"} << "10 100 a10 10" << utf8 << false << true << "<0> 100 a10 <0>";
    QTest::newRow("ignore case, CR LF lines")
        << QStringList {"ab\r\ncd", "AB", "CD"} << "ab\r\ncd\r\n" << utf8 << true << false << "<1>\r\n<2>\r\n";
    // clang-format on
}

void TestPairSearch::table()
{
    QFETCH(QStringList, searches);
    QFETCH(QString, text);
    QFETCH(QByteArray, encoding);
    QFETCH(bool, ignoreCase);
    QFETCH(bool, wholeWord);
    QFETCH(QString, expected);
    SearchOptions options;
    options.ignoreCase = ignoreCase;
    options.wholeWord = wholeWord;
    const Table table = MakeTable(searches, encoding);
    for (const int unused : kUnusedPairs) {
        // The raw vectors are passed again for each size, and the expected text stays the same
        // because the added pairs occur nowhere.
        const auto compiled = CompileWithUnused(table.searches, table.replacements,
            table.searchable, options, table.singleBytes.get(), unused);
        QVERIFY(compiled);
        const auto matcher = compiled->matcher();
        const QByteArray out = ReplaceAll(*matcher, Encoded(text, encoding));
        QCOMPARE(Decoded(out, encoding, table.singleBytes.get()), expected);
    }
}

// A match may start at any place from from to lastStart, both included. In the first row from is
// 1, which passes over the "abc" at 0, and "bc" at 1 then comes before the "abc" at 4.
void TestPairSearch::bounds_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("lastStart");
    QTest::addColumn<int>("begin"); // -1: none
    QTest::addColumn<int>("pair");
    // Pairs: 0 "abc", 1 "bc", 2 "c".
    // clang-format off
    QTest::newRow("from skips an earlier match") << QByteArray("abc abc") << 1 << 7 << 1 << 1;
    // lastStart limits the start alone: the match begins at 2, the last place allowed, and runs to
    // 5.
    QTest::newRow("a match may start at lastStart and end beyond") << QByteArray("xxabc") << 0 << 2 << 2 << 0;
    // The same pair one byte further on: "abc" begins at 3, past the limit of 2, so nothing is
    // found.
    QTest::newRow("none starts by lastStart") << QByteArray("xxxabc") << 0 << 2 << -1 << -1;
    QTest::newRow("from at the end") << QByteArray("abc") << 3 << 3 << -1 << -1;
    QTest::newRow("the longest at lastStart, not cut to it") << QByteArray("xabc") << 1 << 1 << 1 << 0;
    // clang-format on
}

void TestPairSearch::bounds()
{
    QFETCH(QByteArray, text);
    QFETCH(int, from);
    QFETCH(int, lastStart);
    QFETCH(int, begin);
    QFETCH(int, pair);
    const std::vector<QByteArray> searches {"abc", "bc", "c"};
    for (const int unused : kUnusedPairs) {
        const auto compiled
            = CompileWithUnused(searches, {"1", "2", "3"}, {true, true, true}, {}, nullptr, unused);
        QVERIFY(compiled);
        const auto matcher = compiled->matcher();
        MatchSpan match;
        const FindOutcome outcome = matcher->find(text, from, lastStart, false, match, nullptr);
        QCOMPARE(outcome, begin < 0 ? FindOutcome::None : FindOutcome::Found);
        // Goes on to the other table size. The checks below must be skipped, since pair is -1 in
        // these rows and would index outside the vector.
        if (begin < 0)
            continue;
        QCOMPARE(match.begin, begin);
        // The end follows from the length of the named pair: begin 2 with "abc" must end at 5. A
        // shorter pair chosen at the right place therefore fails here too.
        QCOMPARE(match.end, begin + searches[std::size_t(pair)].size());
        QCOMPARE(matcher->pair(), pair);
    }
}

// A matcher kept for the next file: its text may come in the same buffer, at the same size.
void TestPairSearch::anotherTextInTheSameBuffer()
{
    for (const int unused : kUnusedPairs) {
        const auto compiled
            = CompileWithUnused({"abc", "b"}, {"1", "2"}, {true, true}, {}, nullptr, unused);
        QVERIFY(compiled);
        const auto matcher = compiled->matcher();
        QByteArray buffer("xxxxxx b");
        const char *before = buffer.constData();
        MatchSpan match;
        // The "b" at 7 lies past the last start of 5, so the first call finds nothing.
        QCOMPARE(matcher->find(buffer, 0, 5, false, match, nullptr), FindOutcome::None);
        // The buffer is shared with no other QByteArray, so data() does not detach and the 8 bytes
        // are overwritten in place; the next check confirms that the address is unchanged.
        std::memcpy(buffer.data(), "xxabcx b", 8);
        QCOMPARE(buffer.constData(), before);
        // "abc" now stands at 2. A matcher that told texts apart by address and size alone could
        // answer from what it knew of the old text, where the only match was the "b" at 7.
        QCOMPARE(matcher->find(buffer, 0, 7, false, match, nullptr), FindOutcome::Found);
        QCOMPARE(match.begin, 2);
        QCOMPARE(matcher->pair(), 0);
    }
}

// Pairs a, aa, ... a x 8 over a long run of a: every pair matches at every place, the longest
// is taken each time, the rest at the end by the pair of its length.
void TestPairSearch::everyPlaceMatchesManyPairs()
{
    std::vector<QByteArray> searches;
    std::vector<QByteArray> replacements;
    for (int k = 1; k <= 8; ++k) {
        searches.push_back(QByteArray(k, 'a'));
        replacements.push_back('<' + QByteArray::number(k - 1) + '>');
    }
    // 600,003 is 75,000 times 8 plus 3: the expected text is 75,000 times "<7>", then "<2>" for
    // the last three letters, then the "b". The remainder must not be 0, or the closing term would
    // name pair -1.
    constexpr int kRun = 600'003;
    const QByteArray text = QByteArray(kRun, 'a') + "b";
    QByteArray expected;
    for (int k = 0; k < kRun / 8; ++k)
        expected += "<7>";
    expected += "<" + QByteArray::number(kRun % 8 - 1) + ">b";
    FileProblem error;
    const auto compiled = CompiledPairs::Compile(
        searches, replacements, std::vector<bool>(8, true), {}, nullptr, &error);
    QVERIFY(compiled);
    const auto matcher = compiled->matcher();
    QCOMPARE(ReplaceAll(*matcher, text), expected);
}

void TestPairSearch::sameAsSingleSearch_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<bool>("wholeWord");
    const QByteArray utf8;
    // The rows below carry no expected result: whatever the single search finds in these texts is
    // the measure.
    const QString cyrillic = "Съешь же ещё этих мягких французских булок, да выпей ЧАЮ. ЁЖ ёж Ёжик";
    const QString greek = "ΞΕΣΚΕΠΑΖΩ ΤΗΝ ΨΥΧΟΦΘΌΡΑ ΒΔΕΛΥΓΜΊΑ, ξεσκεπάζω τὴν ψυχοφθόρα σς Σ";
    const QString latin
        = "The quick brown FOX jumps over the lazy dog: Straße STRASSE \u212Aelvin ſun";
    // clang-format off
    QTest::newRow("Cyrillic") << "ёж" << cyrillic << utf8 << false;
    QTest::newRow("Cyrillic, whole words") << "ёж" << cyrillic << utf8 << true;
    QTest::newRow("Cyrillic, upper case search") << "ЧАЮ" << cyrillic << utf8 << true;
    QTest::newRow("Greek, final sigma") << "σ" << greek << utf8 << false;
    QTest::newRow("Greek, accented") << "ψυχοφθόρα" << greek << utf8 << true;
    QTest::newRow("Latin, sharp s is no SS") << "straße" << latin << utf8 << false;
    QTest::newRow("Latin, Kelvin sign") << "kelvin" << latin << utf8 << true;
    QTest::newRow("Latin, long s") << "sun" << latin << utf8 << true;
    QTest::newRow("a combining mark after the word") << "e" << QString("e\u0301 e e\u0300x") << utf8 << true;
    QTest::newRow("a digit of another script beside the word") << "x" << QString("x\u0661 x \u0663x") << utf8 << true;
    // The text here is only a placeholder, because a QString cannot carry broken UTF-8. The test
    // slot recognizes the row by the start of its name and puts raw bytes in its place, so the
    // name must go on starting with "invalid".
    QTest::newRow("invalid UTF-8 beside the word") << "ab" << QString::fromLatin1("ab") << utf8 << true;
    QTest::newRow("Windows-1251") << "ёж" << cyrillic << QByteArray("windows-1251") << true;
    QTest::newRow("Windows-1251, я is byte FF") << "я" << QString("Я я ЯЯ") << QByteArray("windows-1251") << false;
    QTest::newRow("KOI8-R") << "ещё" << cyrillic << QByteArray("KOI8-R") << true;
    QTest::newRow("KOI8-R, Ъ is byte FF") << "ъ" << QString("Ъ ъ подъезд") << QByteArray("KOI8-R") << false;
    QTest::newRow("CP866") << "булок" << cyrillic << QByteArray("IBM866") << true;
    QTest::newRow("ISO-8859-5") << "этих" << cyrillic << QByteArray("ISO-8859-5") << true;
    // clang-format on
}

void TestPairSearch::sameAsSingleSearch()
{
    QFETCH(QString, search);
    QFETCH(QString, text);
    QFETCH(QByteArray, encoding);
    QFETCH(bool, wholeWord);
    SingleByteTable chars {};
    if (!encoding.isEmpty())
        QVERIFY(DecodeSingleBytes(encoding, chars));
    QByteArray bytes = Encoded(text, encoding);
    // A lead byte without its continuation, a three-byte sequence cut after two bytes, and another
    // lone lead byte, each beside an "ab". The literal is split because a hex escape takes in
    // every hex digit that follows, and "a" and "b" are hex digits.
    if (QByteArrayView(QTest::currentDataTag()).startsWith("invalid"))
        bytes = "\xC3"
                "ab \xE2\x82"
                "ab\xC3 ab";
    const SearchOptions options {true, wholeWord, false};
    // The table is passed only for a single-byte encoding; for UTF-8 chars is still all zeros and
    // must not be used.
    CompareWithSingleSearch(
        Encoded(search, encoding), bytes, options, encoding.isEmpty() ? nullptr : &chars);
}

// Every character Unicode gives a case (as Qt knows it) against a text of every letter, letter
// number and symbol outside the great ideograph and Hangul blocks: the table with ignore case
// finds each where the single search does, so PCRE2 joins no two letters the table does not.
void TestPairSearch::everyCasedCharacter()
{
    QList<char32_t> cased;
    QString subject;
    for (char32_t cp = 0x41; cp <= 0x1FFFF; ++cp) {
        // Surrogates are no characters of their own and have no UTF-8 form. The other two ranges
        // hold no cased letters and would only lengthen a text that is scanned again for every
        // search.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x3400 && cp <= 0x9FFF)
            || (cp >= 0xAC00 && cp <= 0xD7A3))
            continue;
        // One mapping is not enough: "a" changes under upper and title case only, "A" under lower
        // case and folding only.
        if (QChar::toLower(cp) != cp || QChar::toUpper(cp) != cp || QChar::toTitleCase(cp) != cp
            || QChar::toCaseFolded(cp) != cp)
            cased.append(cp);
        const QChar::Category category = QChar::category(cp);
        // Letters alone would leave out cased characters of other categories: Roman numerals are
        // letter numbers, circled letters are symbols, and the combining iota below is a
        // non-spacing mark with a capital.
        if (QChar::isLetter(cp) || category == QChar::Number_Letter
            || category == QChar::Symbol_Other || category == QChar::Mark_NonSpacing) {
            subject += QString::fromUcs4(&cp, 1);
            // The space keeps neighbours apart, so that two of them cannot together make up a
            // match.
            subject += ' ';
        }
    }
    const QByteArray text = subject.toUtf8();
    const SearchOptions options {true, false, false};
    for (const char32_t cp : cased) {
        const QByteArray search = QString::fromUcs4(&cp, 1).toUtf8();
        CompareWithSingleSearch(search, text, options, nullptr);
        // A failed check inside the helper returns only from the helper, so the loop has to ask.
        // It stops at the first failure and prints the code point, which the comparison of spans
        // does not show.
        if (QTest::currentTestFailed()) {
            qWarning("the search for U+%04X", unsigned(cp));
            return;
        }
    }
}

void TestPairSearch::largeTable_data()
{
    QTest::addColumn<bool>("ignoreCase");
    QTest::newRow("exact") << false;
    QTest::newRow("ignore case") << true;
}

// 100,000 links of one site, each its own pair: compiled in bounds, each found as itself.
void TestPairSearch::largeTable()
{
    QFETCH(bool, ignoreCase);
    constexpr int kPairs = 100'000;
    std::vector<QByteArray> searches;
    std::vector<QByteArray> replacements;
    for (int k = 0; k < kPairs; ++k) {
        // All the search texts share one long beginning and differ only in the number, and many
        // numbers are the start of others, such as 1 and 12.
        searches.push_back("https://old.example.com/news/" + QByteArray::number(k) + ".html");
        replacements.push_back('<' + QByteArray::number(k) + '>');
    }
    SearchOptions options;
    options.ignoreCase = ignoreCase;
    FileProblem error;
    const auto compiled = CompiledPairs::Compile(
        searches, replacements, std::vector<bool>(kPairs, true), options, nullptr, &error);
    QVERIFY(compiled);
    // The bound is 200 times 2 to the 20th, or 209,715,200 bytes: about 2 KB for each pair.
    QCOMPARE_LT(compiled->memoryBytes(), std::size_t(200) << 20);
    // The second link differs in case and is found only with ignore case. The third lacks the last
    // letter of pair 4999. After it the shared beginning stands twice in a row: the first copy
    // fails at the "h" where a number should follow, and that same "h" starts the match of pair
    // 12345, so a failed attempt must not use it up.
    const QByteArray text = "<a href=\"https://old.example.com/news/0.html\">"
                            "<a href=\"HTTPS://OLD.example.com/news/99999.html\">"
                            "https://old.example.com/news/4999.htm https://old.example.com/news/"
                            "https://old.example.com/news/12345.html";
    const auto matcher = compiled->matcher();
    const QByteArray expected = ignoreCase
        ? "<a href=\"<0>\"><a href=\"<99999>\">https://old.example.com/news/4999.htm "
          "https://old.example.com/news/<12345>"
        : "<a href=\"<0>\"><a href=\"HTTPS://OLD.example.com/news/99999.html\">"
          "https://old.example.com/news/4999.htm https://old.example.com/news/<12345>";
    QCOMPARE(ReplaceAll(*matcher, text), expected);
}

// Supplies main() and runs the slots. The moc output is included after it because a class with
// Q_OBJECT defined in a .cpp file needs its generated code in the same translation unit, after the
// class definition.
QTEST_MAIN(TestPairSearch)
#include "tst_pairsearch.moc"
