/*
 * Runs the page list reader, writer and in-memory splitter on real files in temporary folders and
 * compares entries, bytes, errno values and folder contents. Each test makes a folder of its own,
 * so no state passes between tests or rows. Rows hold entries as byte arrays, which the helpers
 * turn into NativePath for the calls and back for the comparisons. The reading tests fix what ends
 * an entry; the splitter is then held to the reader's result, and the writer to exact bytes and to
 * being read back. The failure tests check what must stay unchanged as well as the reason given.
 */
#include "pagelist.h"
#include "testfiles.h"
#include "treefixture.h"
#include "writefailure.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using namespace treefixture;
using verbmill::NativePath;
using verbmill::ReadPageList;
using verbmill::WritePageList;
using verbmill::testsupport::EntriesOf;
using verbmill::testsupport::FileSizeLimit;

namespace {

// The size is passed because a QByteArray made from a bare pointer ends at the first NUL, which
// would cut off the very bytes the NUL rows are about. It counts the bytes of the text without the
// literal's own final NUL: "/b\0c" is 4.
QByteArray BytesOf(const char *text, size_t size)
{
    return QByteArray(text, static_cast<qsizetype>(size));
}

// toStdString() copies by length, so an entry with a NUL inside reaches the writer whole and can
// be refused there.
std::vector<NativePath> ToPaths(const QList<QByteArray> &entries)
{
    std::vector<NativePath> paths;
    for (const QByteArray &entry : entries)
        paths.emplace_back(entry.toStdString());
    return paths;
}

// Byte lists rather than paths are compared, so names that are not valid UTF-8 are matched byte
// for byte with no decoding on the way.
QList<QByteArray> ToBytes(const std::vector<NativePath> &paths)
{
    QList<QByteArray> out;
    for (const NativePath &path : paths)
        out.append(QByteArray::fromStdString(path.native()));
    return out;
}

// The errno value a failure gives, its text in a failed check's message.
int Reason(int code)
{
    return code;
}

// Returns a copy, since a later strerror() call may overwrite the buffer it gave before.
QByteArray ReasonText(int code)
{
    return QByteArray(std::strerror(code));
}

} // namespace

// Qt Test runs each private slot as a test, once for every row of the slot with the same name and
// "_data" after it. The names and types given to addColumn must match the QFETCH lines of the
// test, which are looked up only at run time.
class TestListFile : public QObject {
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void readAcrossPieces_data();
    void readAcrossPieces();
    void splitLongText_data();
    void splitLongText();
    void readFailure_data();
    void readFailure();
    void write_data();
    void write();
    void writtenListReadsBack_data();
    void writtenListReadsBack();
    void writeFailureKeepsWhatWasThere_data();
    void writeFailureKeepsWhatWasThere();
    void writePastSizeLimitKeepsOldFile_data();
    void writePastSizeLimitKeepsOldFile();
};

void TestListFile::read_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("expected");

    // clang-format off
    using L = QList<QByteArray>;
    QTest::newRow("empty file") << QByteArray() << L {};
    QTest::newRow("one entry, no break") << QByteArray("a") << L {"a"};
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << L {"a", "b"};
    // A break ends an entry and does not separate two, so nothing follows the last one. Text after
    // the last break is still an entry, as the next row shows.
    QTest::newRow("final break makes no empty entry") << QByteArray("a\r\n") << L {"a"};
    QTest::newRow("last entry without break") << QByteArray("a\r\nb") << L {"a", "b"};
    QTest::newRow("lone LF") << QByteArray("a\nb\n") << L {"a", "b"};
    QTest::newRow("lone CR") << QByteArray("a\rb\r") << L {"a", "b"};
    QTest::newRow("mixed breaks") << QByteArray("a\r\nb\nc\rd") << L {"a", "b", "c", "d"};
    QTest::newRow("empty line between CR LF") << QByteArray("a\r\n\r\nb\r\n") << L {"a", "", "b"};
    // Only CR directly before LF is one break. Here LF ends "a", CR ends an empty entry, and "b"
    // is left as the last one.
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << L {"a", "", "b"};
    // The first CR has no LF after it and ends "a" alone; the CR LF after it ends an empty entry.
    QTest::newRow("CR CR LF is two breaks") << QByteArray("a\r\r\nb") << L {"a", "", "b"};
    QTest::newRow("only a break") << QByteArray("\r\n") << L {""};
    QTest::newRow("two lone LFs") << QByteArray("\n\n") << L {"", ""};
    QTest::newRow("leading break") << QByteArray("\na") << L {"", "a"};
    QTest::newRow("empty last line before final break") << QByteArray("a\r\n\r\n") << L {"a", ""};
    QTest::newRow("blanks kept") << QByteArray("  a b  \r\n\t\r\n ") << L {"  a b  ", "\t", " "};
    // The 9 bytes run up to the "d". The NUL ends "b" as the end of the file would, and the later
    // lines are dropped even though they have proper breaks.
    QTest::newRow("NUL ends the text") << BytesOf("a\r\nb\0c\r\nd", 9) << L {"a", "b"};
    QTest::newRow("NUL first") << BytesOf("\0a\r\n", 4) << L {};
    // The CR counts as a lone one, because the NUL stands between it and the LF. Nothing after the
    // NUL is read, so the LF makes no empty entry.
    QTest::newRow("NUL after CR") << BytesOf("a\r\0\nb", 5) << L {"a"};
    QTest::newRow("NUL after break") << BytesOf("a\n\0b", 4) << L {"a"};
    QTest::newRow("bytes kept") << QByteArray("\xff\xfe name\r\ncaf\xe9\r\n") << L {"\xff\xfe name", "caf\xe9"};
    QTest::newRow("Cyrillic") << QByteArray("/сайт/Страница.htm\r\n") << L {"/сайт/Страница.htm"};
    QTest::newRow("quotes kept") << QByteArray("\"a b\".htm\r\n'c'\r\n") << L {"\"a b\".htm", "'c'"};
    // clang-format on
}

void TestListFile::read()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<QByteArray>, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string file = RootOf(dir) + "/list.txt";
    QVERIFY(MakeFile(file, text.toStdString()));
    // A successful read must replace what the vector held; were the entries appended, "stale"
    // would show up in the comparison.
    std::vector<NativePath> entries {NativePath("stale")};
    int error = 0;
    QVERIFY2(ReadPageList(file, entries, &error), ReasonText(error).constData());
    QCOMPARE(ToBytes(entries), expected);
}

void TestListFile::readAcrossPieces_data()
{
    QTest::addColumn<int>("firstLength");
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<QList<QByteArray>>("tail");

    // clang-format off
    // The reader takes the file in pieces; a long first entry puts the break on their border.
    using L = QList<QByteArray>;
    // The lengths put the break just before, on and just after 64 KB, and well beyond it. With
    // 65535 the CR is the byte at offset 65535 and its LF the one at 65536, so a border at 64 KB
    // parts the pair, which must still count as one break.
    for (int length : {65535, 65536, 65537, 200000}) {
        const QByteArray at = QByteArray::number(length);
        QTest::newRow("CR LF at " + at) << length << QByteArray("\r\nb\r\n") << L {"b"};
        QTest::newRow("lone CR at " + at) << length << QByteArray("\rb") << L {"b"};
        // The first CR ends the long entry and the CR LF an empty one. A reader that joins breaks
        // across a border must not lose the empty entry.
        QTest::newRow("CR then empty at " + at) << length << QByteArray("\r\r\nb") << L {"", "b"};
        QTest::newRow("NUL at " + at) << length << BytesOf("\0\r\nb", 4) << L {};
    }
    // clang-format on
}

void TestListFile::readAcrossPieces()
{
    QFETCH(int, firstLength);
    QFETCH(QByteArray, rest);
    QFETCH(QList<QByteArray>, tail);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string file = RootOf(dir) + "/list.txt";
    const QByteArray first(firstLength, 'x');
    QVERIFY(MakeFile(file, (first + rest).toStdString()));
    std::vector<NativePath> entries;
    int error = 0;
    QVERIFY2(ReadPageList(file, entries, &error), ReasonText(error).constData());
    // The long entry is compared whole, so a byte lost or doubled at a border fails the test too.
    QCOMPARE(ToBytes(entries), QList<QByteArray> {first} + tail);
}

void TestListFile::splitLongText_data()
{
    QTest::addColumn<QByteArray>("text");

    // A long text is split in pieces side by side: whatever falls on their borders, the entries
    // are those the reader finds in the same bytes. Entries of many lengths, so that the borders
    // fall on every kind of break.
    const auto text = [](const QList<QByteArray> &breaks, int entries, const QByteArray &tail) {
        QByteArray made;
        for (int at = 0; at < entries; ++at) {
            made += QByteArray("/srv/www/") + QByteArray(at % 97, 'a' + char(at % 26)) + ".htm";
            made += breaks[at % breaks.size()];
        }
        return made + tail;
    };
    // clang-format off
    QTest::newRow("CR LF") << text({"\r\n"}, 40000, "");
    QTest::newRow("lone LF, last entry without break") << text({"\n"}, 40000, "last");
    QTest::newRow("mixed breaks, empty entries") << text({"\r\n", "\n", "\r", "\r\n\r\n", "\n\r", "\r\r\n"}, 40000, "");
    QTest::newRow("lone CR only") << text({"\r"}, 40000, "x");
    // "cut" has no break and is the last entry, number 20001. The 20000 lines after the NUL must
    // not appear, even if a piece that starts behind the NUL finds whole entries there.
    QTest::newRow("NUL ends the text midway") << text({"\r\n"}, 20000, QByteArray("cut", 3) + '\0' + text({"\n"}, 20000, ""));
    // An entry of 3 MB leaves long stretches without a break, where a piece may have no entry
    // start of its own. The "b" after it makes the two entries the test asks for at least.
    QTest::newRow("one long entry") << QByteArray(3 << 20, 'x') + "\r\nb";
    // clang-format on
}

void TestListFile::splitLongText()
{
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string file = RootOf(dir) + "/list.txt";
    QVERIFY(MakeFile(file, text.toStdString()));
    std::vector<NativePath> read;
    int error = 0;
    QVERIFY2(ReadPageList(file, read, &error), ReasonText(error).constData());
    // The reader's result is the measure here, so a read that gave next to nothing must not let
    // the comparison pass.
    QVERIFY(read.size() > 1);
    const std::vector<NativePath> split = verbmill::SplitPageList(text);
    // The sizes come first: QCOMPARE leaves the test when they differ, so the loop below can index
    // both vectors.
    QCOMPARE(split.size(), read.size());
    for (std::size_t at = 0; at < read.size(); ++at) {
        // Compared one by one so that a failure names the first entry that differs and not just
        // that two long lists do. The conversion to QString serves the message only.
        if (split[at] != read[at])
            QFAIL(qPrintable(QStringLiteral("entry %1: \"%2\", not \"%3\"")
                                 .arg(at)
                                 .arg(QString::fromStdString(split[at].native()),
                                     QString::fromStdString(read[at].native()))));
    }
}

void TestListFile::readFailure_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("expectedReason");
    // clang-format off
    QTest::newRow("missing") << "missing.txt" << Reason(ENOENT);
    QTest::newRow("a folder") << "folder" << Reason(EISDIR);
    QTest::newRow("under a file") << "file.txt/list.txt" << Reason(ENOTDIR);
    // clang-format on
}

void TestListFile::readFailure()
{
    QFETCH(QString, name);
    QFETCH(int, expectedReason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = RootOf(dir);
    QVERIFY(MakeDir(root + "/folder"));
    QVERIFY(MakeFile(root + "/file.txt", "x\r\n"));
    // A failed read must leave the caller's entries alone, unlike a successful one, which replaces
    // them.
    std::vector<NativePath> entries {NativePath("kept")};
    int error = 0;
    QVERIFY(!ReadPageList(root + "/" + name.toStdString(), entries, &error));
    QCOMPARE(error, expectedReason);
    QCOMPARE(ToBytes(entries), QList<QByteArray> {"kept"});
}

void TestListFile::write_data()
{
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::addColumn<QByteArray>("expected");

    // clang-format off
    using L = QList<QByteArray>;
    QTest::newRow("empty list gives an empty file") << L {} << QByteArray();
    QTest::newRow("one entry") << L {"/site/a.htm"} << QByteArray("/site/a.htm\r\n");
    QTest::newRow("order kept, duplicates kept") << L {"/b", "/a", "/b"} << QByteArray("/b\r\n/a\r\n/b\r\n");
    // An empty entry is written as its CR LF alone, so it is not lost when the list is read again.
    QTest::newRow("empty entry") << L {"a", "", "b"} << QByteArray("a\r\n\r\nb\r\n");
    QTest::newRow("blanks and quotes unchanged") << L {" a b ", "\"q\" 'r'"} << QByteArray(" a b \r\n\"q\" 'r'\r\n");
    QTest::newRow("bytes unchanged") << L {"/\xff\xfe/caf\xe9"} << QByteArray("/\xff\xfe/caf\xe9\r\n");
    // Entries go out as they are, with no tidying of the path.
    QTest::newRow("doubled separator unchanged") << L {"//name"} << QByteArray("//name\r\n");
    // clang-format on
}

void TestListFile::write()
{
    QFETCH(QList<QByteArray>, entries);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string file = RootOf(dir) + "/list.txt";
    // Whatever the file held before is replaced whole.
    QVERIFY(MakeFile(file, "an older and longer list\r\nwith two entries\r\n"));
    int error = 0;
    QVERIFY2(WritePageList(file, ToPaths(entries), &error), ReasonText(error).constData());
    const auto written = ReadBytes(file);
    QVERIFY(written.has_value());
    QCOMPARE(QByteArray::fromStdString(*written), expected);
    // The list must be the only thing in the folder, so a temporary file left by the writer would
    // fail here.
    QCOMPARE(EntriesOf(dir.path()), QStringList {"list.txt"});
}

void TestListFile::writtenListReadsBack_data()
{
    QTest::addColumn<QList<QByteArray>>("entries");
    // clang-format off
    using L = QList<QByteArray>;
    QTest::newRow("empty") << L {};
    QTest::newRow("plain") << L {"/site/index.htm", "/site/sub/page.htm"};
    // Written as CR LF, "a" CR LF, CR LF, CR LF: four breaks, so four entries come back, the empty
    // ones at both ends included.
    QTest::newRow("empty entries") << L {"", "a", "", ""};
    QTest::newRow("odd names") << L {"/with blank.htm", " lead", "trail ", "/Страница.htm", "/\"q\".htm", "/\xff\xfe.htm", "\t"};
    // clang-format on
}

void TestListFile::writtenListReadsBack()
{
    QFETCH(QList<QByteArray>, entries);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string file = RootOf(dir) + "/list.txt";
    int error = 0;
    QVERIFY2(WritePageList(file, ToPaths(entries), &error), ReasonText(error).constData());
    std::vector<NativePath> readBack;
    QVERIFY2(ReadPageList(file, readBack, &error), ReasonText(error).constData());
    QCOMPARE(ToBytes(readBack), entries);
}

void TestListFile::writeFailureKeepsWhatWasThere_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::addColumn<int>("expectedReason");

    // clang-format off
    const QList<QByteArray> plain {"/site/a.htm"};
    // expectedReason 0: any errno value from the system will do.
    QTest::newRow("parent is a regular file") << "old.txt/list.txt" << plain << 0;
    QTest::newRow("name is a folder") << "folder" << plain << 0;
    QTest::newRow("parent missing") << "missing/list.txt" << plain << 0;
    // The bad entry comes second, so a writer that stops at it after putting "/a" into the old
    // file would be caught.
    QTest::newRow("entry with a line break") << "old.txt" << QList<QByteArray> {"/a", "/b\nc"} << Reason(EINVAL);
    QTest::newRow("entry with a CR") << "old.txt" << QList<QByteArray> {"/b\rc"} << Reason(EINVAL);
    QTest::newRow("entry with a NUL") << "old.txt" << QList<QByteArray> {BytesOf("/b\0c", 4)} << Reason(EINVAL);
    // A QString cannot hold the lone byte 0xFF, so the row carries the text \xff, which the test
    // turns into a path with the real byte.
    QTest::newRow("list name not valid UTF-8") << QString::fromLatin1("\\xff") << plain << Reason(EILSEQ);
    // clang-format on
}

void TestListFile::writeFailureKeepsWhatWasThere()
{
    QFETCH(QString, target);
    QFETCH(QList<QByteArray>, entries);
    QFETCH(int, expectedReason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = RootOf(dir);
    QVERIFY(MakeFile(root + "/old.txt", "old entry\r\n"));
    QVERIFY(MakeDir(root + "/folder"));
    // Taken after the folder is set up and before the write, to show at the end that the failure
    // neither added nor removed a name.
    const QStringList before = EntriesOf(dir.path());

    const std::string path
        = target == "\\xff" ? root + "/\xff.txt" : root + "/" + target.toStdString();
    // Starts at 0 so that a nonzero value afterwards can only come from the failed call.
    int error = 0;
    QVERIFY(!WritePageList(path, ToPaths(entries), &error));
    if (expectedReason == 0)
        QVERIFY(error != 0);
    else
        QCOMPARE(error, expectedReason);
    // A missing file gives "gone", so it shows as a failed comparison; value() would throw
    // instead.
    QCOMPARE(QByteArray::fromStdString(ReadBytes(root + "/old.txt").value_or("gone")),
        QByteArray("old entry\r\n"));
    QVERIFY(QFileInfo(dir.filePath("folder")).isDir());
    QCOMPARE(EntriesOf(dir.path()), before);
}

void TestListFile::writePastSizeLimitKeepsOldFile_data()
{
    // A list a little past the limit fits a write buffer; a long one goes past it.
    QTest::addColumn<int>("count");
    // clang-format off
    QTest::newRow("just past the limit") << 100;
    // Each entry is 41 bytes and its CR LF, 43 in all. The 100 entries make 4300 bytes, just over
    // the limit of 4096, and 2000 make 86000.
    QTest::newRow("far past the limit") << 2000;
    // clang-format on
}

void TestListFile::writePastSizeLimitKeepsOldFile()
{
    QFETCH(int, count);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string file = RootOf(dir) + "/list.txt";
    QVERIFY(MakeFile(file, "old entry\r\n"));
    std::vector<NativePath> entries(count, NativePath("/site/a/rather/long/path/to/some/page.htm"));
    int error = 0;
    // Starts as true, so the check below passes only if the write itself reported the failure.
    bool written = true;
    {
        // The limit object lives only in this block, around the write alone; the checks after it,
        // which read files and may print, run once it is gone.
        FileSizeLimit limit(4096);
        if (!limit.ok())
            QSKIP("cannot limit the file size here");
        written = WritePageList(file, entries, &error);
    }
    QVERIFY(!written);
    // The reason must be the system's own for a file grown too large, also when it comes up only
    // as buffered bytes are put out.
    QVERIFY2(error == EFBIG, ReasonText(error).constData());
    QCOMPARE(
        QByteArray::fromStdString(ReadBytes(file).value_or("gone")), QByteArray("old entry\r\n"));
    QCOMPARE(EntriesOf(dir.path()), QStringList {"list.txt"});
}

// The tests need no window system, so main is made without a GUI application. The .moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestListFile)
#include "tst_listfile.moc"
