#include "problemsaid.h"
#include "enginetest.h"
#include "filestep.h"
#include "interrupted.h"
#include "runseams.h"
#include "journal.h"
#include "verbmill/run.h"
#include "testfiles.h"
#include "undostep.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace verbmill;
using namespace verbmill::testsupport;

// What a run killed midway leaves, and what the next run and an undo make of it.
namespace {

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

struct stat StatOf(const QString &path)
{
    struct stat st { };
    if (::lstat(Native(path).constData(), &st) != 0)
        st.st_ino = 0; // compares unequal to any file's
    return st;
}

void SetTime(const QString &path, qint64 seconds)
{
    const struct timespec times[2] = {{seconds, 250000000}, {seconds, 750000000}};
    QCOMPARE(::utimensat(AT_FDCWD, Native(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class Rows : public RunObserver {
public:
    std::map<QString, QString> failures; // path -> reason
    std::map<QString, QString> notes; // path -> note, of the rows that have one
    std::map<QString, int> replacements; // path -> count, of the rows that are no failure
    int processed = 0;

    void fileFinished(const ReportRow &row, const RunCounters &counters) override
    {
        if (row.failed())
            failures[PathToQString(row.path)] = Said(row.failure);
        else
            replacements[PathToQString(row.path)] = row.replacements.value_or(-1);
        if (!row.note.isEmpty())
            notes[PathToQString(row.path)] = Said(row.note);
        processed = counters.processed;
    }
};

using Failures = std::map<QString, QString>;

// One file after the other, so that a seam's kill falls at a known file. No journal without
// journalRoot.
RunResult Replace(const QStringList &files, const QString &journalRoot, Rows &rows,
    const QString &replacement = "bar", const StepSeams &seams = {}, const QString &search = "foo")
{
    ReplaceJob plan;
    plan.files = Paths(files);
    plan.search = search;
    plan.replacement = replacement;
    plan.settings.journalRoot = PathFromQString(journalRoot);
    plan.settings.workers = 1;
    return ExecuteRun(plan, rows, CancelFlag {}, seams);
}

// Undoes the newest run under journalRoot, as a program started afresh would find it.
void UndoLast(const QString &journalRoot, Rows &rows)
{
    auto run = std::make_shared<JournalRun>();
    QVERIFY(LastJournal(PathFromQString(journalRoot), *run, nullptr));
    ExecuteRun(UndoJob(run, PathFromQString(journalRoot)), rows, CancelFlag {});
}

// Runs Replace in a child process that reaches point and does what atPoint does there (dies,
// or sets up its death); returns the signal the child died of, 0 if it ended on its own.
int KilledRun(const QStringList &files, const QString &journalRoot, const QString &replacement,
    StepPoint point, const std::function<void()> &atPoint, bool namedTemporaries = false,
    const QString &search = "foo")
{
    const pid_t child = ::fork();
    if (child == 0) {
        StepSeams seams;
        seams.namedTemporaries = namedTemporaries;
        seams.at = [&](StepPoint reached, std::size_t) {
            if (reached == point)
                atPoint();
        };
        Rows rows;
        Replace(files, journalRoot, rows, replacement, seams, search);
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// From here on, a write past limit bytes of a file ends the process as a kill would: no
// cleanup runs. The run set SIGXFSZ aside; it gets its default back.
void DieWritingPast(rlim_t limit)
{
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit bounds {};
    ::getrlimit(RLIMIT_FSIZE, &bounds);
    bounds.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &bounds) != 0)
        ::_exit(77);
}

// Undoes run in a child process that does what atPoint does when it reaches point at the plan's
// entry index; returns the signal the child died of, 0 if it ended on its own.
int KilledUndo(const QString &journalRoot, StepPoint point, std::size_t index,
    const std::function<void()> &atPoint)
{
    const pid_t child = ::fork();
    if (child == 0) {
        auto run = std::make_shared<JournalRun>();
        if (!LastJournal(PathFromQString(journalRoot), *run, nullptr))
            ::_exit(2);
        StepSeams seams;
        seams.at = [&](StepPoint reached, std::size_t at) {
            if (reached == point && at == index)
                atPoint();
        };
        Rows rows;
        ExecuteRun(UndoJob(run, PathFromQString(journalRoot)), rows, CancelFlag {}, seams);
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// The id of a process that has ended.
pid_t DeadProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// The whole copies an in-place rewrite may leave in the folder, whatever they are named.
QStringList CopiesIn(const QString &folder)
{
    return EntriesOf(folder).filter(QStringLiteral("verbmill-new"));
}

// The records of every journal under root with the device field of each file's record
// rewritten, as a file system mounted again under another number would have them read.
int ShiftRecordedDevices(const QString &root)
{
    int shifted = 0;
    const QStringList runs = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &run : runs) {
        QFile records(root + "/" + run + "/records");
        if (!records.open(QIODevice::ReadOnly))
            continue;
        QList<QByteArray> lines = records.readAll().split('\n');
        records.close();
        for (QByteArray &line : lines) {
            QList<QByteArray> fields = line.split('\t');
            if (fields.size() != 8 || fields[0] != "F")
                continue;
            fields[4] = QByteArray::number(fields[4].toULongLong() + 0x10001);
            line = fields.join('\t');
            ++shifted;
        }
        if (!records.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || records.write(lines.join('\n')) < 0)
            return -1;
    }
    return shifted;
}

} // namespace

class TestKillSafety : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killMidInPlaceRewrite_data();
    void killMidInPlaceRewrite();
    void killBetweenKeepAndRename_data();
    void killBetweenKeepAndRename();
    void interruptedRewriteFinishedFirst_data();
    void interruptedRewriteFinishedFirst();
    void twoRunsAtOnceKeepBothChanges_data();
    void twoRunsAtOnceKeepBothChanges();
    void cutUndoFinishedByTheNextUndo_data();
    void cutUndoFinishedByTheNextUndo();
    void straysOfDeadWritersGo_data();
    void straysOfDeadWritersGo();
    void copyBesideAWholePageGoesWithTheNextRun_data();
    void copyBesideAWholePageGoesWithTheNextRun();
    void killedBackupRunIsUndoneWithItsBackups_data();
    void killedBackupRunIsUndoneWithItsBackups();
    void undoAfterTheFileSystemCameBackUnderAnotherDevice_data();
    void undoAfterTheFileSystemCameBackUnderAnotherDevice();
    void setGroupIdFolderKeepsOwnerAndGroup_data();
    void setGroupIdFolderKeepsOwnerAndGroup();

private:
    QTemporaryDir m_state;
};

void TestKillSafety::initTestCase()
{
    // Nothing here may reach the user's own state folder.
    QVERIFY(m_state.isValid());
    qputenv("XDG_STATE_HOME", Native(m_state.path()));
}

void TestKillSafety::killMidInPlaceRewrite_data()
{
    QTest::addColumn<QString>("then"); // what becomes of the page before the next run
    QTest::addColumn<bool>("longName"); // too long a name for .NAME.verbmill-new
    QTest::addColumn<bool>("copyKept"); // by the next run in the folder
    // clang-format off
    QTest::newRow("left mixed: the copy is the only whole new content") << "nothing"   << false << true;
    QTest::newRow("left mixed, the copy under a name of its own")        << "nothing"   << true  << true;
    QTest::newRow("given the copy's bytes since")                       << "completed" << false << false;
    QTest::newRow("removed since")                                      << "removed"   << false << false;
    // clang-format on
}

void TestKillSafety::killMidInPlaceRewrite()
{
    QFETCH(QString, then);
    QFETCH(bool, longName);
    QFETCH(bool, copyKept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString site = dir.filePath("site");
    const QString journal = dir.filePath("journal");
    QVERIFY(QDir().mkpath(site));
    const QString page = site + "/" + (longName ? QString(240, 'p') + ".htm" : "page.htm");
    const QString alias = site + "/alias.htm"; // a second link: the page is rewritten in place
    const QString other = site + "/other.htm";
    const QByteArray original = QByteArray("foo and more\n").repeated(8192);
    const QByteArray rewritten = QByteArray("a much longer bar and more\n").repeated(8192);
    WriteFile(page, original);
    SetTime(page, 1500000000);
    QCOMPARE(::link(Native(page).constData(), Native(alias).constData()), 0);
    WriteFile(other, "foo\n");
    const struct stat before = StatOf(page);

    // Room for the journal's copy of the original, not for the whole new content: the rewrite
    // dies midway, its new content whole beside the page.
    const int signal = KilledRun({page}, journal, "a much longer bar", StepPoint::TemporaryWritten,
        [limit = rlim_t(original.size() + 4096)] { DieWritingPast(limit); });
    QCOMPARE(signal, SIGXFSZ);
    const QByteArray mixed = ReadAll(page);
    QVERIFY2(mixed != original && mixed != rewritten, "the kill did not fall mid-write");
    const QStringList copies = CopiesIn(site);
    QCOMPARE(copies.size(), 1);
    QCOMPARE(copies.first().startsWith(".verbmill-new-"), longName);
    QCOMPARE(ReadAll(site + "/" + copies.first()), rewritten);

    if (then == "completed")
        WriteFile(page, rewritten); // over the same inode
    else if (then == "removed")
        QVERIFY(QFile::remove(page));
    // Without a journal, so that the undo below finds the killed run's.
    Rows next;
    Replace({other}, QString(), next);
    QCOMPARE(next.failures, Failures {});
    QCOMPARE(ReadAll(other), QByteArray("bar\n"));
    QCOMPARE(CopiesIn(site), copyKept ? copies : QStringList());

    Rows undo;
    UndoLast(journal, undo);
    QCOMPARE(CopiesIn(site), QStringList());
    if (then == "removed") {
        QCOMPARE(undo.failures, (Failures {{page, Said(DeletedAfterRun())}}));
        return;
    }
    QCOMPARE(undo.failures, Failures {});
    QCOMPARE(undo.processed, 1);
    QCOMPARE(ReadAll(page), original);
    const struct stat after = StatOf(page);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_nlink, nlink_t(2));
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // Sorted: the page's name, long or not, comes last.
    QCOMPARE(EntriesOf(site), (QStringList {"alias.htm", "other.htm", QFileInfo(page).fileName()}));
}

void TestKillSafety::killBetweenKeepAndRename_data()
{
    QTest::addColumn<QString>("then");
    // Temporaries under a name, as on a file system without unnamed ones: the kill leaves one.
    QTest::addColumn<bool>("named");
    // clang-format off
    QTest::newRow("undo")                                    << "undo"      << false;
    QTest::newRow("a run, then undo")                        << "run"       << true;
    QTest::newRow("undo of a record whose copy never came")  << "lost copy" << false;
    // clang-format on
}

void TestKillSafety::killBetweenKeepAndRename()
{
    QFETCH(QString, then);
    QFETCH(bool, named);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString site = dir.filePath("site");
    const QString journal = dir.filePath("journal");
    QVERIFY(QDir().mkpath(site));
    const QString page = site + "/page.htm";
    const QByteArray original("foo once\n");
    WriteFile(page, original);
    SetTime(page, 1300000000);
    const struct stat before = StatOf(page);

    QCOMPARE(KilledRun(
                 {page}, journal, "bar", StepPoint::Kept, [] { ::raise(SIGKILL); }, named),
        SIGKILL);
    QCOMPARE(ReadAll(page), original);
    QCOMPARE(StatOf(page).st_nlink, nlink_t(2)); // its second name is the journal's
    QCOMPARE(EntriesOf(site).size(), named ? 2 : 1);

    if (then == "lost copy") {
        // As a kill between the record and the journal's link leaves it.
        JournalRun killed;
        QVERIFY(LastJournal(PathFromQString(journal), killed, nullptr));
        QCOMPARE(killed.entries.size(), std::size_t(1));
        QVERIFY(QFile::remove(PathToQString(killed.entries.front().saved)));
    } else if (then == "run") {
        Rows next;
        Replace({page}, journal, next);
        QCOMPARE(next.failures, Failures {});
        QCOMPARE(ReadAll(page), QByteArray("bar once\n"));
        // The next run first takes the killed run's second name away: the page is replaced
        // through a new file, not rewritten in place under both names.
        QCOMPARE(StatOf(page).st_nlink, nlink_t(1));
        QCOMPARE(EntriesOf(site), QStringList {"page.htm"});
    }

    Rows undo;
    UndoLast(journal, undo);
    QCOMPARE(undo.failures, Failures {});
    QCOMPARE(undo.processed, 1);
    QCOMPARE(ReadAll(page), original);
    const struct stat after = StatOf(page);
    QCOMPARE(after.st_nlink, nlink_t(1));
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(EntriesOf(site), QStringList {"page.htm"});
}

void TestKillSafety::interruptedRewriteFinishedFirst_data()
{
    // What comes after the kill: the same run again; an undo of the killed run; an undo of the
    // run before it, which had changed the page too.
    QTest::addColumn<QString>("then");
    // Whether the whole copy of the new content the kill left beside the page is still whole,
    // or damaged since (its size the same): the rewrite then goes back to the original.
    QTest::addColumn<bool>("copyWhole");
    // clang-format off
    QTest::newRow("the same run again, rolled forward from the copy")  << "run"     << true;
    QTest::newRow("the same run again, rolled back: the copy damaged") << "run"     << false;
    QTest::newRow("an undo of the killed run")                         << "undo"    << true;
    QTest::newRow("an undo of the run before, rolled forward first")   << "earlier" << true;
    QTest::newRow("an undo of the run before, rolled back first")      << "earlier" << false;
    // clang-format on
}

void TestKillSafety::interruptedRewriteFinishedFirst()
{
    QFETCH(QString, then);
    QFETCH(bool, copyWhole);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString site = dir.filePath("site");
    const QString journal = dir.filePath("journal");
    QVERIFY(QDir().mkpath(site));
    const QString page = site + "/page.htm";
    const QString alias = site + "/alias.htm"; // a second link: the page is rewritten in place
    const QByteArray original = QByteArray("foo and more\n").repeated(8192);
    WriteFile(page, original);
    SetTime(page, 1500000000);
    QCOMPARE(::link(Native(page).constData(), Native(alias).constData()), 0);
    const struct stat identity = StatOf(page);
    // The run before the killed one, for an undo of it.
    QByteArray before = original;
    QString search = "foo";
    if (then == "earlier") {
        Rows earlier;
        Replace({page}, journal, earlier, "bar");
        QCOMPARE(earlier.failures, Failures {});
        before = QByteArray("bar and more\n").repeated(8192);
        QCOMPARE(ReadAll(page), before);
        search = "bar";
    }
    const QString longer
        = QStringLiteral("a much longer %1").arg(then == "earlier" ? "baz" : "bar");
    QByteArray rewritten = before;
    rewritten.replace(search.toUtf8(), longer.toUtf8());

    // Room for the journal's copy of the original, not for the whole new content: the rewrite
    // dies midway, its new content whole beside the page.
    QCOMPARE(KilledRun(
                 {page}, journal, longer, StepPoint::TemporaryWritten,
                 [limit = rlim_t(before.size() + 4096)] { DieWritingPast(limit); }, false, search),
        SIGXFSZ);
    const QByteArray torn = ReadAll(page);
    QVERIFY2(torn != before && torn != rewritten, "the kill did not fall mid-write");
    QCOMPARE(CopiesIn(site), QStringList {".page.htm.verbmill-new"});
    const QString copy = site + "/.page.htm.verbmill-new";
    QCOMPARE(ReadAll(copy), rewritten);
    if (!copyWhole) {
        QFile damaged(copy);
        QVERIFY(damaged.open(QIODevice::ReadWrite));
        QVERIFY(damaged.seek(rewritten.size() / 2));
        QCOMPARE(damaged.write("X"), qint64(1));
    }

    Rows next;
    if (then == "run") {
        Replace({page}, journal, next, longer, {}, search);
        QCOMPARE(next.failures, Failures {});
        // Either way the page is whole before the run reads it: the new content from the copy
        // (nothing left to replace), or the original, which the run then rewrites afresh.
        QCOMPARE(next.notes[page], copyWhole ? Said(RolledForward()) : Said(RolledBack()));
        QCOMPARE(next.replacements[page], copyWhole ? 0 : 8192);
        QCOMPARE(ReadAll(page), rewritten);
        QCOMPARE(StatOf(page).st_ino, identity.st_ino);
        if (copyWhole)
            QCOMPARE(CopiesIn(site), QStringList());
        // Whichever journal keeps it now, the undo gives the whole original back.
        Rows undo;
        UndoLast(journal, undo);
        QCOMPARE(undo.failures, Failures {});
        QCOMPARE(ReadAll(page), original);
    } else if (then == "undo") {
        UndoLast(journal, next);
        QCOMPARE(next.failures, Failures {});
        QCOMPARE(next.notes[page], Said(RolledBack()));
        QCOMPARE(ReadAll(page), original);
        QCOMPARE(CopiesIn(site), QStringList());
    } else {
        const std::vector<JournalRun> runs = KeptRuns(PathFromQString(journal));
        QCOMPARE(runs.size(), std::size_t(2));
        ExecuteRun(UndoJob(std::make_shared<JournalRun>(runs[1]), PathFromQString(journal)), next,
            CancelFlag {});
        if (copyWhole) {
            // The killed run's change stands whole first: the earlier run's is no longer there
            // to take back.
            QCOMPARE(next.failures, (Failures {{page, Said(ChangedAfterRun())}}));
            QCOMPARE(ReadAll(page), rewritten);
        } else {
            QCOMPARE(next.failures, Failures {});
            QCOMPARE(ReadAll(page), original);
        }
        QCOMPARE(next.notes[page], copyWhole ? Said(RolledForward()) : Said(RolledBack()));
    }
    QCOMPARE(StatOf(page).st_ino, identity.st_ino);
    QCOMPARE(StatOf(page).st_nlink, nlink_t(2));
    QCOMPARE(ReadAll(alias), ReadAll(page));
}

void TestKillSafety::twoRunsAtOnceKeepBothChanges_data()
{
    QTest::addColumn<bool>("linked"); // a second hard link: rewritten in place
    // Where the first run is held while the second works.
    QTest::addColumn<int>("point");
    // What the second run works on: "page", the first run's file; "other", another file alone;
    // "other, page": another file, then the first run's.
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("killed"); // the first run killed where it is held, else let go on
    // clang-format off
    QTest::newRow("renamed: held between its check and its rename")  << false << int(StepPoint::Checked)          << "page"        << false;
    QTest::newRow("renamed: held once its new content is whole")      << false << int(StepPoint::Kept)             << "page"        << false;
    QTest::newRow("in place: held before its rewrite")                << true  << int(StepPoint::TemporaryWritten) << "page"        << false;
    QTest::newRow("another file goes on while the first is held")     << false << int(StepPoint::Checked)          << "other"       << false;
    QTest::newRow("another file, then the held one")                  << false << int(StepPoint::Checked)          << "other, page" << false;
    QTest::newRow("killed alone: its hold goes with it")              << false << int(StepPoint::Checked)          << "page"        << true;
    QTest::newRow("killed once another run came: its hold goes too")  << false << int(StepPoint::Kept)             << "other, page" << true;
    // clang-format on
}

void TestKillSafety::twoRunsAtOnceKeepBothChanges()
{
    QFETCH(bool, linked);
    QFETCH(int, point);
    QFETCH(QString, second);
    QFETCH(bool, killed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString journal = dir.filePath("journal");
    const QString page = dir.filePath("page.htm");
    const QString other = dir.filePath("other.htm");
    const QByteArray original = QByteArray("foo and qux\n").repeated(1000);
    WriteFile(page, original);
    WriteFile(other, original);
    if (linked)
        QCOMPARE(
            ::link(Native(page).constData(), Native(dir.filePath("alias.htm")).constData()), 0);
    int reached[2];
    int go[2];
    QCOMPARE(::pipe(reached), 0);
    QCOMPARE(::pipe(go), 0);
    // The first run, in a process of its own as another program's run would be, waits at the
    // point until told to go on; it exits 0 only with its file processed and no failure.
    const pid_t first = ::fork();
    if (first == 0) {
        StepSeams seams;
        seams.at = [&](StepPoint at, std::size_t) {
            if (int(at) != point)
                return;
            char byte = 'r';
            if (::write(reached[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1)
                ::_exit(3);
        };
        Rows rows;
        Replace({page}, journal, rows, "bar", seams, "foo");
        ::_exit(rows.processed == 1 && rows.failures.empty() ? 0 : 1);
    }
    QVERIFY(first > 0);
    struct pollfd waiting {
        reached[0], POLLIN, 0
    };
    QCOMPARE(::poll(&waiting, 1, 30000), 1);
    char byte = 0;
    QCOMPARE(::read(reached[0], &byte, 1), ssize_t(1));

    const bool touchesPage = second != "other";
    QStringList secondFiles;
    if (second != "page")
        secondFiles << other;
    if (touchesPage)
        secondFiles << page;
    Rows rows;
    std::atomic<bool> done {false};
    std::thread run([&] {
        Replace(secondFiles, journal, rows, "zap", {}, "qux");
        done = true;
    });
    // A file the first run is not at goes on at once, whoever came first; the first run's file
    // waits, long enough for the whole work, were nothing to keep it off.
    const auto until
        = std::chrono::steady_clock::now() + std::chrono::seconds(touchesPage ? 0 : 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    while (!done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool doneWhileHeld = done;
    if (killed)
        QCOMPARE(::kill(first, SIGKILL), 0);
    else
        QCOMPARE(::write(go[1], "g", 1), ssize_t(1));
    int status = 0;
    QCOMPARE(::waitpid(first, &status, 0), first);
    run.join();
    for (const int end : {reached[0], reached[1], go[0], go[1]})
        ::close(end);
    QCOMPARE(doneWhileHeld, !touchesPage);
    if (killed) {
        QVERIFY(WIFSIGNALED(status));
    } else {
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
    QCOMPARE(rows.failures, Failures {});
    QCOMPARE(rows.processed, int(secondFiles.size()));
    const QByteArray firsts = killed ? "foo" : "bar";
    const QByteArray seconds = touchesPage ? "zap" : "qux";
    QCOMPARE(ReadAll(page), QByteArray(firsts + " and " + seconds + "\n").repeated(1000));
    QCOMPARE(
        ReadAll(other), second == "page" ? original : QByteArray("foo and zap\n").repeated(1000));
}

void TestKillSafety::cutUndoFinishedByTheNextUndo_data()
{
    // The undo goes through a.htm (renamed), b.htm (hard-linked: put back in place at once) and
    // c.htm (renamed): a and c wait in its batch, b is back before either.
    QTest::addColumn<int>("point");
    QTest::addColumn<int>("index");
    // clang-format off
    QTest::newRow("cut once the in-place one is back, the others waiting") << int(StepPoint::Replaced) << 1;
    QTest::newRow("cut once the first renamed one is back")               << int(StepPoint::Replaced) << 0;
    QTest::newRow("cut once every file is back, before the undo ends")     << int(StepPoint::Replaced) << 2;
    QTest::newRow("cut between the last one's record and its rename")     << int(StepPoint::Kept)     << 2;
    // clang-format on
}

void TestKillSafety::cutUndoFinishedByTheNextUndo()
{
    QFETCH(int, point);
    QFETCH(int, index);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString site = dir.filePath("site");
    const QString journal = dir.filePath("journal");
    QVERIFY(QDir().mkpath(site));
    const QStringList pages {site + "/a.htm", site + "/b.htm", site + "/c.htm"};
    for (const QString &page : pages)
        WriteFile(page, "foo once\n");
    QCOMPARE(::link(Native(pages[1]).constData(), Native(site + "/b2.htm").constData()), 0);
    Rows run;
    Replace(pages, journal, run);
    QCOMPARE(run.failures, Failures {});

    QCOMPARE(KilledUndo(journal, StepPoint(point), std::size_t(index), [] { ::raise(SIGKILL); }),
        SIGKILL);
    // Offered again is the run, to finish its undo; not the cut undo, whose undo would take
    // back what it had put back.
    const std::vector<JournalRun> offered = KeptRuns(PathFromQString(journal));
    QCOMPARE(offered.size(), std::size_t(1));
    QVERIFY(!offered.front().undo);
    QVERIFY(!offered.front().unfinishedUndo.empty());

    Rows undo;
    UndoLast(journal, undo);
    QCOMPARE(undo.failures, Failures {});
    QCOMPARE(undo.processed, 3);
    // Every file counts as restored, those the cut undo had put back too.
    std::map<QString, int> restored;
    for (const QString &page : pages)
        restored[page] = 1;
    QCOMPARE(undo.replacements, restored);
    for (const QString &page : pages)
        QCOMPARE(ReadAll(page), QByteArray("foo once\n"));
    QCOMPARE(StatOf(pages[1]).st_nlink, nlink_t(2));
    QCOMPARE(EntriesOf(site), (QStringList {"a.htm", "b.htm", "b2.htm", "c.htm"}));

    // One undo now, whole: undoing it gives every file the run's content again.
    const std::vector<JournalRun> after = KeptRuns(PathFromQString(journal));
    QCOMPARE(after.size(), std::size_t(1));
    QVERIFY(after.front().undo);
    QVERIFY(after.front().unfinishedUndo.empty());
    Rows redo;
    UndoLast(journal, redo);
    QCOMPARE(redo.failures, Failures {});
    QCOMPARE(redo.processed, 3);
    for (const QString &page : pages)
        QCOMPARE(ReadAll(page), QByteArray("bar once\n"));
}

void TestKillSafety::straysOfDeadWritersGo_data()
{
    // In name, DEAD stands for a process that has ended, LIVE for this one.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind"); // file, link, folder; writing: a copy still being written
    QTest::addColumn<uint>("owner"); // 0: ours; else chowned to it, as root only
    QTest::addColumn<QString>("page"); // what page.htm beside it holds: none, same, other
    QTest::addColumn<bool>("swept");
    // clang-format off
    QTest::newRow("temporary of a dead run")                      << ".verbmill-DEAD-0.tmp" << "file"   << 0u    << "none"  << true;
    QTest::newRow("temporary of a dead run, given another owner") << ".verbmill-DEAD-0.tmp" << "file"   << 4242u << "none"  << true;
    QTest::newRow("temporary of a live run, another owner's")     << ".verbmill-LIVE-0.tmp" << "file"   << 4242u << "none"  << false;
    QTest::newRow("link named as a dead run's temporary")         << ".verbmill-DEAD-0.tmp" << "link"   << 0u    << "none"  << false;
    QTest::newRow("folder named as a dead run's temporary")       << ".verbmill-DEAD-0.tmp" << "folder" << 0u    << "none"  << false;
    QTest::newRow("copy of an ended writer, its file gone")       << ".page.htm.verbmill-new" << "file"   << 0u << "none"  << true;
    QTest::newRow("copy of an ended writer, its file the same")   << ".page.htm.verbmill-new" << "file"   << 0u << "same"  << true;
    QTest::newRow("copy of an ended writer, another's, the same") << ".page.htm.verbmill-new" << "file"   << 4242u << "same" << true;
    QTest::newRow("copy of an ended writer, its file other")      << ".page.htm.verbmill-new" << "file"   << 0u << "other" << false;
    QTest::newRow("copy of a live writer, its file gone")         << ".page.htm.verbmill-new" << "writing" << 0u << "none" << false;
    QTest::newRow("link named as a copy, its file gone")          << ".page.htm.verbmill-new" << "link"   << 0u << "none"  << false;
    QTest::newRow("copy under a name that does not tell its file") << ".verbmill-new-DEAD-0" << "file"   << 0u << "none"  << false;
    // clang-format on
}

void TestKillSafety::straysOfDeadWritersGo()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(uint, owner);
    QFETCH(QString, page);
    QFETCH(bool, swept);
    if (owner != 0 && ::geteuid() != 0)
        QSKIP("giving a file another owner needs root");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString run = dir.filePath("run.htm"); // the run writes in the folder
    WriteFile(run, "foo\n");
    const QByteArray left("left by a killed run\n");
    if (page != "none")
        WriteFile(dir.filePath("page.htm"), page == "same" ? left : QByteArray("other\n"));
    name.replace("DEAD", QString::number(DeadProcess()));
    name.replace("LIVE", QString::number(::getpid()));
    const QString stray = dir.filePath(name);
    const QString target = dir.filePath("target.txt");
    io::Folder folder;
    io::Handle folderHandle;
    io::NewFile writing; // goes before the folder it was made in
    if (kind == "link") {
        WriteFile(target, left);
        QVERIFY(QFile::link("target.txt", stray));
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(stray));
    } else if (kind == "writing") {
        // By this process, as another worker of the run, or another program's run, would.
        QVERIFY(io::OpenFolder(PathFromQString(dir.path()), folder, folderHandle, nullptr));
        QVERIFY(writing.createCopyOf(folder, NativePath("page.htm"), nullptr));
        QVERIFY(writing.write({QByteArrayView(left)}, nullptr));
        QCOMPARE(PathToQString(writing.name()), name);
    } else {
        WriteFile(stray, left);
    }
    if (owner != 0)
        QCOMPARE(::lchown(Native(stray).constData(), owner, owner), 0);

    Rows rows;
    Replace({run}, QString(), rows);
    QCOMPARE(rows.failures, Failures {});
    QCOMPARE(ReadAll(run), QByteArray("bar\n"));
    QCOMPARE(StatOf(stray).st_ino == 0, swept);
    if (kind == "link")
        QCOMPARE(ReadAll(target), left);
    else if (kind == "file" && !swept)
        QCOMPARE(ReadAll(stray), left);
}

void TestKillSafety::copyBesideAWholePageGoesWithTheNextRun_data()
{
    QTest::addColumn<bool>("dryRun");
    QTest::addColumn<bool>("copyKept");
    // clang-format off
    QTest::newRow("the same run again, nothing left to replace") << false << false;
    QTest::newRow("a dry run touches nothing")                   << true  << true;
    // clang-format on
}

void TestKillSafety::copyBesideAWholePageGoesWithTheNextRun()
{
    QFETCH(bool, dryRun);
    QFETCH(bool, copyKept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString site = dir.filePath("site");
    QVERIFY(QDir().mkpath(site));
    const QString page = site + "/page.htm";
    const QByteArray original = QByteArray("foo and more\n").repeated(8192);
    const QByteArray rewritten = QByteArray("a much longer bar and more\n").repeated(8192);
    WriteFile(page, original);
    QCOMPARE(::link(Native(page).constData(), Native(site + "/alias.htm").constData()), 0);
    // Killed midway through its in-place rewrite, the new content whole beside the page.
    QCOMPARE(
        KilledRun({page}, dir.filePath("journal"), "a much longer bar", StepPoint::TemporaryWritten,
            [limit = rlim_t(original.size() + 4096)] { DieWritingPast(limit); }),
        SIGXFSZ);
    const QStringList copies = CopiesIn(site);
    QCOMPARE(copies.size(), 1);
    // The page whole with the new content, as a kill after the rewrite, before its copy went,
    // leaves it.
    WriteFile(page, rewritten);

    // A run over the page that finds nothing left to replace writes nothing in the folder.
    ReplaceJob job;
    job.files = Paths({page});
    job.search = "foo";
    job.replacement = "a much longer bar";
    job.dryRun = dryRun;
    job.settings.workers = 1;
    Rows rows;
    ExecuteRun(job, rows, CancelFlag {});
    QCOMPARE(rows.failures, Failures {});
    QCOMPARE(rows.processed, 1);
    QCOMPARE(ReadAll(page), rewritten);
    QCOMPARE(CopiesIn(site), copyKept ? copies : QStringList());
}

void TestKillSafety::killedBackupRunIsUndoneWithItsBackups_data()
{
    QTest::addColumn<bool>("linked"); // a second hard link: rewritten in place
    // Where the run dies: before the page is touched, its new content whole beside it, or
    // midway through the rewrite; never: killed with its backup named, before its rename.
    QTest::addColumn<QString>("killed");
    QTest::addColumn<bool>("runFirst"); // another run with the journal before the undo
    // clang-format off
    QTest::newRow("in place, before the rewrite")                    << true  << "before"    << false;
    QTest::newRow("in place, midway")                                << true  << "midway"    << false;
    QTest::newRow("through a new file, before its rename")           << false << "backed up" << false;
    QTest::newRow("through a new file, before its rename, then a run") << false << "backed up" << true;
    // clang-format on
}

void TestKillSafety::killedBackupRunIsUndoneWithItsBackups()
{
    QFETCH(bool, linked);
    QFETCH(QString, killed);
    QFETCH(bool, runFirst);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString site = dir.filePath("site");
    const QString journal = dir.filePath("journal");
    QVERIFY(QDir().mkpath(site));
    const QString page = site + "/page.htm";
    const QByteArray original = QByteArray("foo and more\n").repeated(8192);
    WriteFile(page, original);
    SetTime(page, 1500000000);
    if (linked)
        QCOMPARE(::link(Native(page).constData(), Native(site + "/alias.htm").constData()), 0);
    const QStringList before = EntriesOf(site);

    const pid_t child = ::fork();
    if (child == 0) {
        StepSeams seams;
        seams.at = [&](StepPoint reached, std::size_t) {
            if (reached == StepPoint::Kept && killed == "backed up")
                ::raise(SIGKILL);
            if (reached != StepPoint::TemporaryWritten)
                return;
            if (killed == "before")
                ::raise(SIGKILL);
            // Past the journal's copy and the backup, within the rewrite.
            if (killed == "midway")
                DieWritingPast(rlim_t(original.size() + 4096));
        };
        ReplaceJob job;
        job.files = Paths({page});
        job.search = "foo";
        job.replacement = "a much longer bar";
        job.backup = true;
        job.settings.journalRoot = PathFromQString(journal);
        job.settings.workers = 1;
        Rows rows;
        ExecuteRun(job, rows, CancelFlag {}, seams);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    if (killed == "backed up") {
        // What a kill between the backup's name and the rename leaves: the journal told of
        // the backup, which stands beside the page, never replaced.
        const QString backup = site + "/page_backup.htm";
        WriteFile(backup, original);
        SetTime(backup, 1500000000);
        const struct stat st = StatOf(backup);
        const QString folder = journal + "/"
            + QDir(journal).entryList(QDir::Dirs | QDir::NoDotAndDotDot).constFirst();
        QFile records(folder + "/records");
        QVERIFY(records.open(QIODevice::Append));
        records.write(QStringLiteral("B\t0\t%1\t%2\t%3\t%4\n")
                          .arg(st.st_dev)
                          .arg(st.st_ino)
                          .arg(st.st_size)
                          .arg(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec)
                          .toLatin1());
    }

    // The next run finds the page was never replaced: its record goes, and its backup.
    if (runFirst) {
        const QString elsewhere = dir.filePath("elsewhere.htm");
        WriteFile(elsewhere, "foo\n");
        Rows next;
        Replace({elsewhere}, journal, next);
        QCOMPARE(next.failures, Failures {});
    }
    // Killed before its record, the run left nothing to undo, and no backup either.
    if (killed == "before" || runFirst) {
        QCOMPARE(ReadAll(page), original);
        QCOMPARE(EntriesOf(site).filter(QStringLiteral("_backup")), QStringList());
        return;
    }
    Rows undo;
    UndoLast(journal, undo);
    QCOMPARE(undo.failures, Failures {});
    QCOMPARE(ReadAll(page), original);
    QCOMPARE(EntriesOf(site), before);
}

void TestKillSafety::undoAfterTheFileSystemCameBackUnderAnotherDevice_data()
{
    QTest::addColumn<bool>("linked"); // a second hard link: rewritten in place
    // clang-format off
    QTest::newRow("replaced through a new file") << false;
    QTest::newRow("rewritten in place")          << true;
    // clang-format on
}

void TestKillSafety::undoAfterTheFileSystemCameBackUnderAnotherDevice()
{
    QFETCH(bool, linked);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString site = dir.filePath("site");
    const QString journal = dir.filePath("journal");
    QVERIFY(QDir().mkpath(site));
    const QString page = site + "/page.htm";
    const QByteArray original("foo on a stick\n");
    WriteFile(page, original);
    SetTime(page, 1400000000);
    if (linked)
        QCOMPARE(::link(Native(page).constData(), Native(site + "/alias.htm").constData()), 0);
    const struct stat before = StatOf(page);
    Rows run;
    Replace({page}, journal, run);
    QCOMPARE(run.processed, 1);
    QCOMPARE(ReadAll(page), QByteArray("bar on a stick\n"));

    QCOMPARE(ShiftRecordedDevices(journal), 1);
    Rows undo;
    UndoLast(journal, undo);
    QCOMPARE(undo.failures, Failures {});
    QCOMPARE(undo.processed, 1);
    QCOMPARE(ReadAll(page), original);
    const struct stat after = StatOf(page);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_nlink, before.st_nlink);
}

void TestKillSafety::setGroupIdFolderKeepsOwnerAndGroup_data()
{
    QTest::addColumn<bool>("asNobody"); // run by the ordinary user nobody, else by root
    // clang-format off
    QTest::newRow("root's file, rewritten by root")     << false;
    QTest::newRow("nobody's file, rewritten by nobody") << true;
    // clang-format on
}

void TestKillSafety::setGroupIdFolderKeepsOwnerAndGroup()
{
    QFETCH(bool, asNobody);
    const struct passwd *nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        QSKIP("needs root, to give the folder a group and to become nobody");
    const uid_t owner = asNobody ? nobody->pw_uid : 0;
    const gid_t group = asNobody ? nobody->pw_gid : 0;
    const gid_t folderGroup = 4343; // none of the owner's
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(::chmod(Native(dir.path()).constData(), 0755), 0); // nobody reaches the site
    const QString site = dir.filePath("site");
    QVERIFY(QDir().mkdir(site));
    QCOMPARE(::chown(Native(site).constData(), 0, folderGroup), 0);
    QCOMPARE(::chmod(Native(site).constData(), 02777), 0);
    if ((StatOf(site).st_mode & S_ISGID) == 0)
        QSKIP("the file system keeps no set-group-ID bit on a folder");
    const QString page = site + "/page.htm";
    WriteFile(page, "foo\n");
    QCOMPARE(::chown(Native(page).constData(), owner, group), 0);
    QCOMPARE(::chmod(Native(page).constData(), 0644), 0);
    const struct stat before = StatOf(page);

    pid_t child = ::fork();
    if (child == 0) {
        if (asNobody
            && (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(owner) != 0))
            ::_exit(77);
        Rows rows;
        Replace({page}, QString(), rows);
        ::_exit(rows.processed == 1 && rows.failures.empty() ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        QSKIP("the system refused to switch to the user nobody");
    QCOMPARE(WEXITSTATUS(status), 0);

    QCOMPARE(ReadAll(page), QByteArray("bar\n"));
    const struct stat after = StatOf(page);
    QVERIFY(after.st_ino != before.st_ino); // replaced through a new file
    QCOMPARE(after.st_uid, owner);
    QCOMPARE(after.st_gid, group);
    QCOMPARE(after.st_mode & 07777, mode_t(0644));
}

QTEST_GUILESS_MAIN(TestKillSafety)
#include "tst_killsafety.moc"
