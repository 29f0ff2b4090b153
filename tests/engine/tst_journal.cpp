#include "enginetest.h"
#include "filestep.h"
#include "runseams.h"
#include "journal.h"
#include "verbmill/run.h"
#include "testfiles.h"
#include "undostep.h"
#include "writefailure.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace verbmill;
using namespace verbmill::testsupport;

namespace {

// Everything undo must give back of one entry of a tree.
struct EntryState {
    QByteArray bytes; // a link's target for a symbolic link
    unsigned mode = 0;
    unsigned owner = 0;
    unsigned group = 0;
    qint64 modifyTimeNs = 0;
    unsigned links = 0;

    bool operator==(const EntryState &) const = default;
};

using Snapshot = std::map<QString, EntryState>;

Snapshot SnapshotOf(const QString &root)
{
    Snapshot snapshot;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st { };
        ::lstat(QFile::encodeName(path).constData(), &st);
        EntryState state;
        state.mode = st.st_mode;
        state.owner = st.st_uid;
        state.group = st.st_gid;
        state.links = static_cast<unsigned>(st.st_nlink);
        if (S_ISREG(st.st_mode)) {
            state.bytes = ReadAll(path);
            state.modifyTimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        } else if (S_ISLNK(st.st_mode)) {
            state.bytes = QFile::encodeName(QFile::symLinkTarget(path));
        }
        snapshot[QDir(root).relativeFilePath(path)] = state;
    }
    return snapshot;
}

// The first difference of two snapshots, for a failure message.
QString Difference(const Snapshot &expected, const Snapshot &actual)
{
    for (const auto &[name, state] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end())
            return name + QStringLiteral(" is missing");
        const EntryState &got = found->second;
        if (got.bytes != state.bytes)
            return name + QStringLiteral(" holds ")
                + QString::fromLatin1(got.bytes.toPercentEncoding());
        if (got.mode != state.mode)
            return name
                + QStringLiteral(" mode %1 not %2").arg(got.mode, 0, 8).arg(state.mode, 0, 8);
        if (got.owner != state.owner || got.group != state.group)
            return name + QStringLiteral(" owner %1:%2").arg(got.owner).arg(got.group);
        if (got.modifyTimeNs != state.modifyTimeNs)
            return name
                + QStringLiteral(" time %1 not %2").arg(got.modifyTimeNs).arg(state.modifyTimeNs);
        if (got.links != state.links)
            return name + QStringLiteral(" links %1 not %2").arg(got.links).arg(state.links);
    }
    for (const auto &[name, state] : actual) {
        static_cast<void>(state);
        if (expected.count(name) == 0)
            return name + QStringLiteral(" is new");
    }
    return {};
}

void SetTime(const QString &path, qint64 seconds)
{
    const struct timespec times[2] = {{seconds, 250000000}, {seconds, 750000000}};
    QCOMPARE(
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A small site: files of different modes and times, one of another owner where the test
// may give it, one with a second hard link (rewritten in place), a link to a page and one
// file without the text. Returns the files a run is given.
QStringList MakeSite(const QString &root)
{
    QDir(root).mkpath(QStringLiteral("sub/deeper"));
    const QStringList pages = {QStringLiteral("index.htm"), QStringLiteral("sub/page.php"),
        QStringLiteral("sub/deeper/style.css"), QStringLiteral("foreign.htm"),
        QStringLiteral("linked.htm"), QStringLiteral("plain.txt")};
    WriteFile(root + "/index.htm", "<p>foo</p>\r\n<p>foo foo</p>");
    WriteFile(root + "/sub/page.php", "<?php echo 'foo'; ?>\n");
    WriteFile(root + "/sub/deeper/style.css", QByteArray("a { foo: 1 }\n\0tail", 19));
    WriteFile(root + "/foreign.htm", "foo by someone else\n");
    WriteFile(root + "/linked.htm", "foo in two places\n");
    WriteFile(root + "/plain.txt", "nothing to replace\n");
    WriteFile(root + "/sub/target.htm", "foo reached through a link\n");
    const bool linked = ::link(QFile::encodeName(root + "/linked.htm").constData(),
                            QFile::encodeName(root + "/sub/alias.htm").constData())
        == 0;
    Q_ASSERT(linked);
    QFile::link(QStringLiteral("sub/target.htm"), root + "/shortcut.htm");
    QFile(root + "/sub/page.php").setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile(root + "/sub/deeper/style.css")
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // Another owner and group, where the process may give them (as root); else the file
    // stays the test's own.
    static_cast<void>(
        ::chown(QFile::encodeName(root + "/foreign.htm").constData(), 65534, 65534) == 0);
    qint64 seconds = 1000000000;
    for (const QString &page : pages)
        SetTime(root + "/" + page, seconds += 86400);
    QStringList files;
    for (const QString &page : pages)
        files << root + "/" + page;
    SetTime(root + "/sub/target.htm", seconds + 86400);
    files << root + "/shortcut.htm";
    return files;
}

// Keeps the rows; optionally acts before a file is taken up.
class Rows : public RunObserver {
public:
    std::function<void(std::size_t)> beforeFile;
    std::map<QString, QString> failures; // path -> reason
    std::map<QString, int> counts; // path -> replacements of a processed file
    std::map<QString, QString> notes; // path -> note of a processed file that has one
    QStringList order; // the rows' paths, as they came
    int processed = 0;

    void fileStarting(std::size_t index) override
    {
        if (beforeFile)
            beforeFile(index);
    }
    void fileFinished(const ReportRow &row, const RunCounters &counters) override
    {
        order << PathToQString(row.path);
        if (row.failed())
            failures[PathToQString(row.path)] = row.failure;
        else
            counts[PathToQString(row.path)] = row.replacements.value_or(-1);
        if (!row.failed() && !row.note.isEmpty())
            notes[PathToQString(row.path)] = row.note;
        processed = counters.processed;
    }
};

RunResult Replace(const QStringList &files, const QString &journalRoot, Rows &rows,
    const QString &search = "foo", const QString &replacement = "bar", int kept = kJournalsKept)
{
    ReplaceJob plan;
    plan.files = Paths(files);
    plan.search = search;
    plan.replacement = replacement;
    plan.settings.journalRoot = PathFromQString(journalRoot);
    plan.settings.journalsKept = kept;
    // One file after the other: a test kills the run at a known file or reads the journal's
    // entries in plan order. A journal over several workers is tried in tst_workers.cpp.
    plan.settings.workers = 1;
    return ExecuteRun(plan, rows, CancelFlag {});
}

// Undoes the newest run under journalRoot, as a program started afresh would find it.
RunResult UndoLast(
    const QString &journalRoot, Rows &rows, JournalRun *undone = nullptr, int kept = kJournalsKept)
{
    auto run = std::make_shared<JournalRun>();
    if (!LastJournal(PathFromQString(journalRoot), *run, nullptr)) {
        RunResult none;
        none.failure = QStringLiteral("no journal");
        return none;
    }
    if (undone)
        *undone = *run;
    return ExecuteRun(UndoJob(run, PathFromQString(journalRoot), kept), rows, CancelFlag {});
}

QStringList JournalFolderNames(const QString &root)
{
    QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    return names;
}

// Mounts made from now on are this process's alone: test programs running meanwhile (the
// drive list's among them) never see a tmpfs come and go.
bool MountsOfOurOwn()
{
    static const bool own = ::unshare(CLONE_NEWNS) == 0
        && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return own;
}

// A tmpfs mounted over a folder while it lives, where the process may mount one.
class TmpfsMount {
public:
    explicit TmpfsMount(const QString &folder)
        : m_folder(QFile::encodeName(folder))
    {
        m_ok = ::geteuid() == 0 && MountsOfOurOwn()
            && ::mount("verbmill-test", m_folder.constData(), "tmpfs", 0, "size=16m") == 0;
    }
    ~TmpfsMount()
    {
        if (m_ok)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    bool ok() const { return m_ok; }

private:
    QByteArray m_folder;
    bool m_ok = false;
};

// A journal's folder name for a run started at this time, as a clock set so would give it.
QString JournalNameAt(const QDateTime &started)
{
    return started.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) + QStringLiteral("-000000-1");
}

// The journal's header as the version before sequences wrote it.
void DropSequence(const QString &folder)
{
    QByteArray header;
    for (const QByteArray &line : ReadAll(folder + "/run").split('\n'))
        if (!line.isEmpty() && !line.startsWith("sequence="))
            header += line + '\n';
    WriteFile(folder + "/run", header);
}

// The records with every line of this kind rewritten by change (or left out, where it gives
// an empty line).
void RewriteRecords(const QString &folder, const QByteArray &kind,
    const std::function<QByteArray(QByteArray)> &change)
{
    QByteArray records;
    for (const QByteArray &line : ReadAll(folder + "/records").split('\n')) {
        if (line.isEmpty())
            continue;
        const QByteArray changed = line.startsWith(kind + '\t') ? change(line) : line;
        if (!changed.isEmpty())
            records += changed + '\n';
    }
    WriteFile(folder + "/records", records);
}

// An ext4 image of a few MiB loop-mounted over a folder while it lives, where the process may
// (root, loop devices, mkfs.ext4); else reason says why not.
class LoopMount {
public:
    LoopMount(const QString &image, const QString &folder)
        : m_folder(folder)
    {
        const auto run = [this](const QString &program, const QStringList &arguments) {
            QProcess process;
            process.start(program, arguments);
            if (!process.waitForFinished(60000) || process.exitCode() != 0) {
                reason = program + ": "
                    + QString::fromLocal8Bit(process.readAllStandardError()).trimmed()
                    + process.errorString();
                return QByteArray();
            }
            return process.readAllStandardOutput().trimmed();
        };
        if (::geteuid() != 0 || !MountsOfOurOwn()) {
            reason = QStringLiteral("needs root and a mount namespace of its own");
            return;
        }
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(8) << 20)) {
            reason = file.errorString();
            return;
        }
        file.close();
        // No blocks reserved for root: the test runs as root and must find the disk full.
        run(QStringLiteral("mkfs.ext4"), {"-F", "-q", "-m", "0", image});
        if (!reason.isEmpty())
            return;
        m_device = QString::fromLocal8Bit(run(QStringLiteral("losetup"), {"-f", "--show", image}));
        if (m_device.isEmpty()) {
            reason = QStringLiteral("no loop device: ") + reason;
            return;
        }
        QDir().mkpath(folder);
        m_ok = ::mount(QFile::encodeName(m_device).constData(),
                   QFile::encodeName(folder).constData(), "ext4", 0, nullptr)
            == 0;
        if (!m_ok)
            reason = QStringLiteral("mount: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    ~LoopMount()
    {
        if (m_ok)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
        if (!m_device.isEmpty())
            QProcess::execute(QStringLiteral("losetup"), {"-d", m_device});
    }
    bool ok() const { return m_ok; }
    QString reason;

private:
    QString m_folder;
    QString m_device;
    bool m_ok = false;
};

} // namespace

class TestJournal : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void defaultRoot_data();
    void defaultRoot();
    void runThenUndoGivesTheTreeBack_data();
    void runThenUndoGivesTheTreeBack();
    void fileChangedAfterRunIsLeftAndReported_data();
    void fileChangedAfterRunIsLeftAndReported();
    void undoOfUndo();
    void undoOfAnOlderKeptRun();
    void undoRemovesTheBackupsItsRunMade();
    void undoRowsFollowTheRun();
    void killedRunLeavesUsableJournal_data();
    void killedRunLeavesUsableJournal();
    void killedBeforeTheRenameLeavesTheFileWhole();
    void journalThatCannotBeWrittenLeavesFiles_data();
    void journalThatCannotBeWrittenLeavesFiles();
    void pruningKeepsTheNewest_data();
    void pruningKeepsTheNewest();
    void undoWithOneJournalKeptPutsEveryFileBack();
    void pruningLeavesAJournalStillBeingWritten();
    void fileReplacedTwiceInOneRunIsUndoneWhole();
    void undoInPlaceThatCannotWriteLeavesTheFileWhole();
    void undoInPlaceWhoseTimesFailIsCounted();
    void cancelledUndoLeavesTheRestToUndo();
    void undoOfferedWithoutReadingRecords_data();
    void undoOfferedWithoutReadingRecords();
    void runsInTheOrderTheyWereMade_data();
    void runsInTheOrderTheyWereMade();
    void damagedJournalIsToldNotFollowed_data();
    void damagedJournalIsToldNotFollowed();
    void undoOnAFullDiskGoesOnWithoutItsJournal();

private:
    QTemporaryDir m_state;
};

void TestJournal::initTestCase()
{
    // Nothing here may reach the user's own state folder.
    QVERIFY(m_state.isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_state.path()));
}

void TestJournal::defaultRoot_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QString>("expected");
    const QString home = QDir::homePath();
    // clang-format off
    QTest::newRow("state folder set")      << QByteArray("/srv/state") << QStringLiteral("/srv/state/verbmill/journal");
    QTest::newRow("state folder relative") << QByteArray("state")      << home + "/.local/state/verbmill/journal";
    QTest::newRow("state folder empty")    << QByteArray()             << home + "/.local/state/verbmill/journal";
    // clang-format on
}

void TestJournal::defaultRoot()
{
    QFETCH(QByteArray, state);
    QFETCH(QString, expected);
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", state);
    const QString root = PathToQString(DefaultJournalRoot());
    qputenv("XDG_STATE_HOME", saved);
    QCOMPARE(root, expected);
}

void TestJournal::runThenUndoGivesTheTreeBack_data()
{
    QTest::addColumn<bool>("otherFileSystem");
    // clang-format off
    QTest::newRow("journal on the site's file system") << false;
    QTest::newRow("journal on a tmpfs")                << true;
    // clang-format on
}

void TestJournal::runThenUndoGivesTheTreeBack()
{
    QFETCH(bool, otherFileSystem);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString site = dir.filePath("site");
    const QString journal = dir.filePath("journal");
    QVERIFY(QDir().mkpath(journal));
    std::unique_ptr<TmpfsMount> mount;
    if (otherFileSystem) {
        mount = std::make_unique<TmpfsMount>(journal);
        if (!mount->ok())
            QSKIP("A tmpfs cannot be mounted here (needs root)");
    }
    const QStringList files = MakeSite(site);
    const Snapshot before = SnapshotOf(site);
    struct stat index { };
    ::stat(QFile::encodeName(site + "/index.htm").constData(), &index);

    Rows run;
    const RunResult replaced = Replace(files, journal, run);
    QVERIFY(replaced.durabilityError.isEmpty());
    QCOMPARE(run.failures, (std::map<QString, QString> {}));
    QVERIFY(!Difference(before, SnapshotOf(site)).isEmpty());

    JournalRun found;
    QVERIFY(LastJournal(PathFromQString(journal), found, nullptr));
    QCOMPARE(found.search, QStringLiteral("foo"));
    QCOMPARE(found.replacement, QStringLiteral("bar"));
    QVERIFY(!found.undo);
    // index, page, style, foreign, linked and the link's target.
    QCOMPARE(found.entries.size(), std::size_t(6));
    // Beside the site the old inode itself is kept; elsewhere a copy of its bytes.
    struct stat saved { };
    QCOMPARE(::stat(found.entries.front().saved.c_str(), &saved), 0);
    QCOMPARE(saved.st_ino == index.st_ino && saved.st_dev == index.st_dev, !otherFileSystem);

    Rows undo;
    const RunResult undone = UndoLast(journal, undo);
    QVERIFY(undone.failure.isEmpty());
    QCOMPARE(undo.failures, (std::map<QString, QString> {}));
    QCOMPARE(undo.processed, 6);
    QCOMPARE(Difference(before, SnapshotOf(site)), QString());
}

void TestJournal::fileChangedAfterRunIsLeftAndReported_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason");
    const QString changed = ChangedAfterRunText();
    // clang-format off
    QTest::newRow("other bytes, same size and time") << "same size" << changed;
    QTest::newRow("text added")                      << "append"    << changed;
    QTest::newRow("same bytes saved anew")           << "new inode" << changed;
    QTest::newRow("deleted")                         << "delete"    << DeletedAfterRunText();
    // clang-format on
}

void TestJournal::fileChangedAfterRunIsLeftAndReported()
{
    QFETCH(QString, change);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString site = dir.filePath("site");
    const QString journal = dir.filePath("journal");
    const QStringList files = MakeSite(site);
    const Snapshot before = SnapshotOf(site);
    Rows run;
    Replace(files, journal, run);
    QCOMPARE(run.failures.size(), std::size_t(0));

    const QString edited = site + "/index.htm";
    const QByteArray written = ReadAll(edited);
    struct stat st { };
    ::stat(QFile::encodeName(edited).constData(), &st);
    if (change == "same size") {
        QByteArray other = written;
        other[0] = other[0] == 'x' ? 'y' : 'x';
        QFile file(edited);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(other), other.size());
        file.close();
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(edited).constData(), times, 0), 0);
    } else if (change == "append") {
        QFile file(edited);
        QVERIFY(file.open(QIODevice::Append));
        file.write("<p>added later</p>");
    } else if (change == "new inode") {
        WriteFile(edited + ".new", written);
        QVERIFY(::rename(QFile::encodeName(edited + ".new").constData(),
                    QFile::encodeName(edited).constData())
            == 0);
    } else {
        QVERIFY(QFile::remove(edited));
    }
    const Snapshot afterEdit = SnapshotOf(site);

    Rows undo;
    UndoLast(journal, undo);
    QCOMPARE(undo.failures, (std::map<QString, QString> {{edited, reason}}));
    QCOMPARE(undo.processed, 5);
    // The edited file as the user left it; every other file as it was before the run.
    Snapshot expected = before;
    expected.erase(QStringLiteral("index.htm"));
    if (const auto left = afterEdit.find(QStringLiteral("index.htm")); left != afterEdit.end())
        expected[left->first] = left->second;
    QCOMPARE(Difference(expected, SnapshotOf(site)), QString());
}

void TestJournal::undoOfUndo()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString site = dir.filePath("site");
    const QString journal = dir.filePath("journal");
    const QStringList files = MakeSite(site);
    const Snapshot before = SnapshotOf(site);
    Rows run;
    Replace(files, journal, run);
    const Snapshot afterRun = SnapshotOf(site);

    Rows undo;
    JournalRun first;
    UndoLast(journal, undo, &first);
    QCOMPARE(Difference(before, SnapshotOf(site)), QString());

    // The undo is the last run now, with the texts of the run it undid; the run it undid is
    // not offered again.
    JournalRun last;
    QVERIFY(LastJournal(PathFromQString(journal), last, nullptr));
    QVERIFY(last.undo);
    QVERIFY(last.folder != first.folder);
    QCOMPARE(last.search, QStringLiteral("foo"));
    QCOMPARE(last.entries.size(), first.entries.size());

    Rows again;
    UndoLast(journal, again);
    QCOMPARE(again.failures, (std::map<QString, QString> {}));
    QCOMPARE(Difference(afterRun, SnapshotOf(site)), QString());

    // And once more: back to the first state.
    Rows third;
    UndoLast(journal, third);
    QCOMPARE(Difference(before, SnapshotOf(site)), QString());
}

void TestJournal::undoOfAnOlderKeptRun()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString journal = dir.filePath("journal");
    const QString a = dir.filePath("a.htm");
    const QString b = dir.filePath("b.htm");
    const QString c = dir.filePath("c.htm");
    const QString d = dir.filePath("d.htm");
    WriteFile(a, "foo one\n");
    WriteFile(b, "foo two\nfoo\n");
    WriteFile(c, "foo three\n");
    WriteFile(d, "x x\n");
    Rows first, second, third;
    Replace({a, b, c}, journal, first); // foo -> bar in all three, twice in b
    Replace({b}, journal, second, "bar", "baz"); // b changed again, twice
    Replace({d}, journal, third, "x", "y");
    QCOMPARE(ReadAll(b), QByteArray("baz two\nbaz\n"));

    // Newest first, each with its texts and files.
    std::vector<JournalRun> runs = KeptRuns(PathFromQString(journal));
    QCOMPARE(runs.size(), std::size_t(3));
    QCOMPARE(runs[0].search, QStringLiteral("x"));
    QCOMPARE(runs[1].search, QStringLiteral("bar"));
    QCOMPARE(runs[2].search, QStringLiteral("foo"));
    QCOMPARE(runs[2].entries.size(), std::size_t(3));

    // The third newest goes back where no later run changed its files; b keeps what the
    // second run wrote, with its reason.
    Rows undo;
    const NativePath root = PathFromQString(journal);
    ExecuteRun(UndoJob(std::make_shared<JournalRun>(runs[2]), root), undo, CancelFlag {});
    QCOMPARE(ReadAll(a), QByteArray("foo one\n"));
    QCOMPARE(ReadAll(c), QByteArray("foo three\n"));
    QCOMPARE(ReadAll(b), QByteArray("baz two\nbaz\n"));
    QCOMPARE(ReadAll(d), QByteArray("y y\n"));
    QCOMPARE(undo.failures, (std::map<QString, QString> {{b, ChangedAfterRunText()}}));
    QCOMPARE(undo.counts, (std::map<QString, int> {{a, 1}, {c, 1}}));

    // The undone run is offered no more; its undo is, newest, and the others stay in order.
    runs = KeptRuns(root);
    QCOMPARE(runs.size(), std::size_t(3));
    QVERIFY(runs[0].undo);
    QCOMPARE(runs[1].search, QStringLiteral("x"));
    QCOMPARE(runs[2].search, QStringLiteral("bar"));

    // The second run's file goes back with the count that run made in it; a journal kept
    // before counts were recorded gives one, whatever the run made.
    Rows undoSecond;
    ExecuteRun(UndoJob(std::make_shared<JournalRun>(runs[2]), root), undoSecond, CancelFlag {});
    QCOMPARE(ReadAll(b), QByteArray("bar two\nbar\n"));
    QCOMPARE(undoSecond.counts, (std::map<QString, int> {{b, 2}}));
    const QString records = PathToQString(runs[1].folder) + "/records";
    QByteArray lines = ReadAll(records);
    QVERIFY(lines.contains("\nC\t") || lines.startsWith("C\t"));
    QByteArray withoutCounts;
    for (const QByteArray &line : lines.split('\n'))
        if (!line.isEmpty() && !line.startsWith("C\t"))
            withoutCounts += line + '\n';
    WriteFile(records, withoutCounts);
    auto older = std::make_shared<JournalRun>();
    QVERIFY(ReadJournal(runs[1].folder, *older, nullptr));
    Rows undoThird;
    ExecuteRun(UndoJob(older, root), undoThird, CancelFlag {});
    QCOMPARE(ReadAll(d), QByteArray("x x\n"));
    QCOMPARE(undoThird.counts, (std::map<QString, int> {{d, 1}}));
}

void TestJournal::undoRemovesTheBackupsItsRunMade()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString journal = dir.filePath("journal");
    const QString fresh = dir.filePath("a.htm"); // gets its first backup from the run
    const QString older = dir.filePath("b.htm"); // has one from before
    const QString linked = dir.filePath("c.htm"); // another name: rewritten in place
    const QString mine = dir.filePath("d.htm"); // its backup replaced by the user since
    for (const QString &page : {fresh, older, linked, mine})
        WriteFile(page, "foo\n");
    WriteFile(dir.filePath("b_backup.htm"), "the first state\n");
    QCOMPARE(::link(QFile::encodeName(linked).constData(),
                 QFile::encodeName(dir.filePath("c-hard.htm")).constData()),
        0);
    ReplaceJob job;
    job.files = Paths({fresh, older, linked, mine});
    job.search = "foo";
    job.replacement = "bar";
    job.backup = true;
    job.settings.journalRoot = PathFromQString(journal);
    job.settings.workers = 1;
    Rows run;
    ExecuteRun(job, run, CancelFlag {});
    QCOMPARE(run.failures, (std::map<QString, QString> {}));
    QCOMPARE(run.processed, 4);
    for (const char *made : {"a_backup.htm", "c_backup.htm", "d_backup.htm"})
        QCOMPARE(ReadAll(dir.filePath(made)), QByteArray("foo\n"));
    QFile::remove(dir.filePath("d_backup.htm"));
    WriteFile(dir.filePath("d_backup.htm"), "my own copy\n");

    Rows undo;
    QVERIFY(UndoLast(journal, undo).failure.isEmpty());
    QCOMPARE(undo.processed, 4);
    for (const QString &page : {fresh, older, linked, mine})
        QCOMPARE(ReadAll(page), QByteArray("foo\n"));
    // Those the run made go; the one from before, and the user's own, stay.
    QVERIFY(!QFileInfo::exists(dir.filePath("a_backup.htm")));
    QVERIFY(!QFileInfo::exists(dir.filePath("c_backup.htm")));
    QCOMPARE(ReadAll(dir.filePath("b_backup.htm")), QByteArray("the first state\n"));
    QCOMPARE(ReadAll(dir.filePath("d_backup.htm")), QByteArray("my own copy\n"));
}

void TestJournal::undoRowsFollowTheRun()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString journal = dir.filePath("journal");
    const QString a = dir.filePath("a.htm");
    const QString b = dir.filePath("b.htm");
    const QString c = dir.filePath("c.htm");
    const QString alias = dir.filePath("alias.htm"); // a again, through a link
    WriteFile(a, "foo\n");
    WriteFile(b, "foo\n");
    WriteFile(c, "foo\n");
    QVERIFY(QFile::link(a, alias));
    Rows run;
    // a is replaced twice: foo -> foo-foo -> foo-foo-foo.
    Replace({a, b, alias, c}, journal, run, "foo", "foo-foo");
    QCOMPARE(ReadAll(a), QByteArray("foo-foo-foo-foo\n"));

    Rows undo;
    QVERIFY(UndoLast(journal, undo).failure.isEmpty());
    QCOMPARE(undo.failures, (std::map<QString, QString> {}));
    QCOMPARE(ReadAll(a), QByteArray("foo\n"));
    // The run's order, a's two entries together at its first place, the last one first.
    QCOMPARE(undo.order, QStringList({alias, a, b, c}));
}

void TestJournal::killedRunLeavesUsableJournal_data()
{
    QTest::addColumn<int>("killedBefore");
    // clang-format off
    QTest::newRow("after the first file") << 1;
    QTest::newRow("half-way")             << 3;
    // clang-format on
}

void TestJournal::killedRunLeavesUsableJournal()
{
    QFETCH(int, killedBefore);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString site = dir.filePath("site");
    const QString journal = dir.filePath("journal");
    QStringList files;
    for (int i = 0; i < 6; ++i) {
        files << site + QStringLiteral("/page%1.htm").arg(i);
        QDir().mkpath(site);
        WriteFile(files.last(), QByteArray("foo ") + QByteArray::number(i));
        SetTime(files.last(), 1200000000 + i);
    }
    const Snapshot before = SnapshotOf(site);

    const pid_t child = ::fork();
    if (child == 0) {
        Rows rows;
        rows.beforeFile = [killedBefore](std::size_t index) {
            if (index == std::size_t(killedBefore))
                ::raise(SIGKILL);
        };
        Replace(files, journal, rows);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The files before the kill are replaced or, their batch not yet on disk, as they were;
    // the others as they were.
    for (int i = 0; i < files.size(); ++i) {
        const QByteArray content = ReadAll(files[i]);
        const QByteArray original = QByteArray("foo ") + QByteArray::number(i);
        QVERIFY2(content == original || (i < killedBefore && content == "bar" + original.mid(3)),
            content.constData());
    }

    // A record the kill cut short counts for nothing.
    const QStringList folders = JournalFolderNames(journal);
    QCOMPARE(folders.size(), 1);
    QFile records(journal + "/" + folders.first() + "/records");
    QVERIFY(records.open(QIODevice::Append));
    records.write("F\t99\t12\t");
    records.close();

    Rows undo;
    JournalRun undone;
    const RunResult result = UndoLast(journal, undo, &undone);
    QVERIFY(result.failure.isEmpty());
    QCOMPARE(undone.entries.size(), std::size_t(killedBefore));
    QCOMPARE(undo.failures, (std::map<QString, QString> {}));
    QCOMPARE(Difference(before, SnapshotOf(site)), QString());
}

void TestJournal::killedBeforeTheRenameLeavesTheFileWhole()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString site = dir.filePath("site");
    const QString journal = dir.filePath("journal");
    QVERIFY(QDir().mkpath(site));
    const QString page = site + "/page.htm";
    WriteFile(page, "foo once\n");
    SetTime(page, 1300000000);
    const Snapshot before = SnapshotOf(site);

    // Killed with the original linked into the journal and its record written, before the
    // new content took the file's place.
    const pid_t child = ::fork();
    if (child == 0) {
        RunPlan plan;
        plan.files = Paths({page});
        plan.search = "foo";
        plan.replacement = "bar";
        Rows rows;
        CancelFlag cancel;
        RunCounters counters;
        io::DurabilityLog written;
        Journal kept(PathFromQString(journal), kJournalsKept, plan.search, plan.replacement, false);
        RunContext context {plan, rows, cancel, counters, written};
        context.shared.journal = &kept;
        context.shared.seams.at = [](StepPoint point, std::size_t) {
            if (point == StepPoint::Kept)
                ::raise(SIGKILL);
        };
        ReplaceInFile(0, context);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    QCOMPARE(ReadAll(page), QByteArray("foo once\n"));
    QCOMPARE(SnapshotOf(site).at(QStringLiteral("page.htm")).links, 2u); // its journal link

    // The undo finds the original itself: it is left, counted, and loses the second name.
    Rows undo;
    JournalRun undone;
    UndoLast(journal, undo, &undone);
    QCOMPARE(undone.entries.size(), std::size_t(1));
    QCOMPARE(undo.failures, (std::map<QString, QString> {}));
    QCOMPARE(undo.processed, 1);
    QCOMPARE(Difference(before, SnapshotOf(site)), QString());
}

void TestJournal::journalThatCannotBeWrittenLeavesFiles_data()
{
    QTest::addColumn<bool>("sizeLimit");
    // clang-format off
    QTest::newRow("journal folder under a file")   << false;
    QTest::newRow("record past the file size limit") << true;
    // clang-format on
}

void TestJournal::journalThatCannotBeWrittenLeavesFiles()
{
    QFETCH(bool, sizeLimit);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString site = dir.filePath("site");
    const QStringList files = MakeSite(site);
    const Snapshot before = SnapshotOf(site);
    QString journal = dir.filePath("journal");
    std::unique_ptr<FileSizeLimit> limit;
    if (sizeLimit) {
        // Room for every page and the journal's header, not for a record: each original is
        // linked and then its record fails, so the link must go again.
        limit = std::make_unique<FileSizeLimit>(120);
        if (!limit->ok())
            QSKIP("The file size limit cannot be lowered here");
    } else {
        // A journal folder whose parent is a file: it cannot be made, even by root.
        WriteFile(dir.filePath("state"), "a file");
        journal = dir.filePath("state/journal");
    }
    Rows run;
    Replace(files, journal, run);
    limit.reset();
    QCOMPARE(run.failures.size(), std::size_t(6));
    for (const auto &[path, reason] : run.failures)
        QVERIFY2(reason.startsWith(QStringLiteral("Не удалось сохранить оригинал для отмены: ")),
            qPrintable(path + ": " + reason));
    QCOMPARE(Difference(before, SnapshotOf(site)), QString());
}

void TestJournal::pruningKeepsTheNewest_data()
{
    QTest::addColumn<int>("kept");
    // clang-format off
    QTest::newRow("as set up")   << kJournalsKept;
    QTest::newRow("three")       << 3;
    // clang-format on
}

void TestJournal::pruningKeepsTheNewest()
{
    QFETCH(int, kept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString journal = dir.filePath("journal");
    const QString page = dir.filePath("page.htm");
    WriteFile(page, "foo");

    // A run that writes nothing keeps no journal; nor does a dry run.
    Rows idle;
    Replace({page}, journal, idle, "absent", "x", kept);
    ReplaceJob dry;
    dry.files = Paths({page});
    dry.search = "foo";
    dry.replacement = "bar";
    dry.dryRun = true;
    dry.settings.journalRoot = PathFromQString(journal);
    ExecuteRun(dry, idle, CancelFlag {});
    QCOMPARE(JournalFolderNames(journal), QStringList());

    QStringList made;
    const int runs = kept + 2;
    for (int i = 0; i < runs; ++i) {
        Rows rows;
        const bool even = i % 2 == 0;
        Replace({page}, journal, rows, even ? "foo" : "bar", even ? "bar" : "foo", kept);
        QCOMPARE(rows.processed, 1);
        JournalRun last;
        QVERIFY(LastJournal(PathFromQString(journal), last, nullptr));
        made << PathToQString(last.folder.filename());
    }
    QCOMPARE(made.size(), runs);
    // Once the pruned journals' files are swept, nothing else is left beside the kept ones.
    WaitForJournalSweep();
    QCOMPARE(JournalFolderNames(journal), made.mid(runs - kept));
}

void TestJournal::undoWithOneJournalKeptPutsEveryFileBack()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString site = dir.filePath("site");
    const QString journal = dir.filePath("journal");
    QVERIFY(QDir().mkpath(site));
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        files << site + QStringLiteral("/f%1").arg(i);
        WriteFile(files.last(), "hello " + QByteArray::number(i));
    }
    const Snapshot before = SnapshotOf(site);
    Rows run;
    Replace(files, journal, run, "hello", "bye", 1);
    QCOMPARE(run.processed, 3);

    // The undo's own journal is made at its first file; the one it undoes is not pruned then.
    Rows undo;
    UndoLast(journal, undo, nullptr, 1);
    QCOMPARE(undo.failures, (std::map<QString, QString> {}));
    QCOMPARE(undo.processed, 3);
    QCOMPARE(Difference(before, SnapshotOf(site)), QString());
}

void TestJournal::pruningLeavesAJournalStillBeingWritten()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString journal = dir.filePath("journal");
    const QString first = dir.filePath("first.htm");
    const QString second = dir.filePath("second.htm");
    WriteFile(first, "foo first");
    WriteFile(second, "foo second");

    // A run still going (as another program's would be) has written one file so far.
    RunPlan plan;
    plan.files = Paths({first});
    plan.search = "foo";
    plan.replacement = "bar";
    Rows rows;
    CancelFlag cancel;
    RunCounters counters;
    io::DurabilityLog written;
    Journal live(PathFromQString(journal), 1, plan.search, plan.replacement, false);
    RunContext context {plan, rows, cancel, counters, written};
    context.shared.journal = &live;
    QCOMPARE(ReplaceInFile(0, context), StepOutcome::Processed);
    const QString liveName = PathToQString(live.folder().filename());
    QVERIFY(!liveName.isEmpty());

    // Another run that keeps one journal leaves it alone.
    Rows other;
    Replace({second}, journal, other, "foo", "bar", 1);
    QCOMPARE(other.processed, 1);
    WaitForJournalSweep();
    QVERIFY2(JournalFolderNames(journal).contains(liveName),
        qPrintable(JournalFolderNames(journal).join(' ')));
    JournalRun kept;
    QVERIFY(ReadJournal(live.folder(), kept, nullptr));
    QCOMPARE(kept.entries.size(), std::size_t(1));
    QVERIFY(QFileInfo::exists(PathToQString(kept.entries.front().saved)));
}

void TestJournal::fileReplacedTwiceInOneRunIsUndoneWhole()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString site = dir.filePath("site");
    const QString journal = dir.filePath("journal");
    QVERIFY(QDir().mkpath(site));
    const QString page = site + "/page.htm";
    WriteFile(page, "a\n");
    SetTime(page, 1400000000);
    const Snapshot before = SnapshotOf(site);
    // A list that names the page twice replaces what the first time left.
    Rows run;
    Replace({page, page}, journal, run, "a", "aa");
    QCOMPARE(ReadAll(page), QByteArray("aaaa\n"));

    Rows undo;
    UndoLast(journal, undo);
    QCOMPARE(undo.failures, (std::map<QString, QString> {}));
    QCOMPARE(undo.processed, 2);
    QCOMPARE(Difference(before, SnapshotOf(site)), QString());
}

// A page with a second hard link (so undo writes over it in place) that a run has made much
// smaller; returns the run's journal folder.
void MakeShrunkLinkedPage(const QString &site, const QString &journal)
{
    QVERIFY(QDir().mkpath(site));
    const QString page = site + "/page.htm";
    WriteFile(page, QByteArray("foo").repeated(1000));
    SetTime(page, 1500000000);
    QCOMPARE(::link(QFile::encodeName(page).constData(),
                 QFile::encodeName(site + "/alias.htm").constData()),
        0);
    Rows run;
    Replace({page}, journal, run, "foo", "b");
    QCOMPARE(run.processed, 1);
    QCOMPARE(ReadAll(page), QByteArray("b").repeated(1000));
}

void TestJournal::undoInPlaceThatCannotWriteLeavesTheFileWhole()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString site = dir.filePath("site");
    const QString journal = dir.filePath("journal");
    MakeShrunkLinkedPage(site, journal);
    const Snapshot afterRun = SnapshotOf(site);

    // Room for what the run wrote, not for the original: the original must be whole beside
    // the page before the page is touched.
    Rows undo;
    {
        FileSizeLimit limit(2000);
        if (!limit.ok())
            QSKIP("The file size limit cannot be lowered here");
        UndoLast(journal, undo);
    }
    QCOMPARE(undo.failures.size(), std::size_t(1));
    QCOMPARE(undo.processed, 0);
    QCOMPARE(Difference(afterRun, SnapshotOf(site)), QString());
}

void TestJournal::undoInPlaceWhoseTimesFailIsCounted()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString site = dir.filePath("site");
    const QString journal = dir.filePath("journal");
    MakeShrunkLinkedPage(site, journal);
    const QString page = site + "/page.htm";

    // Made immutable once its bytes are back: only its times cannot be given back then.
    auto run = std::make_shared<JournalRun>();
    QVERIFY(LastJournal(PathFromQString(journal), *run, nullptr));
    ImmutableGuard guard {page};
    QString refused;
    StepSeams seams;
    seams.at = [&](StepPoint point, std::size_t) {
        if (point == StepPoint::Replaced && !SetImmutable(page, true, &refused))
            refused = refused.isEmpty() ? QStringLiteral("refused") : refused;
    };
    Rows undo;
    ExecuteRun(UndoJob(run, PathFromQString(journal)), undo, CancelFlag {}, seams);
    if (!refused.isEmpty())
        QSKIP(qPrintable("chattr +i is not possible here: " + refused));
    SetImmutable(page, false);
    QCOMPARE(ReadAll(page), QByteArray("foo").repeated(1000));
    QCOMPARE(undo.failures, (std::map<QString, QString> {}));
    QCOMPARE(undo.processed, 1);
    // The undo's journal tells what it left, so the undo can be undone in turn.
    Rows again;
    UndoLast(journal, again);
    QCOMPARE(again.failures, (std::map<QString, QString> {}));
    QCOMPARE(ReadAll(page), QByteArray("b").repeated(1000));
}

void TestJournal::cancelledUndoLeavesTheRestToUndo()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString site = dir.filePath("site");
    const QString journal = dir.filePath("journal");
    QVERIFY(QDir().mkpath(site));
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        files << site + QStringLiteral("/page%1.htm").arg(i);
        WriteFile(files.last(), "foo " + QByteArray::number(i));
        SetTime(files.last(), 1600000000 + i);
    }
    const Snapshot before = SnapshotOf(site);
    Rows run;
    Replace(files, journal, run);
    QCOMPARE(run.processed, 3);

    // Cancelled once one file is back.
    auto first = std::make_shared<JournalRun>();
    QVERIFY(LastJournal(PathFromQString(journal), *first, nullptr));
    CancelFlag cancel;
    Rows undo;
    undo.beforeFile = [&cancel](std::size_t index) {
        if (index == 0)
            cancel.request(); // seen before the next file
    };
    const RunResult cancelled = ExecuteRun(UndoJob(first, PathFromQString(journal)), undo, cancel);
    QVERIFY(cancelled.cancelled);
    QCOMPARE(undo.processed, 1);

    // What is left of the run is offered next, and gives the rest back.
    JournalRun rest;
    QVERIFY(LastJournal(PathFromQString(journal), rest, nullptr));
    QCOMPARE(rest.folder, first->folder);
    QCOMPARE(rest.entries.size(), std::size_t(2));
    Rows again;
    UndoLast(journal, again);
    QCOMPARE(again.failures, (std::map<QString, QString> {}));
    QCOMPARE(again.processed, 2);
    QCOMPARE(Difference(before, SnapshotOf(site)), QString());
}

void TestJournal::undoOfferedWithoutReadingRecords_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("offered");
    // clang-format off
    QTest::newRow("no journal")                     << "none"        << false;
    QTest::newRow("a run's journal")                << "run"         << true;
    QTest::newRow("undone")                         << "undone"      << false;
    QTest::newRow("undone, an older one behind it") << "older"       << true;
    QTest::newRow("no record yet")                  << "no records"  << false;
    QTest::newRow("records lost, original kept")    << "records lost" << true;
    QTest::newRow("no header")                      << "no header"   << false;
    // clang-format on
}

void TestJournal::undoOfferedWithoutReadingRecords()
{
    QFETCH(QString, state);
    QFETCH(bool, offered);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString journal = dir.filePath("journal");
    const QString page = dir.filePath("page.htm");
    WriteFile(page, "foo");
    Rows rows;
    if (state == "older")
        Replace({page}, journal, rows, "foo", "bar");
    if (state != "none")
        Replace({page}, journal, rows, state == "older" ? "bar" : "foo", "baz");
    const QStringList folders = JournalFolderNames(journal);
    const QString last = folders.isEmpty() ? QString() : journal + "/" + folders.last();
    if (state == "undone" || state == "older")
        QVERIFY(MarkUndone(PathFromQString(last), nullptr));
    else if (state == "no records")
        QVERIFY(QFile(last + "/records").resize(0) && QFile::remove(last + "/f0"));
    else if (state == "records lost")
        QVERIFY(QFile(last + "/records").resize(0));
    else if (state == "no header")
        QVERIFY(QFile::remove(last + "/run"));
    QCOMPARE(JournalToUndo(PathFromQString(journal)), offered);
    JournalRun found;
    QCOMPARE(LastJournal(PathFromQString(journal), found, nullptr), offered);
}

void TestJournal::runsInTheOrderTheyWereMade_data()
{
    // What stands beside the first run's journal, named a day ahead of the clock.
    QTest::addColumn<QString>("ahead");
    QTest::addColumn<int>("kept");
    // clang-format off
    QTest::newRow("the first run's, named a day ahead")            << "journal"      << 1;
    QTest::newRow("an older version's, named a day ahead")         << "old journal"  << 1;
    QTest::newRow("fifty empty folders named like journals")       << "empty"        << 10;
    // clang-format on
}

void TestJournal::runsInTheOrderTheyWereMade()
{
    QFETCH(QString, ahead);
    QFETCH(int, kept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString journal = dir.filePath("journal");
    const QString page = dir.filePath("page.htm");
    WriteFile(page, "foo");
    Rows first;
    Replace({page}, journal, first, "foo", "bar", kept);
    QCOMPARE(first.processed, 1);
    const QString firstFolder = journal + "/" + JournalFolderNames(journal).constFirst();
    const QDateTime tomorrow = QDateTime::currentDateTimeUtc().addDays(1);
    QStringList notJournals;
    if (ahead == "empty") {
        for (int i = 0; i < 50; ++i) {
            notJournals << JournalNameAt(tomorrow.addSecs(i));
            QVERIFY(QDir(journal).mkdir(notJournals.last()));
        }
    } else {
        if (ahead == "old journal")
            DropSequence(firstFolder);
        QVERIFY(QDir(journal).rename(QFileInfo(firstFolder).fileName(), JournalNameAt(tomorrow)));
    }

    // The next run is the newest, whatever the names say: it stays, and undo takes it back.
    Rows second;
    Replace({page}, journal, second, "bar", "baz", kept);
    QCOMPARE(second.processed, 1);
    WaitForJournalSweep();
    JournalRun last;
    QVERIFY(LastJournal(PathFromQString(journal), last, nullptr));
    QCOMPARE(last.search, QStringLiteral("bar"));
    QStringList warnings;
    const std::vector<JournalRun> runs = KeptRuns(PathFromQString(journal), &warnings);
    QCOMPARE(int(runs.size()), std::min(kept, 2));
    QCOMPARE(warnings.size(), notJournals.size());
    for (const QString &name : notJournals)
        QVERIFY2(warnings.filter(name).size() == 1, qPrintable(warnings.join('\n')));

    Rows undo;
    UndoLast(journal, undo, nullptr, kept);
    QCOMPARE(undo.failures, (std::map<QString, QString> {}));
    QCOMPARE(ReadAll(page), QByteArray("bar"));
    // Its own journal is the newest now, not pruned at once: the undo can be undone.
    WaitForJournalSweep();
    QVERIFY(LastJournal(PathFromQString(journal), last, nullptr));
    QVERIFY(last.undo);
    // The folders that are no journals were left as they were.
    for (const QString &name : notJournals)
        QVERIFY(QFileInfo(journal + "/" + name).isDir());
}

void TestJournal::damagedJournalIsToldNotFollowed_data()
{
    QTest::addColumn<QString>("damage");
    // Which row fails: the damaged page's, or the journal's records' own; empty: none.
    QTest::addColumn<QString>("failed");
    QTest::addColumn<QString>("named"); // the journal's file its reason names
    // clang-format off
    QTest::newRow("records emptied")               << "empty records"  << "records" << "records";
    QTest::newRow("a line that names no file")     << "stray line"     << "records" << "records";
    QTest::newRow("a malformed record")            << "malformed"      << "page"    << "records";
    QTest::newRow("a truncated original")          << "truncated"      << "page"    << "f0";
    QTest::newRow("another file's bytes as the original") << "other bytes" << "page" << "f0";
    QTest::newRow("the original replaced by a link")      << "link"        << "page" << "f0";
    QTest::newRow("an older version's records, whole")    << "old records" << ""     << "";
    // clang-format on
}

void TestJournal::damagedJournalIsToldNotFollowed()
{
    QFETCH(QString, damage);
    QFETCH(QString, failed);
    QFETCH(QString, named);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString site = dir.filePath("site");
    const QString journal = dir.filePath("journal");
    QVERIFY(QDir().mkpath(site));
    const QString page = site + "/page.htm"; // the first replaced: f0 in the journal
    const QString other = site + "/other.htm";
    const QString outside = dir.filePath("outside.txt"); // what a link would lead to
    const QByteArray original("foo in the page\n");
    WriteFile(page, original);
    WriteFile(other, "foo elsewhere\n");
    WriteFile(outside, original);
    Rows run;
    Replace({page, other}, journal, run);
    QCOMPARE(run.processed, 2);
    const QString folder = journal + "/" + JournalFolderNames(journal).constFirst();
    const QString records = folder + "/records";
    const QString saved = folder + "/f0";

    if (damage == "empty records") {
        QVERIFY(QFile(records).resize(0));
    } else if (damage == "stray line") {
        QFile file(records);
        QVERIFY(file.open(QIODevice::Append));
        file.write("T\t7\t123\n");
    } else if (damage == "malformed") {
        RewriteRecords(folder, "F", [](QByteArray line) {
            QList<QByteArray> fields = line.split('\t');
            if (fields[1] == "0")
                fields[5] = "x" + fields[5]; // its inode
            return fields.join('\t');
        });
    } else if (damage == "truncated") {
        QVERIFY(QFile(saved).resize(4));
    } else if (damage == "other bytes") {
        QVERIFY(QFile::remove(saved));
        WriteFile(saved, QByteArray("bar in the page\n")); // its size, not its bytes
    } else if (damage == "link") {
        QVERIFY(QFile::remove(saved));
        QVERIFY(QFile::link(outside, saved)); // to the very bytes of the original
    } else if (damage == "old records") {
        RewriteRecords(folder, "O", [](QByteArray) { return QByteArray(); });
        DropSequence(folder);
    }
    const QString failedPath = failed == "page" ? page : failed == "records" ? records : QString();
    const QString namedPath = named.isEmpty() ? QString() : folder + "/" + named;

    // The run is offered, with what is damaged.
    const std::vector<JournalRun> runs = KeptRuns(PathFromQString(journal));
    QCOMPARE(runs.size(), std::size_t(1));
    QCOMPARE(runs.front().damaged(), failed == "records" || damage == "malformed");
    QVERIFY(JournalToUndo(PathFromQString(journal)));

    Rows undo;
    const RunResult result
        = ExecuteRun(UndoJob(std::make_shared<JournalRun>(runs.front()), PathFromQString(journal)),
            undo, CancelFlag {});
    QVERIFY(result.failure.isEmpty());
    if (failedPath.isEmpty()) {
        QCOMPARE(undo.failures, (std::map<QString, QString> {}));
        QCOMPARE(ReadAll(page), original);
    } else {
        QCOMPARE(undo.failures.size(), std::size_t(1));
        QCOMPARE(undo.failures.begin()->first, failedPath);
        QVERIFY2(undo.failures.begin()->second.contains(namedPath),
            qPrintable(undo.failures.begin()->second));
        // What the damaged record names is left as the run left it.
        QCOMPARE(
            ReadAll(page), damage == "stray line" ? original : QByteArray("bar in the page\n"));
    }
    // A journal read as damaged stays offered, to be told again.
    if (runs.front().damaged()) {
        const std::vector<JournalRun> offered = KeptRuns(PathFromQString(journal));
        QVERIFY(std::any_of(offered.begin(), offered.end(),
            [&](const JournalRun &kept) { return kept.folder == runs.front().folder; }));
    }
    // The page whose record is whole is back, unless the records were lost with it.
    QCOMPARE(ReadAll(other),
        damage == "empty records" ? QByteArray("bar elsewhere\n") : QByteArray("foo elsewhere\n"));
    // Nothing was written through a link, nor is one in the site.
    QCOMPARE(ReadAll(outside), original);
    QVERIFY(!QFileInfo(page).isSymLink());
}

void TestJournal::undoOnAFullDiskGoesOnWithoutItsJournal()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString disk = dir.filePath("disk");
    LoopMount mount(dir.filePath("disk.img"), disk);
    if (!mount.ok())
        QSKIP(qPrintable("no loop-mounted ext4 here: " + mount.reason));
    const QString site = disk + "/site";
    const QString journal = disk + "/journal";
    QVERIFY(QDir().mkpath(site));
    QStringList files;
    for (int i = 0; i < 20; ++i) {
        files << site + QStringLiteral("/page%1.htm").arg(i);
        WriteFile(files.last(), "foo " + QByteArray::number(i));
        SetTime(files.last(), 1700000000 + i);
    }
    const Snapshot before = SnapshotOf(site);
    Rows run;
    Replace(files, journal, run);
    QCOMPARE(run.processed, 20);

    // Not a block left, for the undo's own journal either.
    {
        QFile filler(disk + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        for (qint64 piece = 1 << 16; piece > 0; piece /= 2) {
            const QByteArray block(piece, 'x');
            while (filler.write(block) == block.size()) { }
        }
    }
    QVERIFY2(!QDir(journal).mkdir(QStringLiteral("probe")), "the disk is not full");

    // Every original is put back (they were kept already), each row saying its undo cannot
    // be undone in turn.
    Rows undo;
    const RunResult result = UndoLast(journal, undo);
    QVERIFY(result.failure.isEmpty());
    QCOMPARE(undo.failures, (std::map<QString, QString> {}));
    QCOMPARE(undo.processed, 20);
    QCOMPARE(undo.notes.size(), std::size_t(20));
    for (const auto &[path, note] : undo.notes)
        QVERIFY2(note.startsWith(QStringLiteral("Журнал отмены не записан (")), qPrintable(note));
    QCOMPARE(Difference(before, SnapshotOf(site)), QString());
}

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
