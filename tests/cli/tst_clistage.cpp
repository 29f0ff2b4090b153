// Filter mode and a run over a file take a text through the same stage: the same inputs give
// the same bytes, the same count and the same problem code either way.

#include "clirun.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace verbmill;
using namespace verbmill::cli;

namespace {

struct Through {
    QByteArray bytes; // what came out (filter mode) or what the file holds after the run
    QByteArray count; // the TSV report's count
    QByteArray code; // and its code
    QByteArray status;
};

// The one row of a TSV report: its cells by the header's names.
bool TakeRow(const QByteArray &report, Through &through)
{
    const QList<QByteArray> lines = report.split('\n');
    if (lines.size() < 2)
        return false;
    const QList<QByteArray> names = lines[0].split('\t');
    const QList<QByteArray> cells = lines[1].split('\t');
    if (names.size() != cells.size())
        return false;
    through.count = cells[names.indexOf("count")];
    through.code = cells[names.indexOf("code")];
    through.status = cells[names.indexOf("status")];
    return true;
}

QList<QByteArray> Arguments(const QStringList &options)
{
    QList<QByteArray> arguments {"--report", "tsv"};
    for (const QString &option : options)
        arguments << option.toUtf8();
    return arguments;
}

} // namespace

class TestCliStage : public QObject {
    Q_OBJECT

private slots:
    void sameBytesAndCountsEitherWay_data();
    void sameBytesAndCountsEitherWay();
};

void TestCliStage::sameBytesAndCountsEitherWay_data()
{
    QTest::addColumn<QStringList>("options"); // the texts and options, before any path
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected"); // the bytes either way gives
    QTest::addColumn<QByteArray>("code"); // the report's code either way
    const QByteArray cp1251Page
        = "<meta charset=\"windows-1251\">\n\xcf\xf0\xe8\xe2\xe5\xf2 \xec\xe8\xf0\n";
    // clang-format off
    QTest::newRow("ASCII, twice") << QStringList{"foo", "barbar"} << QByteArray("foo x foo\n") << QByteArray("barbar x barbar\n") << QByteArray();
    QTest::newRow("CR LF kept") << QStringList{"a", "b"} << QByteArray("a\r\na\r\n") << QByteArray("b\r\nb\r\n") << QByteArray();
    QTest::newRow("nothing found") << QStringList{"zzz", "y"} << QByteArray("abc\n") << QByteArray("abc\n") << QByteArray();
    QTest::newRow("UTF-8 Cyrillic") << QStringList{"мир", "свет"} << QByteArray("привет мир\n") << QByteArray("привет свет\n") << QByteArray();
    QTest::newRow("Windows-1251 by its declaration") << QStringList{"мир", "дом"} << cp1251Page << QByteArray("<meta charset=\"windows-1251\">\n\xcf\xf0\xe8\xe2\xe5\xf2 \xe4\xee\xec\n") << QByteArray();
    QTest::newRow("case ignored in Windows-1251") << QStringList{"-i", "ПРИВЕТ", "x"} << cp1251Page << QByteArray("<meta charset=\"windows-1251\">\nx \xec\xe8\xf0\n") << QByteArray();
    QTest::newRow("whole words only") << QStringList{"-w", "cat", "dog"} << QByteArray("cat concat cat.\n") << QByteArray("dog concat dog.\n") << QByteArray();
    QTest::newRow("a pattern with a group") << QStringList{"-E", "(\\d+)px", "${1}em"} << QByteArray("a: 10px; b: 2px\n") << QByteArray("a: 10em; b: 2em\n") << QByteArray();
    QTest::newRow("empty matches") << QStringList{"-E", "x*", "-"} << QByteArray("ab\n") << QByteArray("-a-b-\n-") << QByteArray();
    QTest::newRow("a line start after a UTF-8 mark") << QStringList{"-E", "^a", "b"} << QByteArray("\xef\xbb\xbf" "a\na\n") << QByteArray("\xef\xbb\xbf" "b\nb\n") << QByteArray();
    QTest::newRow("binary, skipped") << QStringList{"foo", "bar"} << QByteArray("foo\0foo", 7) << QByteArray("foo\0foo", 7) << QByteArray("binary-skipped");
    QTest::newRow("binary, taken") << QStringList{"--binary", "foo", "bar"} << QByteArray("foo\0foo", 7) << QByteArray("bar\0bar", 7) << QByteArray();
    QTest::newRow("a UTF-16 mark refused") << QStringList{"--binary", "a", "b"} << QByteArray("\xff\xfe" "a\0", 4) << QByteArray("\xff\xfe" "a\0", 4) << QByteArray("byte-order-mark-refused");
    QTest::newRow("a replacement Windows-1251 cannot hold") << QStringList{"мир", "世界"} << cp1251Page << cp1251Page << QByteArray("replacement-not-representable");
    QTest::newRow("a search Windows-1251 cannot hold") << QStringList{"世界", "x"} << cp1251Page << cp1251Page << QByteArray("search-not-representable");
    QTest::newRow("an encoding named") << QStringList{"--encoding", "koi8-r", "мир", "дом"} << QByteArray("\xcd\xc9\xd2\n") << QByteArray("\xc4\xcf\xcd\n") << QByteArray();
    // clang-format on
}

void TestCliStage::sameBytesAndCountsEitherWay()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, code);

    // Filter mode: the text on the standard input, the report on the error output.
    Through filtered;
    {
        QBuffer in;
        in.setData(input);
        in.open(QIODevice::ReadOnly);
        QBuffer out;
        QBuffer err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        CliEnvironment environment;
        environment.language = Language::English;
        environment.input = &in;
        environment.inputIsTerminal = false;
        RunCli(Arguments(options), environment, out, err);
        filtered.bytes = out.data();
        const QByteArray report = err.data().mid(err.data().indexOf("name\t"));
        QVERIFY2(TakeRow(report, filtered), err.data().constData());
    }
    // A run over a file holding the same bytes.
    Through run;
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("page.htm"));
        QFile written(file);
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write(input);
        written.close();
        QBuffer out;
        QBuffer err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        CliEnvironment environment;
        environment.language = Language::English;
        QList<QByteArray> arguments = Arguments(options);
        arguments << QFile::encodeName(file);
        RunCli(arguments, environment, out, err);
        QFile read(file);
        QVERIFY(read.open(QIODevice::ReadOnly));
        run.bytes = read.readAll();
        QVERIFY2(TakeRow(out.data(), run), (out.data() + err.data()).constData());
    }
    QCOMPARE(filtered.bytes, expected);
    QCOMPARE(run.bytes, expected);
    QCOMPARE(filtered.code, code);
    QCOMPARE(run.code, code);
    QCOMPARE(filtered.status, run.status);
    // A file that failed has no count; filter mode says 0, as it always has.
    if (run.status == "failed")
        QCOMPARE(filtered.count, QByteArray("0"));
    else
        QCOMPARE(filtered.count, run.count);
}

QTEST_GUILESS_MAIN(TestCliStage)
#include "tst_clistage.moc"
