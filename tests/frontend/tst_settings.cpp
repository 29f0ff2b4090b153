/*
 * Reads search options, recursion and encodings from an ini file through Settings, then writes
 * them and compares the whole file. Each table row gives the ini text and the values it should
 * yield. The writing test starts from a file that already holds a template, and its steps build on
 * each other, since the expected bytes are the sum of the calls before.
 */
#include "settings.h"
#include "templatestore.h"
#include "testfiles.h"

#include <QTemporaryDir>
#include <QTest>

using namespace verbmill;
using namespace verbmill::testsupport;

// The keys of Verbmill.ini as older versions of the window wrote them, read back, and written
// in the same form, beside the templates they share the file with.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    // Runs before each table row too, so a row without an ini text really finds no file.
    void init() { m_dir.emplace(); }
    void reads_data();
    void reads();
    void writesBesideTemplates();

private:
    QString file() const { return m_dir->filePath(QStringLiteral("Verbmill.ini")); }
    std::optional<QTemporaryDir> m_dir;
};

void TestSettings::reads_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("ignoreCase");
    QTest::addColumn<bool>("wholeWord");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<QByteArray>("files");
    QTest::addColumn<QByteArray>("fallback");
    // clang-format off
    QTest::newRow("no file")        << QByteArray()
        << false << false << false << false << QByteArray() << QByteArray("windows-1251");
    // The encodings come back under their standard names: cp866 as IBM866 and koi8-r as KOI8-R.
    QTest::newRow("every key")      << QByteArray("[Options]\r\nIgnoreCase=1\r\nWholeWord=1\r\nRegex=1\r\nRecursive=1\r\n[Encoding]\r\nFiles=cp866\r\nFallback=koi8-r\r\n")
        << true << true << true << true << QByteArray("IBM866") << QByteArray("KOI8-R");
    // WholeWord and Recursive are absent here and read as off, just like the IgnoreCase that is
    // set to 0.
    QTest::newRow("some on")        << QByteArray("[Options]\r\nIgnoreCase=0\r\nRegex=1\r\n")
        << false << false << true << false << QByteArray() << QByteArray("windows-1251");
    // Only 1 switches an option on; neither a word nor another number does.
    QTest::newRow("not 1 is off")   << QByteArray("[Options]\r\nWholeWord=yes\r\nRecursive=2\r\n")
        << false << false << false << false << QByteArray() << QByteArray("windows-1251");
    // Auto is read as an empty encoding name, the same as when the key is absent.
    QTest::newRow("auto")           << QByteArray("[Encoding]\r\nFiles=Auto\r\n")
        << false << false << false << false << QByteArray() << QByteArray("windows-1251");
    // An unknown name is dropped, not passed on: Files falls back to auto and Fallback to
    // windows-1251.
    QTest::newRow("unknown names")  << QByteArray("[Encoding]\r\nFiles=martian\r\nFallback=martian\r\n")
        << false << false << false << false << QByteArray() << QByteArray("windows-1251");
    // Auto's fallback is a legacy single-byte encoding; a multi-byte one cannot be it.
    QTest::newRow("UTF-8 fallback") << QByteArray("[Encoding]\r\nFallback=UTF-8\r\n")
        << false << false << false << false << QByteArray() << QByteArray("windows-1251");
    // clang-format on
}

void TestSettings::reads()
{
    QFETCH(QByteArray, ini);
    // An empty text means no file at all, not an empty one.
    if (!ini.isEmpty())
        WriteFile(file(), ini);
    const Settings settings(file());
    const SearchOptions options = settings.searchOptions();
    // QTEST compares the value with the column of that name in the current row.
    QTEST(options.ignoreCase, "ignoreCase");
    QTEST(options.wholeWord, "wholeWord");
    QTEST(options.regex, "regex");
    QTEST(settings.recursive(), "recursive");
    QTEST(settings.filesEncoding(), "files");
    QTEST(settings.fallbackEncoding(), "fallback");
}

void TestSettings::writesBesideTemplates()
{
    WriteFile(file(), "[ReplaceShablon]\r\nfoo=bar\r\n");
    const Settings settings(file());
    // The setters work on a const object because what they change is the file.
    QVERIFY(settings.setSearchOptions({true, false, true}));
    QVERIFY(settings.setRecursive(true));
    QVERIFY(settings.setFilesEncoding("KOI8-R"));
    // The template section keeps its bytes and place, and the new sections follow in the order of
    // the calls. An option that is off is written as 0, not left out.
    QCOMPARE(ReadAll(file()),
        QByteArray("[ReplaceShablon]\r\nfoo=bar\r\n[Options]\r\nIgnoreCase=1\r\nWholeWord=0\r\n"
                   "Regex=1\r\nRecursive=1\r\n[Encoding]\r\nFiles=KOI8-R\r\n"));
    // An empty name goes into the file as Auto and comes back empty, so the round trip keeps its
    // meaning.
    QVERIFY(settings.setFilesEncoding(QByteArray()));
    QVERIFY(settings.setRecursive(false));
    QCOMPARE(settings.filesEncoding(), QByteArray());
    QVERIFY(!settings.recursive());
    QVERIFY(ReadAll(file()).contains("[Encoding]\r\nFiles=Auto\r\n"));
    QCOMPARE(TemplateStore(file()).replacementFor(QStringLiteral("foo")), QStringLiteral("bar"));

    // A file that cannot be written: a path whose parent is a file.
    const Settings unwritable(file() + QStringLiteral("/Verbmill.ini"));
    // The settings file written above is a regular file, so nothing can be made below it, whatever
    // rights the user running the test has. The setters report this by returning false.
    QVERIFY(!unwritable.setSearchOptions({true, true, true}));
    QVERIFY(!unwritable.setRecursive(true));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
