/*
 * Runs the command-line program inside the test process with tables of search texts and
 * replacements, and checks its exit code, its two output streams and the files it leaves behind. A
 * test writes its table and pages, calls Run, which hands the arguments to RunCli with buffers for
 * the streams, then compares the Outcome. JSON reports go through JsonRows and PairsOf, so that
 * counts by pair compare as short strings. A fresh temporary folder surrounds every test function
 * and data row, and the bare file names in the tests rely on it being the current folder.
 */
#include "clirun.h"
#include "testfiles.h"
#include "verbmill/limits.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace verbmill;
using namespace verbmill::cli;
using namespace verbmill::testsupport;

namespace {

// What one run left: the value RunCli returned and the bytes it wrote to its output and error
// buffers.
struct Outcome {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// The program on its arguments, in English, with input (when given) on its standard input.
Outcome Run(const QStringList &arguments, CliEnvironment environment = {},
    const QByteArray *input = nullptr)
{
    // Messages are compared word for word, so the language is fixed whatever the caller set. The
    // environment is a copy, so the caller's own stays as it was and can serve several runs.
    environment.language = Language::English;
    QBuffer in;
    // A null input leaves environment.input as the caller passed it. An empty but non-null array
    // still attaches a stream, one that ends at once. The buffer is declared outside this block
    // because RunCli reads it later through the pointer.
    if (input) {
        in.setData(*input);
        in.open(QIODevice::ReadOnly);
        environment.input = &in;
    }
    QList<QByteArray> bytes;
    for (const QString &argument : arguments)
        bytes << argument.toUtf8();
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    Outcome outcome;
    outcome.code = RunCli(bytes, environment, out, err);
    outcome.out = out.data();
    outcome.err = err.data();
    return outcome;
}

// Parses a JSON report into its rows. Text that does not parse is printed as a warning and gives
// an empty array, so the caller's comparison is what fails the test.
QJsonArray JsonRows(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("%s in %s", qPrintable(error.errorString()), json.constData());
    return document.array();
}

// A row's "pairs" as a compact text ({"1":2,"3":1}), null or absent.
QString PairsOf(const QJsonValue &row)
{
    // The key is looked for before its value is read, because a missing key and a null value mean
    // different things in the report. A value that is not an object turns into an empty one and so
    // gives "absent". QJsonObject keeps its keys sorted as text, so the result doesn't depend on
    // the order in the report.
    const QJsonObject object = row.toObject();
    if (!object.contains(QStringLiteral("pairs")))
        return QStringLiteral("absent");
    const QJsonValue pairs = object.value(QStringLiteral("pairs"));
    if (pairs.isNull())
        return QStringLiteral("null");
    return QString::fromUtf8(QJsonDocument(pairs.toObject()).toJson(QJsonDocument::Compact));
}

// Each replacement is the other row's search text, which shows that replaced text is not searched
// again: "foo bar" must become "bar foo", while one pair after the other would make "bar bar" and
// then "foo foo".
const QByteArray kSwapTsv = "foo\tbar\nbar\tfoo\n";

} // namespace

// Qt Test pairs a slot with the slot of the same name ending in _data, and calls it once for each
// row added there. init and cleanup run around every such call, so rows share no files.
class TestCliPairs : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void badTableIsRefusedBeforeAnyFile_data();
    void badTableIsRefusedBeforeAnyFile();
    void tableFromEachSource_data();
    void tableFromEachSource();
    void templatesOfOtherOptions_data();
    void templatesOfOtherOptions();
    void jsonCountsEachPair();
    void dryRunAndDiff();
    void filterMode();
    void aHundredThousandPairs();
    void undoOfATableRun();

private:
    // Held by pointer so that the folder can be made and destroyed once per row, while the test
    // object lives through them all.
    std::unique_ptr<CurrentTemporaryFolder> m_dir;
};

void TestCliPairs::init()
{
    // The assignment builds the new folder before it would destroy an old one; the reset in
    // cleanup keeps two from existing at once. A failed check here makes Qt Test skip the test
    // function.
    m_dir = std::make_unique<CurrentTemporaryFolder>();
    QVERIFY(m_dir->isValid());
}

void TestCliPairs::cleanup()
{
    m_dir.reset();
}

void TestCliPairs::badTableIsRefusedBeforeAnyFile_data()
{
    // The column names must match the QFETCH names in the test. Messages may be just the beginning
    // of what the program prints, since the test compares prefixes.
    QTest::addColumn<QString>("name"); // of the table's file; empty: none is written
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QStringList tsv {"--pairs", "p.tsv", "page.htm"};
    const QStringList csv {"--pairs", "p.csv", "page.htm"};
    // clang-format off
    QTest::newRow("empty search text") << "p.tsv" << QByteArray("foo\tbar\n\tx\n") << tsv
        << "p.tsv: Row 2 of the table: the search text is empty";
    QTest::newRow("no tab") << "p.tsv" << QByteArray("foo\tbar\n\nbar foo\n") << tsv
        << "p.tsv: Line 3: no tab between the search text and the replacement";
    QTest::newRow("a second tab") << "p.tsv" << QByteArray("foo\tbar\tbaz\n") << tsv
        << "p.tsv: Line 1: fields: 3, not two (the search text and the replacement)";
    // The length is given because a QByteArray made from a plain literal would end at the NUL: 8
    // bytes for the first line and 6 for the second make 14.
    QTest::newRow("NUL byte") << "p.tsv" << QByteArray("foo\tbar\nx\0y\tz\n", 14) << tsv
        << "p.tsv: Line 2: a NUL byte";
    // 0xCF opens a two-byte sequence in UTF-8, and 0xF0 cannot continue it.
    QTest::newRow("invalid UTF-8") << "p.tsv" << QByteArray("foo\tbar\r\n\xcf\xf0\xe8\tx\r\n") << tsv
        << "p.tsv: Line 2: not valid UTF-8";
    QTest::newRow("unknown escape") << "p.tsv" << QByteArray("foo\\q\tbar\n") << tsv
        << "p.tsv: Line 1: an unknown backslash escape";
    // Rows are numbered by their line in the file: the blank third line counts, so the second
    // "foo" is row 4 although it is the third pair.
    QTest::newRow("duplicate, named by the file's lines") << "p.tsv"
        << QByteArray("foo\tx\nbar\ty\n\nfoo\tz\n") << tsv
        << "p.tsv: Rows 1 and 4 of the table search for the same text \"foo\"";
    QTest::newRow("duplicate in another case, ignoring case") << "p.tsv"
        << QByteArray("\n\nFoo\tx\nfoo\ty\n") << QStringList{"-i", "--pairs", "p.tsv", "page.htm"}
        << "p.tsv: Rows 3 and 4 of the table search for the same text \"foo\"";
    QTest::newRow("duplicate after a record over two lines") << "p.csv"
        << QByteArray("\"a\nb\",x\r\nfoo,1\r\nfoo,2\r\n") << csv
        << "p.csv: Rows 3 and 4 of the table search for the same text \"foo\"";
    QTest::newRow("csv record of three fields") << "p.csv" << QByteArray("foo,bar\r\na,b,c\r\n") << csv
        << "p.csv: Line 2: fields: 3, not two";
    QTest::newRow("csv quote left open") << "p.csv" << QByteArray("foo,bar\n\"x,y\n") << csv
        << "p.csv: Line 2: a quote out of place or left open";
    // The content would be a valid row of tab-separated text. One field is found just because the
    // upper-case suffix selects CSV, where a tab is an ordinary character.
    QTest::newRow("csv read as csv in any case") << "P.CSV" << QByteArray("foo\tbar\n")
        << QStringList{"--pairs", "P.CSV", "page.htm"} << "P.CSV: Line 1: fields: 1, not two";
    QTest::newRow("regular expressions") << "p.tsv" << kSwapTsv
        << QStringList{"-E", "--pairs", "p.tsv", "page.htm"}
        << "p.tsv: A table of replacements cannot be searched as regular expressions";
    QTest::newRow("no pair at all") << "p.tsv" << QByteArray("\n  \n\r\n") << tsv
        << "p.tsv: the table holds no pair";
    QTest::newRow("no such file") << "" << QByteArray() << tsv
        << "Cannot read the table p.tsv: No such file or directory";
    // The expected text stops after the colon, so the reason that follows is left open.
    QTest::newRow("a folder") << "" << QByteArray() << QStringList{"--pairs", ".", "page.htm"}
        << "Cannot read the table .: ";
    QTest::newRow("a parent that is a file") << "" << QByteArray()
        << QStringList{"--pairs", "page.htm/p.tsv", "page.htm"} << "Cannot read the table page.htm/p.tsv: ";
    // A device that yields bytes without end: it has to be refused by its kind, as reading to its
    // end would not finish.
    QTest::newRow("a device") << "" << QByteArray() << QStringList{"--pairs", "/dev/zero", "page.htm"}
        << "Cannot read the table /dev/zero: Not a regular file";
    QTest::newRow("over the bound of a file") << "big.tsv" << QByteArray() << QStringList{"--pairs", "big.tsv", "page.htm"}
        << "Cannot read the table big.tsv: File too large (over 1 GiB)";
    // The table itself is valid, so the refusal can come only from the two options being used
    // together.
    QTest::newRow("with a template") << "p.tsv" << kSwapTsv
        << QStringList{"--pairs", "p.tsv", "-t", "foo", "page.htm"}
        << "--pairs and --template do not go together";
    // clang-format on
}

void TestCliPairs::badTableIsRefusedBeforeAnyFile()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, table);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    if (!name.isEmpty())
        WriteFile(name, table);
    // A sparse file a byte over the bound: it must be refused before it is read.
    if (name == QStringLiteral("big.tsv"))
        QVERIFY(QFile::resize(name, kMaxFileSize + 1));
    WriteFile(QStringLiteral("page.htm"), "foo bar\n");
    // Taken after the test has written its own files, so that any later difference comes from the
    // run.
    const QStringList before = EntriesOf(m_dir->path());
    CliEnvironment environment;
    // The journal's place is inside the listed folder; a journal begun before the refusal would
    // show up in the comparison at the end.
    environment.journalRoot = PathFromQString(m_dir->filePath(QStringLiteral("state")));
    const Outcome outcome = Run(arguments, environment);
    QCOMPARE(outcome.code, int(kExitUsage));
    QVERIFY2(outcome.err.startsWith("verbmill-cli: " + message.toUtf8()), outcome.err.constData());
    QCOMPARE(outcome.out, QByteArray());
    QCOMPARE(ReadAll(QStringLiteral("page.htm")), QByteArray("foo bar\n"));
    // Nothing made either: no journal, no temporary file.
    QCOMPARE(EntriesOf(m_dir->path()), before);
}

void TestCliPairs::tableFromEachSource_data()
{
    QTest::addColumn<QString>("name"); // of the table's file
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QByteArray>("input"); // standard input
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("content"); // of the page after the run
    const QStringList tsv {"--pairs", "p.tsv", "page.htm"};
    // What the page "foo bar baz, end\tof line" becomes when all three pairs are applied; rows
    // that give the same three pairs by other routes share it.
    const QByteArray swapped = "bar foo qux; end\tof line\n";
    // clang-format off
    QTest::newRow("tsv") << "p.tsv" << QByteArray("foo\tbar\nbar\tfoo\nbaz,\tqux;\n") << QByteArray()
        << tsv << swapped;
    // The literal is split after the byte order mark because the "f" of "foo" is a hex digit and
    // would be taken into the escape. If the mark stayed in the text, the first search text would
    // not match; if the CRs stayed, they would end up in the page.
    QTest::newRow("tsv, CR LF, a mark, blank lines") << "p.tsv"
        << QByteArray("\xEF\xBB\xBF" "foo\tbar\r\n\r\nbar\tfoo\r\nbaz,\tqux;\r\n") << QByteArray() << tsv
        << swapped;
    // The file holds a backslash and a "t" before the real tab, so the search text is "baz, end"
    // plus a tab. The two backslashes at the end stand for one. The tab of the page is thus
    // replaced too, which gives "qux;\of".
    QTest::newRow("tsv escapes") << "p.tsv" << QByteArray("foo\tbar\nbar\tfoo\nbaz, end\\t\tqux;\\\\\n")
        << QByteArray() << tsv << QByteArray("bar foo qux;\\of line\n");
    QTest::newRow("csv") << "p.csv" << QByteArray("foo,bar\r\nbar,foo\r\n\"baz,\",qux;\r\n")
        << QByteArray() << QStringList{"--pairs", "p.csv", "page.htm"} << swapped;
    // Doubled quotes inside a quoted field stand for one, so "bar" becomes "foo" in quotes. The
    // quoted tab and comma belong to their fields, and the mixed-case suffix still means CSV.
    QTest::newRow("csv, quoted tab and quotes") << "pairs.Csv"
        << QByteArray("foo,bar\nbar,\"\"\"foo\"\"\"\n\"end\tof\",\"x,y\"\n") << QByteArray()
        << QStringList{"--pairs", "pairs.Csv", "page.htm"} << QByteArray("bar \"foo\" baz, x,y line\n");
    QTest::newRow("standard input") << "" << QByteArray() << QByteArray("foo\tbar\nbar\tfoo\nbaz,\tqux;\n")
        << QStringList{"--pairs", "-", "page.htm"} << swapped;
    QTest::newRow("standard input, a list beside it") << "" << QByteArray()
        << QByteArray("foo\tbar\nbar\tfoo\nbaz,\tqux;\n")
        << QStringList{"--pairs", "-", "--list", "pages.txt"} << swapped;
    // "BAR" has to find the template stored as "bar", or the second word would stay as it was.
    QTest::newRow("two templates and a third") << "" << QByteArray() << QByteArray()
        << QStringList{"--ini", "t.ini", "-t", "foo", "--template", "BAR", "-t", "baz,", "page.htm"}
        << swapped;
    QTest::newRow("two templates") << "" << QByteArray() << QByteArray()
        << QStringList{"--ini", "t.ini", "-t", "foo", "-t", "bar", "page.htm"}
        << QByteArray("bar foo baz, end\tof line\n");
    // With one pair nothing turns the "bar" already in the page into "foo", so the result has
    // "bar" twice.
    QTest::newRow("one template is the single pair as ever") << "" << QByteArray() << QByteArray()
        << QStringList{"--ini", "t.ini", "-t", "foo", "page.htm"}
        << QByteArray("bar bar baz, end\tof line\n");
    // clang-format on
}

void TestCliPairs::tableFromEachSource()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, table);
    QFETCH(QByteArray, input);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, content);
    if (!name.isEmpty())
        WriteFile(name, table);
    // All rows get the same templates, list and page, whether or not their arguments use them.
    WriteFile(QStringLiteral("t.ini"), "[ReplaceShablon]\nfoo=bar\nbar=foo\nbaz,=qux;\n");
    WriteFile(QStringLiteral("pages.txt"), "page.htm\n");
    WriteFile(QStringLiteral("page.htm"), "foo bar baz, end\tof line\n");
    const Outcome outcome = Run(arguments, {}, &input);
    QVERIFY2(outcome.code == kExitSuccess, outcome.err.constData());
    QCOMPARE(ReadAll(QStringLiteral("page.htm")), content);
}

void TestCliPairs::templatesOfOtherOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("content");
    const QByteArray page = "FOO Bar foo\n";
    // clang-format off
    QTest::newRow("stored with other options") << QStringList{"-t", "foo", "-t", "bar", "page.htm"}
        << int(kExitUsage)
        << "the templates \"foo\" (-i) and \"bar\" (no options) were saved with other search options"
        << page;
    // The message names the templates in the order of the command line, so the swapped arguments
    // swap the names.
    QTest::newRow("in the other order") << QStringList{"-t", "bar", "-t", "foo", "page.htm"}
        << int(kExitUsage)
        << "the templates \"bar\" (no options) and \"foo\" (-i) were saved with other search options"
        << page;
    // -i is added to what both templates store, so they agree. All three words then match: "FOO"
    // and "foo" become "bar", and "Bar" becomes "foo".
    QTest::newRow("made the same by the command line") << QStringList{"-i", "-t", "foo", "-t", "bar", "page.htm"}
        << int(kExitSuccess) << "" << QByteArray("bar foo bar\n");
    // Options of the command line add to the stored ones and do not replace them: "foo" keeps its
    // -i, so the two still differ.
    QTest::newRow("whole words added to both still differ") << QStringList{"-w", "-t", "foo", "-t", "bar", "page.htm"}
        << int(kExitUsage)
        << "the templates \"foo\" (-i -w) and \"bar\" (-w) were saved with other search options" << page;
    QTest::newRow("a stored pattern") << QStringList{"-i", "-t", "foo", "-t", "f(o)", "page.htm"}
        << int(kExitUsage) << "the templates \"foo\" (-i) and \"f(o)\" (-i -E)" << page;
    // With -iE both templates have the same options, so the check for differing options passes and
    // the ban on regular expressions in a table is what refuses the run.
    QTest::newRow("a stored pattern, made the same") << QStringList{"-iE", "-t", "foo", "-t", "f(o)", "page.htm"}
        << int(kExitUsage) << "--template: A table of replacements cannot be searched as regular expressions"
        << page;
    // Templates have no file lines, so rows are numbered by their place among the -t options.
    QTest::newRow("one template twice") << QStringList{"-t", "bar", "-t", "BAR", "page.htm"}
        << int(kExitUsage) << "--template: Rows 1 and 2 of the table search for the same text \"bar\"" << page;
    QTest::newRow("no such template") << QStringList{"-t", "bar", "-t", "none", "page.htm"}
        << int(kExitUsage) << "holds no template \"none\"" << page;
    // clang-format on
}

void TestCliPairs::templatesOfOtherOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QByteArray, content);
    // "foo" is stored with IgnoreCase, "f(o)" with IgnoreCase and Regex, and "bar" has no entry
    // among the options, which the messages show as "no options".
    WriteFile(QStringLiteral("t.ini"),
        "[ReplaceShablon]\nfoo=bar\nbar=foo\nf(o)=x\n"
        "[ReplaceShablonOptions]\nfoo=IgnoreCase\nf(o)=IgnoreCase,Regex\n");
    WriteFile(QStringLiteral("page.htm"), "FOO Bar foo\n");
    const Outcome outcome = Run(QStringList {"--ini", "t.ini"} + arguments);
    QCOMPARE(outcome.code, code);
    QVERIFY2(outcome.err.contains(message.toUtf8()), outcome.err.constData());
    QCOMPARE(ReadAll(QStringLiteral("page.htm")), content);
}

void TestCliPairs::jsonCountsEachPair()
{
    WriteFile(QStringLiteral("p.tsv"), "foo\t1\nbar\t2\nbaz\t3\n");
    WriteFile(QStringLiteral("a.htm"), "foo foo baz\n");
    WriteFile(QStringLiteral("b.htm"), "nothing\n");
    WriteFile(QStringLiteral("c.htm"), "bar\n");
    // gone.htm is not written, so its row must fail without stopping c.htm after it, and the exit
    // code reports the failure.
    const Outcome outcome
        = Run({"--report", "json", "--pairs", "p.tsv", "a.htm", "b.htm", "gone.htm", "c.htm"});
    QCOMPARE(outcome.code, int(kExitFileFailed));
    const QJsonArray rows = JsonRows(outcome.out);
    QCOMPARE(rows.size(), 4);
    // Keys are row numbers of the table counted from 1. In "foo foo baz" row 1 matches twice and
    // row 3 once, and the unmatched row 2 is left out. The total count is 3.
    QCOMPARE(PairsOf(rows[0]), QStringLiteral("{\"1\":2,\"3\":1}"));
    QCOMPARE(rows[0].toObject().value("count").toInteger(), 3);
    // A file that was read but had no match gives an empty object; the missing file gives null, as
    // nothing was counted.
    QCOMPARE(PairsOf(rows[1]), QStringLiteral("{}"));
    QCOMPARE(PairsOf(rows[2]), QStringLiteral("null"));
    QCOMPARE(PairsOf(rows[3]), QStringLiteral("{\"2\":1}"));
    QCOMPARE(ReadAll(QStringLiteral("a.htm")), QByteArray("1 1 3\n"));
    // The new key comes last, after code, so that a reader of the keys by their order still
    // finds the old ones where they were.
    const QByteArray first = outcome.out.split('\n').value(1).chopped(1); // its comma
    // The raw text is checked here because parsing into a QJsonObject sorts the keys and loses the
    // order in which they were written.
    QVERIFY2(first.indexOf("\"code\"") < first.indexOf("\"pairs\""), first.constData());
    QVERIFY(first.endsWith("\"pairs\": {\"1\": 2, \"3\": 1}}"));

    // A run by one pair keeps its report as it was; TSV has no column of pairs.
    WriteFile(QStringLiteral("a.htm"), "foo\n");
    QCOMPARE(PairsOf(JsonRows(Run({"--report", "json", "foo", "x", "a.htm"}).out).at(0)),
        QStringLiteral("absent"));
    // Written again because the run before turned "foo" into "x".
    WriteFile(QStringLiteral("a.htm"), "foo\n");
    const Outcome tsv = Run({"--report", "tsv", "--pairs", "p.tsv", "a.htm"});
    // "foo" and its line break are 4 bytes, "1" and its line break 2. Note and code are empty,
    // hence the tabs at the end of the row.
    QCOMPARE(tsv.out,
        QByteArray("name\tstatus\tsize_before\tsize_after\tcount\tnote\tcode\n"
                   "a.htm\treplaced\t4\t2\t1\t\t\n"));
}

void TestCliPairs::dryRunAndDiff()
{
    WriteFile(QStringLiteral("p.tsv"), kSwapTsv);
    WriteFile(QStringLiteral("a.htm"), "one\nfoo bar\ntwo\n");
    const Outcome dry = Run({"--dry-run", "--report", "json", "--pairs", "p.tsv", "a.htm"});
    QCOMPARE(dry.code, int(kExitSuccess));
    QCOMPARE(PairsOf(JsonRows(dry.out).at(0)), QStringLiteral("{\"1\":1,\"2\":1}"));
    QCOMPARE(ReadAll(QStringLiteral("a.htm")), QByteArray("one\nfoo bar\ntwo\n"));

    const Outcome diff = Run({"--diff", "--dry-run", "--pairs", "p.tsv", "a.htm"});
    QCOMPARE(diff.code, int(kExitSuccess));
    QVERIFY2(diff.out.contains("\n-foo bar\n+bar foo\n"), diff.out.constData());
    QCOMPARE(ReadAll(QStringLiteral("a.htm")), QByteArray("one\nfoo bar\ntwo\n"));
    // The writing run comes last since it changes a.htm. Its diff must equal the one of the dry
    // run, which holds only if that run left the file alone.
    const Outcome written = Run({"--diff", "--pairs", "p.tsv", "a.htm"});
    QCOMPARE(written.out, diff.out);
    QCOMPARE(ReadAll(QStringLiteral("a.htm")), QByteArray("one\nbar foo\ntwo\n"));
}

void TestCliPairs::filterMode()
{
    WriteFile(QStringLiteral("p.tsv"), kSwapTsv);
    CliEnvironment environment;
    // With no file named and an input that is not a terminal, the program filters its standard
    // input to its standard output.
    environment.inputIsTerminal = false;
    const QByteArray input = "foo bar\nbarfoo\n";
    const Outcome outcome = Run({"--report", "json", "--pairs", "p.tsv"}, environment, &input);
    QCOMPARE(outcome.code, int(kExitSuccess));
    QCOMPARE(outcome.out, QByteArray("bar foo\nfoobar\n"));
    // The report is read from the error stream, because standard output carries the converted
    // text. "barfoo" counts too: the pairs match inside a word, which makes two matches for each.
    QCOMPARE(PairsOf(JsonRows(outcome.err).at(0)), QStringLiteral("{\"1\":2,\"2\":2}"));

    WriteFile(QStringLiteral("t.ini"), "[ReplaceShablon]\nfoo=bar\nbar=foo\n");
    const Outcome templates = Run({"--ini", "t.ini", "-t", "foo", "-t", "bar"}, environment, &input);
    QCOMPARE(templates.code, int(kExitSuccess));
    QCOMPARE(templates.out, QByteArray("bar foo\nfoobar\n"));
}

void TestCliPairs::aHundredThousandPairs()
{
    QByteArray table;
    // Row i + 1 of the table replaces "k" and the number i with the number in angle brackets, so
    // many search texts are beginnings of others, such as k1, k10 and k100.
    for (int i = 0; i < 100'000; ++i)
        table += 'k' + QByteArray::number(i) + "\t<" + QByteArray::number(i) + ">\n";
    WriteFile(QStringLiteral("p.tsv"), table);
    WriteFile(QStringLiteral("a.htm"), "k5 k99999 k100001 x\n");
    const Outcome outcome = Run({"--report", "json", "--pairs", "p.tsv", "a.htm"});
    QVERIFY2(outcome.code == kExitSuccess, outcome.err.constData());
    // The longest pair that matches at each place: k99999 rather than k9, k10000 of k100001.
    QCOMPARE(ReadAll(QStringLiteral("a.htm")), QByteArray("<5> <99999> <10000>1 x\n"));
    // Row numbers are one above the numbers in the names: k5 is row 6, k10000 row 10001 and k99999
    // row 100000. The keys stand in text order, so "100000" precedes "10001" and "6" comes last.
    QCOMPARE(PairsOf(JsonRows(outcome.out).at(0)),
        QStringLiteral("{\"100000\":1,\"10001\":1,\"6\":1}"));
}

void TestCliPairs::undoOfATableRun()
{
    WriteFile(QStringLiteral("p.tsv"), kSwapTsv);
    WriteFile(QStringLiteral("a.htm"), "foo bar\n");
    WriteFile(QStringLiteral("b.htm"), "bar\n");
    CliEnvironment environment;
    // The same journal place goes to every run below; history and undo find the first run through
    // it.
    environment.journalRoot = PathFromQString(m_dir->filePath(QStringLiteral("state")));
    QCOMPARE(Run({"--pairs", "p.tsv", "a.htm", "b.htm"}, environment).code, int(kExitSuccess));
    QCOMPARE(ReadAll(QStringLiteral("a.htm")), QByteArray("bar foo\n"));
    QCOMPARE(ReadAll(QStringLiteral("b.htm")), QByteArray("foo\n"));
    // One run, however many pairs.
    const Outcome history = Run({"--history"}, environment);
    QCOMPARE(history.code, int(kExitSuccess));
    // The history prints a line for each run, so one line break means that the two files and two
    // pairs were recorded together.
    QCOMPARE(history.out.count('\n'), 1);
    QVERIFY2(history.out.contains("files: 2\t2 pairs: \"foo\" -> \"bar\", \"bar\" -> \"foo\"\n"),
        history.out.constData());

    const Outcome undone = Run({"--undo"}, environment);
    QVERIFY2(undone.code == kExitSuccess, undone.err.constData());
    QVERIFY2(undone.err.contains("(files: 2): 2 pairs: \"foo\" -> \"bar\""), undone.err.constData());
    // Both files must be back, as the undo covers the run as a whole and not its last file.
    QCOMPARE(ReadAll(QStringLiteral("a.htm")), QByteArray("foo bar\n"));
    QCOMPARE(ReadAll(QStringLiteral("b.htm")), QByteArray("bar\n"));
    // The undo takes the run's place in the history, and an undo takes it back in turn.
    const Outcome after = Run({"--history"}, environment);
    QCOMPARE(after.out.count('\n'), 1);
    QVERIFY2(after.out.contains("(an undo)"), after.out.constData());
    QCOMPARE(Run({"--undo"}, environment).code, int(kExitSuccess));
    // The second undo reverses the first, so the page again holds the text with the pairs applied.
    QCOMPARE(ReadAll(QStringLiteral("a.htm")), QByteArray("bar foo\n"));
}

// Makes a main function with a QCoreApplication, so no display is needed. The moc output is
// included below it because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCliPairs)
#include "tst_clipairs.moc"
