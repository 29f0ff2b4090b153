// The template file's encoding: UTF-8 when the file is valid UTF-8, else Windows-1251 as a
// Russian Windows system writes it; a save keeps it, and refuses what it cannot hold.

#include "inifile.h"
#include "templatestore.h"
#include "testfiles.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

using namespace verbmill;
using namespace verbmill::testsupport;

namespace {

// The converter is looked up by name, and Qt has no built-in one for this encoding, so on Linux
// the tests need a Qt built with ICU.
QByteArray Cp1251(const QString &text)
{
    QStringEncoder encoder("windows-1251");
    return encoder.encode(text);
}

// A file as a Russian Windows program writes it with WritePrivateProfileString: CR LF,
// Windows-1251, a section of its own before the templates.
QByteArray WindowsFile()
{
    // Plain literals are ASCII and have the same bytes in both encodings, so just the texts with
    // Cyrillic letters go through Cp1251.
    return "[Settings]\r\n" + Cp1251(u"Папка=C:\\Сайты\\Главный"_qs) + "\r\n[ReplaceShablon]\r\n"
        + Cp1251(u"Привет=Здравствуйте"_qs) + "\r\n" + Cp1251(u"<b>Ёлка</b>=<b>ель</b>"_qs)
        + "\r\n";
}

} // namespace

class TestTemplatesEncoding : public QObject {
    Q_OBJECT
private slots:
    void windowsFileReadsBack();
    void saveKeepsTheFileEncoding_data();
    void saveKeepsTheFileEncoding();
    void pairTheFileCannotHoldFails_data();
    void pairTheFileCannotHoldFails();
    void saveThatWouldMakeTheFileReadAsUtf8Fails();
};

void TestTemplatesEncoding::windowsFileReadsBack()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("Verbmill.ini");
    WriteFile(file, WindowsFile());
    const TemplateStore store(file);
    // The key of [Settings] must not be listed, and the texts come in the order of the file.
    QCOMPARE(store.searchTexts(), QStringList({u"Привет"_qs, u"<b>Ёлка</b>"_qs}));
    // Keys compare without regard to case, Cyrillic ones too.
    QCOMPARE(store.replacementFor(u"ПРИВЕТ"_qs), u"Здравствуйте"_qs);
    // Ё lies outside the run from А to Я, so folding case by the fixed distance of the other
    // letters would miss it.
    QCOMPARE(store.replacementFor(u"<b>ёлка</b>"_qs), u"<b>ель</b>"_qs);
    QCOMPARE(IniFile(file).value("Settings", u"папка"_qs), u"C:\\Сайты\\Главный"_qs);
}

void TestTemplatesEncoding::saveKeepsTheFileEncoding_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QByteArray>("after");
    const QByteArray utf8 = "[ReplaceShablon]\r\n" + u"Привет=Здравствуйте"_qs.toUtf8() + "\r\n";
    // clang-format off
    QTest::newRow("Windows-1251, a new pair") << WindowsFile() << u"Пока"_qs << u"До свидания"_qs << WindowsFile() + Cp1251(u"Пока=До свидания"_qs) + "\r\n";
    // The search text is given in lower case, yet the file keeps its own spelling "Привет". The
    // dash is one byte in Windows-1251 and three in UTF-8, so a wrong encoding shows in the bytes.
    QTest::newRow("Windows-1251, a new value") << WindowsFile() << u"привет"_qs << u"Добрый день — всем"_qs << "[Settings]\r\n" + Cp1251(u"Папка=C:\\Сайты\\Главный"_qs) + "\r\n[ReplaceShablon]\r\n" + Cp1251(u"Привет=Добрый день — всем"_qs) + "\r\n" + Cp1251(u"<b>Ёлка</b>=<b>ель</b>"_qs) + "\r\n";
    QTest::newRow("UTF-8, a new pair") << utf8 << u"Пока"_qs << u"До свидания"_qs << utf8 + u"Пока=До свидания"_qs.toUtf8() + "\r\n";
    QTest::newRow("UTF-8 holds any script") << utf8 << u"世界"_qs << u"мир"_qs << utf8 + u"世界=мир"_qs.toUtf8() + "\r\n";
    // Pure ASCII is valid UTF-8 as well, so such a file counts as UTF-8 and the first Cyrillic
    // pair is written that way.
    QTest::newRow("ASCII file becomes UTF-8") << QByteArray("[ReplaceShablon]\r\na=b\r\n") << u"Пока"_qs << u"x"_qs << QByteArray("[ReplaceShablon]\r\na=b\r\n") + u"Пока=x"_qs.toUtf8() + "\r\n";
    // 0xD0 opens a two-byte UTF-8 sequence that the end of the file cuts short. The check must
    // count that as invalid, or the file would be taken for UTF-8. The file had no final line
    // break, so the new line gets one before it and none after.
    QTest::newRow("Windows-1251 letter last") << QByteArray("[ReplaceShablon]\r\na=\xd0") << u"Пока"_qs << u"x"_qs << QByteArray("[ReplaceShablon]\r\na=\xd0\r\n") + Cp1251(u"Пока=x"_qs);
    QTest::newRow("new file is UTF-8") << QByteArray() << u"Пока"_qs << u"x"_qs << "[ReplaceShablon]\r\n" + u"Пока=x"_qs.toUtf8() + "\r\n";
    // clang-format on
}

void TestTemplatesEncoding::saveKeepsTheFileEncoding()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, search);
    QFETCH(QString, replacement);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("Verbmill.ini");
    // An empty "before" means that there is no file at all, not a file of zero bytes.
    if (!before.isEmpty())
        WriteFile(file, before);
    TemplateStore store(file);
    QString error;
    QVERIFY2(store.save(search, replacement, &error), qPrintable(error));
    QVERIFY2(ReadAll(file) == after, ReadAll(file).toHex().constData());
    // A second store reads the file from disk, so the encoding is detected anew from the saved
    // bytes.
    QCOMPARE(TemplateStore(file).replacementFor(search), replacement);
}

void TestTemplatesEncoding::pairTheFileCannotHoldFails_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("named");
    // clang-format off
    QTest::newRow("replacement") << u"Привет"_qs << u"你好"_qs << u"你好"_qs;
    // "Япония" fits Windows-1251, so the search text alone has to cause the refusal.
    QTest::newRow("new search text") << u"日本"_qs << u"Япония"_qs << u"日本"_qs;
    // Some converters turn Ā into a plain A. That would change the text without a word, so it must
    // count as a character the file cannot hold.
    QTest::newRow("a character with only a best fit") << u"Привет"_qs << u"Ā"_qs << u"Ā"_qs;
    // clang-format on
}

void TestTemplatesEncoding::pairTheFileCannotHoldFails()
{
    QFETCH(QString, search);
    QFETCH(QString, replacement);
    QFETCH(QString, named);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("Verbmill.ini");
    WriteFile(file, WindowsFile());
    TemplateStore store(file);
    QString error;
    QString reason;
    QVERIFY(!store.save(search, replacement, &error, &reason));
    // No question marks: the file is as it was, and the message says why.
    QVERIFY(ReadAll(file) == WindowsFile());
    QVERIFY2(error.startsWith(QStringLiteral("Unable to write to ")), qPrintable(error));
    // Both the full message and the bare reason must name the offending text and the encoding.
    for (const QString &said : {error, reason}) {
        QVERIFY2(said.contains(named), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("Windows-1251")), qPrintable(said));
    }
}

void TestTemplatesEncoding::saveThatWouldMakeTheFileReadAsUtf8Fails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("Verbmill.ini");
    // "РЁ" in Windows-1251 is "Ш" in UTF-8: only the value of "old" shows that the file is
    // not UTF-8; without it every text would read otherwise.
    const QByteArray before
        = "[ReplaceShablon]\r\nold=" + Cp1251(u"Ёж"_qs) + "\r\n" + Cp1251(u"РЁ=x"_qs) + "\r\n";
    WriteFile(file, before);
    TemplateStore store(file);
    // Shows that the file is read as Windows-1251 before the save; as UTF-8 the key would be "Ш".
    QCOMPARE(store.replacementFor(u"РЁ"_qs), u"x"_qs);
    QString error;
    QString reason;
    // With "Ёж" gone, the bytes D0 A8 of "РЁ" would be the only ones above ASCII, and they are
    // valid UTF-8. The new text itself is plain ASCII, so the refusal has to come from looking at
    // the whole resulting file.
    QVERIFY(!store.save(u"old"_qs, u"new"_qs, &error, &reason));
    QVERIFY(ReadAll(file) == before);
    QVERIFY2(reason.contains(QStringLiteral("UTF-8")), qPrintable(reason));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestTemplatesEncoding)
#include "tst_templates_encoding.moc"
