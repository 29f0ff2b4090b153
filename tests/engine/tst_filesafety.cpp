/*
 * Runs a search-and-replace over real files in temporary folders and checks that files, links,
 * attributes and owners survive races, kills, limits and refusals. A test goes in by one of two
 * ways: RunOver hands a list of files to ExecuteRun, while OneStep calls ReplaceInFile for a
 * single file with a callback at chosen points, where the test changes the folder or kills the
 * process. RowObserver collects the report rows, and the tests compare them with what is then on
 * disk, including the folder's list of entries, so that leftovers show. Work that may end the
 * process, limit it or change its user runs in a forked child through InChild, and its findings
 * come back as an exit code or a signal.
 */
#include "problemsaid.h"
#include "filestep.h"
#include "runseams.h"
#include "verbmill/run.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace verbmill;
using namespace verbmill::testsupport;

// Lets StepPoint be a column type in a test's data table, as anotherWritersChangeIsKept_data uses
// it.
Q_DECLARE_METATYPE(StepPoint)

namespace {

// Gives the path in the encoding the system calls take. Callers use constData() on the temporary
// within the same call; a pointer kept beyond that statement would dangle.
QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

// Keeps the rows of a run.
class RowObserver : public RunObserver {
public:
    // In the order the run reports them. Tests with several files index this list by the file's
    // place in the plan, so they rely on rows arriving in that order.
    QList<ReportRow> rows;
    std::function<void()> onRow;
    std::function<void(std::size_t index)> onStart;
    void fileStarting(std::size_t index) override
    {
        // A test sets the callbacks it needs; calling an empty std::function would throw.
        if (onStart)
            onStart(index);
    }
    void fileFinished(const ReportRow &row, const RunCounters &) override
    {
        // The row is stored before the callback runs, so onRow finds it already in the list.
        rows.append(row);
        if (onRow)
            onRow();
    }
};

// One file step outside a run, with a seam, as ExecuteRun would take it.
struct OneStep {
    RunPlan plan;
    RowObserver observer;
    CancelFlag cancel;
    RunCounters counters;
    io::DurabilityLog written;

    // Fills the one-file plan, installs the callback as a seam and returns the step's own outcome.
    // Any rows stay in observer for the caller to check. The state lives in the struct, so a
    // second call would add to the same rows; the tests make a new OneStep for each step.
    StepOutcome run(const QString &file, std::function<void(StepPoint)> at, bool backup = false,
        bool namedTemporaries = false)
    {
        plan.files = {PathFromQString(file)};
        plan.search = "foo";
        plan.replacement = "bar";
        plan.backup = backup;
        counters.runTotal = 1;
        RunContext context {plan, observer, cancel, counters, written};
        // The seam also passes an index, which is dropped: with one file in the plan there is
        // nothing to tell apart.
        context.shared.seams.at = [at = std::move(at)](StepPoint point, std::size_t) { at(point); };
        context.shared.seams.namedTemporaries = namedTemporaries;
        return ReplaceInFile(0, context);
    }
};

// Swaps a folder and a symbolic link of the same parent, atomically.
bool Exchange(const QString &first, const QString &second)
{
    // With RENAME_EXCHANGE both names exist at every moment, so a run racing with the swap meets
    // either the folder or the link, not a missing name. Returns false if the kernel or file
    // system refuses.
    return ::renameat2(AT_FDCWD, Native(first).constData(), AT_FDCWD, Native(second).constData(),
               RENAME_EXCHANGE)
        == 0;
}

// Builds a job that replaces foo, runs it to its end and leaves the rows in observer. The cancel
// flag is not set at any time, so a file without a row cannot be put down to cancelling.
RunResult RunOver(const QStringList &files, RowObserver &observer, bool backup = false,
    const QByteArray &replacement = "bar", int workers = 0)
{
    ReplaceJob plan;
    plan.settings.workers = workers;
    for (const QString &file : files)
        plan.files.push_back(PathFromQString(file));
    plan.search = "foo";
    plan.replacement = replacement;
    plan.backup = backup;
    const CancelFlag cancel;
    return ExecuteRun(plan, observer, cancel);
}

// Watches a file for opens: a FIFO opened even once lets a writer waiting on it go on.
class OpenWatch {
public:
    // The watch sits on the file itself, so an open through a symbolic link to it counts as well.
    // Setting the watch does not open the file.
    explicit OpenWatch(const QString &path)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        m_ok = m_fd >= 0 && ::inotify_add_watch(m_fd, Native(path).constData(), IN_OPEN) >= 0;
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Check this before relying on opened(): without a working watch the read there fails, and the
    // answer would be a misleading "not opened".
    bool ok() const { return m_ok; }
    bool opened() const
    {
        char buffer[4096];
        // The descriptor does not block, so with no event queued the read fails at once and the
        // result is false. Reading takes the events off the queue, so a second call reports only
        // opens since the first.
        return ::read(m_fd, buffer, sizeof buffer) > 0;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

// Runs body in a child process and returns how it ended, so that a death by a signal fails
// the test instead of ending the suite. body's result is the child's exit code.
int InChild(const std::function<int()> &body, bool *signalled = nullptr, int *signal = nullptr)
{
    const pid_t child = ::fork();
    // _exit skips the destructors and exit handlers the child has copied from the test. With a
    // normal exit the child could remove the parent's temporary folder or print the suite's output
    // twice.
    if (child == 0)
        ::_exit(body());
    int status = 0;
    // The result is -1 when fork or waitpid fails and also when the child dies by a signal. In the
    // first case signalled and signal stay untouched, so callers set them beforehand.
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    if (signalled)
        *signalled = WIFSIGNALED(status);
    if (signal)
        *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The id of a process that has ended.
pid_t DeadProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The child has been waited for by now. Until then it would be a zombie, and its id would
    // still count as a process that exists.
    return child;
}

// Builds the hidden name of a named temporary file from the process id and a number; for process
// 812 and number 3 it is .verbmill-812-3.tmp.
QString StrayName(pid_t pid, int number)
{
    return QStringLiteral(".verbmill-%1-%2.tmp").arg(pid).arg(number);
}

// A POSIX access ACL as the kernel stores it: the owner, one more user (4242), the owning
// group, the mask and others.
QByteArray AccessAcl()
{
    QByteArray blob;
    // Appends the lowest byte first: 4242 is 0x1092 and goes in as 92 10 00 00.
    const auto add32 = [&](quint32 value) {
        for (int shift = 0; shift < 32; shift += 8)
            blob.append(char((value >> shift) & 0xff));
    };
    // Writes eight bytes, namely tag, permissions and id. With the four bytes of the version and
    // five entries the whole value has 44 bytes. Entries that name no particular user or group
    // carry the id 0xffffffff. The kernel accepts the entries only in a fixed order, so keep them
    // as they stand.
    const auto entry = [&](quint16 tag, quint16 perm, quint32 id) {
        blob.append(char(tag & 0xff)).append(char(tag >> 8));
        blob.append(char(perm & 0xff)).append(char(perm >> 8));
        add32(id);
    };
    add32(2); // version
    entry(0x01, 6, 0xffffffff); // owner rw
    entry(0x02, 6, 4242); // user 4242 rw
    entry(0x04, 4, 0xffffffff); // group r
    entry(0x10, 6, 0xffffffff); // mask rw
    entry(0x20, 4, 0xffffffff); // others r
    return blob;
}

QByteArray AttributeOf(const QString &path, const char *name)
{
    char value[1024];
    const ssize_t size = ::getxattr(Native(path).constData(), name, value, sizeof value);
    return size < 0 ? QByteArray("<none>") : QByteArray(value, size);
}

} // namespace

// Qt Test calls the private slots one after another; a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row. Each test makes its own temporary
// folder, so no row depends on what another left.
class TestFileSafety : public QObject {
    Q_OBJECT
private slots:
    void nonRegularEntryIsNeverOpened_data();
    void nonRegularEntryIsNeverOpened();
    void folderSwappedForALinkAfterTheRead_data();
    void folderSwappedForALinkAfterTheRead();
    void folderSwappedForALinkDuringARun();
    void folderThatLeadsElsewhereLaterIsRefused();
    void anotherWritersChangeIsKept_data();
    void anotherWritersChangeIsKept();
    void fileSizeLimitFailsTheFileNotTheProgram();
    void unchangedFileIsNotWrittenNorBackedUp_data();
    void unchangedFileIsNotWrittenNorBackedUp();
    void killMidWriteLeavesNothingForLong_data();
    void killMidWriteLeavesNothingForLong();
    void straysOfDeadProcessesGo();
    void extendedAttributesKept_data();
    void extendedAttributesKept();
    void folderDefaultAclGrantsNothingNew();
    void hardLinksStayLinked();
    void killDuringAnInPlaceRewriteLeavesTheNewContent();
    void ownerAndGroupKeptForAnOrdinaryUser_data();
    void ownerAndGroupKeptForAnOrdinaryUser();
};

void TestFileSafety::nonRegularEntryIsNeverOpened_data()
{
    QTest::addColumn<QString>("kind");
    // clang-format off
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to a FIFO") << "link";
    QTest::newRow("device node") << "device";
    // clang-format on
}

// A blocking open of a FIFO for reading waits for a writer, and opening a device may have effects
// of its own, so the refusal has to come from the entry's type alone. The ordinary file after it
// shows that one refusal does not stop the run.
void TestFileSafety::nonRegularEntryIsNeverOpened()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString special = dir.filePath("special");
    if (kind == "device") {
        if (::mknod(Native(special).constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("making a device node needs root");
    } else {
        QCOMPARE(::mkfifo(Native(special).constData(), 0600), 0);
    }
    // For a link the run is given the link's path, while the watch below stays on the FIFO it
    // leads to.
    const QString entry = kind == "link" ? dir.filePath("link.htm") : special;
    if (kind == "link")
        QVERIFY(QFile::link(special, entry));
    const QString good = dir.filePath("good.htm");
    WriteFile(good, "foo\n");
    OpenWatch watch(special);
    QVERIFY(watch.ok());

    RowObserver observer;
    // A backup is asked for because making one is a further occasion on which the entry might be
    // opened.
    RunOver({entry, good}, observer, /*backup=*/true);

    QVERIFY2(!watch.opened(), "the entry was opened before it was refused");
    QCOMPARE(observer.rows.size(), 2);
    QCOMPARE(observer.rows[0].failure, FileProblem::Of(ProblemKind::NotRegularFile));
    QCOMPARE(ReadAll(good), QByteArray("bar\n"));
}

void TestFileSafety::folderSwappedForALinkAfterTheRead_data()
{
    QTest::addColumn<QString>("entry"); // relative to the tree; site/ is the folder swapped
    // clang-format off
    QTest::newRow("the file's own folder") << "site/page.htm";
    QTest::newRow("the folder a link leads to") << "link.htm";
    // clang-format on
}

void TestFileSafety::folderSwappedForALinkAfterTheRead()
{
    QFETCH(QString, entry);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QDir top(dir.path());
    QVERIFY(top.mkpath("tree/site") && top.mkpath("outside"));
    WriteFile(dir.filePath("tree/site/page.htm"), "foo\n");
    WriteFile(dir.filePath("outside/page.htm"), "foo\n");
    // The target is relative to tree/, so this link goes through the name site, and the swap below
    // changes where it leads.
    QVERIFY(QFile::link("site/page.htm", dir.filePath("tree/link.htm")));

    OneStep step;
    // The swap comes after the content is read and before anything is written. A step that looked
    // the path up again to write would now land in outside/, where a file of the same name and
    // content waits for it.
    const StepOutcome outcome = step.run(dir.filePath("tree/" + entry), [&](StepPoint point) {
        if (point != StepPoint::Read)
            return;
        // These checks return from the callback only. If one fails, the test is marked as failed
        // but the step still goes on.
        QVERIFY(top.rename("tree/site", "tree/site.moved"));
        QVERIFY(QFile::link("../outside", dir.filePath("tree/site")));
    });

    // The file read is the one replaced, in the folder it was read from; the other folder's
    // file stays as it was.
    QCOMPARE(ReadAll(dir.filePath("outside/page.htm")), QByteArray("foo\n"));
    // Besides the file's content the list of entries counts: a temporary file made in the wrong
    // folder would show here.
    QCOMPARE(EntriesOf(dir.filePath("outside")), QStringList {"page.htm"});
    QCOMPARE(outcome, StepOutcome::Processed);
    QCOMPARE(ReadAll(dir.filePath("tree/site.moved/page.htm")), QByteArray("bar\n"));
    QCOMPARE(EntriesOf(dir.filePath("tree/site.moved")), QStringList {"page.htm"});
}

void TestFileSafety::folderSwappedForALinkDuringARun()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QDir top(dir.path());
    QVERIFY(top.mkpath("tree/site") && top.mkpath("outside"));
    constexpr int kFiles = 300;
    QStringList files;
    for (int number = 0; number < kFiles; ++number) {
        const QString name = QStringLiteral("page%1.htm").arg(number);
        files << dir.filePath("tree/site/" + name);
        WriteFile(files.last(), "foo\n");
        WriteFile(dir.filePath("outside/" + name), "foo\n");
    }
    const QString site = dir.filePath("tree/site");
    const QString swap = dir.filePath("tree/swap");
    QVERIFY(QFile::link("../outside", swap));

    // From the first row on, another thread swaps the folder and the link as fast as it can.
    std::atomic<bool> go {false};
    std::atomic<bool> stop {false};
    std::atomic<int> swaps {0};
    // Waits for the first row, then swaps until told to stop. A swap is counted only if it
    // succeeded, so the parity of the count tells which way round the two names stand. Nothing
    // between here and join() may return early, since destroying a thread that is still joinable
    // ends the program.
    std::thread swapper([&] {
        while (!go.load())
            std::this_thread::yield();
        while (!stop.load())
            if (Exchange(site, swap))
                ++swaps;
    });
    RowObserver observer;
    observer.onRow = [&] { go = true; };
    RunOver(files, observer);
    stop = true;
    // Releases the thread even if no row ever came; stop is already set, so it then leaves without
    // swapping and join() returns.
    go = true;
    swapper.join();
    // After an odd number of swaps, say 7, tree/site is the link. One more exchange puts the
    // folder back, so that the paths in the rows lead to the tree's own files again.
    if (swaps % 2 == 1)
        QVERIFY(Exchange(site, swap));

    // Without a single swap the test would have proved nothing, so that counts as a failure.
    QVERIFY(swaps > 0);
    for (int number = 0; number < kFiles; ++number) {
        const QString name = QStringLiteral("page%1.htm").arg(number);
        QCOMPARE(ReadAll(dir.filePath("outside/" + name)), QByteArray("foo\n"));
    }
    QCOMPARE(EntriesOf(dir.filePath("outside")).size(), kFiles);
    // Each file of the tree is rewritten, or keeps its content with a failure row.
    QCOMPARE(observer.rows.size(), kFiles);
    for (const ReportRow &row : observer.rows) {
        // Both results are allowed because the race decides which files are refused. What must
        // hold is that the row and the content agree.
        const QByteArray content = ReadAll(PathToQString(row.path));
        QCOMPARE(content, row.failed() ? QByteArray("foo\n") : QByteArray("bar\n"));
    }
}

void TestFileSafety::folderThatLeadsElsewhereLaterIsRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QDir top(dir.path());
    // outside/ gets a c.htm too, so a run that followed the link would find a file to change, and
    // the refusal cannot come from a missing one.
    QVERIFY(top.mkpath("tree/site") && top.mkpath("tree/other") && top.mkpath("outside"));
    for (const char *name :
        {"tree/site/a.htm", "tree/other/b.htm", "tree/site/c.htm", "outside/c.htm"})
        WriteFile(dir.filePath(name), "foo\n");

    // Once the run has left site/, site/ becomes a link elsewhere; the run comes back to it.
    RowObserver observer;
    observer.onStart = [&](std::size_t index) {
        // Index 2 is site/c.htm. By then a.htm has been handled in the real site/ and b.htm in
        // other/, so the run meets the path of a folder it already knows, now leading somewhere
        // else.
        if (index == 2) {
            QVERIFY(top.rename("tree/site", "tree/site.moved"));
            QVERIFY(QFile::link("../outside", dir.filePath("tree/site")));
        }
    };
    // One worker, so that the run has left site/ when the third file is taken up.
    RunOver({dir.filePath("tree/site/a.htm"), dir.filePath("tree/other/b.htm"),
                dir.filePath("tree/site/c.htm")},
        observer, false, "bar", 1);

    QCOMPARE(observer.rows.size(), 3);
    QCOMPARE(observer.rows[2].failure, FileProblem::Of(ProblemKind::FolderReplacedDuringRun));
    QCOMPARE(ReadAll(dir.filePath("outside/c.htm")), QByteArray("foo\n"));
    // The refusal concerns the third file alone; what was replaced earlier stays replaced, here
    // under the folder's new name.
    QCOMPARE(ReadAll(dir.filePath("tree/site.moved/a.htm")), QByteArray("bar\n"));
    QCOMPARE(ReadAll(dir.filePath("tree/other/b.htm")), QByteArray("bar\n"));
}

void TestFileSafety::anotherWritersChangeIsKept_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<StepPoint>("when");
    QTest::addColumn<bool>("linked"); // a second hard link: rewritten in place
    // clang-format off
    QTest::newRow("written over after the read") << "over" << StepPoint::Read << false;
    QTest::newRow("replaced by a new file after the read") << "new" << StepPoint::Read << false;
    // Here the change comes later than a check made right after the read could notice, so the file
    // must be compared again once the new content is ready.
    QTest::newRow("written over while the new content is written") << "over" << StepPoint::TemporaryWritten << false;
    QTest::newRow("linked, written over while the new content is written") << "over" << StepPoint::TemporaryWritten << true;
    // clang-format on
}

void TestFileSafety::anotherWritersChangeIsKept()
{
    QFETCH(QString, how);
    QFETCH(StepPoint, when);
    QFETCH(bool, linked);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("page.htm");
    WriteFile(file, "foo\n");
    // Contains foo, so a replacement wrongly applied to it would show, and its length differs from
    // that of the first content.
    const QByteArray theirs("their foo, longer than ours\n");
    QStringList entries {"page.htm"};
    if (linked) {
        QCOMPARE(::link(Native(file).constData(), Native(dir.filePath("also.htm")).constData()), 0);
        // Put in front because the list is compared in sorted order.
        entries.prepend("also.htm");
    }

    OneStep step;
    const StepOutcome outcome = step.run(file, [&](StepPoint point) {
        if (point != when)
            return;
        if (how == "over") {
            WriteFile(file, theirs);
        } else {
            // Written under another name and then moved over the file, so the path leads to a
            // different inode. The rename also uses up theirs.tmp, so it does not appear among the
            // entries at the end.
            WriteFile(dir.filePath("theirs.tmp"), theirs);
            QCOMPARE(
                ::rename(Native(dir.filePath("theirs.tmp")).constData(), Native(file).constData()),
                0);
        }
    });

    QCOMPARE(outcome, StepOutcome::Failed);
    QCOMPARE(step.observer.rows.size(), 1);
    // Compares the message's wording instead of a problem kind, so a change to that text has to be
    // made here too.
    QCOMPARE(Said(step.observer.rows[0].failure), QStringLiteral("Файл изменён другой программой"));
    QCOMPARE(ReadAll(file), theirs);
    QCOMPARE(EntriesOf(dir.path()), entries);
}

void TestFileSafety::fileSizeLimitFailsTheFileNotTheProgram()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("grow.txt");
    const QByteArray content = QByteArray("foo ").repeated(150); // 600 bytes, 1350 after
    WriteFile(file, content);
    const QString other = dir.filePath("other.txt");
    WriteFile(other, "foo\n");

    // As a program started under `ulimit -f` finds it: the signal at its default, which
    // ends the process.
    bool signalled = false;
    int signal = 0;
    // The limit and the signal's handling belong to the whole process, so they are set in a child
    // and the rest of the suite keeps its own.
    const int code = InChild(
        [&] {
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit limit {};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            // The limit applies to each file, not to the sum. The 600 bytes of grow.txt exist
            // already, its 1350 new bytes do not fit under 1000, and the 9 bytes of other.txt do.
            limit.rlim_cur = 1000;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 2;
            RowObserver observer;
            RunOver({file, other}, observer, /*backup=*/false, "foo, foo");
            // The first file must fail with the system's own error and the second must still go
            // through. The child reports 0 if so, 1 for other rows and 2 if the limit could not be
            // set.
            const bool rows = observer.rows.size() == 2
                && observer.rows[0].failure == FileProblem::System(EFBIG)
                && !observer.rows[1].failed();
            return rows ? 0 : 1;
        },
        &signalled, &signal);

    // Checked before the exit code, which would be a bare -1 after a death by a signal.
    QVERIFY2(!signalled, qPrintable(QStringLiteral("the run died of signal %1").arg(signal)));
    QCOMPARE(code, 0);
    QCOMPARE(ReadAll(file), content);
    QCOMPARE(ReadAll(other), QByteArray("foo, foo\n"));
    QCOMPARE(EntriesOf(dir.path()), (QStringList {"grow.txt", "other.txt"}));
}

void TestFileSafety::unchangedFileIsNotWrittenNorBackedUp_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<bool>("backup");
    // The replacements to be reported, which do not depend on whether anything is written:
    // "foo\nfoo foo\n" holds three matches even when foo is replaced by foo.
    QTest::addColumn<int>("count");
    // clang-format off
    QTest::newRow("replacement equal to the search") << QByteArray("foo\nfoo foo\n") << QByteArray("foo") << false << 3;
    QTest::newRow("replacement equal to the search, backup asked") << QByteArray("foo\nfoo foo\n") << QByteArray("foo") << true << 3;
    QTest::newRow("no occurrence, backup asked") << QByteArray("nothing\n") << QByteArray("bar") << true << 0;
    // clang-format on
}

void TestFileSafety::unchangedFileIsNotWrittenNorBackedUp()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, replacement);
    QFETCH(bool, backup);
    QFETCH(int, count);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("page.htm");
    WriteFile(file, content);
    // An old modification time, so that any write would show.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, Native(file).constData(), times, 0), 0);
    struct stat before { };
    QCOMPARE(::stat(Native(file).constData(), &before), 0);

    RowObserver observer;
    RunOver({file}, observer, backup, replacement);

    struct stat after { };
    QCOMPARE(::stat(Native(file).constData(), &after), 0);
    // The same inode rules out a new file renamed over the old one. The change time below also
    // catches a write that put the modification time back, since programs cannot set the change
    // time with utimensat.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    QCOMPARE(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    QCOMPARE(ReadAll(file), content);
    QCOMPARE(EntriesOf(dir.path()), QStringList {"page.htm"});
    QCOMPARE(observer.rows.size(), 1);
    QCOMPARE(observer.rows[0].failure, FileProblem());
    QCOMPARE(observer.rows[0].replacements, std::optional<int>(count));
    QCOMPARE(observer.rows[0].sizeAfter, std::optional<std::int64_t>(content.size()));
}

void TestFileSafety::killMidWriteLeavesNothingForLong_data()
{
    QTest::addColumn<bool>("named");
    QTest::addColumn<int>("leftAfterKill");
    // clang-format off
    QTest::newRow("unnamed temporary file") << false << 0;
    // Without unnamed files the hidden name stays until the next run in that folder.
    QTest::newRow("named temporary file") << true << 1;
    // clang-format on
}

void TestFileSafety::killMidWriteLeavesNothingForLong()
{
    QFETCH(bool, named);
    QFETCH(int, leftAfterKill);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("page.htm");
    WriteFile(file, "foo\n");

    bool signalled = false;
    int signal = 0;
    // The exit code is ignored, as the child is expected to die. SIGKILL cannot be caught, so no
    // destructor or handler gets the chance to tidy up.
    InChild(
        [&] {
            OneStep step;
            step.run(
                file,
                [](StepPoint point) {
                    if (point == StepPoint::TemporaryWritten)
                        ::raise(SIGKILL);
                },
                /*backup=*/false, named);
            return 0;
        },
        &signalled, &signal);
    QVERIFY(signalled && signal == SIGKILL);
    QCOMPARE(ReadAll(file), QByteArray("foo\n"));
    // An unnamed file vanishes when the process that holds it ends, which leaves page.htm alone. A
    // named one makes the count 2.
    QCOMPARE(EntriesOf(dir.path()).size(), 1 + leftAfterKill);

    // The next run in the folder takes away what the killed one left.
    RowObserver observer;
    RunOver({file}, observer);
    QCOMPARE(ReadAll(file), QByteArray("bar\n"));
    QCOMPARE(EntriesOf(dir.path()), QStringList {"page.htm"});
}

void TestFileSafety::straysOfDeadProcessesGo()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("page.htm");
    WriteFile(file, "foo\n");
    const pid_t dead = DeadProcess();
    const pid_t live = ::getpid();
    // Names that resemble a stray but must stay: one of a running process, one with a further
    // suffix, one with a letter for the number and one without the leading dot. The live id is
    // this test's own, which the run shares, so the run must not take over that name for its own
    // temporary file either.
    QStringList stay {"page.htm", StrayName(live, 0), StrayName(dead, 1) + ".keep",
        QStringLiteral(".verbmill-%1-x.tmp").arg(dead),
        QStringLiteral("verbmill-%1-2.tmp").arg(dead)};
    // Skips the first name, page.htm, which already has the content the run is to replace.
    for (const QString &name : stay.mid(1))
        WriteFile(dir.filePath(name), "theirs");
    WriteFile(dir.filePath(StrayName(dead, 0)), "left by a killed run");
    // A folder whose name fits the pattern exactly stays too, so the name alone does not decide.
    // The only entry that goes is the regular file made just above.
    QVERIFY(QDir(dir.path()).mkdir(StrayName(dead, 3)));
    stay << StrayName(dead, 3);
    stay.sort();

    RowObserver observer;
    RunOver({file}, observer);

    QCOMPARE(ReadAll(file), QByteArray("bar\n"));
    QCOMPARE(EntriesOf(dir.path()), stay);
    QCOMPARE(ReadAll(dir.filePath(StrayName(live, 0))), QByteArray("theirs"));
}

void TestFileSafety::extendedAttributesKept_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    // clang-format off
    QTest::newRow("user attribute") << QByteArray("user.test") << QByteArray("kept");
    QTest::newRow("access ACL") << QByteArray("system.posix_acl_access") << AccessAcl();
    // clang-format on
}

void TestFileSafety::extendedAttributesKept()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("page.htm");
    WriteFile(file, "foo\n");
    if (::setxattr(Native(file).constData(), name.constData(), value.constData(),
            std::size_t(value.size()), 0)
        != 0)
        QSKIP(qPrintable(QStringLiteral("the file system keeps no %1: %2")
                             .arg(QString::fromLatin1(name), qt_error_string(errno))));
    // Taken after the attribute is set, because an access ACL changes the mode: the group bits
    // then show the mask. With the value from AccessAcl() the mode reads 0664.
    struct stat before { };
    QCOMPARE(::stat(Native(file).constData(), &before), 0);

    RowObserver observer;
    RunOver({file}, observer, /*backup=*/true);

    QCOMPARE(ReadAll(file), QByteArray("bar\n"));
    QCOMPARE(AttributeOf(file, name.constData()), value);
    // The backup has to carry the attribute as well, or an ACL's restrictions would be lost on the
    // copy.
    QCOMPARE(AttributeOf(dir.filePath("page_backup.htm"), name.constData()), value);
    struct stat after { };
    QCOMPARE(::stat(Native(file).constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
}

void TestFileSafety::folderDefaultAclGrantsNothingNew()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("page.htm");
    WriteFile(file, "foo\n");
    QCOMPARE(::chmod(Native(file).constData(), 0640), 0);
    // Set after the file was made: the file has no ACL, a new file in the folder would get
    // one that lets user 4242 read it.
    const QByteArray acl = AccessAcl();
    if (::setxattr(Native(dir.path()).constData(), "system.posix_acl_default", acl.constData(),
            std::size_t(acl.size()), 0)
        != 0)
        QSKIP(qPrintable(
            QStringLiteral("the file system keeps no ACL: %1").arg(qt_error_string(errno))));

    RowObserver observer;
    // The new content and the backup are new files in this folder and would take over its default
    // ACL. The run has to drop it, or user 4242 could read content that mode 0640 kept from that
    // user.
    RunOver({file}, observer, /*backup=*/true);

    QCOMPARE(ReadAll(file), QByteArray("bar\n"));
    QCOMPARE(AttributeOf(file, "system.posix_acl_access"), QByteArray("<none>"));
    QCOMPARE(AttributeOf(dir.filePath("page_backup.htm"), "system.posix_acl_access"),
        QByteArray("<none>"));
    struct stat after { };
    QCOMPARE(::stat(Native(file).constData(), &after), 0);
    // The mask leaves the permission bits and drops the file type, which st_mode holds too.
    QCOMPARE(after.st_mode & 07777, 0640u);
}

// A new file renamed over page.htm would leave also.htm with the old content and a link count of
// 1. The same inode and a count of 2 show that the content was rewritten in place.
void TestFileSafety::hardLinksStayLinked()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("page.htm");
    const QString other = dir.filePath("also.htm");
    WriteFile(file, "foo and more foo\n");
    QCOMPARE(::link(Native(file).constData(), Native(other).constData()), 0);
    struct stat before { };
    QCOMPARE(::stat(Native(file).constData(), &before), 0);

    RowObserver observer;
    RunOver({file}, observer, /*backup=*/false, "a longer bar");

    QCOMPARE(ReadAll(file), QByteArray("a longer bar and more a longer bar\n"));
    QCOMPARE(ReadAll(other), ReadAll(file));
    struct stat after { };
    QCOMPARE(::stat(Native(file).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_nlink, nlink_t(2));
    // Two replacements of 12 bytes, the 10 bytes of " and more " between them and the line end: 12
    // + 10 + 12 + 1 = 35.
    QCOMPARE(observer.rows[0].sizeAfter, std::optional<std::int64_t>(35));
    QCOMPARE(EntriesOf(dir.path()), (QStringList {"also.htm", "page.htm"}));
}

void TestFileSafety::killDuringAnInPlaceRewriteLeavesTheNewContent()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("page.htm");
    WriteFile(file, "foo\n");
    // The second link is what makes the step rewrite in place instead of putting a new file under
    // the name.
    QCOMPARE(::link(Native(file).constData(), Native(dir.filePath("also.htm")).constData()), 0);

    bool signalled = false;
    InChild(
        [&] {
            OneStep step;
            step.run(file, [](StepPoint point) {
                // The full copy is written at this point and the file itself is still untouched.
                // Once rewriting in place begins, a kill could leave the file half old and half
                // new, and the copy would be the one whole version.
                if (point == StepPoint::TemporaryWritten)
                    ::raise(SIGKILL);
            });
            return 0;
        },
        &signalled);
    QVERIFY(signalled);

    // The file is as it was; its whole new content waits beside it, named after it, and a
    // later run leaves that copy alone.
    QCOMPARE(ReadAll(file), QByteArray("foo\n"));
    QCOMPARE(ReadAll(dir.filePath(".page.htm.verbmill-new")), QByteArray("bar\n"));
    WriteFile(dir.filePath("other.htm"), "foo\n");
    RowObserver observer;
    RunOver({dir.filePath("other.htm")}, observer);
    // Unlike the strays named after a process, this copy is not cleared away although its process
    // is dead, as it may hold content found nowhere else.
    QCOMPARE(EntriesOf(dir.path()),
        (QStringList {".page.htm.verbmill-new", "also.htm", "other.htm", "page.htm"}));
}

void TestFileSafety::ownerAndGroupKeptForAnOrdinaryUser_data()
{
    QTest::addColumn<bool>("ownedByRoot"); // else by the ordinary user
    QTest::addColumn<uint>("group");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<bool>("memberOfGroup"); // the ordinary user is in group
    // clang-format off
    QTest::newRow("root's, world-writable") << true << 0u << 0666u << false;
    QTest::newRow("root's, writable by a group of ours") << true << 4343u << 0664u << true;
    // An ordinary user cannot give a file to root or to a group he is not in. In this row and the
    // first two a new file could not get the right owner or group, although the old one may be
    // written to.
    QTest::newRow("ours, of a group not ours") << false << 4343u << 0644u << false;
    // clang-format on
}

void TestFileSafety::ownerAndGroupKeptForAnOrdinaryUser()
{
    QFETCH(bool, ownedByRoot);
    QFETCH(uint, group);
    QFETCH(uint, mode);
    QFETCH(bool, memberOfGroup);
    const struct passwd *nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        QSKIP("needs root, to become the ordinary user nobody");
    // Copied out at once, because getpwnam returns a pointer to storage that a later lookup may
    // overwrite.
    const uid_t user = nobody->pw_uid;
    const gid_t userGroup = nobody->pw_gid;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Opens the folder to everyone (0777). A temporary folder belongs to its maker alone, so the
    // user nobody could not even reach the file in it.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777)));
    const QString file = dir.filePath("page.htm");
    WriteFile(file, "foo\n");
    const uid_t owner = ownedByRoot ? 0 : user;
    QCOMPARE(::chown(Native(file).constData(), owner, group), 0);
    QCOMPARE(::chmod(Native(file).constData(), mode), 0);
    struct stat before { };
    QCOMPARE(::stat(Native(file).constData(), &before), 0);

    const int code = InChild([&] {
        const gid_t extra = group;
        // The order matters: after setuid the process is no longer root and could change neither
        // its groups nor its group id. A count of 0 drops the extra groups inherited from root, so
        // the rows without membership are true to their name.
        if (::setgroups(memberOfGroup ? 1 : 0, &extra) != 0 || ::setgid(userGroup) != 0
            || ::setuid(user) != 0)
            return 77;
        RowObserver observer;
        RunOver({file}, observer);
        return observer.rows.size() == 1 && !observer.rows[0].failed() ? 0 : 1;
    });
    if (code == 77)
        QSKIP("the system refused to switch to the user nobody");

    QCOMPARE(code, 0);
    QCOMPARE(ReadAll(file), QByteArray("bar\n"));
    struct stat after { };
    QCOMPARE(::stat(Native(file).constData(), &after), 0);
    QCOMPARE(after.st_uid, owner);
    QCOMPARE(after.st_gid, gid_t(group));
    QCOMPARE(after.st_mode & 07777, mode_t(mode));
    // The same inode shows how owner and group were kept: the file was rewritten in place, not
    // replaced by one the user had made.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(EntriesOf(dir.path()), QStringList {"page.htm"});
}

QTEST_MAIN(TestFileSafety)
#include "tst_filesafety.moc"
