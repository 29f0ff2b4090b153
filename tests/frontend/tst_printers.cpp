// The printers of a run's report: each form's bytes for the rows a run gives.

#include "diffprinter.h"
#include "jsonprinter.h"
#include "linesprinter.h"
#include "tsvprinter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

using namespace verbmill;

// Registers Language with Qt's meta-types so that it can be the type of a data column; the macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(verbmill::Language)

namespace {

// An empty optional stands for a value that is not known, as for a file that failed before it was
// read, which differs from zero. An empty failure text means the row did not fail.
ReportRow Row(const char *name, std::optional<std::int64_t> before,
    std::optional<std::int64_t> after, std::optional<int> count, const QString &failure = {})
{
    ReportRow row;
    row.name = NativePath(name);
    row.path = row.name;
    row.sizeBefore = before;
    row.sizeAfter = after;
    row.replacements = count;
    row.failure = failure;
    return row;
}

// What a printer gives for a whole report of rows.
QByteArray Printed(ReportPrinter &printer, const QList<ReportRow> &rows)
{
    // The three calls must come in this order, with begin() and end() made even for an empty list:
    // some forms print a header or brackets that don't depend on the rows.
    QByteArray out = printer.begin();
    for (const ReportRow &row : rows)
        out += printer.row(row);
    return out + printer.end();
}

// Works on its own copy of the row and returns it marked as skipped, with the sizes and count it
// was given.
ReportRow Binary(ReportRow row)
{
    row.binary = true;
    row.note = QStringLiteral("Двоичный файл — пропущен");
    return row;
}

} // namespace

class TestPrinters : public QObject {
    Q_OBJECT

private slots:
    void tsvRows_data();
    void tsvRows();
    void linesForAPerson_data();
    void linesForAPerson();
    void wholeReports_data();
    void wholeReports();
    void tsvNotesInALanguageOrAsGiven();
    void jsonReadsBack();
    void diffOnlyOfChangedFiles();
};

void TestPrinters::tsvRows_data()
{
    QTest::addColumn<ReportRow>("row");
    QTest::addColumn<QByteArray>("tsv");
    // clang-format off
    QTest::newRow("rewritten") << Row("site/a.htm", 10, 12, 2) << QByteArray("site/a.htm\treplaced\t10\t12\t2\t\n");
    QTest::newRow("nothing replaced") << Row("b.htm", 7, 7, 0) << QByteArray("b.htm\tunchanged\t7\t7\t0\t\n");
    QTest::newRow("binary, skipped") << Binary(Row("b.bin", 5, 5, 0)) << QByteArray("b.bin\tskipped\t5\t5\t0\tДвоичный файл — пропущен\n");
    // Unknown sizes and count leave their cells empty instead of printing 0, but the tabs stay so
    // that the note keeps its column.
    QTest::newRow("failure without sizes") << Row("gone.htm", {}, {}, {}, "No such file or directory") << QByteArray("gone.htm\tfailed\t\t\t\tNo such file or directory\n");
    // Tab, line feed, carriage return and backslash each become two characters, so a file name
    // can't start a new cell or line, and the doubled backslash keeps the escapes readable without
    // doubt.
    QTest::newRow("tab, break and backslash escaped") << Row("a\tb\nc\\d\re", 1, 1, 0) << QByteArray("a\\tb\\nc\\\\d\\re\tunchanged\t1\t1\t0\t\n");
    QTest::newRow("note escaped") << Row("x", {}, {}, {}, "one\ttwo\nthree") << QByteArray("x\tfailed\t\t\t\tone\\ttwo\\nthree\n");
    // clang-format on
}

void TestPrinters::tsvRows()
{
    QFETCH(ReportRow, row);
    QFETCH(QByteArray, tsv);
    QCOMPARE(TsvRow(row), tsv);
    // Six columns need five tabs, in the header as in each row; an unescaped tab in a name or note
    // would raise the count.
    QCOMPARE(TsvHeader().count('\t'), tsv.count('\t'));
}

void TestPrinters::linesForAPerson_data()
{
    QTest::addColumn<ReportRow>("row");
    QTest::addColumn<Language>("language");
    QTest::addColumn<QByteArray>("line");
    // clang-format off
    QTest::newRow("russian") << Row("a.htm", 10, 12, 2) << Language::Russian << QByteArray("a.htm: замен 2, байт 10 -> 12\n");
    QTest::newRow("english") << Row("a.htm", 10, 12, 2) << Language::English << QByteArray("a.htm: replacements 2, bytes 10 -> 12\n");
    QTest::newRow("russian failure") << Row("b.htm", {}, {}, {}, "Permission denied") << Language::Russian << QByteArray("b.htm: не обработан: Permission denied\n");
    QTest::newRow("english failure") << Row("b.htm", {}, {}, {}, "Permission denied") << Language::English << QByteArray("b.htm: not processed: Permission denied\n");
    // The byte E9 followed by a dot is not valid UTF-8. It must reach the output as it is, which a
    // conversion through QString would not allow.
    QTest::newRow("name bytes as they are") << Row("caf\xe9.htm", 1, 1, 0) << Language::English << QByteArray("caf\xe9.htm: replacements 0, bytes 1 -> 1\n");
    // clang-format on
}

void TestPrinters::linesForAPerson()
{
    QFETCH(ReportRow, row);
    QFETCH(Language, language);
    QFETCH(QByteArray, line);
    QCOMPARE(LineOf(row, language), line);
}

void TestPrinters::wholeReports_data()
{
    QTest::addColumn<QString>("form");
    // A number of rows taken from the front of the list in wholeReports(), so 2 leaves the failure
    // out.
    QTest::addColumn<int>("rows"); // of a rewritten file, one without a change, a failure
    QTest::addColumn<QByteArray>("printed");
    // clang-format off
    QTest::newRow("lines") << "lines" << 3 << QByteArray("a.htm: замен 2, байт 10 -> 12\nb.htm: замен 0, байт 7 -> 7\ngone.htm: не обработан: No such file or directory\n");
    QTest::newRow("lines of no files") << "lines" << 0 << QByteArray();
    QTest::newRow("tsv") << "tsv" << 3 << QByteArray("name\tstatus\tsize_before\tsize_after\tcount\tnote\na.htm\treplaced\t10\t12\t2\t\nb.htm\tunchanged\t7\t7\t0\t\ngone.htm\tfailed\t\t\t\tNo such file or directory\n");
    // The header is printed even when no file was processed, while the lines form above prints
    // nothing at all.
    QTest::newRow("tsv of no files") << "tsv" << 0 << QByteArray("name\tstatus\tsize_before\tsize_after\tcount\tnote\n");
    // The comma stands between the two objects and not after the last one, since JSON does not
    // allow a trailing comma.
    QTest::newRow("json") << "json" << 2 << QByteArray("[\n{\"name\": {\"text\": \"a.htm\"}, \"status\": \"replaced\", \"size_before\": 10, \"size_after\": 12, \"count\": 2, \"note\": \"\"},\n{\"name\": {\"text\": \"b.htm\"}, \"status\": \"unchanged\", \"size_before\": 7, \"size_after\": 7, \"count\": 0, \"note\": \"\"}\n]\n");
    QTest::newRow("json of no files") << "json" << 0 << QByteArray("[\n]\n");
    // Rows without their changes: nothing to show.
    QTest::newRow("diff without records") << "diff" << 3 << QByteArray();
    // clang-format on
}

void TestPrinters::wholeReports()
{
    QFETCH(QString, form);
    QFETCH(int, rows);
    QFETCH(QByteArray, printed);
    const QList<ReportRow> all {Row("a.htm", 10, 12, 2), Row("b.htm", 7, 7, 0),
        Row("gone.htm", {}, {}, {}, "No such file or directory")};
    // Each row gets a new printer, so nothing kept from an earlier report can affect this one. A
    // form other than lines, tsv or json gives the diff printer.
    std::unique_ptr<ReportPrinter> printer;
    if (form == "lines")
        printer = std::make_unique<LinesPrinter>(Language::Russian);
    else if (form == "tsv")
        printer = std::make_unique<TsvPrinter>(Language::Russian);
    else if (form == "json")
        printer = std::make_unique<JsonPrinter>(Language::Russian);
    else
        printer = std::make_unique<DiffPrinter>();
    QCOMPARE(Printed(*printer, all.mid(0, rows)), printed);
}

void TestPrinters::tsvNotesInALanguageOrAsGiven()
{
    // The engine gives a few of its reasons in English; the command line puts them in its
    // language, the window copies them as it shows them.
    const ReportRow row = Row("big.htm", {}, {}, {}, "Not enough memory");
    QCOMPARE(TsvPrinter(Language::Russian).row(row),
        QByteArray("big.htm\tfailed\t\t\t\tНедостаточно памяти\n"));
    QCOMPARE(TsvPrinter(Language::English).row(row),
        QByteArray("big.htm\tfailed\t\t\t\tNot enough memory\n"));
    // The window's table has no status column: its copy has the cells it shows.
    QCOMPARE(TsvPrinter(std::nullopt).row(row), QByteArray("big.htm\t\t\t\tNot enough memory\n"));
}

void TestPrinters::jsonReadsBack()
{
    JsonPrinter printer(Language::English);
    // The three names cover characters JSON must escape, bytes that are not UTF-8, and valid UTF-8
    // beyond ASCII.
    const QByteArray printed = Printed(printer,
        {Row("q\"uote\\back\t.htm", 1, 2, 1), Row("caf\xe9.htm", {}, {}, {}, "Permission denied"),
            Binary(Row("страница.bin", 3, 3, 0))});
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(printed, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonArray array = document.array();
    QCOMPARE(array.size(), 3);
    // Every object has the report's keys, the TSV header's names, and prints them in its order.
    const QByteArrayList header = TsvHeader().trimmed().split('\t');
    QStringList keys;
    for (const QByteArray &name : header)
        keys << QString::fromLatin1(name);
    // QJsonObject::keys() returns its keys sorted, so the parsed objects can only show which keys
    // exist. Their printed order is checked on the raw bytes further down.
    QStringList sorted = keys;
    sorted.sort();
    for (const QJsonValue &row : array)
        QCOMPARE(row.toObject().keys(), sorted);
    const QByteArray firstLine = printed.split('\n').at(1);
    // Each key must be found further along than the one before. A missing key gives -1, which is
    // never greater than last, so it fails the same check.
    qsizetype last = -1;
    for (const QByteArray &name : header) {
        const qsizetype at = firstLine.indexOf('"' + name + "\": ");
        QVERIFY2(at > last, name.constData());
        last = at;
    }
    const QJsonObject first = array[0].toObject();
    QCOMPARE(first["name"].toObject()["text"].toString(), QStringLiteral("q\"uote\\back\t.htm"));
    QCOMPARE(first["status"].toString(), QStringLiteral("replaced"));
    QCOMPARE(first["count"].toInt(), 1);
    const QJsonObject failed = array[1].toObject();
    QCOMPARE(failed["status"].toString(), QStringLiteral("failed"));
    // An unknown count is printed as null, so that a reader can tell it from zero; the check of
    // the keys above has shown that the key is there.
    QVERIFY(failed["count"].isNull());
    QCOMPARE(failed["note"].toString(), QStringLiteral("Permission denied"));
    // A name that is not UTF-8 comes as its bytes, in base64, and nothing else.
    const QJsonObject name = failed["name"].toObject();
    QCOMPARE(name.keys(), QStringList {QStringLiteral("bytes")});
    QCOMPARE(QByteArray::fromBase64(name["bytes"].toString().toLatin1()), QByteArray("caf\xe9.htm"));
    // The stray byte must not appear as an escaped lone surrogate either, a form that strict JSON
    // readers may refuse.
    QVERIFY(!printed.contains("\\udc"));
    const QJsonObject binary = array[2].toObject();
    QCOMPARE(binary["name"].toObject()["text"].toString(), QStringLiteral("страница.bin"));
    QCOMPARE(binary["status"].toString(), QStringLiteral("skipped"));
}

void TestPrinters::diffOnlyOfChangedFiles()
{
    auto changes = std::make_shared<FileChanges>();
    changes->text = "one\nfoo\n";
    // "one" and its break fill bytes 0 to 3, so foo starts at offset 4 and is 3 bytes long, and
    // barr puts 4 bytes in its place. The text thus grows from 8 to 8 - 3 + 4 = 9 bytes, the sizes
    // given in the row below.
    changes->places = {{4, 3, 4}};
    changes->inserted = "barr";
    changes->replacements = 1;
    ReportRow changed = Row("a.htm", 8, 9, 1);
    changed.changes = changes;
    DiffPrinter printer;
    // Only the first row carries changes. The unchanged file and the failed one add no bytes, not
    // even their file name lines.
    QCOMPARE(Printed(printer, {changed, Row("b.htm", 3, 3, 0), Row("c.htm", {}, {}, {}, "gone")}),
        QByteArray("--- a.htm\n+++ a.htm\n@@ -1,2 +1,2 @@\n one\n-foo\n+barr\n"));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestPrinters)
#include "tst_printers.moc"
