/*
 * Runs the command line inside the test process over small trees of files and checks which files
 * change, the exit code and the text on both streams. A typical test lays out files holding
 * "foo\n", calls Run to replace foo with bar, and asks Rewritten which files changed. Paths are
 * relative, so the tests count on the temporary folder that init makes anew for each data row
 * being the current one. The home folder and libgit2 are instead set up once, before any
 * repository is made. Expected texts are Russian unless a test sets the language to English.
 */
#include "clirun.h"
#include "testfiles.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <git2.h>

#include <memory>

#include <unistd.h>

using namespace verbmill;
using namespace verbmill::cli;
using namespace verbmill::testsupport;

namespace {

// What one run left behind. The two streams are kept apart, so a test can ask for an empty error
// stream and still search the output.
struct Outcome {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Takes the environment by value: the input set below goes into a copy and the caller's own object
// stays as it was. The arguments become UTF-8 bytes, the form RunCli takes.
Outcome Run(const QStringList &arguments, CliEnvironment environment = {},
    const QByteArray &input = {})
{
    QList<QByteArray> bytes;
    for (const QString &argument : arguments)
        bytes << argument.toUtf8();
    QBuffer in;
    in.setData(input);
    in.open(QIODevice::ReadOnly);
    // Replaces whatever input the caller's environment held; text for the standard input has to
    // come through the input parameter. With none given, the run reads an open but empty buffer.
    environment.input = &in;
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

// Each file holds "foo\n"; folders are made on the way.
void MakeTree(const QStringList &files)
{
    // A failed QVERIFY here returns from this helper alone. The failure is recorded, but the
    // calling test goes on to its next statement.
    for (const QString &file : files) {
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        WriteFile(file, "foo\n");
    }
}

// The files now holding "bar\n", and any holding something else than "foo\n" or "bar\n" with
// its content.
QStringList Rewritten(const QStringList &files)
{
    // Keeps the order of the names given, so a caller either lists its expected names in that
    // order or sorts both sides. A file still holding "foo\n" is left out. Other content is
    // reported with the name: t/a.htm holding "foox\n" comes back as "t/a.htm=foox\n", which
    // matches no expected name and shows the content in the failure.
    QStringList rewritten;
    for (const QString &file : files) {
        const QByteArray content = ReadAll(file);
        if (content == "bar\n")
            rewritten << file;
        else if (content != "foo\n")
            rewritten << file + u'=' + QString::fromUtf8(content);
    }
    return rewritten;
}

// Makes a repository with a working tree (the last argument, 0, means not bare), so its data lies
// in a .git folder inside the given one. The handle is freed at once, since the tests need just
// what is on disk. libgit2 must be initialised before this, which initTestCase does.
bool MakeRepository(const QString &folder)
{
    git_repository *repository = nullptr;
    if (git_repository_init(&repository, QFile::encodeName(folder).constData(), 0) != 0)
        return false;
    git_repository_free(repository);
    return true;
}

// A Git working tree and a tree that is none, each with the rule files of its kind.
const QStringList kTreeFiles {
    "repo/a.htm", "repo/keep.log", "repo/x.log", "repo/build/b.htm", "repo/secret.txt",
    "repo/old.bak", "repo/sub/local.htm", "repo/sub/only-here.htm", "repo/sub/deep/only-here.htm",
    "repo/sub/deep/local.htm", "repo/sub/ign1.htm", "repo/vendor/lib/v.htm", "repo/x.min.js",
    "repo/.h.htm", "repo/.hid/c.htm", "repo/.git/notes.txt",
    "plain/a.htm", "plain/t.txt", "plain/n/keep.txt", "plain/n/other.txt", "plain/.svn/s.htm",
    "plain/CVS/c.htm", "plain/_darcs/d.htm", "plain/.hg/h.htm", "plain/.bzr/b.htm"};

} // namespace

// Qt Test calls initTestCase once, then init, the test and cleanup for each data row. No row
// therefore sees files left by the one before, while the home folder is shared by them all.
class TestCliWalk : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void walkTakes_data();
    void walkTakes();
    void linksStayInTheWalkedFolders_data();
    void linksStayInTheWalkedFolders();
    void folderSwappedAfterTheWalkIsRefused();
    void walkBesideTheRunKeepsItsOrder_data();
    void walkBesideTheRunKeepsItsOrder();
    void cancelWhileTheWalkGoesOn_data();
    void cancelWhileTheWalkGoesOn();
    void binaryFiles_data();
    void binaryFiles();
    void backupsLeft_data();
    void backupsLeft();
    void listFromStandardInput_data();
    void listFromStandardInput();
    void colourAndQuiet_data();
    void colourAndQuiet();

private:
    // Holds the Git settings for the whole test program. It is a member, so the folder is still
    // there whenever a run looks up the global excludes.
    QTemporaryDir m_home;
    std::unique_ptr<CurrentTemporaryFolder> m_dir;
};

// Points Git's user settings at a folder of the test's own, so the rules on the machine running it
// can't change which files a walk takes.
void TestCliWalk::initTestCase()
{
    // The user's global excludes file, as Git finds it: before libgit2 reads the home folder.
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    // Names a folder that is not created here, so no settings or ignore file of the real user are
    // picked up from the usual place.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
    WriteFile(m_home.filePath(QStringLiteral(".gitconfig")),
        "[core]\n\texcludesfile = " + QFile::encodeName(m_home.filePath(QStringLiteral("global")))
            + "\n");
    // This rule leaves out repo/old.bak in walkTakes; no rule file inside the repository mentions
    // it.
    WriteFile(m_home.filePath(QStringLiteral("global")), "*.bak\n");
    // Has to follow the two qputenv calls, because libgit2 takes its search paths from the
    // environment. It also has to come before MakeRepository.
    git_libgit2_init();
}

void TestCliWalk::init()
{
    m_dir = std::make_unique<CurrentTemporaryFolder>();
    QVERIFY(m_dir->isValid());
}

void TestCliWalk::cleanup()
{
    // Given up here and not left to the next init: the assignment there would make the new folder
    // before destroying the old one.
    m_dir.reset();
}

void TestCliWalk::walkTakes_data()
{
    // The arguments that follow "foo" and "bar" on the command line, and the files of kTreeFiles
    // that must then hold "bar\n", in any order.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("rewritten");
    // What the rules of the plain tree leave: a.htm, because its .gitignore doesn't count outside
    // a Git tree, and n/keep.txt, which the nested .ignore takes back from the "*.txt" above it.
    // t.txt and n/other.txt stay ignored.
    const QStringList plainDefault {"plain/a.htm", "plain/n/keep.txt"};
    // clang-format off
    QTest::newRow("a Git working tree: its ignore files, info/exclude, the global excludes") << QStringList{"repo"} << QStringList{"repo/a.htm", "repo/keep.log", "repo/sub/deep/only-here.htm", "repo/vendor/lib/v.htm", "repo/x.min.js"};
    // local.htm is ignored at both depths and ign1.htm by .ignore. The rule "/only-here.htm" is
    // tied to the folder of its rule file, so the file of that name in deep is still taken.
    QTest::newRow("a sub-folder of the working tree keeps the rules above it") << QStringList{"repo/sub"} << QStringList{"repo/sub/deep/only-here.htm"};
    // Adds .h.htm and .hid/c.htm to the default set, while .git/notes.txt stays out although .git
    // is a hidden name too.
    QTest::newRow("hidden names") << QStringList{"--hidden", "repo"} << QStringList{"repo/a.htm", "repo/keep.log", "repo/sub/deep/only-here.htm", "repo/vendor/lib/v.htm", "repo/x.min.js", "repo/.h.htm", "repo/.hid/c.htm"};
    QTest::newRow("no ignore rules") << QStringList{"--no-ignore", "repo"} << QStringList{"repo/a.htm", "repo/keep.log", "repo/x.log", "repo/build/b.htm", "repo/secret.txt", "repo/old.bak", "repo/sub/local.htm", "repo/sub/only-here.htm", "repo/sub/deep/only-here.htm", "repo/sub/deep/local.htm", "repo/sub/ign1.htm", "repo/vendor/lib/v.htm", "repo/x.min.js"};
    QTest::newRow("hidden and no ignore rules: .git still left out") << QStringList{"--hidden", "--no-ignore", "repo"} << QStringList{"repo/a.htm", "repo/keep.log", "repo/x.log", "repo/build/b.htm", "repo/secret.txt", "repo/old.bak", "repo/sub/local.htm", "repo/sub/only-here.htm", "repo/sub/deep/only-here.htm", "repo/sub/deep/local.htm", "repo/sub/ign1.htm", "repo/vendor/lib/v.htm", "repo/x.min.js", "repo/.h.htm", "repo/.hid/c.htm"};
    // Excludes work on top of the ignore rules: the path glob drops vendor/lib/v.htm, the name
    // glob drops x.min.js, and the other three files of the default set remain.
    QTest::newRow("excludes: a path glob and a name glob") << QStringList{"--exclude", "vendor/**", "--exclude=*.min.js", "repo"} << QStringList{"repo/a.htm", "repo/keep.log", "repo/sub/deep/only-here.htm"};
    QTest::newRow("excludes ignore case, as the mask does") << QStringList{"--exclude", "VENDOR/**", "--exclude=*.Min.JS", "repo"} << QStringList{"repo/a.htm", "repo/keep.log", "repo/sub/deep/only-here.htm"};
    // Naming a folder drops all that lies below it, at any depth: the 13 files of the --no-ignore
    // row lose the five under repo/sub, which leaves 8.
    QTest::newRow("an exclude of a folder") << QStringList{"--exclude", "sub", "--no-ignore", "repo"} << QStringList{"repo/a.htm", "repo/keep.log", "repo/x.log", "repo/build/b.htm", "repo/secret.txt", "repo/old.bak", "repo/vendor/lib/v.htm", "repo/x.min.js"};
    QTest::newRow("several masks") << QStringList{"--mask", "*.htm;*.js", "repo"} << QStringList{"repo/a.htm", "repo/sub/deep/only-here.htm", "repo/vendor/lib/v.htm", "repo/x.min.js"};
    // In this row and the next two the path is given outright. Ignore rules and the .git exception
    // sift what a walk finds, not what the user names.
    QTest::newRow("a file inside .git named is taken") << QStringList{"repo/.git/notes.txt"} << QStringList{"repo/.git/notes.txt"};
    QTest::newRow("an ignored file named is taken") << QStringList{"repo/x.log"} << QStringList{"repo/x.log"};
    QTest::newRow("an ignored folder named is walked") << QStringList{"repo/build"} << QStringList{"repo/build/b.htm"};
    QTest::newRow("no Git tree: nested .ignore files, no .gitignore, no version-control folders") << QStringList{"plain"} << plainDefault;
    // .svn, .hg and .bzr would be let in by --hidden if they were left out just for their dot; CVS
    // and _darcs have no dot at all. The result is the same as without the option.
    QTest::newRow("no Git tree, hidden names: still no version-control folders") << QStringList{"--hidden", "plain"} << plainDefault;
    QTest::newRow("one folder of the working tree") << QStringList{"--no-recurse", "repo"} << QStringList{"repo/a.htm", "repo/keep.log", "repo/x.min.js"};
    // clang-format on
}

void TestCliWalk::walkTakes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, rewritten);
    // Comes before the rule files: info/exclude is written into .git/info, a folder MakeTree does
    // not make.
    QVERIFY(MakeRepository(QStringLiteral("repo")));
    MakeTree(kTreeFiles);
    // The order of these patterns matters, as the last one that matches decides: "!keep.log" after
    // "*.log" brings keep.log back while x.log stays ignored.
    WriteFile(QStringLiteral("repo/.gitignore"), "build/\n*.log\n!keep.log\n");
    WriteFile(QStringLiteral("repo/.git/info/exclude"), "secret.txt\n");
    WriteFile(QStringLiteral("repo/sub/.gitignore"), "local.htm\n/only-here.htm\n");
    WriteFile(QStringLiteral("repo/sub/.ignore"), "ign*.htm\n");
    // A trap: if this file were read outside a Git tree, plain/a.htm would be left out and the
    // "plain" rows would fail.
    WriteFile(QStringLiteral("plain/.gitignore"), "*.htm\n");
    WriteFile(QStringLiteral("plain/.ignore"), "*.txt\n");
    WriteFile(QStringLiteral("plain/n/.ignore"), "!keep.txt\n");
    // Read before the run, since the content is written by libgit2 and not known to the test.
    const QByteArray config = ReadAll(QStringLiteral("repo/.git/config"));
    const Outcome outcome = Run(QStringList {"foo", "bar"} + arguments);
    QVERIFY2(outcome.err.isEmpty(), outcome.err.constData());
    QCOMPARE(outcome.code, 0);
    // Both lists are sorted because this test is about which files are taken;
    // walkBesideTheRunKeepsItsOrder checks the order.
    QStringList sorted = Rewritten(kTreeFiles);
    sorted.sort();
    rewritten.sort();
    QCOMPARE(sorted, rewritten);
    // The rule files and the repository's own are never rewritten, whatever they hold.
    QCOMPARE(ReadAll(QStringLiteral("repo/.git/config")), config);
    QCOMPARE(ReadAll(QStringLiteral("repo/.gitignore")), QByteArray("build/\n*.log\n!keep.log\n"));
}

void TestCliWalk::linksStayInTheWalkedFolders_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("err");
    // Without --follow the one link counted is s/out.htm, a link to a file outside s. The links to
    // folders are passed over and not counted.
    const QByteArray counted = "verbmill-cli: s: Пропущено ссылок: 1 (ведут за пределы "
                               "просматриваемых папок)\n";
    // clang-format off
    QTest::newRow("links to folders not followed") << QStringList{"s"} << counted;
    // Two now: s/a/b/up3 is followed far enough to see that it leads above s, and s/out.htm still
    // points outside. s/inside stays within the tree and is not counted.
    QTest::newRow("followed, but not out of the tree") << QStringList{"--follow", "s"} << QByteArray("verbmill-cli: s: Пропущено ссылок: 2 (ведут за пределы просматриваемых папок)\n");
    // With outside walked as well, the target of s/out.htm lies in a walked folder, so nothing is
    // reported.
    QTest::newRow("a file link's target in another walked folder") << QStringList{"s", "outside"} << QByteArray();
    // clang-format on
}

void TestCliWalk::linksStayInTheWalkedFolders()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, err);
    MakeTree({"s/a/file.htm", "s/a/b/c.txt", "outside/o.htm"});
    // A link up and out of the tree (to the folder that holds s and outside), a link to a
    // folder inside it, a link to a file outside, a link and a hard link to a file inside.
    QVERIFY(::symlink("../../..", "s/a/b/up3") == 0);
    // A symbolic link's target is read from the folder holding the link, so "a" means s/a. The
    // paths given to ::link further down are read from the current folder instead.
    QVERIFY(::symlink("a", "s/inside") == 0);
    QVERIFY(::symlink("../outside/o.htm", "s/out.htm") == 0);
    QVERIFY(::symlink("a/file.htm", "s/in.htm") == 0);
    QVERIFY(::link("s/a/file.htm", "s/hard.htm") == 0);
    // A replacement holding its search text shows each extra pass.
    const Outcome outcome = Run(QStringList {"foo", "foox"} + arguments);
    // s/a/file.htm can be reached by its own name, by s/in.htm, by s/hard.htm and, with --follow,
    // through s/inside. A second pass would turn "foox" into "fooxx", so "foox\n" shows that it
    // was processed once.
    QCOMPARE(outcome.err, err);
    QCOMPARE(outcome.code, 0);
    QCOMPARE(ReadAll(QStringLiteral("s/a/file.htm")), QByteArray("foox\n"));
    // The file outside may change just when its folder is named as an argument. A link pointing at
    // it is not enough.
    const QByteArray outside = arguments.contains(QStringLiteral("outside")) ? "foox\n" : "foo\n";
    QCOMPARE(ReadAll(QStringLiteral("outside/o.htm")), outside);
    // The link must survive as a link: a new file put in its place would still show the right
    // text.
    QVERIFY(QFileInfo(QStringLiteral("s/in.htm")).isSymLink());
}

void TestCliWalk::folderSwappedAfterTheWalkIsRefused()
{
    // Both folders hold a file.htm, so after the swap the path s/a/file.htm leads to a real file
    // outside. A run trusting the path from the walk would rewrite it.
    MakeTree({"s/a/file.htm", "s/b.htm", "outside/file.htm"});
    CliEnvironment environment;
    // Between the walk and the run's step: the walked folder gives way to a link out.
    environment.fileStarting = [](std::size_t index) {
        // The hook is called for later files too, and the swap can be done once: by then s/a is a
        // link and s/a-moved exists.
        if (index != 0)
            return;
        QVERIFY(QDir().rename(QStringLiteral("s/a"), QStringLiteral("s/a-moved")));
        QVERIFY(::symlink("../outside", "s/a") == 0);
    };
    // One worker, so that no other file is being worked on while the folder is swapped.
    const Outcome outcome = Run({"--jobs", "1", "foo", "bar", "s"}, environment);
    // A file that fails makes the exit code 1 but doesn't stop the run: s/b.htm is still
    // rewritten.
    QCOMPARE(outcome.code, 1);
    QCOMPARE(ReadAll(QStringLiteral("outside/file.htm")), QByteArray("foo\n"));
    QCOMPARE(ReadAll(QStringLiteral("s/a-moved/file.htm")), QByteArray("foo\n"));
    QCOMPARE(ReadAll(QStringLiteral("s/b.htm")), QByteArray("bar\n"));
    QVERIFY2(outcome.err.contains(
                 "s/a/file.htm: не обработан: Папка файла заменена после просмотра"),
        outcome.err.constData());
}

// Folders d0..d11 of 40 pages each holding "foo\n", a backup of d0/p0.htm and a hard link of
// d3/p1.htm in d7: more files than the walk hands on in one piece.
QStringList MakeWideTree()
{
    // Returns 481 names, 12 times 40 pages and the backup. The hard link is on disk but not in the
    // list. An empty list means the link could not be made, which callers check before going on.
    QStringList files;
    for (int folder = 0; folder < 12; ++folder) {
        for (int page = 0; page < 40; ++page)
            files << QStringLiteral("t/d%1/p%2.htm").arg(folder).arg(page);
    }
    files << QStringLiteral("t/d0/p0_backup.htm");
    MakeTree(files);
    if (::link("t/d3/p1.htm", "t/d7/hard.htm") != 0)
        return {};
    return files;
}

void TestCliWalk::walkBesideTheRunKeepsItsOrder_data()
{
    // The test adds "t" after these arguments, so a row naming a folder has two to walk.
    QTest::addColumn<QStringList>("arguments");
    // clang-format off
    QTest::newRow("a dry run, 8 workers") << QStringList{"--dry-run", "-j", "8"};
    QTest::newRow("a run, 8 workers") << QStringList{"-j", "8"};
    QTest::newRow("a run, one worker") << QStringList{"-j", "1"};
    // t/d3 is reached twice, by its own name and again within t.
    QTest::newRow("two walks over one tree, backups taken") << QStringList{"-j", "8", "--include-backups", "t/d3"};
    // t itself holds just folders, so without recursion it adds no file and the plan is the 40
    // pages of t/d5.
    QTest::newRow("one folder, without recurse") << QStringList{"-j", "8", "--no-recurse", "t/d5"};
    // clang-format on
}

// Builds the plan first in one piece and takes its order as the reference. The run hands files to
// its workers while still walking, and its rows must come out in that same order however the
// workers finish.
void TestCliWalk::walkBesideTheRunKeepsItsOrder()
{
    QFETCH(QStringList, arguments);
    const QStringList files = MakeWideTree();
    QVERIFY(!files.isEmpty());
    const QStringList command = QStringList {"foo", "bar"} + arguments + QStringList {"t"};
    // What the walk's plan holds, made whole before any file is touched, as a list run has it.
    QList<QByteArray> bytes;
    for (const QString &argument : command)
        bytes << argument.toUtf8();
    CliOptions options;
    QString error;
    // Parses the same bytes Run will pass on, so the plan and the two runs below start from the
    // same options.
    QVERIFY(ParseArguments(bytes, Language::Russian, options, &error, true));
    ReplaceJob plan;
    QStringList warnings;
    QVERIFY(BuildPlan(options, {}, plan, warnings, &error));
    QStringList planned;
    for (const NativePath &name : plan.names)
        planned << PathToQString(name);
    // Guards against two empty lists comparing equal. 40 is the smallest plan here, that of the
    // row without recursion.
    QVERIFY(planned.size() >= 40);

    const Outcome tsv = Run(QStringList {"--report", "tsv"} + command);
    QCOMPARE(tsv.code, 0);
    QStringList rows;
    const QList<QByteArray> lines = tsv.out.split('\n');
    // Starts at 1 to skip the header. The line break at the end of the report gives an empty last
    // piece, which is skipped too.
    for (qsizetype at = 1; at < lines.size(); ++at) {
        if (!lines[at].isEmpty())
            rows << QString::fromUtf8(lines[at].left(lines[at].indexOf('\t')));
    }
    QCOMPARE(rows, planned);
    // Run again over what the first left: the totals at the end are the plan's.
    if (!options.dryRun) {
        // The first run has turned these files into "bar\n", so they are put back to give the
        // second one the same work. A dry run wrote nothing.
        for (const QString &file : files)
            WriteFile(file, "foo\n");
    }
    const Outcome lined = Run(command);
    QCOMPARE(lined.code, 0);
    // Not planned.size(): a backup left alone has its own row but isn't part of the total, as the
    // rows of backupsLeft show. Both %1 take the one number, so 40 gives "обработано 40 файлов из
    // 40".
    const QString total = QString::number(RunTotalOf(plan));
    QVERIFY2(lined.out.contains(
                 QStringLiteral("обработано %1 файлов из %1").arg(total).toUtf8()),
        lined.out.right(300).constData());
}

void TestCliWalk::cancelWhileTheWalkGoesOn_data()
{
    QTest::addColumn<int>("workers");
    QTest::newRow("one worker") << 1;
    QTest::newRow("eight workers") << 8;
}

void TestCliWalk::cancelWhileTheWalkGoesOn()
{
    QFETCH(int, workers);
    const QStringList files = MakeWideTree();
    QVERIFY(!files.isEmpty());
    // The environment holds just a pointer to the flag, so the flag has to outlive the run.
    CancelFlag flag;
    CliEnvironment environment;
    environment.cancel = &flag;
    // Ctrl+C as the first files are at work, the walk still going on.
    environment.fileStarting = [&flag](std::size_t index) {
        // Index 20 is far enough for some rows to be finished and far from the end of about 480
        // files. The bound of 100 rows below leaves room for files already at work when the
        // request comes.
        if (index == 20)
            flag.request();
    };
    const Outcome outcome
        = Run({"--jobs", QString::number(workers), "--report", "tsv", "foo", "bar", "t"},
            environment);
    QCOMPARE(outcome.code, int(kExitCancelled));
    // Each page old or new, whole, and a row for each new one; none beyond the first few.
    QStringList rows;
    for (const QByteArray &line : outcome.out.split('\n').mid(1)) {
        if (!line.isEmpty())
            rows << QString::fromUtf8(line.left(line.indexOf('\t')));
    }
    // A file cut short would come back as "name=content". No row has such a name, so the loop
    // below also proves that each file is whole.
    const QStringList rewritten = Rewritten(files);
    const QStringList linked {QStringLiteral("t/d3/p1.htm"), QStringLiteral("t/d7/hard.htm")};
    for (const QString &file : rewritten) {
        // The two names of one file: the walk takes the one it reaches first.
        const bool named = rows.contains(file)
            || (linked.contains(file) && (rows.contains(linked[0]) || rows.contains(linked[1])));
        QVERIFY2(named, qPrintable(file));
    }
    QVERIFY(!rows.isEmpty());
    QVERIFY2(rows.size() < 100, qPrintable(QString::number(rows.size())));
    // No temporary file left anywhere.
    for (int folder = 0; folder < 12; ++folder) {
        const QStringList entries = EntriesOf(QStringLiteral("t/d%1").arg(folder));
        // d0 has 40 pages and the backup, d7 has 40 pages and the hard link, and the other folders
        // have 40 pages. One entry more would be something the cancelled run left.
        QCOMPARE(entries.size(), folder == 0 ? 41 : folder == 7 ? 41 : 40);
    }
}

void TestCliWalk::binaryFiles_data()
{
    // The text after the replacement depends on the arguments alone; the english column chooses
    // the language of the expected line. Lengths are given with the byte strings because a
    // QByteArray made from a bare literal ends at its first NUL.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QByteArray>("binaryAfter");
    QTest::addColumn<QByteArray>("line");
    const QByteArray late = QByteArray(kBinaryProbeBytes, 'a') + "\0foo";
    // clang-format off
    QTest::newRow("left untouched") << QStringList{"foo", "bar", "t"} << false << QByteArray("foo\0foo", 7) << QByteArray("t/b.bin: замен 0, байт 7 -> 7, Двоичный файл — пропущен\n");
    QTest::newRow("left untouched, English") << QStringList{"foo", "bar", "t"} << true << QByteArray("foo\0foo", 7) << QByteArray("t/b.bin: replacements 0, bytes 7 -> 7, Binary file — skipped\n");
    // Naming the file lifts ignore rules but not this one; --binary is what takes it.
    QTest::newRow("named on its own, still left") << QStringList{"foo", "bar", "t/b.bin"} << false << QByteArray("foo\0foo", 7) << QByteArray("t/b.bin: замен 0, байт 7 -> 7, Двоичный файл — пропущен\n");
    // The note follows the language while the code at the end does not: the JSON row has a Russian
    // note and the same "binary-skipped".
    QTest::newRow("the note of a TSV report, English") << QStringList{"--report", "tsv", "foo", "bar", "t"} << true << QByteArray("foo\0foo", 7) << QByteArray("t/b.bin\tskipped\t7\t7\t0\tBinary file — skipped\tbinary-skipped\n");
    QTest::newRow("the note of a JSON report") << QStringList{"--report", "json", "foo", "bar", "t"} << false << QByteArray("foo\0foo", 7) << QByteArray("{\"name\": {\"text\": \"t/b.bin\"}, \"status\": \"skipped\", \"size_before\": 7, \"size_after\": 7, \"count\": 0, \"note\": \"Двоичный файл — пропущен\", \"code\": \"binary-skipped\"}");
    // Both sides of the NUL are searched: two replacements, and seven bytes before and after.
    QTest::newRow("taken with --binary") << QStringList{"--binary", "foo", "bar", "t"} << false << QByteArray("bar\0bar", 7) << QByteArray("t/b.bin: замен 2, байт 7 -> 7\n");
    // clang-format on
}

void TestCliWalk::binaryFiles()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, english);
    QFETCH(QByteArray, binaryAfter);
    QFETCH(QByteArray, line);
    QVERIFY(QDir().mkpath(QStringLiteral("t")));
    WriteFile(QStringLiteral("t/b.bin"), QByteArray("foo\0foo", 7));
    // A NUL past the bytes looked at: text as far as the rule goes.
    const QByteArray late = QByteArray(kBinaryProbeBytes, 'a') + QByteArray("\0foo", 4);
    WriteFile(QStringLiteral("t/late.txt"), late);
    CliEnvironment environment;
    environment.language = english ? Language::English : Language::Russian;
    const Outcome outcome = Run(arguments, environment);
    QCOMPARE(outcome.code, 0);
    QVERIFY2(outcome.err.isEmpty(), outcome.err.constData());
    QCOMPARE(ReadAll(QStringLiteral("t/b.bin")), binaryAfter);
    QVERIFY2(outcome.out.contains(line), outcome.out.constData());
    // When b.bin is the one path given, late.txt is not visited and keeps its "foo", so there is
    // nothing to compare.
    if (!arguments.contains(QStringLiteral("t/b.bin"))) {
        QCOMPARE(ReadAll(QStringLiteral("t/late.txt")),
            QByteArray(kBinaryProbeBytes, 'a') + QByteArray("\0bar", 4));
    }
}

// A file counts as a backup when the file it would be a copy of is beside it, not by its name
// alone. Each row says what is rewritten, which new files appear and which lines must be printed.
void TestCliWalk::backupsLeft_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("rewritten");
    QTest::addColumn<QStringList>("made"); // files that were not there before
    QTest::addColumn<QByteArrayList>("lines"); // each on the output
    // Of t/index.htm, t/index_backup.htm beside it, and the ordinary t/x_backup.htm and
    // t/sub/index_backup.htm (no x.htm, no sub/index.htm).
    const QStringList ordinary {"t/index.htm", "t/sub/index_backup.htm", "t/x_backup.htm"};
    const QStringList all = QStringList {
        "t/index.htm", "t/index_backup.htm", "t/sub/index_backup.htm", "t/x_backup.htm"};
    const QByteArray left(
        "t/index_backup.htm: замен 0, байт 4 -> 4, Резервная копия — не изменяется\n");
    // clang-format off
    QTest::newRow("a walk leaves it") << QStringList{"foo", "bar", "t"} << false << QByteArray() << ordinary << QStringList{} << QByteArrayList{left, "Статус замены: обработано 3 файлов из 3\n"};
    // The backup gets a line of its own but isn't counted: four files lie in the tree and the
    // status says 3 of 3.
    QTest::newRow("in English") << QStringList{"foo", "bar", "t"} << true << QByteArray() << ordinary << QStringList{} << QByteArrayList{"t/index_backup.htm: replacements 0, bytes 4 -> 4, Backup copy — left unchanged\n", "Replacement status: 3 files processed of 3\n"};
    // Leaving out the one file named is not an error: the status says 0 of 0 and the exit code is
    // still 0.
    QTest::newRow("named on its own, still left") << QStringList{"foo", "bar", "t/index_backup.htm"} << false << QByteArray() << QStringList{} << QStringList{} << QByteArrayList{left, "Статус замены: обработано 0 файлов из 0\n"};
    QTest::newRow("a list's entry, left") << QStringList{"--list", "-", "foo", "bar"} << false << QByteArray("t/index.htm\nt/index_backup.htm\n") << QStringList{"t/index.htm"} << QStringList{} << QByteArrayList{left, "Статус замены: обработано 1 файлов из 1\n"};
    QTest::newRow("the TSV note") << QStringList{"--report", "tsv", "foo", "bar", "t"} << false << QByteArray() << ordinary << QStringList{} << QByteArrayList{"t/index_backup.htm\tskipped\t4\t4\t0\tРезервная копия — не изменяется\tbackup-left\n"};
    // Two new files and not three: the backup name for index.htm is index_backup.htm, which is
    // already there. The two ordinary files get theirs, with a second "_backup" in the name.
    QTest::newRow("with --backup, left and not backed up") << QStringList{"--backup", "foo", "bar", "t"} << false << QByteArray() << ordinary << QStringList{"t/sub/index_backup_backup.htm", "t/x_backup_backup.htm"} << QByteArrayList{left};
    QTest::newRow("taken with --include-backups") << QStringList{"--include-backups", "foo", "bar", "t"} << false << QByteArray() << all << QStringList{} << QByteArrayList{"Статус замены: обработано 4 файлов из 4\n"};
    // index_backup.htm is rewritten here, yet no index_backup_backup.htm is made for it.
    QTest::newRow("taken, and no backup of a backup") << QStringList{"--include-backups", "--backup", "foo", "bar", "t"} << false << QByteArray() << all << QStringList{"t/sub/index_backup_backup.htm", "t/x_backup_backup.htm"} << QByteArrayList{"t/index_backup.htm: замен 1, байт 4 -> 4\n"};
    // clang-format on
}

void TestCliWalk::backupsLeft()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, english);
    QFETCH(QByteArray, input);
    QFETCH(QStringList, rewritten);
    QFETCH(QStringList, made);
    QFETCH(QByteArrayList, lines);
    const QStringList before {
        "t/index.htm", "t/index_backup.htm", "t/sub/index_backup.htm", "t/x_backup.htm"};
    MakeTree(before);
    CliEnvironment environment;
    environment.language = english ? Language::English : Language::Russian;
    const Outcome outcome = Run(arguments, environment, input);
    QCOMPARE(outcome.code, 0);
    QVERIFY2(outcome.err.isEmpty(), outcome.err.constData());
    for (const QByteArray &line : lines)
        QVERIFY2(outcome.out.contains(line), outcome.out.constData());
    QCOMPARE(Rewritten(before), rewritten);
    QStringList now;
    // Lists the files in the folders below as well. The iterator promises no order, so both lists
    // are sorted before they are compared.
    QDirIterator files(QStringLiteral("t"), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        now << files.next();
    now.sort();
    // The exact set, so a backup that should not exist fails the test just as a missing one does.
    QStringList expected = before + made;
    expected.sort();
    QCOMPARE(now, expected);
    // What a backup made keeps: the first state.
    for (const QString &backup : made)
        QCOMPARE(ReadAll(backup), QByteArray("foo\n"));
}

// The same names come in as lines or separated by NUL, from standard input or from list.txt. Rows
// that read list.txt have an empty input.
void TestCliWalk::listFromStandardInput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("rewritten");
    QTest::addColumn<QByteArray>("err");
    const QStringList both {"a b.htm", "sub/c.htm"};
    // clang-format off
    QTest::newRow("lines from standard input") << QStringList{"--list", "-"} << QByteArray("a b.htm\r\nsub/c.htm\n") << 0 << both << QByteArray();
    QTest::newRow("NUL-separated, as find -print0 gives") << QStringList{"-0", "--list", "-"} << QByteArray("a b.htm\0sub/c.htm\0", 19) << 0 << both << QByteArray();
    // Shows why the NUL form is needed: read as lines, this one name would become two.
    QTest::newRow("a name with a line break, NUL-separated") << QStringList{"--null", "--list", "-"} << QByteArray("two\nlines.htm\0", 14) << 0 << QStringList{"two\nlines.htm"} << QByteArray();
    // The whole list is refused with exit code 2: "a b.htm" before the NUL is a good name, but no
    // file is changed. The message points to -0.
    QTest::newRow("a NUL in a list of lines is refused") << QStringList{"--list", "-"} << QByteArray("a b.htm\0sub/c.htm\n", 18) << 2 << QStringList{} << QByteArray("verbmill-cli: не удалось прочитать список -: в списке есть байт NUL (для такого списка задайте -0)\n");
    QTest::newRow("a NUL in a list file is refused") << QStringList{"--list", "list.txt"} << QByteArray() << 2 << QStringList{} << QByteArray("verbmill-cli: не удалось прочитать список list.txt: в списке есть байт NUL (для такого списка задайте -0)\n");
    QTest::newRow("a NUL-separated list file") << QStringList{"-0", "--list", "list.txt"} << QByteArray() << 0 << both << QByteArray();
    // clang-format on
}

void TestCliWalk::listFromStandardInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, code);
    QFETCH(QStringList, rewritten);
    QFETCH(QByteArray, err);
    const QStringList files {"a b.htm", "sub/c.htm", "two\nlines.htm"};
    MakeTree(files);
    // Written for every row, though just the last two read it. It is separated by NUL, so without
    // -0 it is refused and with -0 it gives both names.
    WriteFile(QStringLiteral("list.txt"), QByteArray("a b.htm\0sub/c.htm\0", 19));
    const Outcome outcome = Run(QStringList {"foo", "bar"} + arguments, {}, input);
    QCOMPARE(outcome.err, err);
    QCOMPARE(outcome.code, code);
    QCOMPARE(Rewritten(files), rewritten);
}

// The out column is what the output must begin with. The colour codes are the usual terminal ones:
// 32 green, 31 red, 36 cyan, 1 bold and 0 back to normal.
void TestCliWalk::colourAndQuiet_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("noColor");
    QTest::addColumn<QByteArray>("out");
    const QByteArray plain = "a.htm: замен 1, байт 4 -> 4\nb.htm: замен 0, байт 5 -> 5\n";
    // The line of a file with replacements is green; the line of b.htm, with none, stays plain.
    const QByteArray coloured = "\033[32ma.htm: замен 1, байт 4 -> 4\033[0m\nb.htm: замен 0, байт 5 -> 5\n";
    const QByteArray diff = "\033[1m--- a.htm\033[0m\n\033[1m+++ a.htm\033[0m\n\033[36m@@ -1,1 +1,1 @@\033[0m\n\033[31m-foo\033[0m\n\033[32m+bar\033[0m\n";
    // clang-format off
    QTest::newRow("auto, not a terminal") << QStringList{} << false << false << plain;
    QTest::newRow("auto, a terminal") << QStringList{} << true << false << coloured;
    QTest::newRow("auto, a terminal, NO_COLOR") << QStringList{} << true << true << plain;
    // An option given outright wins over what is found out: "always" colours despite NO_COLOR and
    // no terminal, and the next row's "never" leaves a terminal plain.
    QTest::newRow("always") << QStringList{"--color", "always"} << false << true << coloured;
    QTest::newRow("never") << QStringList{"--color=never"} << true << false << plain;
    QTest::newRow("a coloured diff") << QStringList{"--color", "always", "--diff"} << false << false << diff;
    QTest::newRow("quiet") << QStringList{"-q"} << true << false << QByteArray();
    // clang-format on
}

void TestCliWalk::colourAndQuiet()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, terminal);
    QFETCH(bool, noColor);
    QFETCH(QByteArray, out);
    WriteFile(QStringLiteral("a.htm"), "foo\n");
    // Five bytes without "foo", which gives the line with no replacements and sizes 5 -> 5.
    WriteFile(QStringLiteral("b.htm"), "none\n");
    CliEnvironment environment;
    environment.outputIsTerminal = terminal;
    environment.noColor = noColor;
    const Outcome outcome
        = Run(arguments + QStringList {"--no-journal", "foo", "bar", "a.htm", "b.htm"}, environment);
    QCOMPARE(outcome.code, 0);
    // The per-file lines, before the summary (on the error stream with a diff).
    QVERIFY2(outcome.out.startsWith(out), outcome.out.constData());
    // The summary is expected on the output except in two cases: the quiet row, whose empty text
    // stands for no output, and a diff, where it goes to the error stream. For the quiet row this
    // is the check that counts, as any output begins with an empty text.
    QCOMPARE(outcome.out.contains("Статус замены"), out.isEmpty() ? false : !arguments.contains(u"--diff"_qs));
}

// Runs without a window system. The include below is needed because a class with Q_OBJECT is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCliWalk)
#include "tst_cliwalk.moc"
