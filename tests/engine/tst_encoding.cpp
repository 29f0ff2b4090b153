/*
 * Checks how a file's encoding is decided, recognised, declared, named and applied, mostly by
 * setting the engine's answers against bytes written out by hand or against Qt's own converters.
 * Most tests are table driven: a function ending in _data fills the rows, and its partner fetches
 * one row per run and compares. Rows agree on one convention: an empty name, declaration or byte
 * string means that nothing is to be reported. Two tests go further, one feeding thousands of
 * random byte strings to the UTF-8 check, the other asking one shared object for encoded texts
 * from several threads at once.
 */
#include "problemsaid.h"
#include "verbmill/encoding.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

#include <algorithm>
#include <thread>
#include <vector>

using namespace verbmill;

namespace {

// The text in an encoding as Qt's own converter gives it: the bytes a file written in that
// encoding holds.
QByteArray In(const char *encoding, const QString &text)
{
    // encode() returns a lazy object that refers back to its encoder, and the bytes are made on
    // conversion to QByteArray in the return. The encoder therefore has to be a named local that
    // is still alive at that point.
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

// Six Cyrillic letters: six bytes in each of the single-byte Cyrillic encodings used here, twelve
// in UTF-8. None of those single-byte forms is valid UTF-8, which the rows below rely on.
const QString kPrivet = QStringLiteral("Привет");

// A page of ASCII markup long enough to push what follows past the first kilobyte.
QByteArray Markup(int bytes)
{
    // Whole lines of 30 bytes are added, so the size is rounded up: Markup(1100) gives 37 lines,
    // 1110 bytes, and Markup(4000) gives 134 lines, 4020 bytes.
    QByteArray markup;
    while (markup.size() < bytes)
        markup += "<p class=\"x\">plain markup</p>\n";
    return markup;
}

} // namespace

// Qt Test finds the private slots through the meta-object and pairs each one with the slot of the
// same name plus _data, so both must be renamed together.
class TestEncoding : public QObject {
    Q_OBJECT
private slots:
    void decide_data();
    void decide();
    void shape_data();
    void shape();
    void shapeAgreesWithQtsDecoder();
    void encodeText_data();
    void encodeText();
    void singleBytes_data();
    void singleBytes();
    void declaredCharset_data();
    void declaredCharset();
    void offered();
    void canonicalNames_data();
    void canonicalNames();
    void encodedTextsShared();
};

// Together the rows fix an order of precedence: a UTF-16 or UTF-32 mark refuses, then a fixed
// encoding wins, then pure ASCII needs no name, then valid UTF-8, then a usable declaration near
// the start, and last the fallback.
void TestEncoding::decide_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("fixed"); // empty: per file
    QTest::addColumn<QByteArray>("fallback");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("refusal"); // a word the refusal must hold; empty: none

    // In these bytes \xcf opens a two-byte UTF-8 sequence but \xf0 follows where a continuation
    // byte is due, so the text cannot pass for UTF-8.
    const QByteArray w1251 = In("windows-1251", QStringLiteral("<p>Привет, мир</p>\n"));
    const QByteArray utf8 = QStringLiteral("<p>Привет, мир</p>\n").toUtf8();
    // clang-format off
    QTest::newRow("pure ASCII needs no decision") << QByteArray("<p>plain</p>\n") << QByteArray() << QByteArray("windows-1251") << QByteArray() << QString();
    QTest::newRow("UTF-8 text") << utf8 << QByteArray() << QByteArray("windows-1251") << QByteArray("UTF-8") << QString();
    // The mark alone makes the difference from the row for plain ASCII: the name is UTF-8 instead
    // of empty.
    QTest::newRow("UTF-8 mark on ASCII") << QByteArray("\xef\xbb\xbfplain\n") << QByteArray() << QByteArray("windows-1251") << QByteArray("UTF-8") << QString();
    // The first byte above ASCII comes after 4020 bytes of markup, so a decision taken from the
    // head of the file would miss it.
    QTest::newRow("UTF-8 only in a late comment") << Markup(4000) + QStringLiteral("<!-- правка -->\n").toUtf8() << QByteArray() << QByteArray("windows-1251") << QByteArray("UTF-8") << QString();
    QTest::newRow("Windows-1251 text") << w1251 << QByteArray() << QByteArray("windows-1251") << QByteArray("windows-1251") << QString();
    // \xd0\xbb is a well-formed pair, but the \xcf\xf0 further on is not. One broken sequence is
    // enough to rule out UTF-8, however many good ones precede it.
    QTest::newRow("Windows-1251 with one valid UTF-8 pair") << QByteArray("\xd0\xbb ") + w1251 << QByteArray() << QByteArray("windows-1251") << QByteArray("windows-1251") << QString();
    QTest::newRow("Windows-1251 text late in the file") << Markup(4000) + w1251 << QByteArray() << QByteArray("windows-1251") << QByteArray("windows-1251") << QString();
    QTest::newRow("another fallback") << w1251 << QByteArray() << QByteArray("KOI8-R") << QByteArray("KOI8-R") << QString();
    // The name comes back in its canonical spelling, KOI8-R, not as the page writes it.
    QTest::newRow("meta charset") << "<meta charset=\"koi8-r\">" + In("KOI8-R", kPrivet) << QByteArray() << QByteArray("windows-1251") << QByteArray("KOI8-R") << QString();
    QTest::newRow("http-equiv content type") << "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-5\">" + In("ISO-8859-5", kPrivet) << QByteArray() << QByteArray("windows-1251") << QByteArray("ISO-8859-5") << QString();
    QTest::newRow("XML declaration, an alias") << "<?xml version=\"1.0\" encoding='cp866'?>\n" + In("IBM866", kPrivet) << QByteArray() << QByteArray("windows-1251") << QByteArray("IBM866") << QString();
    // The declaration starts at byte 1110, beyond the first 1024, so it is not seen and the
    // fallback is chosen although the page says koi8-r.
    QTest::newRow("declared past the first kilobyte") << Markup(1100) + "<meta charset=koi8-r>" + In("KOI8-R", kPrivet) << QByteArray() << QByteArray("windows-1251") << QByteArray("windows-1251") << QString();
    // An unknown declared name is passed over without a refusal and the fallback decides. The next
    // row differs: Shift_JIS is a known encoding that can't be used, so the file is refused rather
    // than read as something else.
    QTest::newRow("declared name unknown") << "<meta charset=\"win-nonsense\">" + w1251 << QByteArray() << QByteArray("windows-1251") << QByteArray("windows-1251") << QString();
    QTest::newRow("declared multi-byte encoding") << QByteArray("<meta charset=\"Shift_JIS\">\x82\xa0") << QByteArray() << QByteArray("windows-1251") << QByteArray() << QString("Shift_JIS");
    QTest::newRow("valid UTF-8 over a declaration") << "<meta charset=windows-1251>" + utf8 << QByteArray() << QByteArray("windows-1251") << QByteArray("UTF-8") << QString();
    // The length is given because the bytes hold NULs; built from the pointer alone, the array
    // would end at the first one, after three bytes.
    QTest::newRow("UTF-16LE mark") << QByteArray("\xff\xfe<\x00p\x00>\x00", 8) << QByteArray() << QByteArray("windows-1251") << QByteArray() << QString("UTF-16LE");
    QTest::newRow("UTF-16BE mark") << QByteArray("\xfe\xff\x00<\x00p", 6) << QByteArray() << QByteArray("windows-1251") << QByteArray() << QString("UTF-16BE");
    // ff fe 00 00 also begins with the UTF-16LE mark ff fe, so the longer mark has to be tried
    // first for the refusal to name UTF-32LE.
    QTest::newRow("UTF-32LE mark, not UTF-16") << QByteArray("\xff\xfe\x00\x00<\x00\x00\x00", 8) << QByteArray() << QByteArray("windows-1251") << QByteArray() << QString("UTF-32LE");
    QTest::newRow("UTF-32BE mark") << QByteArray("\x00\x00\xfe\xff\x00\x00\x00<", 8) << QByteArray() << QByteArray("windows-1251") << QByteArray() << QString("UTF-32BE");
    QTest::newRow("fixed wins over UTF-8 bytes") << utf8 << QByteArray("KOI8-R") << QByteArray("windows-1251") << QByteArray("KOI8-R") << QString();
    // A fixed encoding is named even where the bytes would need no decision, unlike pure ASCII
    // under a per-file choice.
    QTest::newRow("fixed on pure ASCII") << QByteArray("plain") << QByteArray("IBM866") << QByteArray("windows-1251") << QByteArray("IBM866") << QString();
    // Unlike an unknown name declared in a page, an unknown fixed name doesn't give way to the
    // fallback: the file is refused and the refusal quotes the name.
    QTest::newRow("fixed, unknown") << QByteArray("plain") << QByteArray("cp9999") << QByteArray("windows-1251") << QByteArray() << QString("cp9999");
    QTest::newRow("fixed, multi-byte") << QByteArray("plain") << QByteArray("Shift_JIS") << QByteArray("windows-1251") << QByteArray() << QString("Shift_JIS");
    // The same unknown fallback refuses this file but does no harm in the next row, where valid
    // UTF-8 settles the matter before the fallback is needed.
    QTest::newRow("fallback unknown, needed") << w1251 << QByteArray() << QByteArray("cp9999") << QByteArray() << QString("cp9999");
    QTest::newRow("fallback unknown, not needed") << utf8 << QByteArray() << QByteArray("cp9999") << QByteArray("UTF-8") << QString();
    QTest::newRow("fixed still refuses UTF-16") << QByteArray("\xff\xfe<\x00", 4) << QByteArray("windows-1251") << QByteArray("windows-1251") << QByteArray() << QString("UTF-16LE");
    // clang-format on
}

void TestEncoding::decide()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, fixed);
    QFETCH(QByteArray, fallback);
    QFETCH(QByteArray, name);
    QFETCH(QString, refusal);
    // An empty fixed column selects the per-file choice, so a row can't test Fixed with an empty
    // name.
    const EncodingChoice choice
        = fixed.isEmpty() ? EncodingChoice::Auto(fallback) : EncodingChoice::Fixed(fixed);
    const FileEncoding decided = DecideEncoding(content, choice);
    // Compared in refused rows too, where the expected name is empty: a refusal must not come with
    // an encoding.
    QCOMPARE(decided.name, name);
    if (refusal.isEmpty())
        QVERIFY2(decided.refusal.isEmpty(), qPrintable(Said(decided.refusal)));
    else
        QVERIFY2(Said(decided.refusal).contains(refusal), qPrintable(Said(decided.refusal)));
}

// Shapes travel as int, and shape() casts its result likewise, so both sides of the comparison
// have one type.
void TestEncoding::shape_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("shape");
    const int ascii = int(Utf8Shape::Ascii);
    const int utf8 = int(Utf8Shape::Utf8);
    const int invalid = int(Utf8Shape::Invalid);
    // clang-format off
    QTest::newRow("empty") << QByteArray() << ascii;
    // The literal is split because \x00b would be read as the single escape 0x0b. The length keeps
    // the NUL in the array; being below 0x80, it counts as ASCII.
    QTest::newRow("ASCII with NUL") << QByteArray("a\x00" "b", 3) << ascii;
    QTest::newRow("two-byte") << QByteArray("a\xd0\x9f") << utf8;
    QTest::newRow("three-byte") << QByteArray("\xe2\x82\xac") << utf8;
    QTest::newRow("four-byte") << QByteArray("\xf0\x9f\x98\x80") << utf8;
    // The pair starts at offset 8, just where a scan that skips ASCII eight bytes at a time would
    // take its next step.
    QTest::newRow("after eight ASCII bytes") << QByteArray("abcdefgh\xd0\x9f") << utf8;
    QTest::newRow("lone continuation") << QByteArray("abc\x80") << invalid;
    QTest::newRow("truncated at the end") << QByteArray("abcdefghijk\xd0") << invalid;
    // An overlong form spells a character in more bytes than it needs: c0 af would give 0x2f, a
    // slash, which fits in one byte. The next two rows spell the same slash in three and four
    // bytes.
    QTest::newRow("overlong two-byte") << QByteArray("\xc0\xaf") << invalid;
    QTest::newRow("overlong three-byte") << QByteArray("\xe0\x80\xaf") << invalid;
    QTest::newRow("overlong four-byte") << QByteArray("\xf0\x80\x80\xaf") << invalid;
    // ed a0 80 would give U+D800, half of a surrogate pair and no character by itself. After ed
    // the second byte may go up to 9f at most.
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << invalid;
    // f4 90 80 80 would give U+110000, one past the last code point; f4 8f bf bf is the highest
    // valid sequence.
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << invalid;
    QTest::newRow("F5 lead") << QByteArray("\xf5\x80\x80\x80") << invalid;
    QTest::newRow("bad third byte") << QByteArray("\xe2\x82\x41") << invalid;
    QTest::newRow("Windows-1251 word") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << invalid;
    QTest::newRow("Cyrillic words and markup") << QByteArray("<p>\xd0\x9f\xd1\x80\xd0\xb8 \xd0\xbc\xd0\xb8\xd1\x80</p>") << utf8;
    // From here on a valid pair comes first, so the rows check that a run of two-byte letters is
    // left correctly, whether for a longer sequence or for a broken one.
    QTest::newRow("pair, then a three-byte one") << QByteArray("\xd0\x9f\xe2\x82\xac") << utf8;
    QTest::newRow("pair, markup, a four-byte one") << QByteArray("\xd0\x9f<b>\xf0\x9f\x98\x80") << utf8;
    QTest::newRow("pair, then a lone continuation") << QByteArray("\xd0\x9f\x80") << invalid;
    QTest::newRow("pair lead with an ASCII second byte") << QByteArray("\xd0\x9f\xd0\x41") << invalid;
    QTest::newRow("pair, then a cut pair") << QByteArray("\xd0\x9f\xd0") << invalid;
    // c1 bf would give 0x7f, which fits in one byte, so c1 can't open a valid sequence even with a
    // proper continuation byte after it.
    QTest::newRow("pair, a blank, then C1") << QByteArray("\xd0\x9f \xc1\xbf") << invalid;
    QTest::newRow("pair, then a surrogate") << QByteArray("\xd0\x9f\xed\xa0\x80") << invalid;
    // clang-format on
}

void TestEncoding::shape()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, shape);
    QCOMPARE(int(ShapeOf(bytes)), shape);
}

void TestEncoding::shapeAgreesWithQtsDecoder()
{
    // Random texts of UTF-8 pieces, whole and broken, with ASCII between: valid exactly when
    // Qt's own decoder finds nothing wrong, and wide exactly when some byte is above ASCII.
    const QList<QByteArray> pieces {"a", "<p>", " ", "\xd0\x9f", "\xd1\x8f", "\xe2\x82\xac",
        "\xf0\x9f\x98\x80", "\x80", "\xbf", "\xc0", "\xc1\x81", "\xd0", "\xe2\x82", "\xed\xa0\x80",
        "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf8", "\xe0\x9f\x80", "\xff",
        QByteArray(9, 'x'), QByteArray("\xd0\x9f").repeated(9),
        QByteArray("\xd1\x8f ").repeated(7)};
    // A fixed seed gives the same 5000 texts on each run, so a failure can be repeated.
    QRandomGenerator random(20261222);
    for (int round = 0; round < 5000; ++round) {
        QByteArray text;
        // Up to a few hundred bytes: blocks of sixteen bytes, broken at every place.
        const int count = random.bounded(1, 40);
        // Neighbours can mend each other: "\xd0" followed by "\x80" forms a valid pair. The
        // expected shape must therefore come from the joined text, not from the pieces picked.
        for (int i = 0; i < count; ++i)
            text += pieces[random.bounded(int(pieces.size()))];
        // The decoder keeps a sequence cut at the end for the next call: an ASCII byte after
        // it makes that an error, as it is at the end of a file.
        QStringDecoder decoder(QStringConverter::Utf8);
        // decode() is lazy as well: storing the result in a QString makes the conversion run, and
        // only then does hasError() speak of this text.
        const QString decoded = decoder.decode(text + 'x');
        const bool wide = std::any_of(text.begin(), text.end(), [](char c) { return c & 0x80; });
        // The error is asked about first, because broken text also has bytes above ASCII and would
        // otherwise be expected as Utf8.
        const Utf8Shape expected = decoder.hasError() ? Utf8Shape::Invalid
            : wide                                    ? Utf8Shape::Utf8
                                                      : Utf8Shape::Ascii;
        // A failure prints the text in hex, as its raw bytes may not be printable.
        QVERIFY2(ShapeOf(text) == expected, text.toHex().constData());
    }
}

void TestEncoding::encodeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<QByteArray>("bytes");
    // clang-format off
    QTest::newRow("UTF-8") << kPrivet << QByteArray("UTF-8") << true << QByteArray("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
    // One byte per letter in this row and the next three, each with its own values: the first
    // letter is cf, f0, 8f and bf in turn.
    QTest::newRow("Windows-1251") << kPrivet << QByteArray("windows-1251") << true << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2");
    QTest::newRow("KOI8-R") << kPrivet << QByteArray("KOI8-R") << true << QByteArray("\xf0\xd2\xc9\xd7\xc5\xd4");
    QTest::newRow("CP866") << kPrivet << QByteArray("IBM866") << true << QByteArray("\x8f\xe0\xa8\xa2\xa5\xe2");
    QTest::newRow("ISO-8859-5") << kPrivet << QByteArray("ISO-8859-5") << true << QByteArray("\xbf\xe0\xd8\xd2\xd5\xe2");
    // Ё and ё lie apart from the other letters in Windows-1251, which fill c0 to ff, so a mapping
    // by plain offset would miss them.
    QTest::newRow("Ё in Windows-1251") << QStringLiteral("Ёё") << QByteArray("windows-1251") << true << QByteArray("\xa8\xb8");
    QTest::newRow("Ё in KOI8-R") << QStringLiteral("Ёё") << QByteArray("KOI8-R") << true << QByteArray("\xb3\xa3");
    // The first three letters do exist in KOI8-R, yet no bytes are expected: one character that
    // doesn't fit fails the whole text and leaves no partial result.
    QTest::newRow("Chinese in KOI8-R") << QStringLiteral("при中") << QByteArray("KOI8-R") << false << QByteArray();
    QTest::newRow("Cyrillic in Windows-1252") << kPrivet << QByteArray("windows-1252") << false << QByteArray();
    // UTF-8 can fail too: half a surrogate pair has no valid UTF-8 form.
    QTest::newRow("a lone surrogate in UTF-8") << QString(QChar(0xd800)) << QByteArray("UTF-8") << false << QByteArray();
    // Empty text fits and gives no bytes, so success is told from failure by the returned bool,
    // not by the output being empty.
    QTest::newRow("empty") << QString() << QByteArray("KOI8-R") << true << QByteArray();
    // clang-format on
}

void TestEncoding::encodeText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, encoding);
    QFETCH(bool, fits);
    QFETCH(QByteArray, bytes);
    // Starts out filled so that the rows expecting no bytes also prove that EncodeText clears old
    // content, on failure as well as for empty text.
    QByteArray out = "left over";
    QCOMPARE(EncodeText(text, encoding, out), fits);
    QCOMPARE(out, bytes);
}

void TestEncoding::singleBytes_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<bool>("single");
    // clang-format off
    QTest::newRow("Windows-1251") << QByteArray("windows-1251") << true;
    QTest::newRow("KOI8-R") << QByteArray("KOI8-R") << true;
    QTest::newRow("CP866") << QByteArray("IBM866") << true;
    QTest::newRow("ISO-8859-5") << QByteArray("ISO-8859-5") << true;
    QTest::newRow("UTF-8") << QByteArray("UTF-8") << false;
    QTest::newRow("Shift_JIS") << QByteArray("Shift_JIS") << false;
    QTest::newRow("UTF-16LE") << QByteArray("UTF-16LE") << false;
    QTest::newRow("unknown") << QByteArray("no-such-encoding") << false;
    // clang-format on
}

void TestEncoding::singleBytes()
{
    QFETCH(QByteArray, encoding);
    QFETCH(bool, single);
    std::array<char16_t, 256> table {};
    QCOMPARE(DecodeSingleBytes(encoding, table), single);
    // For an encoding that isn't single-byte just the returned false matters; what the table then
    // holds is not checked.
    if (!single)
        return;
    // Every byte the table names a character for is that character in Qt's own decoder,
    // and every printable ASCII byte, tab and line break is itself.
    QStringDecoder decoder(encoding.constData());
    // The counter is an int because a char could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        const QString decoded = decoder.decode(QByteArrayView(&byte, 1));
        if ((b >= 0x20 && b < 0x7f) || b == '\t' || b == '\n' || b == '\r')
            QCOMPARE(int(table[b]), b);
        // U+FFFD in the table marks a byte with no character, and Qt's answer for such a byte is
        // not compared.
        if (table[b] != 0xfffd)
            QCOMPARE(QString(QChar(table[b])), decoded);
    }
    // The Cyrillic capitals and small letters are all there, Ё and ё among them.
    const QString letters
        = QStringLiteral("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя");
    // Needed besides the loop above, which would also accept a table holding U+FFFD for every byte
    // above ASCII. Looking up each letter shows that the upper half is really filled.
    for (const QChar letter : letters)
        QVERIFY2(std::find(table.begin(), table.end(), letter.unicode()) != table.end(),
            qPrintable(QString(letter)));
}

// The expected name is what the text declares, in lower case but not made canonical: cp1251 stays
// cp1251, and turning it into windows-1251 is left to CanonicalEncoding.
void TestEncoding::declaredCharset_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("declared");
    // clang-format off
    QTest::newRow("none") << QByteArray("<html><p>charset is a word</p>") << QByteArray();
    QTest::newRow("meta, double quotes") << QByteArray("<meta charset=\"windows-1251\">") << QByteArray("windows-1251");
    QTest::newRow("meta, no quotes, capitals") << QByteArray("<META CHARSET=KOI8-R>") << QByteArray("koi8-r");
    QTest::newRow("content type") << QByteArray("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=cp1251\">") << QByteArray("cp1251");
    QTest::newRow("blanks around =") << QByteArray("<meta charset = 'ibm866' >") << QByteArray("ibm866");
    QTest::newRow("XML declaration") << QByteArray("<?xml version=\"1.0\" encoding=\"KOI8-R\"?><a/>") << QByteArray("koi8-r");
    // The three bytes of the mark stand before the declaration and must not keep it from counting
    // as the start of the text.
    QTest::newRow("XML declaration after a mark") << QByteArray("\xef\xbb\xbf<?xml version='1.0' encoding='utf-8'?>") << QByteArray("utf-8");
    // encoding= counts inside an XML declaration; in ordinary markup it is just text.
    QTest::newRow("encoding= outside a declaration") << QByteArray("<p>encoding=\"koi8-r\"</p>") << QByteArray();
    QTest::newRow("CSS @charset") << QByteArray("@charset \"windows-1251\";\nbody{}") << QByteArray("windows-1251");
    // The word charset in the comment has no = after it, so the search must go on to the real
    // declaration instead of giving up there.
    QTest::newRow("charset word then a declaration") << QByteArray("<!-- charset below --><meta charset=koi8-r>") << QByteArray("koi8-r");
    // clang-format on
}

void TestEncoding::declaredCharset()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, declared);
    QCOMPARE(DeclaredCharset(head), declared);
}

void TestEncoding::offered()
{
    const QList<QByteArray> offered = OfferedEncodings();
    // The encodings of Russian sites come first, in the order people meet them.
    const QList<QByteArray> first {"UTF-8", "windows-1251", "KOI8-R", "IBM866", "ISO-8859-5"};
    QCOMPARE(offered.mid(0, first.size()), first);
    QVERIFY(offered.size() > first.size());
    for (const QByteArray &name : offered) {
        // Each offered name must be usable, already canonical and listed once. Adding the alias
        // cp1251, for instance, would fail, since its canonical form is windows-1251.
        QVERIFY2(KindOf(name) != EncodingKind::Unusable, name.constData());
        QCOMPARE(CanonicalEncoding(name), name);
        QCOMPARE(offered.count(name), 1);
    }
}

// An empty canonical name is the answer for unknown and for unusable encodings alike. The label is
// a separate form for display: IBM866 is shown as CP866.
void TestEncoding::canonicalNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("canonical");
    QTest::addColumn<QString>("label");
    // clang-format off
    QTest::newRow("cp1251") << QByteArray("cp1251") << QByteArray("windows-1251") << QStringLiteral("Windows-1251");
    QTest::newRow("cp866") << QByteArray("cp866") << QByteArray("IBM866") << QStringLiteral("CP866");
    QTest::newRow("koi8-r") << QByteArray("koi8-r") << QByteArray("KOI8-R") << QStringLiteral("KOI8-R");
    QTest::newRow("utf8") << QByteArray("utf8") << QByteArray("UTF-8") << QStringLiteral("UTF-8");
    QTest::newRow("Shift_JIS is unusable") << QByteArray("Shift_JIS") << QByteArray() << QString();
    QTest::newRow("UTF-16 is unusable") << QByteArray("UTF-16") << QByteArray() << QString();
    QTest::newRow("unknown") << QByteArray("no-such-encoding") << QByteArray() << QString();
    // clang-format on
}

void TestEncoding::canonicalNames()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, canonical);
    QFETCH(QString, label);
    QCOMPARE(CanonicalEncoding(name), canonical);
    // The label is asked for by canonical name, so the unusable rows also check that an empty name
    // has an empty label.
    QCOMPARE(EncodingLabel(canonical), label);
}

void TestEncoding::encodedTextsShared()
{
    // The search text fits all four encodings used below, while 中 keeps the replacement out of the
    // three Cyrillic ones. The two fits flags can thus be told apart.
    const EncodedTexts texts(kPrivet, QStringLiteral("мир中"));
    QVERIFY(!texts.ascii());
    QVERIFY(EncodedTexts(QStringLiteral("foo"), QStringLiteral("bar")).ascii());
    // Workers of one run ask at once: each encoding is made once, and every one of them gets
    // the same texts.
    const QList<QByteArray> names {"windows-1251", "KOI8-R", "IBM866", "UTF-8"};
    // Sized before the threads start and not resized later: each worker holds a reference to its
    // own inner vector, and growing the outer one would leave those dangling.
    std::vector<std::vector<const EncodedPair *>> seen(8);
    std::vector<std::thread> workers;
    for (auto &mine : seen) {
        workers.emplace_back([&texts, &names, &mine] {
            // 200 rounds over four names ask for each encoding 50 times. All workers go in the
            // same order, so equal positions in their lists stand for the same encoding.
            for (int round = 0; round < 200; ++round)
                mine.push_back(&texts.in(names[round % names.size()]));
        });
    }
    // Joining comes before seen is read, as the workers write to it until they end; a std::thread
    // destroyed unjoined would also terminate the program.
    for (std::thread &worker : workers)
        worker.join();
    // Addresses are compared, not contents: equal lists mean the workers were given the very same
    // objects, not equal copies.
    for (const auto &mine : seen)
        QVERIFY(mine == seen.front());
    for (const QByteArray &name : names) {
        const EncodedPair &pair = texts.in(name);
        QCOMPARE(pair.encoding, name);
        QCOMPARE(pair.search, In(name.constData(), kPrivet));
        QVERIFY(pair.searchFits);
        QCOMPARE(pair.replacementFits, name == "UTF-8");
    }
    // Asking for UTF-8 by name must lead to the very object utf8() returns, not to a second
    // encoding of the same texts.
    QCOMPARE(&texts.in("UTF-8"), &texts.utf8());
}

QTEST_GUILESS_MAIN(TestEncoding)
#include "tst_encoding.moc"
