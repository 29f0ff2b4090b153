/*
 * Checks the compiled search by running it beside a simpler reference and demanding the same text
 * and the same number of replacements. Engine compiles a search, takes a matcher from it and sends
 * the text through ReplaceMatches; Model does the whole job with one pcre2_substitute call, and
 * Model1251 wraps Model by taking Windows-1251 bytes to UTF-8 and back. Fixed rows cover known
 * edge cases, and two seeded loops join random pieces into texts, patterns and replacements.
 * Further tests compare LiteralMatcher with ReplaceInText, check the wording and offsets of error
 * messages, and check that a search which hits PCRE2's limit fails with nothing rewritten.
 */
#include "problemsaid.h"
#include "searchpattern.h"
#include "textreplace.h"

// Must come before the include: pcre2.h maps its generic names, such as pcre2_compile, to the
// library for this code unit width, here bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTest>

#include <optional>

using verbmill::CompiledSearch;
using verbmill::LiteralMatcher;
using verbmill::NeverCancel;
using verbmill::ReplaceInText;
using verbmill::ReplaceMatches;
using verbmill::RewriteOutcome;
using verbmill::RewrittenText;
using verbmill::SearchOptions;
using verbmill::SingleByteTable;

// Needed for SearchOptions to be a column type that QFETCH can read back.
Q_DECLARE_METATYPE(SearchOptions)

namespace {

// The characters of Windows-1251's bytes, as Qt's converter decodes them one by one.
SingleByteTable Cp1251()
{
    SingleByteTable table {};
    // Stateless, so that one byte leaves nothing in the decoder that could affect the next; each
    // table entry depends on its own byte alone.
    QStringDecoder decoder("windows-1251", QStringConverter::Flag::Stateless);
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        const QString one = decoder.decode(QByteArrayView(&byte, 1));
        // A byte that does not decode to exactly one UTF-16 unit is entered as U+FFFD, which
        // Model1251 reads as "no character".
        table[b] = one.size() == 1 ? one.at(0).unicode() : u'\uFFFD';
    }
    return table;
}

// The table searched backwards: ASCII maps to itself, and other characters get the first byte from
// 0x80 up whose entry equals them. A character the encoding lacks becomes a question mark, so test
// texts should keep to Windows-1251.
QByteArray ToCp1251(const QString &text)
{
    const SingleByteTable table = Cp1251();
    QByteArray out;
    for (const QChar c : text) {
        // An ASCII character is settled here, and the loop below then ends at once because found
        // is no longer negative.
        int found = c.unicode() < 0x80 ? c.unicode() : -1;
        for (int b = 0x80; b < 256 && found < 0; ++b)
            found = table[b] == c.unicode() ? b : -1;
        out += char(found < 0 ? '?' : found);
    }
    return out;
}

// The count is compared along with the text, since a match replaced by itself, or an empty match
// replaced by nothing, leaves no trace in the bytes.
struct Outcome {
    QByteArray text;
    int count = 0;
    bool operator==(const Outcome &) const = default;
};

// QCOMPARE finds this overload by argument type and prints both sides with it. Percent encoding
// makes control bytes and invalid UTF-8 visible, while spaces stay as they are. QCOMPARE frees the
// returned string.
char *toString(const Outcome &outcome)
{
    return QTest::toString(
        QByteArray::number(outcome.count) + " <" + outcome.text.toPercentEncoding(" ") + '>');
}

// The engine: the compiled search through the chunked rewrite.
std::optional<Outcome> Engine(const QByteArray &text, const QByteArray &search,
    const QByteArray &replacement, const SearchOptions &options, const SingleByteTable *table)
{
    verbmill::FileProblem error;
    // A null table means UTF-8 text; otherwise the table gives the character of each byte. A
    // search that does not compile gives no outcome, which callers tell apart from an outcome with
    // no matches.
    const auto compiled = CompiledSearch::Compile(search, replacement, options, table, &error);
    if (!compiled)
        return std::nullopt;
    NeverCancel hooks;
    RewrittenText rewritten;
    Outcome out;
    // The matcher comes from the compiled search, which stays in scope until the rewrite is over.
    const auto matcher = compiled->matcher();
    if (ReplaceMatches(text, *matcher, hooks, out.count, rewritten, &error) != RewriteOutcome::Done)
        return std::nullopt;
    // With no match the text itself is the outcome, so join is used only when something was
    // replaced.
    out.text = out.count == 0 ? text : rewritten.join(text);
    return out;
}

// The reference: one pcre2_substitute() over the whole text, with the pattern written out
// as the options describe it (the literal text quoted, whole words as lookarounds).
std::optional<Outcome> Model(const QByteArray &text, const QByteArray &search,
    const QByteArray &replacement, const SearchOptions &options)
{
    // Two cases PCRE2 would decide otherwise: an empty pattern matches at every position, and a
    // quoted line break matches a break. Here an empty search, or a plain one containing CR or LF,
    // is defined to match nothing.
    if (search.isEmpty() || (!options.regex && (search.contains('\r') || search.contains('\n'))))
        return Outcome {text, 0};
    // The quoting ends at the first \E, so a plain search must not contain one; the plain searches
    // in these tests have no backslash at all.
    QByteArray pattern = options.regex ? search : "\\Q" + search + "\\E";
    // The group keeps alternatives together: a|ab becomes (?<!\w)(?:a|ab)(?!\w), where without it
    // the first lookaround would guard only a and the second only ab. Lookarounds rather than \b,
    // because \b before the hyphen of "-b" would ask for a word character on its left, the
    // opposite of what is wanted.
    if (options.wholeWord)
        pattern = "(?<!\\w)(?:" + pattern + ")(?!\\w)";
    // UCP makes \w, \d, \s and \b go by Unicode properties, so Cyrillic letters count as word
    // characters. MATCH_INVALID_UTF lets a text with broken sequences be searched instead of
    // refused; the broken bytes just match nothing.
    std::uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_UCP | PCRE2_MULTILINE;
    if (options.ignoreCase)
        flags |= PCRE2_CASELESS;
    pcre2_compile_context *context = pcre2_compile_context_create(nullptr);
    // Both settings otherwise depend on how the library was built. ANYCRLF makes CR, LF and CR LF
    // the line breaks for ^, $ and the dot, and the next call limits \R to the same three.
    pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
    pcre2_set_bsr(context, PCRE2_BSR_ANYCRLF);
    int code = 0;
    PCRE2_SIZE offset = 0;
    // The length is passed, so a NUL inside the pattern does not end it.
    pcre2_code *re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.constData()),
        pattern.size(), flags, &code, &offset, context);
    // The compiled code does not need the context any more, so it can go before the result is
    // checked, which covers both ways out.
    pcre2_compile_context_free(context);
    if (!re)
        return std::nullopt;
    // With JIT where there is one, as the engine: PCRE2's interpreter and its JIT do not
    // agree on empty matches beside invalid UTF-8.
    pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
    // A plain replacement has no $ syntax: each dollar is written as $$.
    const QByteArray rep = options.regex ? replacement : QByteArray(replacement).replace("$", "$$");
    // Room for the result in one go: a text of 10 bytes gets 1064. If that is too little, the
    // substitution returns a negative code and the model has no outcome.
    QByteArray out(text.size() * 4 + 1024, '\0');
    PCRE2_SIZE outSize = PCRE2_SIZE(out.size());
    // Gives PCRE2 something valid to point at for an empty text or replacement; the length passed
    // with it is 0, so the byte is not read.
    static const char kNothing = 0;
    // Replaces every match and returns how many there were. UNSET_EMPTY makes a group that took no
    // part count as empty instead of an error: "[$1]" for (a)?b over "ab b" gives "[a] []". With
    // no match the text is copied to out and n is 0.
    const int n = pcre2_substitute(re,
        reinterpret_cast<PCRE2_SPTR>(text.isEmpty() ? &kNothing : text.constData()), text.size(), 0,
        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_UNSET_EMPTY, nullptr, nullptr,
        reinterpret_cast<PCRE2_SPTR>(rep.isEmpty() ? &kNothing : rep.constData()), rep.size(),
        reinterpret_cast<PCRE2_UCHAR *>(out.data()), &outSize);
    pcre2_code_free(re);
    // Negative for a faulty replacement as well as for an error while matching.
    if (n < 0)
        return std::nullopt;
    // The call has turned outSize from the capacity into the length of the result, without the
    // closing NUL.
    out.truncate(qsizetype(outSize));
    return Outcome {out, n};
}

// The single-byte model: the Windows-1251 text as UTF-8 (a byte with no character as a
// private-use one, so it comes back), the model above, and back.
std::optional<Outcome> Model1251(const QByteArray &text, const QByteArray &search,
    const QByteArray &replacement, const SearchOptions &options)
{
    const SingleByteTable table = Cp1251();
    // Text, search and replacement all go through this, so they stay comparable. A byte b with no
    // character becomes U+E000 + b, for instance 0x98 would become U+E098, which is neither a
    // letter nor a space and has no case.
    const auto toUtf8 = [&](const QByteArray &bytes) {
        QString s;
        for (const char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            s += b < 0x80 ? QChar(b) : table[b] == u'\uFFFD' ? QChar(0xE000 + b) : QChar(table[b]);
        }
        return s.toUtf8();
    };
    const auto model = Model(toUtf8(text), toUtf8(search), toUtf8(replacement), options);
    if (!model)
        return std::nullopt;
    QByteArray back;
    // Undoes the mapping: U+E098 gives 0x98 again. The range starts at U+E080 because bytes below
    // 0x80 were taken as ASCII and never moved there.
    for (const QChar c : QString::fromUtf8(model->text)) {
        if (c.unicode() >= 0xE080 && c.unicode() <= 0xE0FF)
            back += char(c.unicode() - 0xE000);
        else
            back += ToCp1251(QString(c));
    }
    return Outcome {back, model->count};
}

// The letters set the fields by position, so "rw" gives {false, true, true}: case matters, whole
// words, a pattern.
SearchOptions Options(const char *flags)
{
    const QByteArray f(flags);
    return {f.contains('i'), f.contains('w'), f.contains('r')};
}

// About 300 KB of lines with every kind of break, a CR LF pair across the 64 KB chunk end and
// a line longer than a chunk, so that matches meet the chunk ends.
QByteArray LongText()
{
    QByteArray text;
    const char *breaks[] = {"\n", "\r\n", "\r"};
    for (int n = 0; text.size() < 300 * 1024; ++n) {
        // Every fifth line has three near matches: for a search of foo with case respected, Foo
        // differs in case and foo_x is not a whole word, so only the last counts as one. The three
        // kinds of break take turns line by line.
        text += "строка " + QByteArray::number(n) + (n % 5 == 0 ? " Foo foo_x foo" : " x")
            + breaks[n % 3];
        if (text.size() > 65536 - 60 && text.size() < 65536)
            text += QByteArray(65535 - text.size(), 'y') + "\r\n";
        // Adds one line of 140006 bytes, more than two chunks of 65536, with a whole word foo
        // between the two runs of z.
        if (n == 1500)
            text += QByteArray(70000, 'z') + " foo " + QByteArray(70000, 'z') + "\n";
    }
    // The last foo has no break after it, so a match must also be found at the very end of the
    // text.
    return text + "foo";
}

} // namespace

// QTest calls the slot ending in _data first and then runs its partner once per row; slots without
// such a partner run once.
class SearchOptionsTest : public QObject {
    Q_OBJECT

private slots:
    void equalsTheReference_data();
    void equalsTheReference();
    void singleByteEqualsTheReference_data();
    void singleByteEqualsTheReference();
    void randomCasesEqualTheReference();
    void randomSingleByteCasesEqualTheReference();
    void literalMatcherEqualsThePlainSearch_data();
    void literalMatcherEqualsThePlainSearch();
    void wholeWordsKeepTheUsersPattern_data();
    void wholeWordsKeepTheUsersPattern();
    void badPatternsSayWhereAndWhy_data();
    void badPatternsSayWhereAndWhy();
    void aPatternPastItsLimitFailsTheText();
};

// The rows give no expected result: the model works it out, so a new row needs only input that the
// model accepts. A regex row is searched as PCRE2 reads it, a plain row is quoted.
void SearchOptionsTest::equalsTheReference_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("search");
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<SearchOptions>("options");
    // Holds a CR LF, a lone CR, a lone LF and, between two CR LF pairs, an empty line.
    const QByteArray lines = "one two\r\nthree\rfour\nfive\r\n\r\nsix";
    // clang-format off
    QTest::newRow("anchors at every kind of break") << lines << QByteArray("^") << QByteArray("> ") << Options("r");
    // A semicolon goes before the CR of each pair and not between CR and LF: "five\r\n\r\nsix"
    // becomes "five;\r\n;\r\nsix;".
    QTest::newRow("end anchors before CR LF, never inside") << lines << QByteArray("$") << QByteArray(";") << Options("r");
    QTest::newRow("empty matches step over CR LF whole") << lines << QByteArray("x*") << QByteArray("-") << Options("r");
    QTest::newRow("dot stops at breaks") << lines << QByteArray("o.*") << QByteArray("[$0]") << Options("r");
    // \R takes CR LF as one break, so "five\r\n\r\n" becomes "fivE|\r\n" with the second pair
    // untouched.
    QTest::newRow("\\R spans one break") << lines << QByteArray("e\\R") << QByteArray("E|") << Options("r");
    QTest::newRow("(?s) spans lines") << lines << QByteArray("(?s)two.*four") << QByteArray("2-4") << Options("r");
    // An LF named in the pattern is found inside a CR LF pair too, and its CR stays where it was.
    QTest::newRow("\\n matches the LF alone") << lines << QByteArray("\\n") << QByteArray("<LF>") << Options("r");
    // The first line becomes "value=key $ key=value": a named group, a numbered one, an escaped
    // dollar and the whole match.
    QTest::newRow("groups and dollars") << QByteArray("key=value\nk2=v2") << QByteArray("(\\w+)=(?<v>\\w+)") << QByteArray("${v}=$1 $$ $0") << Options("r");
    QTest::newRow("an unset group puts nothing") << QByteArray("ab b") << QByteArray("(a)?b") << QByteArray("[$1]") << Options("r");
    QTest::newRow("\\K keeps what comes before") << QByteArray("price: 5") << QByteArray("price: \\K\\d") << QByteArray("7") << Options("r");
    // The literal is split because \xffb would be read as a single escape. The dot matches a and b
    // alone; the lone \xff, \xc3 and the cut-off \xe2\x82 pass through as they are.
    QTest::newRow("invalid UTF-8 matches nothing") << QByteArray("a\xff" "b\xc3\n\xe2\x82") << QByteArray(".") << QByteArray("<$0>") << Options("r");
    QTest::newRow("empty matches around invalid bytes") << QByteArray("\xff\xfe" "a\x80\x80") << QByteArray("a*") << QByteArray("-") << Options("r");
    // The length 7 takes in the literal's own closing NUL, so there are three runs of NULs and the
    // result is "a0b0c0".
    QTest::newRow("NUL bytes are characters") << QByteArray("a\0b\0\0c", 7) << QByteArray("\\x00+") << QByteArray("0") << Options("r");
    QTest::newRow("empty file, empty match") << QByteArray() << QByteArray("^") << QByteArray("start") << Options("r");
    // ё and е are different letters, so the last word, елка, stays.
    QTest::newRow("Cyrillic case, Ё and ё") << QByteArray("Ёлка ёлка ЁЛКА елка") << QByteArray("ёлка") << QByteArray("ель") << Options("i");
    QTest::newRow("Cyrillic case in a pattern") << QByteArray("Жук жук ЖУК") << QByteArray("ж(у)к") << QByteArray("$1") << Options("ir");
    QTest::newRow("whole Cyrillic words") << QByteArray("кот котик скот кот_ кот.") << QByteArray("кот") << QByteArray("пёс") << Options("w");
    // The hyphen is no word character but what stands before it still counts: "a-b" and "x-b"
    // stay, and the two separate "-b" become "+".
    QTest::newRow("whole words, non-word edges") << QByteArray("a-b x-b -b a -b") << QByteArray("-b") << QByteArray("+") << Options("w");
    QTest::newRow("whole words, digits count") << QByteArray("1id id2 id _id id") << QByteArray("id") << QByteArray("ID") << Options("w");
    QTest::newRow("whole words ignoring case") << QByteArray("Дом дома ДОМ домик") << QByteArray("дом") << QByteArray("X") << Options("iw");
    // concat matches from its first c to its end. cats does not, as the s after the t is a word
    // character and no shorter match helps.
    QTest::newRow("whole words around a pattern") << QByteArray("cat cats concat c a t") << QByteArray("c\\w*t") << QByteArray("<$0>") << Options("rw");
    // For "ab" the first alternative fails at the b that follows, and the matcher goes back to try
    // ab; "abc" satisfies neither.
    QTest::newRow("whole words around alternatives") << QByteArray("a ab abc") << QByteArray("a|ab") << QByteArray("X") << Options("rw");
    // In a plain search the dots and star stand for themselves, and the replacement "$1" is
    // inserted as two characters.
    QTest::newRow("plain text with syntax") << QByteArray("a.b*c (x) $1 a.b*c") << QByteArray("a.b*c") << QByteArray("$1") << Options("i");
    // The text does contain these very bytes, so this row shows that the break alone keeps a plain
    // search from matching.
    QTest::newRow("plain text with a break matches nowhere") << lines << QByteArray("two\r\nthree") << QByteArray("X") << Options("i");
    QTest::newRow("plain text keeps NUL") << QByteArray("A\0a\0", 4) << QByteArray("a\0", 2) << QByteArray("b") << Options("i");
    QTest::newRow("long text across chunks") << LongText() << QByteArray("foo") << QByteArray("bar") << Options("w");
    // The only place with z, white space and then foo is the middle of the 140006-byte line.
    QTest::newRow("long text, lines joined") << LongText() << QByteArray("z\\s+ *foo") << QByteArray("|") << Options("r");
    QTest::newRow("long text, empty matches") << LongText() << QByteArray("y*$") << QByteArray("!") << Options("r");
    QTest::newRow("long text, spans a chunk end") << LongText() << QByteArray("(?s)y\\r\\n.{0,40}") << QByteArray("#") << Options("r");
    // clang-format on
}

void SearchOptionsTest::equalsTheReference()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, search);
    QFETCH(QByteArray, replacement);
    QFETCH(SearchOptions, options);
    const auto model = Model(text, search, replacement, options);
    // The reference has to accept a fixed row; if it does not, the row itself is wrong and there
    // is nothing to compare.
    QVERIFY(model.has_value());
    const auto engine = Engine(text, search, replacement, options, nullptr);
    QVERIFY(engine.has_value());
    QCOMPARE(*engine, *model);
}

// Written as QString and turned into Windows-1251 by the test, so the rows must use characters
// that encoding has.
void SearchOptionsTest::singleByteEqualsTheReference_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<SearchOptions>("options");
    // clang-format off
    QTest::newRow("Ё and ё ignoring case") << QString("Ёлка ёлка ЁЛКА елка\r\nёЛкА") << QString("ёлка") << QString("ель") << Options("i");
    // All 32 letters besides Ё in one word: a single letter that did not fold would leave the
    // whole row without a match.
    QTest::newRow("every Cyrillic letter folds") << QString("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ") << QString("абвгдежзийклмнопрстуфхцчшщъыьэюя") << QString("ok") << Options("i");
    QTest::newRow("a class ignoring case") << QString("Яблоко яблоко ЯБЛОКО") << QString("[я]блоко") << QString("<$0>") << Options("ir");
    QTest::newRow("word characters are letters") << QString("кот котик скот кот_ кот.") << QString("кот") << QString("пёс") << Options("w");
    QTest::newRow("\\w+ over Cyrillic") << QString("слово, ещё слово\nи Ёж") << QString("\\w+") << QString("[$0]") << Options("r");
    QTest::newRow("\\b at Cyrillic edges") << QString("дом домик\rДОМ") << QString("\\bдом\\b") << QString("X") << Options("ir");
    // The range covers small letters only, so the capital П stays: "П_, _! 123".
    QTest::newRow("range of letters") << QString("Привет, мир! 123") << QString("[а-я]+") << QString("_") << Options("r");
    QTest::newRow("NBSP is a space") << QString("a\u00a0b c") << QString("\\s") << QString("+") << Options("r");
    QTest::newRow("я first and last, ignoring case") << QString("ЯМАЯ ямая Яма") << QString("ямая") << QString("-") << Options("i");
    // я is byte 0xFF in Windows-1251, the highest value a byte has. The match covers МАЯ and мая
    // but not the leading Я: "Я- я- Яма".
    QTest::newRow("я ending a pattern") << QString("ЯМАЯ ямая Яма") << QString("ма+я") << QString("-") << Options("ir");
    // \w+ first takes the final я as well and must give it back for the pattern to match.
    QTest::newRow("a repeat of letters before я") << QString("Жуя жуя") << QString("\\w+я") << QString("[$0]") << Options("r");
    // Byte 0x85 is the ellipsis in Windows-1251 but a line break in Latin-1. Only the CR LF is
    // replaced: "a…b|c".
    QTest::newRow("\\R is no ellipsis (0x85)") << QString("a…b\r\nc") << QString("\\R") << QString("|") << Options("r");
    // The no-break space, the tab and the CR each match, and the ellipsis does not: "a…b_c_d_e".
    QTest::newRow("\\v and \\h by the encoding") << QString("a…b\u00a0c\td\re") << QString("\\v|\\h|[\\h]") << QString("_") << Options("r");
    // Only "a…" matches: the no-break space is horizontal space, and the CR has nothing after it
    // for \V to take.
    QTest::newRow("\\H and \\V by the encoding") << QString("a…\u00a0\r") << QString("\\H\\V") << QString("<$0>") << Options("r");
    // Both ж follow the LF of a pair. PCRE2 does not start a match at that LF when the pattern
    // names neither CR nor LF, so \s cannot take it.
    QTest::newRow("no start inside CR LF") << QString("a\r\n\r\nЖb\r\nж") << QString("\\s(?i)ж") << QString("<$0>") << Options("r");
    QTest::newRow("empty matches, breaks") << QString("ж\r\nЖ\rж") << QString("ё*") << QString("-") << Options("ir");
    // clang-format on
}

void SearchOptionsTest::singleByteEqualsTheReference()
{
    QFETCH(QString, text);
    QFETCH(QString, search);
    QFETCH(QString, replacement);
    QFETCH(SearchOptions, options);
    const SingleByteTable table = Cp1251();
    const QByteArray bytes = ToCp1251(text);
    // The two sides get the same bytes but take different ways: the model goes through UTF-8, the
    // engine searches the bytes with the table.
    const auto model = Model1251(bytes, ToCp1251(search), ToCp1251(replacement), options);
    QVERIFY(model.has_value());
    const auto engine = Engine(bytes, ToCp1251(search), ToCp1251(replacement), options, &table);
    QVERIFY(engine.has_value());
    QCOMPARE(*engine, *model);
}

void SearchOptionsTest::randomCasesEqualTheReference()
{
    // A fixed seed, so that a failing case comes back; the case is printed with the failure.
    QRandomGenerator random(13);
    // A lone \xff or \xd0 makes invalid UTF-8, and a CR piece followed by an LF piece makes a pair
    // by chance. The NUL needs its length given, or the piece would be empty.
    const QList<QByteArray> textPieces = {"a", "b", "A", "ab", "ё", "Ё", "ж", "Ж", "_", " ", "1",
        "\r", "\n", "\r\n", QByteArray("\0", 1), "\xff", "\xd0", "-", "."};
    // Pieces joined at random need not form a valid pattern: (?<n>ж) drawn twice repeats a group
    // name, which PCRE2 refuses, and the round is then skipped.
    const QList<QByteArray> patternPieces = {"a", "b", "ё", "Ж", ".", "a*", "^", "$", "\\w+", "\\W",
        "[аб]", "[^a]", "(a|b)", "\\s", "\\R", "(?s).", "x*", "\\b", "ё+", "(?<n>ж)", "\\d",
        "(?i)a", "a?", "-", "\\.", "\\x00", "(b)?"};
    const QList<QByteArray> literalPieces = {"a", "b", "ё", "Ж", " ", ".", "*", "$", "_", "1"};
    const QList<QByteArray> replacementPieces = {"X", "$0", "$$", "${0}", "", "ё", "\r\n"};
    const auto pick = [&](const QList<QByteArray> &from) {
        return from[int(random.bounded(quint32(from.size())))];
    };
    for (int round = 0; round < 3000; ++round) {
        QByteArray text;
        // From 0 to 39 pieces, so an empty text comes up too.
        for (int n = int(random.bounded(40u)); n > 0; --n)
            text += pick(textPieces);
        // Two rounds in three use a pattern. Values in braces are evaluated from left to right, so
        // the seed gives the same options in the same round whatever the compiler.
        SearchOptions options {
            random.bounded(2u) == 1, random.bounded(2u) == 1, random.bounded(3u) != 0};
        QByteArray search;
        // One to three pieces, none of them empty, so the search is never empty here.
        for (int n = 1 + int(random.bounded(3u)); n > 0; --n)
            search += pick(options.regex ? patternPieces : literalPieces);
        QByteArray replacement;
        for (int n = int(random.bounded(3u)); n > 0; --n)
            replacement += pick(replacementPieces);
        // These three pieces are the ones that capture; (?s). and (?i)a have parentheses but no
        // group to refer to.
        const bool grouped
            = search.contains("(a|b)") || search.contains("(b)?") || search.contains("(?<n>");
        // A group is named in the replacement only when the search has one, so that fewer rounds
        // are lost to a faulty replacement.
        if (options.regex && grouped && random.bounded(2u) == 1)
            replacement += search.contains("?<n>") ? "${n}" : "$1";
        const auto model = Model(text, search, replacement, options);
        if (!model)
            continue; // a piece that made no pattern (a group number the pattern lacks)
        const auto engine = Engine(text, search, replacement, options, nullptr);
        const QByteArray what = "round " + QByteArray::number(round) + ": text <"
            + text.toPercentEncoding() + "> search <" + search + "> replacement <" + replacement
            + "> options " + QByteArray::number(options.ignoreCase)
            + QByteArray::number(options.wholeWord) + QByteArray::number(options.regex);
        // Whatever the reference accepts the engine must accept too; a refusal is a failure, not a
        // reason to skip.
        QVERIFY2(engine.has_value(), what.constData());
        QVERIFY2(*engine == *model, what.constData());
    }
}

void SearchOptionsTest::randomSingleByteCasesEqualTheReference()
{
    // Windows-1251 text, patterns and replacements, against the same search over the text
    // made UTF-8: the character tables must give what Unicode gives for its letters.
    QRandomGenerator random(1251);
    // ґ and Ґ are a pair of letters outside the main Cyrillic block of the encoding, and µ has its
    // capital outside Windows-1251, so no byte can be its other case.
    const QStringList textPieces = {"a", "Я", "я", "Ё", "ё", "ж", "Ж", "ґ", "Ґ", "µ", "_", " ", "1",
        "\r", "\n", "\r\n", "\u00a0", "\u2026", "-", "Ъ", "ъ"};
    const QStringList patternPieces = {"я", "Ж", ".", "ё*", "^", "$", "\\w+", "\\W", "[а-я]",
        "[^ж]", "(я|ё)", "\\s", "\\b", "ъ+", "\\d", "(?i)ґ", "Я?", "\\R"};
    const QStringList literalPieces = {"я", "Ж", "ё", "Ъ", " ", ".", "ґ", "_"};
    const QStringList replacementPieces = {"X", "$0", "$$", "ё", ""};
    const auto pick
        = [&](const QStringList &from) { return from[int(random.bounded(quint32(from.size())))]; };
    const SingleByteTable table = Cp1251();
    for (int round = 0; round < 1500; ++round) {
        QString text;
        for (int n = int(random.bounded(30u)); n > 0; --n)
            text += pick(textPieces);
        // Whole words only as plain text: the reference wraps a pattern more simply.
        const bool regex = random.bounded(3u) != 0;
        // Whole words are drawn only for a plain search; with a pattern the && stops before the
        // draw, so the number of draws differs between rounds but still follows from the seed.
        const SearchOptions options {
            random.bounded(2u) == 1, !regex && random.bounded(2u) == 1, regex};
        QString search;
        for (int n = 1 + int(random.bounded(3u)); n > 0; --n)
            search += pick(regex ? patternPieces : literalPieces);
        QString replacement;
        for (int n = int(random.bounded(3u)); n > 0; --n)
            replacement += pick(replacementPieces);
        const QByteArray bytes = ToCp1251(text);
        const auto model = Model1251(bytes, ToCp1251(search), ToCp1251(replacement), options);
        if (!model)
            continue;
        const auto engine = Engine(bytes, ToCp1251(search), ToCp1251(replacement), options, &table);
        const QByteArray what = "round " + QByteArray::number(round) + ": text <" + text.toUtf8()
            + "> search <" + search.toUtf8() + "> replacement <" + replacement.toUtf8()
            + "> options " + QByteArray::number(options.ignoreCase)
            + QByteArray::number(options.wholeWord) + QByteArray::number(options.regex);
        QVERIFY2(engine.has_value(), what.constData());
        QVERIFY2(*engine == *model, what.constData());
    }
}

void SearchOptionsTest::literalMatcherEqualsThePlainSearch_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("search");
    // clang-format off
    QTest::newRow("across chunks") << LongText() << QByteArray("foo");
    // Here a break in the search does match: the plain byte search has no rule about lines, unlike
    // a plain search that goes through CompiledSearch.
    QTest::newRow("a break in the text") << LongText() << QByteArray("x\r\n");
    QTest::newRow("at both ends") << QByteArray("foo bar foo") << QByteArray("foo");
    QTest::newRow("empty search") << QByteArray("foo") << QByteArray();
    // clang-format on
}

// Runs the same replacement through the one-pass ReplaceInText and through LiteralMatcher in the
// chunked rewrite; a match lost or doubled where chunks meet would show in the count and in the
// bytes.
void SearchOptionsTest::literalMatcherEqualsThePlainSearch()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, search);
    NeverCancel hooks;
    int plainCount = 0;
    QByteArray plain;
    QVERIFY(ReplaceInText(text, search, "[R]", hooks, plainCount, plain));
    LiteralMatcher matcher(search, "[R]");
    RewrittenText rewritten;
    int count = 0;
    verbmill::FileProblem error;
    QCOMPARE(ReplaceMatches(text, matcher, hooks, count, rewritten, &error), RewriteOutcome::Done);
    QCOMPARE(count, plainCount);
    QCOMPARE(rewritten.join(text), plain);
}

// Putting a group and lookarounds around the user's text can change it: after an open \Q the added
// closing parenthesis would be literal, and in (?x) a comment would swallow it.
void SearchOptionsTest::wholeWordsKeepTheUsersPattern_data()
{
    QTest::addColumn<QByteArray>("search");
    QTest::addColumn<QByteArray>("meaning"); // the same pattern without the trap
    // clang-format off
    QTest::newRow("a quote left open") << QByteArray("a\\Q.b") << QByteArray("a\\.b");
    QTest::newRow("a comment to the end") << QByteArray("(?x) a . b # the rest") << QByteArray("a.b");
    QTest::newRow("alternatives at the top") << QByteArray("a.b|c") << QByteArray("a.b|c");
    // clang-format on
}

void SearchOptionsTest::wholeWordsKeepTheUsersPattern()
{
    QFETCH(QByteArray, search);
    QFETCH(QByteArray, meaning);
    // Has a.b alone, with a letter after and with one before, then near misses. The quoted search
    // may match only the first a.b, while a.b as a pattern also takes a-b.
    const QByteArray text = "a.b a.bc xa.b c cc a\\.b a-b";
    // The model gets the harmless spelling and the engine the tricky one, so equal outcomes mean
    // the wrapping kept the sense of the pattern.
    const auto model = Model(text, meaning, "<$0>", Options("rw"));
    QVERIFY(model.has_value());
    const auto engine = Engine(text, search, "<$0>", Options("rw"), nullptr);
    QVERIFY(engine.has_value());
    QCOMPARE(*engine, *model);
}

// Offsets count characters from 0. In a replacement they point at the dollar sign that starts the
// faulty part.
void SearchOptionsTest::badPatternsSayWhereAndWhy_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("expected"); // the start of the message
    // clang-format off
    QTest::newRow("unclosed group") << QString("ab(c") << QString() << QString("Ошибка в регулярном выражении (смещение 4): missing closing parenthesis");
    // The parenthesis is at byte 4 in UTF-8 but is character 2, and the message must say 2.
    QTest::newRow("offset in characters") << QString("ёж)") << QString() << QString("Ошибка в регулярном выражении (смещение 2): unmatched closing parenthesis");
    // \C matches a single code unit, which could be half of a Cyrillic letter. The offset 3 lies
    // just past the escape.
    QTest::newRow("\\C could split a character") << QString("a\\C") << QString() << QString("Ошибка в регулярном выражении (смещение 3): using \\C is disabled");
    QTest::newRow("a group the pattern lacks") << QString("(a)") << QString("x$2") << QString("Ошибка в строке замены (смещение 1): в выражении нет группы 2");
    QTest::newRow("an unknown name") << QString("(?<k>a)") << QString("${v}") << QString("Ошибка в строке замены (смещение 0): в выражении нет группы с именем v");
    // ё takes two bytes in UTF-8, yet the dollar is reported at 1.
    QTest::newRow("a lone dollar") << QString("a") << QString("ё$") << QString("Ошибка в строке замены (смещение 1): после $ ожидается");
    QTest::newRow("an unclosed brace") << QString("a") << QString("${1") << QString("Ошибка в строке замены (смещение 0): нет закрывающей }");
    // clang-format on
}

void SearchOptionsTest::badPatternsSayWhereAndWhy()
{
    QFETCH(QString, search);
    QFETCH(QString, replacement);
    QFETCH(QString, expected);
    verbmill::FileProblem error;
    QVERIFY(!verbmill::CheckSearch(search, replacement, Options("r"), &error));
    // Only the beginning is compared, as the expected texts leave the end of some messages open.
    QVERIFY2(Said(error).startsWith(expected), qPrintable(Said(error)));
    // The same texts as plain ones are no pattern: nothing to refuse.
    QVERIFY(verbmill::CheckSearch(search, replacement, Options("iw"), &error));
}

// Forty letters a can be split into runs in 2^39 ways, and the exclamation mark makes the $ after
// them fail for each. The ok on the next line would match, so a matcher that merely skipped the
// hard place would report a replacement instead of failing.
void SearchOptionsTest::aPatternPastItsLimitFailsTheText()
{
    // Nested repeats that never match take exponential time: the matcher stops at PCRE2's
    // limit and says so, rather than leave the text half replaced.
    const QByteArray text = QByteArray(40, 'a') + "!\nok";
    verbmill::FileProblem error;
    // Compiling succeeds: the pattern is valid, and the limit is only met while matching.
    const auto compiled = CompiledSearch::Compile("(a+)+$|ok", "X", Options("r"), nullptr, &error);
    QVERIFY(compiled);
    NeverCancel hooks;
    RewrittenText rewritten;
    int count = 0;
    const auto matcher = compiled->matcher();
    QCOMPARE(
        ReplaceMatches(text, *matcher, hooks, count, rewritten, &error), RewriteOutcome::Failed);
    QVERIFY2(Said(error).startsWith("Регулярное выражение: "), qPrintable(Said(error)));
    // Nothing rewritten may be left after a failure, so a caller cannot take part of a result for
    // the whole.
    QVERIFY(rewritten.isEmpty());
}

QTEST_GUILESS_MAIN(SearchOptionsTest)
#include "tst_searchoptions.moc"
