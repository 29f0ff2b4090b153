/*
 * Stores search and replacement texts in INI files through TemplateStore and checks that they come
 * back unchanged and that the bytes around them are left alone. Tests with a _data partner run
 * once per row of it, and AwkwardPairs feeds two round trips, one with a file per pair and one
 * with all the pairs together. The file tests work in a temporary folder of their own, so they
 * share no state and need no order. They often compare the raw bytes as well as the values read
 * back, since a store could misread its own wrong output consistently.
 */
#include "templatestore.h"
#include "testfiles.h"
#include "writefailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

using namespace verbmill;
using namespace verbmill::testsupport;

namespace {

struct Pair {
    const char *name;
    QString search;
    QString replacement;
};

// Search and replacement texts a user may type or paste that the Windows INI rules would
// change; every search text differs from the others also without regard to case.
QList<Pair> AwkwardPairs()
{
    // roundTripAllInOneFile saves these in sequence and expects the listing in the same sequence
    // with one key per row. A new row whose search text matches another apart from case would
    // overwrite that one and fail the test there.
    return {
        {"HTML link", "<a href=\"/old.htm\">", "<a href=\"/new.htm\">"},
        {"HTML comment", "<!-- counter -->", "<!-- new counter -->"},
        {"blanks at both ends", " &nbsp; ", "  x  "},
        {"= inside", "a=b", "c=d"},
        {"= first", "=x", "=y"},
        {"= last", "x=", "y="},
        {"quotes around the whole", "\"quoted\"", "\"also quoted\""},
        {"single quotes around the whole", "'q'", "'r'"},
        {"lone quotes", "\"", "'"},
        {"empty quotes", "\"\"", "''"},
        {"leading [", "[section]", "[other]"},
        {"leading ;", "; not a comment", ";still not"},
        {"leading #", "#anchor", "#target"},
        {"backslashes", "C:\\new\\dir\\", "\\\\server\\share\\"},
        {"escape look-alikes", "\\\"x\\\" \\x3D", "\\n\\r\\\\"},
        {"quoted escape look-alikes", "\"C:\\new\"", "\"C:\\new\""},
        {"blanks and escape look-alikes", " \\n ", " \\\" "},
        {"quoted blank look-alike", "\" x\"", "\"\\\" x\\\"\""},
        {"escaped key look-alike", "\"a\\x3Db\"", "\"a\\x3Db\""},
        {"Cyrillic", u"Привет, мир"_qs, u"Здравствуй, мир"_qs},
        {"other scripts", u"naïve — 日本語 \U0001F600"_qs, u"ünïcødé"_qs},
        {"tabs", "a\tb\t", "\tc"},
        {"no-break spaces at the ends", u"\u00a0nbsp\u00a0"_qs, u"\u00a0"_qs},
        {"pasted line breaks", "line1\r\nline2", "x\ny\rz"},
        {"byte order mark characters", u"\uFEFFkey\uFEFF"_qs, u"\uFEFFvalue"_qs},
        {"long texts", QString(5000, u'к') + "=", QString(100000, u'v') + "\"end\""},
    };
}

// Gives the system's own wording for an errno value, so the expected text follows the locale of
// the machine. strerror returns bytes in the local 8-bit encoding, hence the conversion.
QString Reason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

// Qt Test finds the private slots by name: one ending in _data fills the table for the slot
// without that ending, which then runs once per row. Renaming one of the two without the other
// breaks the pair.
class TestTemplateStore : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void roundTripAllInOneFile();
    void manyKeysAllListed();
    void missingFile();
    void caseOnlyDifferenceOverwrites_data();
    void caseOnlyDifferenceOverwrites();
    void byteOrderMarkCharacters_data();
    void byteOrderMarkCharacters();
    void failedWrite_data();
    void failedWrite();
    void emptySearchText();
    void isBlank_data();
    void isBlank();
    void optionsRead_data();
    void optionsRead();
    void optionsSavedBesideThePlainPairs_data();
    void optionsSavedBesideThePlainPairs();
};

void TestTemplateStore::roundTrip_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("replacement");
    // clang-format off
    for (const Pair &pair : AwkwardPairs())
        QTest::newRow(pair.name) << pair.search << pair.replacement;
    // clang-format on
}

// Saves one pair into a file that does not exist yet and reads it back. The two line feeds
// expected in the file are those of the section header and the key line, so a text such as
// "line1\r\nline2" must not be written with its breaks as they are.
void TestTemplateStore::roundTrip()
{
    QFETCH(QString, search);
    QFETCH(QString, replacement);
    QTemporaryDir dir;
    const QString path = dir.filePath("Verbmill.ini");
    QString error;
    QVERIFY2(TemplateStore(path).save(search, replacement, &error), qPrintable(error));

    // A second store object, so the texts have to come from the file and not from anything the
    // saving object might remember.
    const TemplateStore fresh(path);
    QCOMPARE(fresh.searchTexts(), QStringList {search});
    QCOMPARE(fresh.replacementFor(search), replacement);
    // One key line below the header, whatever the texts hold.
    QCOMPARE(ReadAll(path).count('\n'), 2);

    // Saved again under the same name: still one key, with the new value.
    TemplateStore(path).save(search, "second", &error);
    // The object was made before the second save, which went through another store, so it must
    // notice changes to the file made after its own construction.
    QCOMPARE(fresh.searchTexts(), QStringList {search});
    QCOMPARE(fresh.replacementFor(search), "second");
}

// Puts all the pairs into one section, where a badly written key or value could swallow, hide or
// split its neighbours, which a file with a single pair cannot show.
void TestTemplateStore::roundTripAllInOneFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Verbmill.ini");
    // Keys of another section, which must neither show nor be shadowed.
    WriteFile(path, "[Other]\r\na=other\r\n");
    TemplateStore store(path);
    QStringList order;
    for (const Pair &pair : AwkwardPairs()) {
        QString error;
        QVERIFY2(store.save(pair.search, pair.replacement, &error), qPrintable(error));
        order.append(pair.search);
    }
    const TemplateStore fresh(path);
    // New keys go after those already in the section, so the listing follows the order of saving.
    QCOMPARE(fresh.searchTexts(), order);
    for (const Pair &pair : AwkwardPairs())
        QCOMPARE(fresh.replacementFor(pair.search), pair.replacement);
    // The section did not exist, so it is added behind the last line of the file, and the lines
    // already there keep their bytes.
    QVERIFY(ReadAll(path).startsWith("[Other]\r\na=other\r\n[ReplaceShablon]\r\n"));
}

void TestTemplateStore::manyKeysAllListed()
{
    // Far more names than the 16384 bytes the Windows key list could hold.
    QTemporaryDir dir;
    const QString path = dir.filePath("Verbmill.ini");
    QByteArray bytes = "[ReplaceShablon]\r\n";
    QStringList expected;
    // A name takes 24 bytes in UTF-8 before its number, so 3000 of them need 72000 bytes even
    // without the digits.
    for (int i = 0; i < 3000; ++i) {
        const QString name = u"шаблон номер "_qs + QString::number(i);
        expected.append(name);
        bytes += name.toUtf8() + "=" + QByteArray::number(i) + "\r\n";
    }
    WriteFile(path, bytes);
    const TemplateStore store(path);
    QCOMPARE(store.searchTexts(), expected);
    // Asks for the last key in capitals: the lookup must reach the end of the section and ignore
    // case for Cyrillic letters too. The value is the index the loop wrote.
    QCOMPARE(store.replacementFor(u"ШАБЛОН НОМЕР 2999"_qs), "2999");
}

// Reading without a file gives empty results and must not create one; the first save then creates
// both the file and the section.
void TestTemplateStore::missingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Verbmill.ini");
    TemplateStore store(path);
    QCOMPARE(store.fileName(), path);
    QCOMPARE(store.searchTexts(), QStringList());
    QCOMPARE(store.replacementFor("anything"), QString());
    QVERIFY(!QFile::exists(path));

    QString error;
    // A marker text, so that any write to the reason during a successful save would show.
    QString reason = QStringLiteral("untouched");
    QVERIFY2(store.save(u"Старый"_qs, u"Новый"_qs, &error, &reason), qPrintable(reason));
    // A new file is UTF-8 without a byte order mark and has CRLF line ends.
    QCOMPARE(ReadAll(path), QByteArray("[ReplaceShablon]\r\nСтарый=Новый\r\n"));
    // Set only on failure.
    QCOMPARE(reason, QStringLiteral("untouched"));
}

// Each row saves under a name that differs from the stored one in case. The stored spelling must
// win: "kEY" changes the value in the line of "Key" and adds no line.
void TestTemplateStore::caseOnlyDifferenceOverwrites_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("storedName");

    // clang-format off
    const QByteArray head = "; site templates\r\n[Other]\r\nkey=other\r\n\r\n[ReplaceShablon]\r\n";
    // The sections before and after the right one also hold a "key" in some case, and z has loose
    // blanks. A save that hit the wrong section or tidied other lines would change these bytes.
    const QByteArray tail = "z = last \r\n; end\r\n[More]\r\nKEY=more\r\n";
    QTest::newRow("ASCII") << head + "a=1\r\nKey=old\r\n" + tail << "kEY" << "new" << head + "a=1\r\nKey=new\r\n" + tail << "Key";
    QTest::newRow("Cyrillic") << head + "Привет=старое\r\n" + tail << u"пРИВЕТ"_qs << u"новое значение"_qs << head + "Привет=новое значение\r\n" + tail << u"Привет"_qs;
    // The indent and the blanks around = stay, but those after the old value go with it: "  Key  =
    // old  " becomes "  Key  =  new".
    QTest::newRow("blanks around =") << head + "  Key  =  old  \r\n" + tail << "KEY" << "new" << head + "  Key  =  new\r\n" + tail << "Key";
    // The rewritten line keeps the LF ending it had; CRLF is not forced on such a file.
    QTest::newRow("LF breaks") << QByteArray("[ReplaceShablon]\nKey=old\nz=1\n") << "key" << "n" << QByteArray("[ReplaceShablon]\nKey=n\nz=1\n") << "Key";
    // The stored key reads as A=B, so "a=b" finds it, yet its escaped spelling in the file is
    // kept. The new value has blanks at both ends and is therefore written in quotes.
    QTest::newRow("escaped key") << head + "\"A\\x3DB\"=old\r\n" + tail << "a=b" << " new " << head + "\"A\\x3DB\"=\" new \"\r\n" + tail << "A=B";
    // clang-format on
}

void TestTemplateStore::caseOnlyDifferenceOverwrites()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, search);
    QFETCH(QString, replacement);
    QFETCH(QByteArray, after);
    QFETCH(QString, storedName);
    QTemporaryDir dir;
    const QString path = dir.filePath("Verbmill.ini");
    WriteFile(path, before);
    TemplateStore store(path);
    // Taken before the save: an equal list afterwards proves that no second key appeared and that
    // the old spelling and order remain.
    const QStringList namesBefore = store.searchTexts();
    QString error;
    QVERIFY2(store.save(search, replacement, &error), qPrintable(error));
    QCOMPARE(ReadAll(path), after);
    QCOMPARE(store.searchTexts(), namesBefore);
    QVERIFY(store.searchTexts().contains(storedName));
    QCOMPARE(store.replacementFor(storedName), replacement);
    // Both the stored spelling and the one used for saving must lead to the same value.
    QCOMPARE(store.replacementFor(search), replacement);
}

void TestTemplateStore::byteOrderMarkCharacters_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QByteArray>("after");

    // clang-format off
    const QByteArray bom = "\xEF\xBB\xBF";
    // An empty first column means that no file exists before the save.
    QTest::newRow("key with a leading U+FEFF") << QByteArray() << u"\uFEFFkey"_qs << "v" << "[ReplaceShablon]\r\n" + bom + "key=v\r\n";
    QTest::newRow("value with a leading U+FEFF") << QByteArray() << "key" << u"\uFEFFv"_qs << "[ReplaceShablon]\r\nkey=" + bom + "v\r\n";
    QTest::newRow("U+FEFF in the middle") << QByteArray() << u"k\uFEFFey"_qs << u"v\uFEFFw"_qs << "[ReplaceShablon]\r\nk" + bom + "ey=v" + bom + "w\r\n";
    QTest::newRow("U+FEFF alone") << QByteArray() << u"\uFEFF"_qs << u"\uFEFF"_qs << "[ReplaceShablon]\r\n" + bom + "=" + bom + "\r\n";
    // The mark at the start of a file belongs to neither the section name nor a key: the header
    // behind it must still be recognised, and the mark must survive the rewrite.
    QTest::newRow("file with a BOM then the first section") << bom + "[ReplaceShablon]\r\nk=old\r\n" << "k" << "new" << bom + "[ReplaceShablon]\r\nk=new\r\n";
    // Inside the file the character counts as part of the key, so this one differs from the stored
    // "k" and gets a line of its own.
    QTest::newRow("file with a BOM, key with U+FEFF") << bom + "[ReplaceShablon]\r\nk=old\r\n" << u"\uFEFFk"_qs << u"\uFEFFv"_qs << bom + "[ReplaceShablon]\r\nk=old\r\n" + bom + "k=" + bom + "v\r\n";
    // The mark stays first and the new header follows it directly, without a line break between
    // them.
    QTest::newRow("file holding only a BOM") << bom << u"\uFEFFk"_qs << "v" << bom + "[ReplaceShablon]\r\n" + bom + "k=v\r\n";
    QTest::newRow("file with a BOM, the section not first") << bom + "[Other]\r\na=1\r\n" << u"\uFEFFk"_qs << "v" << bom + "[Other]\r\na=1\r\n[ReplaceShablon]\r\n" + bom + "k=v\r\n";
    QTest::newRow("stored key with U+FEFF, saved again") << "[ReplaceShablon]\r\n" + bom + "key=old\r\n" << u"\uFEFFkey"_qs << "new" << "[ReplaceShablon]\r\n" + bom + "key=new\r\n";
    // clang-format on
}

// Saved twice, first with another replacement: one line, which holds every character.
void TestTemplateStore::byteOrderMarkCharacters()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, search);
    QFETCH(QString, replacement);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath("Verbmill.ini");
    // WriteFile is left out for empty bytes, so the store has to create the file itself.
    if (!before.isEmpty())
        WriteFile(path, before);
    const QStringList namesBefore = TemplateStore(path).searchTexts();
    QString error;
    QVERIFY2(TemplateStore(path).save(search, "first", &error), qPrintable(error));
    QCOMPARE(TemplateStore(path).replacementFor(search), "first");
    QVERIFY2(TemplateStore(path).save(search, replacement, &error), qPrintable(error));
    QCOMPARE(ReadAll(path), after);

    const TemplateStore fresh(path);
    QCOMPARE(fresh.searchTexts().count(search), 1);
    // One key more, unless the name was already listed. With "k" stored and U+FEFF before "k"
    // saved, 1 becomes 2; when the stored key is saved again, 1 stays 1.
    QCOMPARE(
        fresh.searchTexts().size(), namesBefore.size() + (namesBefore.contains(search) ? 0 : 1));
    QCOMPARE(fresh.replacementFor(search), replacement);
}

void TestTemplateStore::failedWrite_data()
{
    // Picks the branch in failedWrite, which compares these strings exactly. A misspelt one would
    // set up no obstacle, and the save would succeed.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("cause"); // the system's reason, which the reason must hold

    // clang-format off
    QTest::newRow("parent path is a regular file") << "parent file" << Reason(ENOTDIR);
    QTest::newRow("file name is a folder") << "folder" << Reason(EISDIR);
    QTest::newRow("file size limit") << "size limit" << Reason(EFBIG);
    QTest::newRow("immutable folder") << "immutable folder" << Reason(EPERM);
    // clang-format on
}

// Sets up one obstacle to writing, tries to save over it three times with different output
// arguments, and checks the messages and that the old bytes are intact.
void TestTemplateStore::failedWrite()
{
    QFETCH(QString, how);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    const QByteArray original = "[ReplaceShablon]\r\nk=v\r\n";
    QString path = dir.filePath("Verbmill.ini");
    QString watched = path; // the file whose bytes must not change
    QStringList listed {"k"}; // what the store lists after the failure
    if (how == "folder") {
        // A folder takes the file's name, so the watched bytes go into a file within it and the
        // store has no keys to list.
        QVERIFY(QDir(dir.path()).mkdir("Verbmill.ini"));
        watched = path + "/inside";
        listed.clear();
    } else if (how == "parent file") {
        // Here a regular file stands where the path needs a folder, so nothing can be opened or
        // created below it.
        watched = dir.filePath("program");
        path = watched + "/Verbmill.ini";
        listed.clear();
    }
    // Has to come before the limit or the immutable flag is set, as either could stop this write
    // too.
    WriteFile(watched, original);
    std::unique_ptr<FileSizeLimit> limit;
    // Locals are destroyed in reverse order, so the guard goes before dir, while the temporary
    // folder still exists.
    ImmutableGuard guard;
    if (how == "size limit") {
        // The original is 23 bytes long, so the limit is 33, while the file with the 200-letter
        // value would need 222.
        limit = std::make_unique<FileSizeLimit>(rlim_t(original.size() + 10));
        QVERIFY(limit->ok());
    } else if (how == "immutable folder") {
        // The system may refuse the flag to the user running the tests; that row is then skipped
        // and does not count as a failure.
        QString why;
        if (!SetImmutable(dir.path(), true, &why))
            QSKIP(qPrintable("cannot make a folder immutable here: " + why));
        // Set only once the flag is in place, so a skipped row does not hand the folder to the
        // guard.
        guard.path = dir.path();
    }

    TemplateStore store(path);
    const QString replacement(200, u'n'); // longer than the size limit allows
    QString error;
    QString reason;
    QVERIFY(!store.save("k", replacement, &error, &reason));
    // What the window shows stays as it was; the cause is there for a caller that wants it.
    QCOMPARE(error, QStringLiteral("Unable to write to %1").arg(path));
    QVERIFY2(reason.contains(path) && reason.contains(cause), qPrintable(reason));
    // The caller may not want the message, nor the reason.
    QVERIFY(!store.save("k", replacement, nullptr));
    // Without this the message left from the first failure would satisfy the comparison below.
    error.clear();
    QVERIFY(!store.save("k", replacement, &error, nullptr));
    QCOMPARE(error, QStringLiteral("Unable to write to %1").arg(path));
    // Ends the limit before the closing checks; in rows that made none, the pointer is empty and
    // this does nothing.
    limit.reset();
    QCOMPARE(ReadAll(watched), original);
    // A failed save must leave the store usable: it still lists the old key, or nothing where the
    // path never led to a readable file.
    QCOMPARE(store.searchTexts(), listed);
}

void TestTemplateStore::emptySearchText()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Verbmill.ini");
    // A quoted empty key written by hand is the key «""», not the empty text.
    WriteFile(path, "[ReplaceShablon]\r\n\"\"=quotes\r\n");
    TemplateStore store(path);
    QCOMPARE(store.replacementFor(""), QString());
    QCOMPARE(store.replacementFor("\"\""), "quotes");
    QString error;
    QString reason;
    // Refused although the file can be written. The error has the same wording as a failed write,
    // and only the reason tells that the key was empty.
    QVERIFY(!store.save("", "x", &error, &reason));
    QCOMPARE(error, QStringLiteral("Unable to write to %1").arg(path));
    QVERIFY2(reason.contains("empty key") && reason.contains(path), qPrintable(reason));
    QCOMPARE(ReadAll(path), QByteArray("[ReplaceShablon]\r\n\"\"=quotes\r\n"));
}

// Blank means that no character has a code above 32, which includes control characters and the
// empty text.
void TestTemplateStore::isBlank_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("blank");

    // clang-format off
    QTest::newRow("empty") << QString() << true;
    for (char16_t code = 0; code <= 32; ++code) {
        // For code 0 this is a string of length one, not an empty string, so the row tests
        // something other than "empty".
        const QString one(QChar {code});
        QTest::addRow("code %d alone", int(code)) << one << true;
        QTest::addRow("code %d around a letter", int(code)) << one + u'a' + one << false;
    }
    QString allCodes;
    for (char16_t code = 0; code <= 32; ++code)
        allCodes += QChar {code};
    QTest::newRow("codes 0 to 32 together") << allCodes << true;
    QTest::newRow("code 33") << QStringLiteral("!") << false;
    QTest::newRow("DEL") << QStringLiteral("\x7f") << false;
    // QChar::isSpace and QString::trimmed treat this character as white space, so isBlank cannot
    // be replaced by a check built on them.
    QTest::newRow("no-break space") << u"\u00a0"_qs << false;
    QTest::newRow("letter inside blanks") << QStringLiteral(" \t x \r\n") << false;
    // clang-format on
}

void TestTemplateStore::isBlank()
{
    QFETCH(QString, text);
    QFETCH(bool, blank);
    QCOMPARE(TemplateStore::isBlank(text), blank);
}

void TestTemplateStore::optionsRead_data()
{
    QTest::addColumn<QByteArray>("section"); // the lines of [ReplaceShablonOptions]
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected"); // the options found, as letters i w r
    // clang-format off
    QTest::newRow("no section, as in older files") << QByteArray() << QString("foo") << QString();
    QTest::newRow("all three") << QByteArray("foo=IgnoreCase,WholeWord,Regex\r\n") << QString("foo") << QString("iwr");
    // Neither the key nor the option words depend on case, and blanks around the comma are
    // ignored.
    QTest::newRow("any case, blanks") << QByteArray("foo= regex , ignorecase\r\n") << QString("FOO") << QString("ir");
    QTest::newRow("another key's options") << QByteArray("bar=Regex\r\n") << QString("foo") << QString();
    QTest::newRow("empty: none") << QByteArray("foo=\r\n") << QString("foo") << QString();
    // An unknown word is passed over without losing the known ones next to it.
    QTest::newRow("unknown words left out") << QByteArray("foo=Fast,WholeWord\r\n") << QString("foo") << QString("w");
    // clang-format on
}

void TestTemplateStore::optionsRead()
{
    QFETCH(QByteArray, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath("Verbmill.ini");
    QByteArray bytes = "[ReplaceShablon]\r\nfoo=bar\r\n";
    if (!section.isEmpty())
        bytes += "[ReplaceShablonOptions]\r\n" + section;
    WriteFile(path, bytes);
    const SearchOptions options = TemplateStore(path).optionsFor(key);
    // Built in the fixed order i, w, r, whatever the order in the file: "regex , ignorecase" gives
    // "ir".
    QString found;
    if (options.ignoreCase)
        found += u'i';
    if (options.wholeWord)
        found += u'w';
    if (options.regex)
        found += u'r';
    QCOMPARE(found, expected);
}

// Saving no options adds nothing to a file that has none for the key, so the plain pairs stay byte
// for byte the same.
void TestTemplateStore::optionsSavedBesideThePlainPairs_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<QByteArray>("after");
    const QByteArray pairs = "[ReplaceShablon]\r\nfoo=bar\r\n";
    // clang-format off
    QTest::newRow("no options: the file as it was") << pairs << false << pairs;
    QTest::newRow("options: a section of their own") << pairs << true << pairs + "[ReplaceShablonOptions]\r\nfoo=Regex\r\n";
    // The line is emptied, not removed; optionsRead_data has a row showing that an empty value
    // reads as no options.
    QTest::newRow("options cleared where there were some") << pairs + "[ReplaceShablonOptions]\r\nfoo=Regex\r\n" << false << pairs + "[ReplaceShablonOptions]\r\nfoo=\r\n";
    // clang-format on
}

void TestTemplateStore::optionsSavedBesideThePlainPairs()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, regex);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath("Verbmill.ini");
    WriteFile(path, before);
    QString error;
    // Only regex is set here; the expected "foo=Regex" relies on the other options being off by
    // default.
    SearchOptions options;
    options.regex = regex;
    QVERIFY2(TemplateStore(path).saveOptions("foo", options, &error), qPrintable(error));
    QCOMPARE(ReadAll(path), after);
    // The same key now stands in two sections, and the replacement must still come from the plain
    // one.
    QCOMPARE(TemplateStore(path).replacementFor("foo"), QStringLiteral("bar"));
}

// The class with Q_OBJECT is defined in this .cpp, so the moc output has to be included after it.
QTEST_MAIN(TestTemplateStore)
#include "tst_templates_store.moc"
