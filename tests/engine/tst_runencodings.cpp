#include "problemsaid.h"
#include "verbmill/run.h"
#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace verbmill;
using namespace verbmill::testsupport;

namespace {

// The text in an encoding as Qt's own converter gives it.
QByteArray In(const QByteArray &encoding, const QString &text)
{
    QStringEncoder encoder(encoding.constData());
    return encoder.encode(text);
}

class RowsObserver : public RunObserver {
public:
    std::map<QString, ReportRow> rows; // by file name
    void fileFinished(const ReportRow &row, const RunCounters &) override
    {
        rows[PathToQString(row.path.filename())] = row;
    }
};

// One file of a mixed site: what comes before, between and after two occurrences of the
// search text, in the file's own encoding.
struct SitePage {
    QString name;
    QByteArray encoding; // the encoding the run should decide for it
    QByteArray head; // ASCII or the file's own bytes, before the first occurrence
    QByteArray middle;
    QByteArray tail;

    QByteArray with(const QString &text) const
    {
        const QByteArray bytes = In(encoding, text);
        return head + bytes + middle + bytes + tail;
    }
};

RunResult Run(const QStringList &files, const QString &search, const QString &replacement,
    const EncodingChoice &choice, RowsObserver &observer)
{
    ReplaceJob plan;
    for (const QString &file : files)
        plan.files.push_back(PathFromQString(file));
    plan.search = search;
    plan.replacement = replacement;
    plan.encoding = choice;
    CancelFlag cancel;
    return ExecuteRun(plan, observer, cancel);
}

// A site of old and new pages, each written in its own encoding, with a few of its bytes
// that no text decoding would give back as they were.
QList<SitePage> MixedSite()
{
    const QString search = QStringLiteral("Привет");
    const QByteArray crlf = "\r\n";
    return {
        {"utf8.htm", "UTF-8", "<p>", QStringLiteral(", мир!</p>\n<p>").toUtf8(), "</p>"},
        {"utf8-mark.htm", "UTF-8", "\xef\xbb\xbf<p>", crlf + "\xff", "\n"},
        // 0x98 stands for no character in Windows-1251: a decoded and re-encoded file would
        // lose it.
        {"cp1251.htm", "windows-1251", "<p>\x98", In("windows-1251", QStringLiteral(", мир")),
            "\x98\r\n"},
        {"koi8.htm", "KOI8-R",
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">\n",
            In("KOI8-R", QStringLiteral(" всем\r")), "\r"},
        {"cp866.xml", "IBM866", "<?xml version=\"1.0\" encoding=\"cp866\"?>\n<a>", "</a>\n<a>\x00",
            "</a>"},
        {"latin-cyrillic.htm", "ISO-8859-5", "<meta charset=\"iso-8859-5\"><p>", " ", ""},
    };
}

} // namespace

class TestRunEncodings : public QObject {
    Q_OBJECT
private slots:
    void mixedSiteInOneRun();
    void asciiSearchEverywhere();
    void unrepresentableTexts_data();
    void unrepresentableTexts();
    void wideUnicodeLeftAlone_data();
    void wideUnicodeLeftAlone();
    void fixedEncodingAppliesToEveryFile();
};

void TestRunEncodings::mixedSiteInOneRun()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString search = QStringLiteral("Привет");
    const QString replacement = QStringLiteral("Здравствуй, Ёжик");
    const QList<SitePage> site = MixedSite();
    QStringList files;
    for (const SitePage &page : site) {
        files << dir.filePath(page.name);
        WriteFile(files.last(), page.with(search));
    }
    RowsObserver observer;
    const RunResult result = Run(files, search, replacement, EncodingChoice::Auto(), observer);
    for (const SitePage &page : site) {
        const ReportRow &row = observer.rows[page.name];
        QVERIFY2(!row.failed(), qPrintable(page.name + ": " + Said(row.failure)));
        QCOMPARE(row.encoding, page.encoding);
        QCOMPARE(row.replacements, std::optional<int>(2));
        // Byte for byte: only the two occurrences changed, in the file's own encoding.
        QVERIFY2(ReadAll(dir.filePath(page.name)) == page.with(replacement), qPrintable(page.name));
    }
}

void TestRunEncodings::asciiSearchEverywhere()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList files;
    QList<QByteArray> before;
    for (const SitePage &page : MixedSite()) {
        files << dir.filePath(page.name);
        before << page.with(QStringLiteral("Привет")) + "href=\"old.css\"";
        WriteFile(files.last(), before.last());
    }
    RowsObserver observer;
    Run(files, QStringLiteral("old.css"), QStringLiteral("new.css"), EncodingChoice::Auto(),
        observer);
    for (int i = 0; i < files.size(); ++i) {
        QByteArray expected = before[i];
        expected.replace("old.css", "new.css");
        QVERIFY2(ReadAll(files[i]) == expected, qPrintable(files[i]));
        const ReportRow &row = observer.rows[QFileInfo(files[i]).fileName()];
        QCOMPARE(row.replacements, std::optional<int>(1));
        // ASCII texts are the same bytes in every encoding: no file needs a decision.
        QCOMPARE(row.encoding, QByteArray());
    }
}

void TestRunEncodings::unrepresentableTexts_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<int>("count"); // -1: none, a failure row
    QTest::addColumn<QString>("reason"); // in the failure or the note
    const QByteArray koi8 = "<meta charset=koi8-r>" + In("KOI8-R", QStringLiteral("Привет, мир"));
    // clang-format off
    QTest::newRow("replacement a KOI8-R page cannot hold") << koi8 << QStringLiteral("мир") << QStringLiteral("世界") << true << -1 << QStringLiteral("Текст замены не представим в кодировке KOI8-R");
    QTest::newRow("search a KOI8-R page cannot hold") << koi8 << QStringLiteral("世界") << QStringLiteral("мир") << false << 0 << QStringLiteral("Текст поиска не представим в кодировке KOI8-R");
    QTest::newRow("unholdable replacement, no occurrence") << koi8 << QStringLiteral("Пока") << QStringLiteral("世界") << false << 0 << QString();
    QTest::newRow("replacement with Ё in ISO-8859-5 fits") << "<meta charset=iso-8859-5>" + In("ISO-8859-5", QStringLiteral("мир")) << QStringLiteral("мир") << QStringLiteral("Ёлка") << false << 1 << QString();
    // clang-format on
}

void TestRunEncodings::unrepresentableTexts()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, search);
    QFETCH(QString, replacement);
    QFETCH(bool, failed);
    QFETCH(int, count);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("page.htm");
    WriteFile(file, content);
    RowsObserver observer;
    Run({file}, search, replacement, EncodingChoice::Auto(), observer);
    const ReportRow &row = observer.rows["page.htm"];
    QCOMPARE(row.failed(), failed);
    QCOMPARE(row.replacements, count < 0 ? std::optional<int>() : std::optional<int>(count));
    const QString said = Said(failed ? row.failure : row.note);
    if (reason.isEmpty())
        QCOMPARE(said, QString());
    else
        QVERIFY2(said.contains(reason), qPrintable(said));
    if (count <= 0)
        QVERIFY(ReadAll(file) == content);
    else
        QVERIFY(ReadAll(file) != content);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"page.htm"});
}

void TestRunEncodings::wideUnicodeLeftAlone_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("mark");
    const QByteArray le
        = QByteArray("\xff\xfe", 2) + In("UTF-16LE", QStringLiteral("foo Привет\n"));
    const QByteArray be
        = QByteArray("\xfe\xff", 2) + In("UTF-16BE", QStringLiteral("foo Привет\n"));
    const QByteArray le32
        = QByteArray("\xff\xfe\x00\x00", 4) + In("UTF-32LE", QStringLiteral("foo\n"));
    // clang-format off
    QTest::newRow("UTF-16LE, Cyrillic search") << le << QStringLiteral("Привет") << QStringLiteral("UTF-16LE");
    QTest::newRow("UTF-16LE, ASCII search") << le << QStringLiteral("foo") << QStringLiteral("UTF-16LE");
    // The ASCII byte 'o' followed by NUL is half of "o" in UTF-16LE: a byte search would
    // cut a character.
    QTest::newRow("UTF-16LE, bytes that cross characters") << le << QString::fromLatin1("o\x00", 2) << QStringLiteral("UTF-16LE");
    QTest::newRow("UTF-16BE") << be << QStringLiteral("Привет") << QStringLiteral("UTF-16BE");
    QTest::newRow("UTF-32LE") << le32 << QStringLiteral("foo") << QStringLiteral("UTF-32LE");
    // clang-format on
}

void TestRunEncodings::wideUnicodeLeftAlone()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, search);
    QFETCH(QString, mark);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("wide.txt");
    WriteFile(file, content);
    RowsObserver observer;
    const RunResult result
        = Run({file}, search, QStringLiteral("X"), EncodingChoice::Auto(), observer);
    const ReportRow &row = observer.rows["wide.txt"];
    QVERIFY(row.failed());
    QVERIFY2(Said(row.failure).contains(mark), qPrintable(Said(row.failure)));
    QCOMPARE(result.counters.processed, 0);
    QVERIFY(ReadAll(file) == content);
}

void TestRunEncodings::fixedEncodingAppliesToEveryFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Auto would follow the page's word and look for UTF-8 bytes; the user said KOI8-R.
    const QByteArray looksUtf8
        = QByteArray("<meta charset=utf-8>") + In("KOI8-R", QStringLiteral("мир"));
    const QString file = dir.filePath("page.htm");
    WriteFile(file, looksUtf8);
    RowsObserver observer;
    Run({file}, QStringLiteral("мир"), QStringLiteral("свет"), EncodingChoice::Fixed("koi8-r"),
        observer);
    QCOMPARE(observer.rows["page.htm"].encoding, QByteArray("KOI8-R"));
    QVERIFY(
        ReadAll(file) == QByteArray("<meta charset=utf-8>") + In("KOI8-R", QStringLiteral("свет")));
}

QTEST_GUILESS_MAIN(TestRunEncodings)
#include "tst_runencodings.moc"
