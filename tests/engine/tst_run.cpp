/*
 * Runs whole replacement jobs on real files in temporary folders and checks two things after each:
 * what the client was told and what is on disk. Nearly all tests fill in the fields of an
 * observer, whose run() turns them into a plan and hands it to ExecuteRun; the callbacks land in
 * its log and rows, which the test then compares. Fields must be set before run(), and the log and
 * rows keep growing when one observer runs twice. Several tests change state outside their own
 * objects, such as the size limit, the current folder or file attributes, so the order of set-up,
 * run and clean-up matters. Expected failure texts differ between root and other users where
 * permissions are involved.
 */
#include "problemsaid.h"
#include "enginetest.h"
#include "filestep.h"
#include "runseams.h"
#include "runcontroller.h"
#include "verbmill/run.h"
#include "testfiles.h"
#include "writefailure.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>
#include <thread>
#include <memory>

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace verbmill;
using namespace verbmill::testsupport;

namespace {

// Uses lstat, so a symbolic link is described itself and not its target; symlinkStaysALink depends
// on that. A path that cannot be examined ends no test here: the caller gets the zeroed struct.
struct stat StatOf(const QString &path)
{
    struct stat st { };
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// A report row as the report table shows it.
struct ShownRow {
    QString name;
    // Sizes and counts are kept as text so that an absent value (empty) differs from a real zero
    // ("0").
    QString sizeBefore;
    QString sizeAfter;
    QString replacements;
    // Empty for a file without a failure.
    QString note;
};

// An absent value becomes an empty string and zero becomes "0". So an unchanged 20-byte file is
// logged as "row name|20|20|0|", while a missing one gives "row name||||No such file or
// directory".
QString CountText(const std::optional<std::int64_t> &value)
{
    return value ? QString::number(*value) : QString();
}

// Runs a plan built from its fields, logs every call that a client sees, and lets a test
// act (set the cancel flag, start another run) at a chosen call. One worker: each call falls
// between two known files. Runs of several workers are tried in tst_workers.cpp.
class RecordingObserver : public RunObserver {
public:
    // These settings are read afresh by each call of run(), so a test can change one between two
    // runs of the same observer, as backupFailureMeansNoRewrite does with backup.
    QByteArray search = "foo";
    QByteArray replacement = "bar";
    bool backup = false;
    bool dryRun = false;
    bool preview = false;
    // Requested from onEvent or from a seam while ExecuteRun is working. Nothing here clears it,
    // so an observer that was cancelled once is not used for a second run.
    CancelFlag cancel;
    StepSeams seams;
    // Called from inside the run's own callback, so the run stands still until the handler
    // returns. That is what lets a test act at an exact point.
    std::function<void(const QString &event)> onEvent;

    QStringList log; // the client-visible calls, in order
    // Not cleared by run(): after two runs over two files, rows[2] is the first row of the second
    // run.
    QList<ShownRow> rows;
    QList<ReportRow> typedRows;
    // The plan position started last, -1 before the first. Rows of rewritten files can arrive
    // later, so this need not be the file whose row is being reported.
    int currentIndex = -1;

    // Builds a new plan from the fields on each call. With names left empty, the rows show the
    // paths from files; otherwise names[i] is shown for files[i].
    RunResult run(const std::vector<NativePath> &files, const std::vector<NativePath> &names = {})
    {
        ReplaceJob plan;
        plan.files = files;
        plan.names = names;
        plan.search = search;
        plan.replacement = replacement;
        plan.backup = backup;
        plan.dryRun = dryRun;
        plan.settings.workers = 1;
        // Worked out before ExecuteRun, because fileFinished reads it while the run is going. Both
        // the plan as a whole and, later, the single row must allow a preview.
        m_previews = preview && RunShowsPreviews(plan);
        return ExecuteRun(plan, *this, cancel, seams);
    }

    void fileStarting(std::size_t index) override
    {
        // Set before the event is recorded, because the handler in cancel() compares it with the
        // file it waits for.
        currentIndex = static_cast<int>(index);
        record(QStringLiteral("start %1").arg(index));
    }
    void fileFinished(const ReportRow &row, const RunCounters &counters) override
    {
        // Turns the typed row into the text forms the tests compare. A failed file has no sizes
        // and no count, which leaves those three parts empty.
        const ShownRow shown {PathToQString(row.name), CountText(row.sizeBefore),
            CountText(row.sizeAfter),
            row.replacements ? QString::number(*row.replacements) : QString(),
            // As the command line words it without a locale: the C library's words too.
            Describe(row.failure, Language::English)};
        // Both lists are filled before record() runs, so a handler called for the "row" entry
        // already finds the row there.
        rows.append(shown);
        typedRows.append(row);
        record(QStringLiteral("row %1|%2|%3|%4|%5")
                   .arg(shown.name, shown.sizeBefore, shown.sizeAfter, shown.replacements,
                       shown.note));
        // Reads as processed/total, then done, then files without a replacement. "counted 2/5 done
        // 3 none 1" means two of five entries were processed, three are finished with, so one
        // failed, and one of the processed files had no occurrence.
        record(QStringLiteral("counted %1/%2 done %3 none %4")
                   .arg(counters.processed)
                   .arg(counters.runTotal)
                   .arg(counters.done)
                   .arg(counters.noReplacement));
        // The window's browser preview: it holds the run at the row until the file is open.
        if (m_previews && RowShowsPreview(row))
            record(QStringLiteral("preview %1").arg(PathToQString(row.path)));
    }

private:
    bool m_previews = false;

    void record(const QString &entry)
    {
        // Appended before the handler is called: a handler that looks at the log sees its own
        // event as the last entry.
        log.append(entry);
        if (onEvent)
            onEvent(entry);
    }
};

} // namespace

class TestRun : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls the private slots one by one. A slot whose name ends in _data is not a test:
    // it fills the table for the slot of the same name, which then runs once per table row.
    void keepsBytesAndBreaks_data();
    void keepsBytesAndBreaks();
    void fileWithoutOccurrenceIsNotWritten();
    void callOrderAndCounters();
    void failureRows_data();
    void failureRows();
    void writeFailureKeepsFile();
    void readOnlyFileKeepsContent();
    void readOnlyFolderKeepsFile();
    void backupMadeOnceWithFirstState();
    void dryRunWritesNothing();
    void oldBackupStaysAndBeforeIsTheFile();
    void backupFailureMeansNoRewrite_data();
    void backupFailureMeansNoRewrite();
    void cancel_data();
    void cancel();
    void permissionBitsAndOwnerKept();
    void symlinkStaysALink();
    void secondStartDuringARunIsRefused();
    void rowNamesTheFileAsThePlanNamesIt();
    void listEntriesResolveAgainstTheCurrentFolder_data();
    void listEntriesResolveAgainstTheCurrentFolder();
    void nameThatIsNotUtf8();
    void jobWithMoreThanItsFilesIsRefused_data();
    void jobWithMoreThanItsFilesIsRefused();
};

// Each row gives the bytes before and after, the expected number of replacements and the
// replacement text. The search text stays at the observer's default, "foo", so only that text may
// differ between before and after.
void TestRun::keepsBytesAndBreaks_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("replacement");

    // clang-format off
    QTest::newRow("CR LF, final break") << QByteArray("a foo\r\nfoo\r\n") << QByteArray("a bar\r\nbar\r\n") << 2 << QByteArray("bar");
    QTest::newRow("CR LF, no final break") << QByteArray("x\r\nfoo") << QByteArray("x\r\nbar") << 1 << QByteArray("bar");
    QTest::newRow("LF, final break") << QByteArray("#!/usr/bin/perl\nprint 'foo';\n") << QByteArray("#!/usr/bin/perl\nprint 'bar';\n") << 1 << QByteArray("bar");
    // Neighbouring occurrences count one by one: one in the first line and two in "foofoo" make 3.
    QTest::newRow("LF, no final break") << QByteArray("foo\nfoofoo") << QByteArray("bar\nbarbar") << 3 << QByteArray("bar");
    QTest::newRow("lone CR, final break") << QByteArray("foo\rx\r") << QByteArray("bar\rx\r") << 1 << QByteArray("bar");
    QTest::newRow("lone CR, no final break") << QByteArray("x\rfoo") << QByteArray("x\rbar") << 1 << QByteArray("bar");
    // The stretch "\r\n\r" and the doubled "\n" put breaks of different kinds side by side; none
    // may be merged or turned into another kind.
    QTest::newRow("mixed breaks") << QByteArray("foo\r\nfoo\nfoo\r\n\rfoo\n\nfoo") << QByteArray("bar\r\nbar\nbar\r\n\rbar\n\nbar") << 5 << QByteArray("bar");
    // The length 8 is needed because a QByteArray made from a plain C string ends at the first
    // NUL. The literal is split after "\x00" because a hex escape takes in every hex digit that
    // follows, and both the "f" of foo and the "b" of bar are hex digits.
    QTest::newRow("NUL bytes") << QByteArray("\x00" "foo\x00\n\x00\x00", 8) << QByteArray("\x00" "bar\x00\n\x00\x00", 8) << 1 << QByteArray("bar");
    // The bytes around the match cannot be decoded as UTF-8, so a run that passed the text through
    // a string type would change them.
    QTest::newRow("invalid UTF-8 and 1251 text") << QByteArray("\xcf\xf0\xe8 foo \xff\xfe\n") << QByteArray("\xcf\xf0\xe8 bar \xff\xfe\n") << 1 << QByteArray("bar");
    QTest::newRow("line of breaks only untouched") << QByteArray("\r\n\n\r\r\nfoo") << QByteArray("\r\n\n\r\r\nbar") << 1 << QByteArray("bar");
    // Thousands of changed lines between runs short and long: the new text is written in
    // many pieces, over several batches of the writev calls.
    QTest::newRow("many changed lines") << (QByteArray("foo\nx\r\n").repeated(3000) + QByteArray(5000, 'y') + "\nfoo") << (QByteArray("bar\nx\r\n").repeated(3000) + QByteArray(5000, 'y') + "\nbar") << 3001 << QByteArray("bar");
    // Each of the 700 lines has 3004 bytes and one occurrence at its end, so about 2 MB is written
    // with long unchanged stretches between the changes.
    QTest::newRow("every long line changed") << (QByteArray(3000, 'a') + "foo\n").repeated(700) << (QByteArray(3000, 'a') + "bar\n").repeated(700) << 700 << QByteArray("bar");
    // Over 8 MB the read buffer asks for huge pages.
    QTest::newRow("12 MB file") << (QByteArray("line\n").repeated(2500000) + "foo") << (QByteArray("line\n").repeated(2500000) + "bar") << 1 << QByteArray("bar");
    // An empty replacement is valid, and the file stays in the folder with zero bytes. Its size
    // after must show as "0", not as an absent value.
    QTest::newRow("all of the file replaced by nothing") << QByteArray("foo") << QByteArray() << 1 << QByteArray();
    // An empty file is no failure: it counts as processed, with size 0 and no replacement.
    QTest::newRow("empty file") << QByteArray() << QByteArray() << 0 << QByteArray("bar");
    QTest::newRow("only breaks, nothing to replace") << QByteArray("\n\r\n\r") << QByteArray("\n\r\n\r") << 0 << QByteArray("bar");
    // clang-format on
}

// Compares the file byte for byte, then checks that the row and the counters tell the same story.
// Sizes are byte counts, so they are taken straight from the two arrays.
void TestRun::keepsBytesAndBreaks()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(int, count);
    QFETCH(QByteArray, replacement);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("page.php");
    WriteFile(file, before);

    RecordingObserver observer;
    observer.replacement = replacement;
    const RunResult result = observer.run(Paths({file}));

    QVERIFY(ReadAll(file) == after); // QCOMPARE would print whole files on a mismatch
    QCOMPARE(observer.rows.size(), 1);
    const ShownRow &row = observer.rows.first();
    // The plan carries no names of its own here, so the row shows the full path.
    QCOMPARE(row.name, file);
    QCOMPARE(row.sizeBefore, QString::number(before.size()));
    QCOMPARE(row.sizeAfter, QString::number(after.size()));
    QCOMPARE(row.replacements, QString::number(count));
    QCOMPARE(row.note, QString());
    QCOMPARE(result.counters.processed, 1);
    // A processed file adds to this counter exactly when its count is zero.
    QCOMPARE(result.counters.noReplacement, count == 0 ? 1 : 0);
    QVERIFY(!result.cancelled);
    // The page must be alone in the folder: no backup, since that option is off, and no temporary
    // file left behind.
    QCOMPARE(EntriesOf(dir.path()), QStringList {"page.php"});
}

// Shows that nothing was written by way of the file's metadata, since rewriting the same bytes
// would pass a comparison of the content.
void TestRun::fileWithoutOccurrenceIsNotWritten()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("plain.txt");
    const QByteArray content("nothing to see\nhere\n");
    WriteFile(file, content);
    // An old modification time, so that any write would show.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    // Taken after utimensat, because that call itself moves the change time.
    const struct stat before = StatOf(file);

    RecordingObserver observer;
    // A file without a replacement still gets its preview, as the last log entry below shows.
    observer.preview = true;
    const RunResult result = observer.run(Paths({file}));

    const struct stat after = StatOf(file);
    QCOMPARE(ReadAll(file), content);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // A new file renamed over the old one would have another inode number, even if its
    // modification time had been copied.
    QCOMPARE(after.st_ino, before.st_ino);
    // utimensat can set the modification time but not the change time to a chosen value, so this
    // also notices a write whose times were put back afterwards.
    QCOMPARE(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    QCOMPARE(observer.log,
        (QStringList {
            "start 0",
            QStringLiteral("row %1|20|20|0|").arg(file),
            "counted 1/1 done 1 none 1",
            QStringLiteral("preview %1").arg(file),
        }));
    QCOMPARE(result.counters.noReplacement, 1);
    QCOMPARE(result.counters.processed, 1);
    QCOMPARE(result.counters.done, 1);
}

// Mixes the kinds of entry in one plan: rewritten, unchanged, missing, blank and rewritten again.
// The log pins both the order of the calls and the counters at each row.
void TestRun::callOrderAndCounters()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString a = dir.filePath("a.htm");
    const QString b = dir.filePath("b.htm");
    const QString missing = dir.filePath("missing.htm");
    const QString c = dir.filePath("c.htm");
    WriteFile(a, "foo foo\n");
    WriteFile(b, "none\n");
    WriteFile(c, "xfoo");

    RecordingObserver observer;
    observer.preview = true;
    // The null string becomes a blank entry. It keeps position 3 and is part of the total, but
    // yields neither a row nor progress.
    const RunResult result = observer.run(Paths({a, b, missing, QString(), c}));

    // The rewritten a.htm waits with its row until its batch is on disk (here: the run's end),
    // and holds back the rows after it: rows still come in plan order.
    QCOMPARE(observer.log,
        (QStringList {
            "start 0",
            "start 1",
            "start 2",
            "start 3", // the blank entry: no row, no progress
            "start 4",
            QStringLiteral("row %1|8|8|2|").arg(a),
            "counted 1/5 done 1 none 0",
            QStringLiteral("preview %1").arg(a),
            QStringLiteral("row %1|5|5|0|").arg(b),
            "counted 2/5 done 2 none 1",
            QStringLiteral("preview %1").arg(b),
            QStringLiteral("row %1||||No such file or directory").arg(missing),
            "counted 2/5 done 3 none 1", // a failure: progress, but not processed
            QStringLiteral("row %1|4|4|1|").arg(c),
            "counted 3/5 done 4 none 1",
            QStringLiteral("preview %1").arg(c),
        }));
    // The total covers all five entries. Three are processed (a, b, c), the missing one only
    // raises done to 4, and the blank one raises neither, so done ends below the total.
    QCOMPARE(result.counters.runTotal, 5);
    QCOMPARE(result.counters.processed, 3);
    QCOMPARE(result.counters.done, 4);
    QCOMPARE(result.counters.noReplacement, 1);
    QVERIFY(!result.cancelled);
    QCOMPARE(ReadAll(a), QByteArray("bar bar\n"));
    QCOMPARE(ReadAll(c), QByteArray("xbar"));
    // The rows carry the plan's positions, so a client can tell which entry each one is.
    QCOMPARE(observer.typedRows.size(), 4);
    QCOMPARE(observer.typedRows[2].index, std::size_t(2));
    // The last row has index 4, not 3: the blank entry gets no row but still uses up its position.
    QCOMPARE(observer.typedRows[3].index, std::size_t(4));
    QVERIFY(observer.typedRows[2].failed());
    // For a failure these values are absent, not zero.
    QVERIFY(!observer.typedRows[2].sizeBefore && !observer.typedRows[2].replacements);
}

// The first column serves both as the name of the bad entry in the temporary folder and as the
// choice of how it is set up.
void TestRun::failureRows_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("note");
    // clang-format off
    QTest::newRow("missing entry") << "missing" << "No such file or directory";
    QTest::newRow("a folder") << "folder" << "Is a directory";
    // Opening a FIFO for reading in the ordinary way blocks until a writer appears, so a run that
    // did this would hang here.
    QTest::newRow("a FIFO, never waited on") << "fifo" << "Not a regular file";
    QTest::newRow("a device") << "device" << "Not a regular file";
    QTest::newRow("a path through a file") << "through" << "Not a directory";
    // The link itself exists, but opening it looks for its target; hence the same words as for a
    // missing file.
    QTest::newRow("a dangling link") << "dangling" << "No such file or directory";
    QTest::newRow("over 1 GiB") << "huge" << "File too large (over 1 GiB)";
    // clang-format on
}

// Puts one unusable entry ahead of a good one. The bad entry must give a row with only a name and
// a note, and must not keep the good file from being replaced and backed up.
void TestRun::failureRows()
{
    QFETCH(QString, kind);
    QFETCH(QString, note);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString good = dir.filePath("good.txt");
    WriteFile(good, "foo\n");
    // For "missing" nothing more is done, so the path names nothing. The other kinds create
    // something there or choose another path.
    QString bad = dir.filePath(kind);
    if (kind == "folder") {
        QVERIFY(QDir(dir.path()).mkdir(kind));
        // Checked again at the end: a folder given as an entry is refused, and the files in it are
        // not visited.
        WriteFile(dir.filePath("folder/inside.txt"), "foo\n");
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
    } else if (kind == "device") {
        bad = "/dev/null";
    } else if (kind == "through") {
        bad = good + "/inner.txt";
    } else if (kind == "dangling") {
        QVERIFY(QFile::link(dir.filePath("nowhere"), bad));
    } else if (kind == "huge") {
        WriteFile(bad, "foo");
        // 2^30 + 1 = 1073741825 bytes, a single byte over the limit.
        QVERIFY(QFile::resize(bad, (qint64(1) << 30) + 1)); // sparse: costs no disk
    }
    // Listed after the set-up, so the comparison at the end covers whatever this kind has created.
    const QStringList before = EntriesOf(dir.path());

    RecordingObserver observer;
    observer.backup = true; // a failed read makes no backup either
    // With the bad entry first, no rewritten file is waiting ahead of it, so its row can appear
    // before "start 1".
    const RunResult result = observer.run(Paths({bad, good}));

    QCOMPARE(observer.rows.size(), 2);
    const ShownRow &row = observer.rows.first();
    QCOMPARE(row.name, bad);
    QCOMPARE(row.sizeBefore, QString());
    QCOMPARE(row.sizeAfter, QString());
    QCOMPARE(row.replacements, QString());
    QCOMPARE(row.note, note);
    // The failure is not processed, but the progress moves and the run goes on.
    QCOMPARE(observer.log.mid(0, 4),
        (QStringList {"start 0", QStringLiteral("row %1||||%2").arg(bad, note),
            "counted 0/2 done 1 none 0", "start 1"}));
    QCOMPARE(result.counters.processed, 1);
    QCOMPARE(result.counters.done, 2);
    QCOMPARE(ReadAll(good), QByteArray("bar\n"));
    // Nothing is left behind but the backup of the good file.
    QStringList expected = before + QStringList {"good_backup.txt"};
    // The backup's name was added at the end, while the folder listing has it in its sorted place.
    expected.sort();
    QCOMPARE(EntriesOf(dir.path()), expected);
    if (kind == "folder")
        QCOMPARE(ReadAll(dir.filePath("folder/inside.txt")), QByteArray("foo\n"));
}

// Makes the write of the new content fail through a file size limit. The original lies below the
// limit and the longer result above it, so reading works and only writing fails. The old content
// must stay whole.
void TestRun::writeFailureKeepsFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("grow.txt");
    const QByteArray content = QByteArray("foo ").repeated(150); // 600 bytes, 2400 after
    WriteFile(file, content);

    RecordingObserver observer;
    observer.replacement = "longer text";
    RunResult result;
    {
        // The inner block ends the limit's life right after the run, before the checks.
        FileSizeLimit limit(1000);
        QVERIFY(limit.ok());
        result = observer.run(Paths({file}));
    }
    QCOMPARE(observer.rows.size(), 1);
    QCOMPARE(observer.rows.first().note, QStringLiteral("File too large"));
    // The file was read, yet its row shows no sizes: a failure at any later step leaves them
    // absent too.
    QCOMPARE(observer.rows.first().sizeBefore, QString());
    QCOMPARE(result.counters.processed, 0);
    QCOMPARE(result.counters.done, 1);
    QCOMPARE(ReadAll(file), content);
    // The partly written new content must not stay in the folder.
    QCOMPARE(EntriesOf(dir.path()), QStringList {"grow.txt"});
}

// A file its owner may not write must be refused even though the folder is writable. Renaming a
// new file over it would need only the folder's permission, so this pins down that the file's own
// protection counts.
void TestRun::readOnlyFileKeepsContent()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("locked.htm");
    const QString other = dir.filePath("other.htm");
    WriteFile(file, "foo\n");
    WriteFile(other, "foo\n");
    // Declared after dir and so destroyed before it. An immutable file cannot be deleted, which
    // would keep the temporary folder from being removed.
    ImmutableGuard guard;
    QString note;
    if (::geteuid() != 0) {
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup));
        note = "Permission denied";
    } else {
        // Root may write a read-only file; an immutable one it may not.
        if (!SetImmutable(file, true))
            QSKIP("running as root on a file system without the immutable attribute");
        // Filled in only once the attribute is really set; on the skip path above there is nothing
        // to undo.
        guard.path = file;
        note = "Operation not permitted";
    }

    RecordingObserver observer;
    const RunResult result = observer.run(Paths({file, other}));

    QCOMPARE(observer.rows.size(), 2);
    QCOMPARE(observer.rows[0].note, note);
    // The file does contain "foo", but a replacement that was not written is not reported as a
    // count.
    QCOMPARE(observer.rows[0].replacements, QString());
    QCOMPARE(ReadAll(file), QByteArray("foo\n"));
    QCOMPARE(ReadAll(other), QByteArray("bar\n"));
    QCOMPARE(result.counters.processed, 1);
    QCOMPARE(EntriesOf(dir.path()), (QStringList {"locked.htm", "other.htm"}));
}

// Here the file is writable and its folder is not, so no new file can be put beside it. The run
// must then report the failure and leave the page alone.
void TestRun::readOnlyFolderKeepsFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("ro"));
    const QString folder = dir.filePath("ro");
    const QString file = folder + "/page.htm";
    WriteFile(file, "foo\n");
    ImmutableGuard guard;
    QString note;
    if (::geteuid() != 0) {
        // Read and execute let the run list the folder and reach the page; without write
        // permission no name can be added, removed or renamed in it.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        note = "Permission denied";
    } else {
        // Permission bits do not stop root, but an immutable folder refuses new and changed
        // entries to root as well.
        if (!SetImmutable(folder, true))
            QSKIP("running as root on a file system without the immutable attribute");
        guard.path = folder;
        note = "Operation not permitted";
    }

    RecordingObserver observer;
    const RunResult result = observer.run(Paths({file}));

    QCOMPARE(observer.rows.size(), 1);
    QCOMPARE(observer.rows[0].note, note);
    QCOMPARE(result.counters.processed, 0);
    QCOMPARE(ReadAll(file), QByteArray("foo\n"));
    QCOMPARE(EntriesOf(folder), QStringList {"page.htm"});
    // The write permission is needed again before dir goes out of scope, or the page could not be
    // deleted with it.
    if (::geteuid() != 0)
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Runs the same job twice with a replacement that contains the search text, so each run changes
// the file again: "foo" becomes "foo and more" and then "foo and more and more". The backup must
// still hold the first state.
void TestRun::backupMadeOnceWithFirstState()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("index.htm");
    const QString plain = dir.filePath("README");
    WriteFile(file, "foo\r\n");
    WriteFile(plain, "no match");
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // The first time is the access time, the second the modification time. They differ so that the
    // check on the backup can tell which one was carried over.
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);

    RecordingObserver observer;
    observer.backup = true;
    observer.replacement = "foo and more";
    observer.run(Paths({file, plain}));
    observer.run(Paths({file, plain}));

    // The backup holds the state before the first run, not the second; a file without a
    // replacement is not rewritten, so it gets no backup.
    QCOMPARE(ReadAll(file), QByteArray("foo and more and more\r\n"));
    QCOMPARE(ReadAll(dir.filePath("index_backup.htm")), QByteArray("foo\r\n"));
    QVERIFY(!QFile::exists(dir.filePath("_backupREADME")));
    const struct stat backup = StatOf(dir.filePath("index_backup.htm"));
    // The mask drops the file type bits. The backup has the 0640 given to the original above,
    // whatever the umask is.
    QCOMPARE(backup.st_mode & 07777, 0640u);
    QCOMPARE(backup.st_mtim.tv_sec, 1200000000);
    // The first row of the second run: "foo and more\r\n" has 14 bytes, so the size before is that
    // of the current file and not of the 5-byte backup.
    QCOMPARE(observer.rows[2].sizeBefore, QStringLiteral("14"));
    // The full listing also rules out a backup of README under any other name.
    QCOMPARE(EntriesOf(dir.path()), (QStringList {"README", "index.htm", "index_backup.htm"}));
}

// A dry run must report what a real one would and leave no trace. The backup option is switched on
// as well, to show that the dry run overrules it.
void TestRun::dryRunWritesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("index.htm");
    const QString plain = dir.filePath("plain.htm");
    WriteFile(file, "foo foo\r\n");
    WriteFile(plain, "nothing\n");
    // Old time stamps, so that any write would show.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    // The folder comes last and after the files exist, because creating a file moves the time
    // stamp of its folder.
    for (const QString &path : {file, plain, dir.path()})
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    const struct stat fileBefore = StatOf(file);
    const struct stat folderBefore = StatOf(dir.path());

    RecordingObserver observer;
    observer.backup = true;
    observer.dryRun = true;
    // Longer than the search text, so the size after has to be worked out: "foo foo\r\n" has 9
    // bytes, "longer longer\r\n" has 15.
    observer.replacement = "longer";
    const RunResult result = observer.run(Paths({file, plain}));

    // Every byte, the inode and the time stamps stay; no backup and no temporary file.
    QCOMPARE(ReadAll(file), QByteArray("foo foo\r\n"));
    QCOMPARE(ReadAll(plain), QByteArray("nothing\n"));
    const struct stat fileAfter = StatOf(file);
    QCOMPARE(fileAfter.st_ino, fileBefore.st_ino);
    QCOMPARE(fileAfter.st_mtim.tv_sec, fileBefore.st_mtim.tv_sec);
    QCOMPARE(fileAfter.st_ctim.tv_sec, fileBefore.st_ctim.tv_sec);
    QCOMPARE(fileAfter.st_ctim.tv_nsec, fileBefore.st_ctim.tv_nsec);
    // A temporary file made and removed again would be missing from the listing but would have
    // moved the folder's modification time.
    QCOMPARE(StatOf(dir.path()).st_mtim.tv_sec, folderBefore.st_mtim.tv_sec);
    QCOMPARE(EntriesOf(dir.path()), (QStringList {"index.htm", "plain.htm"}));
    // The rows and counts are those the run would give.
    QCOMPARE(observer.log,
        (QStringList {
            "start 0",
            QStringLiteral("row %1|9|15|2|").arg(file),
            "counted 1/2 done 1 none 0",
            "start 1",
            QStringLiteral("row %1|8|8|0|").arg(plain),
            "counted 2/2 done 2 none 1",
        }));
    QVERIFY(!result.cancelled);
    QVERIFY(result.durabilityError.isEmpty());
}

// A backup from earlier is neither overwritten nor used as a source. Its text differs from the
// file's in content and length, so either mistake would show in the bytes or in the size before.
void TestRun::oldBackupStaysAndBeforeIsTheFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("style.css");
    const QString backup = dir.filePath("style_backup.css");
    WriteFile(file, "a { foo }\n");
    WriteFile(backup, "an old state, much longer than the file\n");

    RecordingObserver observer;
    observer.backup = true;
    observer.run(Paths({file}));

    QCOMPARE(ReadAll(backup), QByteArray("an old state, much longer than the file\n"));
    QCOMPARE(ReadAll(file), QByteArray("a { bar }\n"));
    QCOMPARE(observer.rows.size(), 1);
    // "a { foo }\n" has 10 bytes; the size of the old backup would be larger.
    QCOMPARE(observer.rows[0].sizeBefore, QStringLiteral("10"));
    QCOMPARE(observer.rows[0].sizeAfter, QStringLiteral("10"));
}

// Each way makes the backup impossible while the file itself stays readable and writable.
void TestRun::backupFailureMeansNoRewrite_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("note");
    // clang-format off
    QTest::newRow("copy cannot be written") << "limit" << "File too large";
    QTest::newRow("backup name is a folder") << "folder" << "The backup name big_backup.txt is taken by something that is not a file";
    // A test for existence that follows links would find this name free. The link itself must
    // count as taken.
    QTest::newRow("backup name is a dangling link") << "dangling" << "The backup name big_backup.txt is taken by something that is not a file";
    // clang-format on
}

// With backups on, a file that cannot be backed up must not be rewritten. The run is then repeated
// without the option to show that the same file could otherwise be replaced.
void TestRun::backupFailureMeansNoRewrite()
{
    QFETCH(QString, how);
    QFETCH(QString, note);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("big.txt");
    const QByteArray content = QByteArray("foo\n").repeated(500); // 2000 bytes, same after
    WriteFile(file, content);
    if (how == "folder")
        QVERIFY(QDir(dir.path()).mkdir("big_backup.txt"));
    if (how == "dangling")
        QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("big_backup.txt")));
    // Includes the folder or link that occupies the backup name, so the later comparison shows
    // that it was left in place.
    const QStringList before = EntriesOf(dir.path());

    RecordingObserver observer;
    observer.backup = true;
    RunResult result;
    {
        // The backup is as large as the file; the rewrite alone would pass the limit.
        std::unique_ptr<FileSizeLimit> limit;
        // Held by a pointer because one of the three cases needs it. It ends with the block, so
        // the second run below is not limited.
        if (how == "limit")
            limit = std::make_unique<FileSizeLimit>(1000);
        result = observer.run(Paths({file}));
    }
    QCOMPARE(observer.rows.size(), 1);
    QCOMPARE(observer.rows[0].note, note);
    QCOMPARE(observer.rows[0].sizeBefore, QString());
    QCOMPARE(result.counters.processed, 0);
    QCOMPARE(ReadAll(file), content);
    // No partial backup and no temporary file may remain after the failure.
    QCOMPARE(EntriesOf(dir.path()), before);
    // Without the backup option the same file is rewritten: the backup was the obstacle.
    observer.backup = false;
    // The folder or link that took the backup name is still there, but it no longer matters.
    observer.run(Paths({file}));
    QCOMPARE(ReadAll(file), QByteArray("bar\n").repeated(500));
}

// The rows column counts the files completed before the cancel took effect, 0 or 1, and serves for
// the report rows and the counters alike.
void TestRun::cancel_data()
{
    QTest::addColumn<QString>("trigger"); // the call at which the flag is set
    QTest::addColumn<int>("fileIndex"); // during which file
    QTest::addColumn<bool>("secondHasOccurrences");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("started");

    // clang-format off
    // Set as the second file is taken up, the flag is seen at its first replacement.
    QTest::newRow("at the first replacement of the second file") << "start 1" << 1 << true << 1 << QStringList {"start 0", "start 1"};
    // Set once the first file's new content is written (its row waits for its batch).
    QTest::newRow("between the first and the second file") << "written" << 0 << true << 1 << QStringList {"start 0"};
    // A cancel while the run is in lines without occurrences still takes effect.
    QTest::newRow("in a second file without occurrences") << "start 1" << 1 << false << 1 << QStringList {"start 0", "start 1"};
    // No event bears this name: the flag is set before the run starts, so not even the first file
    // is taken up.
    QTest::newRow("before the first file") << "at once" << 0 << true << 0 << QStringList {};
    // clang-format on
}

// Cancels a run over three files at a chosen moment. Files finished by then stay rewritten, while
// the one in progress and those after it keep their content and get no backup.
void TestRun::cancel()
{
    QFETCH(QString, trigger);
    QFETCH(int, fileIndex);
    QFETCH(bool, secondHasOccurrences);
    QFETCH(int, rows);
    QFETCH(QStringList, started);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray tail = QByteArray("no match here\n").repeated(50);
    const QByteArray content = "foo\nfoo foo\n" + tail;
    const QByteArray plain = "nothing\n" + tail;
    QStringList files;
    for (const char *name : {"one.htm", "two.htm", "three.htm"}) {
        files << dir.filePath(name);
        // The name has already been appended, so a size of 2 means that the second file is being
        // written.
        WriteFile(files.last(), files.size() == 2 && !secondHasOccurrences ? plain : content);
    }

    RecordingObserver observer;
    observer.backup = true;
    observer.onEvent = [&](const QString &event) {
        // Both must match: the event and the file started last. For the triggers "written" and "at
        // once" no event is equal, so this handler does nothing.
        if (observer.currentIndex == fileIndex && event == trigger)
            observer.cancel.request();
    };
    if (trigger == "at once")
        observer.cancel.request();
    // The first file's row comes too late to mark the moment its content is written, so a seam
    // inside the run sets the flag for this case.
    observer.seams.at = [&](StepPoint point, std::size_t index) {
        if (trigger == "written" && point == StepPoint::TemporaryWritten
            && index == std::size_t(fileIndex))
            observer.cancel.request();
    };
    const RunResult result = observer.run(Paths(files));

    QVERIFY(result.cancelled);
    QCOMPARE(observer.rows.size(), rows);
    QStringList starts;
    for (const QString &entry : observer.log)
        if (entry.startsWith("start "))
            starts << entry;
    QCOMPARE(starts, started);
    // With one expected row, the first file was complete when the flag was seen and is still put
    // in place. With none, it was never opened for replacement.
    QCOMPARE(ReadAll(files[0]), rows == 1 ? "bar\nbar bar\n" + tail : content);
    QCOMPARE(ReadAll(files[1]), secondHasOccurrences ? content : plain);
    QCOMPARE(ReadAll(files[2]), content);
    // A file broken off by the cancel counts neither as processed nor as done.
    QCOMPARE(result.counters.processed, rows);
    QCOMPARE(result.counters.done, rows);
    // The file in progress is not rewritten, so it gets no backup; no file after it is
    // touched.
    QCOMPARE(QFile::exists(dir.filePath("one_backup.htm")), rows == 1);
    QVERIFY(!QFile::exists(dir.filePath("two_backup.htm")));
    QVERIFY(!QFile::exists(dir.filePath("three_backup.htm")));
    // No name containing this text may be left, so a new file begun before the cancel is cleared
    // away.
    QCOMPARE(EntriesOf(dir.path()).filter(".verbmill"), QStringList());
}

// The rewritten file must carry the mode and owner of the old one, which a newly created file
// would not have by itself.
void TestRun::permissionBitsAndOwnerKept()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("script.pl");
    WriteFile(file, "#!/usr/bin/perl\nprint 'foo';\n");
    // An unusual mode, set after the file is created so that the umask has no part in it.
    QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0751), 0);
    const bool root = ::geteuid() == 0;
    // Giving a file to another user takes root. Other users still compare the ids before and
    // after.
    if (root)
        QCOMPARE(::chown(QFile::encodeName(file).constData(), 4242, 4343), 0);
    const struct stat before = StatOf(file);

    RecordingObserver observer;
    observer.run(Paths({file}));

    const struct stat after = StatOf(file);
    QCOMPARE(ReadAll(file), QByteArray("#!/usr/bin/perl\nprint 'bar';\n"));
    QCOMPARE(after.st_mode & 07777, 0751u);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    if (root)
        QCOMPARE(after.st_uid, 4242u); // a run as root does not hand the file to root
}

// Replacing through a link must change the file it leads to. Renaming a new file over the link's
// own name would leave a regular file there and the target unchanged.
void TestRun::symlinkStaysALink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("real"));
    const QString target = dir.filePath("real/page.htm");
    const QString link = dir.filePath("link.htm");
    WriteFile(target, "foo\n");
    // The link text is relative and is resolved from the link's folder, so the run cannot simply
    // use it from the current folder.
    QCOMPARE(::symlink("real/page.htm", QFile::encodeName(link).constData()), 0);

    RecordingObserver observer;
    observer.run(Paths({link}));

    QVERIFY(S_ISLNK(StatOf(link).st_mode));
    QCOMPARE(QFile::symLinkTarget(link), QFileInfo(target).absoluteFilePath());
    QCOMPARE(ReadAll(target), QByteArray("bar\n"));
    QCOMPARE(observer.rows[0].name, link);
    // The size of the target, "bar\n", and not the length of the link text.
    QCOMPARE(observer.rows[0].sizeAfter, QStringLiteral("4"));
    // Checks both folders, since a temporary file could be left beside the link or beside the
    // target.
    QCOMPARE(EntriesOf(dir.path()), (QStringList {"link.htm", "real"}));
    QCOMPARE(EntriesOf(dir.filePath("real")), QStringList {"page.htm"});
}

// One run at a time in the process: a second start is turned down at once, whether it comes from a
// callback of the running one or from another thread with another observer.
void TestRun::secondStartDuringARunIsRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString a = dir.filePath("a.txt");
    const QString b = dir.filePath("b.txt");
    WriteFile(a, "foo\n");
    WriteFile(b, "foo\n");

    RecordingObserver observer;
    RecordingObserver otherObserver;
    RunResult inner;
    RunResult fromAnotherThread;
    bool tried = false;
    observer.onEvent = [&](const QString &event) {
        // The flag is set before the nested call, so that a nested run that was wrongly accepted,
        // with its own "start 0", could not recurse without end.
        if (event == "start 0" && !tried) {
            tried = true;
            // The outer run cannot go on until this handler returns. A second start that waited
            // for its turn would therefore never come back.
            inner = observer.run(Paths({b}));
            std::thread other([&] { fromAnotherThread = otherObserver.run(Paths({b})); });
            // Joined inside the handler, so the attempt falls within the outer run and its result
            // is complete before it is read.
            other.join();
        }
    };
    const RunResult outer = observer.run(Paths({a, b}));

    QVERIFY(tried);
    QVERIFY(inner.refused);
    QVERIFY(fromAnotherThread.refused);
    // A refused run makes no call to its observer.
    QVERIFY(otherObserver.log.isEmpty());
    QVERIFY(!outer.refused);
    QCOMPARE(outer.counters.processed, 2);
    // Both rows come from the outer run; the nested start on the same observer added none.
    QCOMPARE(observer.rows.size(), 2);
    QCOMPARE(ReadAll(b), QByteArray("bar\n"));
    // Once the run is over, it starts again.
    WriteFile(a, "foo\n");
    observer.onEvent = nullptr;
    // The refusal ends with the run that caused it.
    QVERIFY(!observer.run(Paths({a})).refused);
    QCOMPARE(ReadAll(a), QByteArray("bar\n"));
}

// The names are matched to the files by position. They affect what is shown, while reading,
// writing and the backup go by the full paths.
void TestRun::rowNamesTheFileAsThePlanNamesIt()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString full = dir.filePath("bare.htm");
    WriteFile(full, "foo\n");

    RecordingObserver observer;
    observer.backup = true;
    observer.preview = true;
    observer.run(Paths({full, dir.filePath("gone.htm")}), Paths({"bare.htm", "gone.htm"}));

    QCOMPARE(ReadAll(full), QByteArray("bar\n"));
    QCOMPARE(ReadAll(dir.filePath("bare_backup.htm")), QByteArray("foo\n"));
    // The report shows the name the user chose, failure rows too; the preview gets the full
    // path, since a desktop cannot open a bare name.
    QCOMPARE(observer.rows[0].name, QStringLiteral("bare.htm"));
    QCOMPARE(PathToQString(observer.typedRows[0].path), full);
    QCOMPARE(observer.rows[1].name, QStringLiteral("gone.htm"));
    QVERIFY(observer.log.contains(QStringLiteral("preview %1").arg(full)));
}

// File names are bytes on Linux. These are not valid UTF-8, and the run must still open the file,
// name its backup and report it without loss.
void TestRun::nameThatIsNotUtf8()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const NativePath folder = PathFromQString(dir.path());
    const NativePath file = folder / NativePath(std::string("\xcf\xf0\xe8.htm"));
    {
        // Through the native bytes: QFile would not keep a name that is not UTF-8.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "foo", 3), ssize_t(3));
        ::close(fd);
    }

    RecordingObserver observer;
    observer.backup = true;
    observer.run({file});

    QCOMPARE(observer.rows.size(), 1);
    QCOMPARE(observer.rows[0].note, QString());
    // Turns the shown name back into native bytes: the round trip through QString must give
    // exactly the original name.
    QCOMPARE(PathFromQString(observer.rows[0].name).native(), file.native());
    // Zeroed and larger than the content, so the bytes read are followed by a NUL and can be taken
    // as a C string below.
    char buffer[8] = {};
    const int fd = ::open(file.c_str(), O_RDONLY);
    QVERIFY(fd >= 0);
    // Up to 8 bytes are asked for, so a result of 3 also shows that the file holds nothing more.
    QCOMPARE(::read(fd, buffer, sizeof buffer), ssize_t(3));
    ::close(fd);
    QCOMPARE(QByteArray(buffer), QByteArray("bar"));
    const NativePath backup = folder / NativePath(std::string("\xcf\xf0\xe8_backup.htm"));
    QVERIFY(::access(backup.c_str(), F_OK) == 0);
    // QTemporaryDir cannot name these files to remove them.
    ::unlink(file.c_str());
    ::unlink(backup.c_str());
}

void TestRun::listEntriesResolveAgainstTheCurrentFolder_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("file"); // "<cwd>" stands for the current folder
    // Entries before and after it: a long list is made full in pieces, side by side.
    QTest::addColumn<int>("around");
    // clang-format off
    QTest::newRow("bare name") << "page.htm" << "<cwd>/page.htm" << 0;
    // The entry is joined to the folder as it stands: ".." is not resolved, and the folder "sub"
    // need not exist.
    QTest::newRow("relative folder") << "sub/../a b.htm" << "<cwd>/sub/../a b.htm" << 0;
    QTest::newRow("absolute") << "/srv/www/index.htm" << "/srv/www/index.htm" << 0;
    // A blank entry must not turn into the current folder itself. It stays blank and keeps its
    // position.
    QTest::newRow("blank stays blank") << "" << "" << 0;
    // A backslash does not separate folders here and a drive letter means nothing, so this is a
    // relative name like any other.
    QTest::newRow("backslash is a name character") << "C:\\site\\a.htm" << "<cwd>/C:\\site\\a.htm" << 0;
    // 30011 entries on each side make 60023 in all, with the tested one in the middle.
    QTest::newRow("bare name amid a long list") << "page.htm" << "<cwd>/page.htm" << 30011;
    QTest::newRow("absolute amid a long list") << "/srv/www/index.htm" << "/srv/www/index.htm" << 30011;
    QTest::newRow("blank amid a long list") << "" << "" << 30011;
    // clang-format on
}

// Builds a list with the tested entry at position around, makes it full and checks every position,
// so that an entry lost, moved or treated like its neighbour is noticed.
void TestRun::listEntriesResolveAgainstTheCurrentFolder()
{
    QFETCH(QString, entry);
    QFETCH(QString, file);
    QFETCH(int, around);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Every third entry around it relative, every third absolute, every third blank.
    const auto filler = [](int at) {
        // The position is part of the text: 3 gives "d3/p3.htm", 4 gives "/srv/4.htm" and 5 gives
        // a blank.
        switch (at % 3) {
        case 0:
            return QStringLiteral("d%1/p%1.htm").arg(at);
        case 1:
            return QStringLiteral("/srv/%1.htm").arg(at);
        default:
            return QString();
        }
    };
    std::vector<NativePath> entries;
    for (int at = 0; at < around; ++at)
        entries.push_back(PathFromQString(filler(at)));
    entries.push_back(PathFromQString(entry));
    // Starts one past the tested entry and includes 2 * around. With around at 0 neither loop runs
    // and the list has a single entry.
    for (int at = around + 1; at <= 2 * around; ++at)
        entries.push_back(PathFromQString(filler(at)));
    // The current folder belongs to the whole process. It is put back right after the call and
    // before the checks, because a failing check leaves the function at once.
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const std::vector<NativePath> files = FilesOfList(entries);
    QDir::setCurrent(saved);
    QCOMPARE(files.size(), entries.size());
    QCOMPARE(PathToQString(files[std::size_t(around)]), QString(file).replace("<cwd>", dir.path()));
    for (int at = 0; at <= 2 * around; ++at) {
        if (at == around)
            continue;
        const QString name = filler(at);
        // Blank and absolute entries pass unchanged; relative ones get the folder and a slash in
        // front.
        const QString expected = name.isEmpty() || name.startsWith('/') ? name : dir.path() + '/' + name;
        // Reports the position itself, since a plain comparison would not say which of the many
        // entries is wrong.
        if (PathToQString(files[std::size_t(at)]) != expected)
            QFAIL(qPrintable(QStringLiteral("entry %1: %2, not %3")
                                 .arg(at)
                                 .arg(PathToQString(files[std::size_t(at)]), expected)));
    }
    // The names of one folder are made full the same way, with the folder given.
    QCOMPARE(PathToQString(FilesIn("/srv", {PathFromQString("a.htm")})[0]),
        QStringLiteral("/srv/a.htm"));
}

// Expands to the program's main(), which runs the tests of this class. The functions defined after
// it still take part, because the class declares them above.
QTEST_MAIN(TestRun)
void TestRun::jobWithMoreThanItsFilesIsRefused_data()
{
    // How many names and digests are given to a job of one file: 2 is one too many, and 0 means
    // that none are given, which is allowed.
    QTest::addColumn<int>("names");
    QTest::addColumn<int>("digests");
    // clang-format off
    QTest::newRow("a name too many")   << 2 << 0;
    QTest::newRow("a digest too many") << 0 << 2;
    QTest::newRow("both")              << 2 << 2;
    // clang-format on
}

// Fills the job directly, because the observer's run() has no way to pass digests. JobFault gives
// the reason for refusing a job, and ExecuteRun must refuse it with the same text.
void TestRun::jobWithMoreThanItsFilesIsRefused()
{
    QFETCH(int, names);
    QFETCH(int, digests);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString page = dir.filePath("page.htm");
    WriteFile(page, "foo\n");
    ReplaceJob job;
    job.files = {PathFromQString(page)};
    // The added elements are blank; only their number matters for the refusal.
    job.names.resize(std::size_t(names));
    job.expected.resize(std::size_t(digests));
    job.search = "foo";
    job.replacement = "bar";
    QVERIFY(!JobFault(job).isEmpty());
    RecordingObserver observer;
    const RunResult result = ExecuteRun(job, observer, CancelFlag {});

    // Refused before any file: no row, the page as it was.
    QCOMPARE(result.failure, JobFault(job));
    QVERIFY(observer.rows.isEmpty());
    QCOMPARE(ReadAll(page), QByteArray("foo\n"));
    // The same job within its files runs.
    job.names.resize(1);
    job.expected.clear();
    QVERIFY(JobFault(job).isEmpty());
    QVERIFY(ExecuteRun(job, observer, CancelFlag {}).failure.isEmpty());
    QCOMPARE(ReadAll(page), QByteArray("bar\n"));
}

#include "tst_run.moc"
