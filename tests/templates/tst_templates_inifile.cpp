/*
 * Checks IniFile on real files: what it reads from hand-written and damaged input, which bytes a
 * write or a removal changes, and how it reports failure. A typical test writes a row's bytes to
 * Verbmill.ini in a temporary folder, asks an IniFile on that path for keys and values or has it
 * change one, then reads the file back raw. The raw comparison matters because a changed line
 * break or a lost comment would not show through IniFile. The quoted and escaped text forms are
 * tested apart, without a file, and the file tests rely on the same forms.
 */
#include "inifile.h"
#include "testfiles.h"
#include "writefailure.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace verbmill;
using namespace verbmill::testsupport;

namespace {

// IsOriginalPlusKeyLine and the data rows spell this name out as bytes, so a change here has to be
// made there too.
const QString kSection = QStringLiteral("ReplaceShablon");

// Taken from strerror because the wording depends on the C library and the locale.
QString Reason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// True when written is original with just one key line inserted (with its line break,
// and its section header where the file had none).
bool IsOriginalPlusKeyLine(
    const QByteArray &written, const QByteArray &original, const QByteArray &keyLine)
{
    // The four forms cover a line added after a complete line, one added after a last line without
    // a break, and the same two cases with the section header added as well. Either line break is
    // accepted here; writeKeepsOtherBytes checks that it is the one the file uses.
    for (const QByteArray &br : {QByteArray("\r\n"), QByteArray("\n")}) {
        const QByteArray header = "[ReplaceShablon]" + br;
        for (const QByteArray &inserted :
            {keyLine + br, br + keyLine, header + keyLine + br, br + header + keyLine + br}) {
            // The inserted bytes may also occur in the original, so each place is tried until
            // cutting one out gives the original back.
            for (qsizetype at = written.indexOf(inserted); at >= 0;
                 at = written.indexOf(inserted, at + 1)) {
                QByteArray rest = written;
                rest.remove(at, inserted.size());
                if (rest == original)
                    return true;
            }
        }
    }
    return false;
}

} // namespace

// Qt Test calls a slot ending in _data first, then the slot of the same name once for each row, so
// the column names and types in the two must agree. Each test that needs a file makes its own
// temporary folder, and no state passes from one test to the next.
class TestIniFile : public QObject {
    Q_OBJECT
private slots:
    void removeKeyTakesItsLinesAlone_data();
    void removeKeyTakesItsLinesAlone();
    void textForms_data();
    void textForms();
    void readsOldValuesAsWindowsDoes_data();
    void readsOldValuesAsWindowsDoes();
    void windowsFile_data();
    void windowsFile();
    void writeKeepsOtherBytes_data();
    void writeKeepsOtherBytes();
    void missingFile();
    void duplicates();
    void badInput_data();
    void badInput();
    void undecodableBytesSurviveAWrite();
    void tenMegabyteFiles();
    void failedWriteLeavesFileAlone_data();
    void failedWriteLeavesFileAlone();
    void emptyKeyIsRefused();
    void fifoIsNeitherReadNorReplaced();
};

// "text" is what the program holds and "form" is what stands in the file. Each row is checked in
// both directions, so a form must be exactly what the encoder writes and must also decode to the
// same text.
void TestIniFile::textForms_data()
{
    QTest::addColumn<bool>("isKey");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("form");

    // clang-format off
    const auto key = [](const char *name, const QString &text, const QString &form) {
        QTest::newRow(name) << true << text << form;
    };
    const auto value = [](const char *name, const QString &text, const QString &form) {
        QTest::newRow(name) << false << text << form;
    };

    // Texts the Windows functions keep as they are stay plain.
    key("key plain", "index.htm", "index.htm");
    key("key Cyrillic", u"Привет"_qs, u"Привет"_qs);
    key("key leading #", "#counter", "#counter");
    key("key with inner quote", "a\"b", "a\"b");
    // Quotes around a key are part of it when read. This text holds nothing that needs escaping,
    // so it cannot be mistaken for an escaped form and stays plain.
    key("key in quotes is kept by Windows", "\"/old.htm\"", "\"/old.htm\"");
    key("key in single quotes", "'q'", "'q'");
    key("key backslashes", "C:\\dir\\", "C:\\dir\\");
    key("key inner blank and tab", "a b\tc", "a b\tc");
    // Texts they would change are quoted.
    key("key leading blank", " lead", "\" lead\"");
    key("key trailing blank", "trail ", "\"trail \"");
    key("key trailing tab", "x\t", "\"x\t\"");
    key("key trailing no-break space", u"x\u00a0"_qs, u"\"x\u00a0\""_qs);
    // Unquoted, a leading ; would turn the line into a comment, and a leading [ could turn it into
    // a section header.
    key("key leading ;", ";semi", "\";semi\"");
    key("key leading [", "[br]", "\"[br]\"");
    // A line is split at its first =, so a plain a=b would be read as key "a". The sign is written
    // \x3D, which keeps = out of the key's form.
    key("key with =", "a=b", "\"a\\x3Db\"");
    key("key HTML attribute", "<a href=\"/old.htm\">", "\"<a href\\x3D\\\"/old.htm\\\">\"");
    key("key backslash and =", "a\\b=c", "\"a\\\\b\\x3Dc\"");
    key("key line break", "a\r\nb", "\"a\\r\\nb\"");
    // A plain key that would read as an escaped form is escaped itself.
    key("key looking like quoted blank", "\" x\"", "\"\\\" x\\\"\"");
    // Written plainly, this text would decode to a=b. Its own quotes and backslash are therefore
    // escaped inside a new pair of quotes, and decoding takes off one layer.
    key("key looking like escaped =", "\"a\\x3Db\"", "\"\\\"a\\\\x3Db\\\"\"");

    value("value plain HTML", "<!-- counter -->", "<!-- counter -->");
    // A value runs from the first = to the end of the line, so a further =, a leading ; or a
    // leading [ needs no quoting.
    value("value with = and quotes", "href=\"x\"", "href=\"x\"");
    value("value leading ;", ";x", ";x");
    value("value leading [", "[x]", "[x]");
    // One character cannot be both the opening and the closing quote, so nothing would be stripped
    // from it.
    value("value lone quote", "\"", "\"");
    value("value opening quote only", "\"x", "\"x");
    value("value mixed quotes", "\"x'", "\"x'");
    value("value backslashes", "C:\\new\\", "C:\\new\\");
    value("empty value", "", "");
    // Quoted without escapes: the Windows functions read these right too.
    value("value blanks at ends", " padded ", "\" padded \"");
    // Reading strips one pair of quotes, so a value that has its own pair gets a second one around
    // it.
    value("value in quotes", "\"x\"", "\"\"x\"\"");
    value("value in single quotes", "'x'", "\"'x'\"");
    value("value only blanks", "   ", "\"   \"");
    // \t is not an escape of this format: a tab is written as itself. The backslash can therefore
    // stay single inside the quotes.
    value("value blanks and non-escape backslash", " C:\\temp ", "\" C:\\temp \"");
    // The inner quotes stand unescaped, which an escaped form never has, so \n here is read as a
    // backslash and an n.
    value("value in quotes with backslash-n", "\"C:\\new\"", "\"\"C:\\new\"\"");
    // Escaped: a line break, or a quoted text that would read as an escaped form.
    value("value line break", "a\nb", "\"a\\nb\"");
    value("value CR LF", "a\r\nb", "\"a\\r\\nb\"");
    // Quoted as it is, the text would read back as a line break between two blanks. Here the
    // backslash has to be doubled, unlike in the two rows with paths above.
    value("value blanks around backslash-n", " \\n ", "\" \\\\n \"");
    // clang-format on
}

void TestIniFile::textForms()
{
    QFETCH(bool, isKey);
    QFETCH(QString, text);
    QFETCH(QString, form);
    if (isKey) {
        QCOMPARE(IniFile::encodeKey(text), form);
        QCOMPARE(IniFile::decodeKey(form), text);
    } else {
        QCOMPARE(IniFile::encodeValue(text), form);
        QCOMPARE(IniFile::decodeValue(form), text);
    }
}

// The rows for quoted text agree with one rule: it is unescaped only if the encoder would write
// exactly that form for the result. Otherwise a value loses its outer quotes and a key keeps them.
void TestIniFile::readsOldValuesAsWindowsDoes_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    // clang-format off
    QTest::newRow("quotes removed") << QByteArray("k=\"x\"") << "k" << "x";
    QTest::newRow("single quotes removed") << QByteArray("k='x'") << "k" << "x";
    QTest::newRow("blanks around =") << QByteArray("  k  =  v  ") << "k" << "v";
    QTest::newRow("empty quotes") << QByteArray("k=\"\"") << "k" << "";
    QTest::newRow("lone quote") << QByteArray("k=\"") << "k" << "\"";
    QTest::newRow("mismatched quotes") << QByteArray("k=\"x'") << "k" << "\"x'";
    QTest::newRow("quoted blanks") << QByteArray("k=\" x \"") << "k" << " x ";
    // A quoted value holding backslashes keeps them unless it is an exact escaped form.
    QTest::newRow("quoted double backslash") << QByteArray("k=\"a\\\\b\"") << "k" << "a\\\\b";
    // The last backslash stands before the closing quote. Read as an escape it would leave the
    // text without an end, so the backslashes are kept and just the outer quotes go.
    QTest::newRow("quoted path with \\t") << QByteArray("k=\"C:\\temp\\\"") << "k" << "C:\\temp\\";
    // Unescaped, this would be say "hi", which the encoder writes without any quoting. The form is
    // therefore not one of its own, and the backslashes stay.
    QTest::newRow("quoted \\\" inside") << QByteArray("k=\"say \\\"hi\\\"\"") << "k" << "say \\\"hi\\\"";
    QTest::newRow("quoted unescaped quote inside") << QByteArray("k=\"a\"\\n\"") << "k" << "a\"\\n";
    // The one kind of old text read differently: an exact escaped form of a line break.
    QTest::newRow("quoted \\n is a line break") << QByteArray("k=\"C:\\new\"") << "k" << "C:\new";
    // Keys keep their quotes unless they are an exact escaped form.
    QTest::newRow("quoted key") << QByteArray("\"/old.htm\"=v") << "\"/old.htm\"" << "v";
    QTest::newRow("single-quoted key") << QByteArray("'k'=v") << "'k'" << "v";
    QTest::newRow("empty quoted key") << QByteArray("\"\"=v") << "\"\"" << "v";
    // The encoder writes \x3D with a capital D, so the lower-case spelling is taken as plain text,
    // quotes included.
    QTest::newRow("quoted key with \\x3d in lower case") << QByteArray("\"a\\x3db\"=v") << "\"a\\x3db\"" << "v";
    QTest::newRow("escaped key") << QByteArray("\"a\\x3Db\"=v") << "a=b" << "v";
    QTest::newRow("value cut at first =") << QByteArray("a=b=c") << "a" << "b=c";
    QTest::newRow("tab blanks") << QByteArray("\tk\t=\tv\t") << "k" << "v";
    // clang-format on
}

void TestIniFile::readsOldValuesAsWindowsDoes()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QTemporaryDir dir;
    const QString path = dir.filePath("Verbmill.ini");
    WriteFile(path, "[ReplaceShablon]\r\n" + line + "\r\n");
    const IniFile ini(path);
    // The whole list is compared, so a line that gave a second key would fail as well.
    QCOMPARE(ini.keys(kSection), QStringList {key});
    bool found = false;
    QCOMPARE(ini.value(kSection, key, &found), value);
    QVERIFY(found);
}

void TestIniFile::windowsFile_data()
{
    QTest::addColumn<QByteArray>("lineBreak");
    // clang-format off
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("LF") << QByteArray("\n");
    // clang-format on
}

void TestIniFile::windowsFile()
{
    QFETCH(QByteArray, lineBreak);
    // The lines mix what must be skipped (comments, one of them indented and holding =, and empty
    // lines) with blanks around the header, the keys and the values. "first" also stands in
    // [Other] with another value, so a lookup in the wrong section shows.
    const QList<QByteArray> lines = {
        "; templates of the site",
        "[Other]",
        "first=other section",
        "",
        "  [ReplaceShablon]  ",
        "; a comment line",
        "first = one",
        "Второй=два",
        "   third   =   three with blanks   ",
        "  ; an indented comment=not a key",
        "",
        "fourth=",
        "fifth=\"quoted\"",
        "[Later]",
        "sixth=later section",
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("Verbmill.ini");
    // join puts a break between lines only, so one more is added to end the last line.
    WriteFile(path, lines.join(lineBreak) + lineBreak);

    const IniFile ini(path);
    const QStringList expectedKeys = {"first", u"Второй"_qs, "third", "fourth", "fifth"};
    QCOMPARE(ini.keys(kSection), expectedKeys);
    QCOMPARE(ini.keys("replaceshablon"), expectedKeys);
    QCOMPARE(ini.value(kSection, "first"), "one");
    QCOMPARE(ini.value(kSection, "FIRST"), "one");
    QCOMPARE(ini.value(kSection, u"второй"_qs), u"два"_qs);
    QCOMPARE(ini.value(kSection, "third"), "three with blanks");
    bool found = false;
    // A key with an empty value and a key that is not there both return an empty string; only
    // "found" tells them apart, as "sixth" shows below.
    QCOMPARE(ini.value(kSection, "fourth", &found), "");
    QVERIFY(found);
    QCOMPARE(ini.value(kSection, "fifth"), "quoted");
    QCOMPARE(ini.value(kSection, "sixth", &found), "");
    QVERIFY(!found);
    QCOMPARE(ini.value(kSection, "; a comment line", &found), "");
    QVERIFY(!found);
    QCOMPARE(ini.keys("Other"), QStringList {"first"});
    QCOMPARE(ini.value("other", "first"), "other section");
}

void TestIniFile::writeKeepsOtherBytes_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // clang-format off
    QTest::newRow("empty file") << QByteArray("") << "k" << "v" << QByteArray("[ReplaceShablon]\r\nk=v\r\n");
    // The new line goes right after the last key, not to the end of the section, so a comment and
    // a blank line before the next header stay next to that header.
    QTest::newRow("after the last key, before a comment and the next section") << QByteArray("[ReplaceShablon]\r\na=1\r\n; note\r\n\r\n[Other]\r\nb=2\r\n") << "k" << "v" << QByteArray("[ReplaceShablon]\r\na=1\r\nk=v\r\n; note\r\n\r\n[Other]\r\nb=2\r\n");
    QTest::newRow("LF file gets an LF line") << QByteArray("[ReplaceShablon]\na=1\n") << "k" << "v" << QByteArray("[ReplaceShablon]\na=1\nk=v\n");
    QTest::newRow("header only") << QByteArray("[ReplaceShablon]\r\n") << "k" << "v" << QByteArray("[ReplaceShablon]\r\nk=v\r\n");
    // The break is copied from the line above, LF here, and goes before the new line. The file
    // ended without a break and still does.
    QTest::newRow("header at the end without a line break") << QByteArray("x=0\n[ReplaceShablon]") << "k" << "v" << QByteArray("x=0\n[ReplaceShablon]\nk=v");
    QTest::newRow("last key without a line break") << QByteArray("[ReplaceShablon]\r\na=1") << "k" << "v" << QByteArray("[ReplaceShablon]\r\na=1\r\nk=v");
    QTest::newRow("section missing") << QByteArray("; top\n[Other]\nb=2\n") << "k" << "v" << QByteArray("; top\n[Other]\nb=2\n[ReplaceShablon]\nk=v\n");
    // When the section has to be added too, the new lines are complete: a break is put before the
    // header and another after the key, although the file had none at its end.
    QTest::newRow("section missing, file without a final line break") << QByteArray("[Other]\r\nb=2") << "k" << "v" << QByteArray("[Other]\r\nb=2\r\n[ReplaceShablon]\r\nk=v\r\n");
    QTest::newRow("section name in other case") << QByteArray("[REPLACESHABLON]\r\na=1\r\n") << "k" << "v" << QByteArray("[REPLACESHABLON]\r\na=1\r\nk=v\r\n");
    QTest::newRow("same key in another section is not touched") << QByteArray("[Other]\r\nk=old\r\n[ReplaceShablon]\r\n") << "k" << "v" << QByteArray("[Other]\r\nk=old\r\n[ReplaceShablon]\r\nk=v\r\n");
    // [Broken has no closing bracket, so it is an ordinary line and b=2 is still the last key of
    // the section.
    QTest::newRow("header without ] does not end the section") << QByteArray("[ReplaceShablon]\r\na=1\r\n[Broken\r\nb=2\r\n[Other]\r\n") << "k" << "v" << QByteArray("[ReplaceShablon]\r\na=1\r\n[Broken\r\nb=2\r\nk=v\r\n[Other]\r\n");
    // Reading looks at the first section of the name alone, so a value changed in the second one
    // would not be found afterwards.
    QTest::newRow("a key only in the second section of the name goes to the first") << QByteArray("[ReplaceShablon]\r\na=1\r\n[replaceshablon]\r\nk=old\r\n") << "k" << "v" << QByteArray("[ReplaceShablon]\r\na=1\r\nk=v\r\n[replaceshablon]\r\nk=old\r\n");
    QTest::newRow("quoted key line") << QByteArray("[ReplaceShablon]\r\n") << " a=b " << "\"x\"" << QByteArray("[ReplaceShablon]\r\n\" a\\x3Db \"=\"\"x\"\"\r\n");

    // Replacing a value keeps the key as the file spells it, the blanks before the value
    // and the line break.
    QTest::newRow("replace, CR LF") << QByteArray("[ReplaceShablon]\r\na=1\r\nkey=old\r\nz=9\r\n") << "key" << "new" << QByteArray("[ReplaceShablon]\r\na=1\r\nkey=new\r\nz=9\r\n");
    QTest::newRow("replace, LF, other case, Cyrillic") << QByteArray("[ReplaceShablon]\nПривет=old\nz=9\n") << u"ПРИВЕТ"_qs << u"мир"_qs << QByteArray("[ReplaceShablon]\nПривет=мир\nz=9\n");
    // The blanks after the old value go with it, while those around the key and before the value
    // stay.
    QTest::newRow("replace, blanks around =") << QByteArray("[ReplaceShablon]\r\n  Key  =  old value  \r\n") << "KEY" << "new" << QByteArray("[ReplaceShablon]\r\n  Key  =  new\r\n");
    QTest::newRow("replace an empty value") << QByteArray("[ReplaceShablon]\r\nk=\r\n") << "k" << "v" << QByteArray("[ReplaceShablon]\r\nk=v\r\n");
    QTest::newRow("replace on the last line without a line break") << QByteArray("[ReplaceShablon]\r\nk=old") << "k" << "new" << QByteArray("[ReplaceShablon]\r\nk=new");
    // The first key of a name is the one that reading returns, so it is the one to change.
    QTest::newRow("replace the first of two keys of a name") << QByteArray("[ReplaceShablon]\r\nk=1\r\nK=2\r\n") << "k" << "3" << QByteArray("[ReplaceShablon]\r\nk=3\r\nK=2\r\n");
    QTest::newRow("replace with a quoted form") << QByteArray("[ReplaceShablon]\r\nk=old\r\n") << "k" << "a\nb" << QByteArray("[ReplaceShablon]\r\nk=\"a\\nb\"\r\n");
    // The key is matched by its decoded text, a=b, without regard to case, and its escaped
    // spelling stays in the file.
    QTest::newRow("replace an escaped key") << QByteArray("[ReplaceShablon]\r\n\"a\\x3Db\"=old\r\n") << "A=B" << "new" << QByteArray("[ReplaceShablon]\r\n\"a\\x3Db\"=new\r\n");
    // Writing the line anew would drop the blank after v. The comparison is made on the value as
    // read, so an equal value changes no byte.
    QTest::newRow("same value leaves the file alone") << QByteArray("[ReplaceShablon]\r\nk = v \r\n") << "k" << "v" << QByteArray("[ReplaceShablon]\r\nk = v \r\n");
    // clang-format on
}

void TestIniFile::writeKeepsOtherBytes()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath("Verbmill.ini");
    WriteFile(path, before);
    IniFile ini(path);
    QString error;
    QVERIFY2(ini.setValue(kSection, key, value, &error), qPrintable(error));
    QCOMPARE(ReadAll(path), after);
    // Asked through the same object, so content kept from before the write would show.
    QCOMPARE(ini.value(kSection, key), value);
}

void TestIniFile::missingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Verbmill.ini");
    IniFile ini(path);
    QCOMPARE(ini.keys(kSection), QStringList());
    // Starts as true, so the call itself has to clear it.
    bool found = true;
    QCOMPARE(ini.value(kSection, "k", &found), QString());
    QVERIFY(!found);
    // Reading must not create the file; the write below does.
    QVERIFY(!QFile::exists(path));

    QVERIFY(ini.setValue(kSection, "k", "v"));
    QCOMPARE(ReadAll(path), QByteArray("[ReplaceShablon]\r\nk=v\r\n"));
}

void TestIniFile::duplicates()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Verbmill.ini");
    WriteFile(path,
        "[ReplaceShablon]\r\n"
        "Key=first\r\n"
        "other=o\r\n"
        "KEY=second\r\n"
        "[replaceshablon]\r\n"
        "key=from the second section\r\n"
        "only2=only in the second section\r\n");
    const IniFile ini(path);
    // Like the Windows functions: the first section of the name, the first key of a name.
    QCOMPARE(ini.keys(kSection), (QStringList {"Key", "other"}));
    QCOMPARE(ini.value(kSection, "key"), "first");
    bool found = true;
    QCOMPARE(ini.value(kSection, "only2", &found), "");
    QVERIFY(!found);
}

void TestIniFile::badInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("probeKey");
    QTest::addColumn<QString>("probeValue");

    // clang-format off
    QByteArray binary;
    // All byte values but = are in the block. It holds a line feed, so it spans more than one
    // line, and its bytes from 0x80 up are not valid UTF-8.
    for (int i = 0; i < 256; ++i)
        binary += char(i);
    binary.replace('=', ""); // a line of binary bytes holding "=" would be a key line
    // The key z follows the second block, so it is found only if binary lines do not end the
    // section.
    QTest::newRow("binary bytes around the section") << binary + "\n[ReplaceShablon]\nk=v\n" + binary + "\n" + "z=\x01\xff\n" << QStringList {"k", "z"} << "k" << "v";
    // The lengths are given outright, as a NUL would otherwise end the text.
    QTest::newRow("NUL bytes inside a line") << QByteArray("[ReplaceShablon]\nk=a") + QByteArray(1, '\0') + "b\n" << QStringList {"k"} << "k" << QString::fromUtf8("a\0b", 3);
    QTest::newRow("missing ] opens no section") << QByteArray("[ReplaceShablon\nk=v\n") << QStringList {} << "k" << "";
    QTest::newRow("lines without =") << QByteArray("[ReplaceShablon]\nno equals sign\nk=v\njust text\n") << QStringList {"k"} << "k" << "v";
    QTest::newRow("empty key") << QByteArray("[ReplaceShablon]\n=v\n  =w\nk=x\n") << QStringList {"k"} << "k" << "x";
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF[ReplaceShablon]\r\nk=v\r\n") << QStringList {"k"} << "k" << "v";
    // Only the mark at the very start of the file is dropped. The same three bytes further on are
    // the character U+FEFF and belong to the key and the value.
    QTest::newRow("byte order mark, then U+FEFF in keys and values") << QByteArray("\xEF\xBB\xBF[ReplaceShablon]\r\n\xEF\xBB\xBFk=\xEF\xBB\xBFv\r\n") << QStringList {u"\uFEFFk"_qs} << u"\uFEFFk"_qs << u"\uFEFFv"_qs;
    QTest::newRow("two byte order marks: the second is text") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF[ReplaceShablon]\r\nk=v\r\n") << QStringList {} << "k" << "";
    QTest::newRow("CR only breaks make one line") << QByteArray("[ReplaceShablon]\ra=1\rb=2") << QStringList {} << "a" << "";
    QTest::newRow("stray CRs") << QByteArray("[ReplaceShablon]\r\r\nk=v\r\r\n") << QStringList {"k"} << "k" << "v";
    QTest::newRow("keys before any section") << QByteArray("k=v\n[ReplaceShablon]\n") << QStringList {} << "k" << "";
    QTest::newRow("text after ]") << QByteArray("[ReplaceShablon] ; note\nk=v\n") << QStringList {"k"} << "k" << "v";
    // The name here is "Replace]Shablon", which is another section.
    QTest::newRow("name runs to the last ]") << QByteArray("[Replace]Shablon]\nk=v\n") << QStringList {} << "k" << "";
    QTest::newRow("broken escaped form reads as written") << QByteArray("[ReplaceShablon]\n\"a\\qb\"=\"x\\\"\n") << QStringList {"\"a\\qb\""} << "\"a\\qb\"" << "x\\";
    // clang-format on
}

void TestIniFile::badInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, keys);
    QFETCH(QString, probeKey);
    QFETCH(QString, probeValue);
    QTemporaryDir dir;
    const QString path = dir.filePath("Verbmill.ini");
    WriteFile(path, bytes);
    IniFile ini(path);
    QCOMPARE(ini.keys(kSection), keys);
    QCOMPARE(ini.value(kSection, probeKey), probeValue);

    // A write into such a file adds its line (and the section where missing) and keeps
    // every other byte.
    QVERIFY(ini.setValue(kSection, "added", "1"));
    QCOMPARE(ini.value(kSection, "added"), "1");
    // The earlier key must read the same after the write, even where it was not found before.
    QCOMPARE(ini.value(kSection, probeKey), probeValue);
    const QByteArray written = ReadAll(path);
    QVERIFY2(
        IsOriginalPlusKeyLine(written, bytes, "added=1"), written.toPercentEncoding().constData());
}

void TestIniFile::undecodableBytesSurviveAWrite()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Verbmill.ini");
    // «Привет» in code page 1251 is not UTF-8; the line must come through byte for byte.
    const QByteArray cp1251Line = "\xcf\xf0\xe8\xe2\xe5\xf2=\xec\xe8\xf0\r\n";
    WriteFile(path, "[ReplaceShablon]\r\n" + cp1251Line + "k=old\r\n");
    IniFile ini(path);
    QCOMPARE(ini.keys(kSection).size(), 2);
    // Replacing a value and adding a line edit the file in different ways, and the undecodable
    // line has to survive both.
    QVERIFY(ini.setValue(kSection, "k", "new"));
    QVERIFY(ini.setValue(kSection, "added", "1"));
    QCOMPARE(ReadAll(path), "[ReplaceShablon]\r\n" + cp1251Line + "k=new\r\nadded=1\r\n");
}

void TestIniFile::tenMegabyteFiles()
{
    QTemporaryDir dir;
    const QString many = dir.filePath("many.ini");
    QByteArray bytes = "[ReplaceShablon]\r\n";
    int count = 0;
    while (bytes.size() < 10 * 1024 * 1024) {
        bytes += "key" + QByteArray::number(count) + "=value " + QByteArray::number(count)
            + " <a href=\"/page.htm\">\r\n";
        ++count;
    }
    WriteFile(many, bytes);
    IniFile ini(many);
    const QStringList keys = ini.keys(kSection);
    QCOMPARE(keys.size(), count);
    QCOMPARE(keys.last(), "key" + QString::number(count - 1));
    // The last key, asked for in another case, is the furthest from the start of the file.
    QCOMPARE(ini.value(kSection, "KEY" + QString::number(count - 1)),
        "value " + QString::number(count - 1) + " <a href=\"/page.htm\">");
    QVERIFY(ini.setValue(kSection, "key0", "changed"));
    QByteArray expected = bytes;
    // The position is the length of the header line plus "key0=", so exactly the value of the
    // first key is exchanged.
    expected.replace(qsizetype(qstrlen("[ReplaceShablon]\r\nkey0=")),
        qsizetype(qstrlen("value 0 <a href=\"/page.htm\">")), "changed");
    QCOMPARE(ReadAll(many), expected);

    // One line of 10 MB: a huge value.
    const QString huge = dir.filePath("huge.ini");
    const QByteArray hugeValue(10 * 1024 * 1024, 'x');
    // There is no line break at the end, so the value runs to the end of the file.
    WriteFile(huge, "[ReplaceShablon]\nbig=" + hugeValue);
    IniFile hugeIni(huge);
    QCOMPARE(hugeIni.keys(kSection), QStringList {"big"});
    // Sizes are compared so that a failure does not print 10 MB.
    QCOMPARE(hugeIni.value(kSection, "big").size(), hugeValue.size());
}

void TestIniFile::failedWriteLeavesFileAlone_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("cause"); // what the message gives as the cause, beside the name

    // clang-format off
    QTest::newRow("name is a folder") << "folder" << Reason(EISDIR);
    QTest::newRow("parent is a regular file") << "parent file" << Reason(ENOTDIR);
    QTest::newRow("file size limit") << "size limit" << Reason(EFBIG);
    QTest::newRow("read-only file") << "read-only file" << "is read-only";
    // The file itself stays writable here, so writing into it directly would succeed. The expected
    // EACCES means that a write has to create a new file in the folder. The immutable folder gives
    // EPERM in the same way.
    QTest::newRow("read-only folder") << "read-only folder" << Reason(EACCES);
    QTest::newRow("immutable file") << "immutable file" << "is read-only";
    QTest::newRow("immutable folder") << "immutable folder" << Reason(EPERM);
    // clang-format on
}

void TestIniFile::failedWriteLeavesFileAlone()
{
    QFETCH(QString, how);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    const QByteArray original = "[ReplaceShablon]\r\nk=old\r\n; keep me\r\n";
    QString path = dir.filePath("Verbmill.ini");
    QString watched = path; // the file whose bytes must not change
    std::unique_ptr<FileSizeLimit> limit;
    // Declared after dir and so destroyed before it: the attribute is cleared before the temporary
    // folder is removed.
    ImmutableGuard guard;

    if (how == "folder") {
        // A folder takes the name of the ini file, and the file inside it shows whether the folder
        // was left alone.
        QVERIFY(QDir(dir.path()).mkdir("Verbmill.ini"));
        WriteFile(dir.filePath("Verbmill.ini/inside"), original);
        watched = dir.filePath("Verbmill.ini/inside");
    } else if (how == "parent file") {
        watched = dir.filePath("plain");
        WriteFile(watched, original);
        path = watched + "/Verbmill.ini";
    } else {
        WriteFile(path, original);
        if (how == "size limit") {
            // The original has 36 bytes, so the limit is 46. A value of 200 characters in place of
            // "old" makes 233 bytes, well past it.
            limit = std::make_unique<FileSizeLimit>(rlim_t(original.size() + 10));
            QVERIFY(limit->ok());
        } else if (how.startsWith("immutable")) {
            const QString target = how == "immutable file" ? path : dir.path();
            QString why;
            if (!SetImmutable(target, true, &why))
                QSKIP(qPrintable("cannot make it immutable here: " + why));
            // Set only once the attribute is on, so after a skip the guard has no path to clear.
            guard.path = target;
        } else if (geteuid() == 0) {
            // Root passes over permission bits but not over the immutable attribute, so this check
            // comes after the immutable rows and skips just the two read-only ones.
            QSKIP("root may write read-only files and folders");
        } else if (how == "read-only file") {
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        } else {
            QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        }
    }

    IniFile ini(path);
    QString error;
    QVERIFY(!ini.setValue(kSection, "k", QString(200, u'n'), &error));
    QVERIFY2(error.contains(path) && error.contains(cause), qPrintable(error));
    // Adding a line must fail as well as replacing a value.
    QVERIFY(!ini.setValue(kSection, "new key", QString(200, u'n'), &error));
    limit.reset();
    // Without write permission on the folder its entries could not be deleted, and the temporary
    // folder would stay behind. In the other rows this changes nothing that the test depends on.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(ReadAll(watched), original);
    // No temporary file is left behind.
    const QStringList entries
        = QDir(QFileInfo(watched).path()).entryList(QDir::Files | QDir::Hidden);
    // Hidden files are listed too, as a temporary file may have a name with a leading dot.
    QCOMPARE(entries, QStringList {QFileInfo(watched).fileName()});
}

void TestIniFile::emptyKeyIsRefused()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Verbmill.ini");
    // The key in this file is the two quote characters, not an empty text, so asking for an empty
    // key below must not find it.
    WriteFile(path, "[ReplaceShablon]\r\n\"\"=v\r\n");
    IniFile ini(path);
    QString error;
    QVERIFY(!ini.setValue(kSection, "", "x", &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(ini.value(kSection, ""), QString());
    // An empty key gives an empty form, not a pair of quotes, which would read back as a key of
    // two characters.
    QCOMPARE(IniFile::encodeKey(""), QString());
    QCOMPARE(ReadAll(path), QByteArray("[ReplaceShablon]\r\n\"\"=v\r\n"));
}

void TestIniFile::fifoIsNeitherReadNorReplaced()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Verbmill.ini");
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    IniFile ini(path);
    // Opening a FIFO without a writer would block.
    QCOMPARE(ini.keys(kSection), QStringList());
    QCOMPARE(ini.value(kSection, "k"), QString());
    QString error;
    // Renaming a new file over the FIFO would succeed, so the refusal has to come from a look at
    // what kind of file it is.
    QVERIFY(!ini.setValue(kSection, "k", "v", &error));
    QVERIFY(error.contains(path));
    // Not a regular file and still there: the FIFO was neither replaced nor removed.
    QCOMPARE(QFileInfo(path).isFile(), false);
    QVERIFY(QFileInfo(path).exists());
}

void TestIniFile::removeKeyTakesItsLinesAlone_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("after");
    // clang-format off
    QTest::newRow("CR LF") << QByteArray("[S]\r\na=1\r\nb=2\r\n[T]\r\nb=3\r\n") << "b"
                           << QByteArray("[S]\r\na=1\r\n[T]\r\nb=3\r\n");
    QTest::newRow("LF, other case") << QByteArray("[S]\nKey=1\nz=2\n") << "kEY"
                                    << QByteArray("[S]\nz=2\n");
    // The break before the removed line belongs to a=1, so the file now ends with one.
    QTest::newRow("last line without a break") << QByteArray("[S]\r\na=1\r\nb=2") << "b"
                                               << QByteArray("[S]\r\na=1\r\n");
    // Every line of the name goes, unlike in a write, which changes the first. If one stayed, the
    // key would read as 2 after its removal.
    QTest::newRow("key twice") << QByteArray("[S]\r\nb=1\r\na=x\r\nb=2\r\n") << "b"
                               << QByteArray("[S]\r\na=x\r\n");
    QTest::newRow("blanks around") << QByteArray("[S]\r\n  b = 1 \r\n;c\r\n") << "b"
                                   << QByteArray("[S]\r\n;c\r\n");
    QTest::newRow("quoted key") << QByteArray("[S]\r\n\"a\\x3Db\"=v\r\nc=d\r\n") << "a=b"
                                << QByteArray("[S]\r\nc=d\r\n");
    // Removing a key that is not there counts as success and changes nothing.
    QTest::newRow("not there") << QByteArray("[S]\r\na=1\r\n") << "b"
                               << QByteArray("[S]\r\na=1\r\n");
    // The three bytes are "При" in Windows-1251 and not valid UTF-8, so the key matches only if
    // the file is decoded as Windows-1251 first.
    QTest::newRow("Windows-1251") << QByteArray("[S]\r\n\xcf\xf0\xe8=1\r\na=2\r\n")
                                  << QString::fromUtf8("При")
                                  << QByteArray("[S]\r\na=2\r\n");
    // clang-format on
}

void TestIniFile::removeKeyTakesItsLinesAlone()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Verbmill.ini"));
    WriteFile(path, before);
    QString error;
    QVERIFY2(
        verbmill::IniFile(path).removeKey(QStringLiteral("S"), key, &error), qPrintable(error));
    QCOMPARE(ReadAll(path), after);
}

QTEST_MAIN(TestIniFile)
#include "tst_templates_inifile.moc"
