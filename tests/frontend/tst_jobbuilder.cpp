/*
 * Lays out small folders on disk, builds jobs from them by selection, page list, tree and walk,
 * and compares the files, names, backup marks and identities the jobs carry. init() prepares a
 * fresh folder before each test, and path() turns a name below it into a full native path. Hard
 * and symbolic links are made with POSIX calls, since two names can lead to one file however
 * differently they are spelled. One test looks up a template in an ini file instead.
 */
#include "jobbuilder.h"
#include "templatestore.h"
#include "walk.h"
#include "testfiles.h"
#include "verbmill/backup.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

using namespace verbmill;
using namespace verbmill::testsupport;

// The jobs a front end builds: which files they take, and how their report names them.
class TestJobBuilder : public QObject {
    Q_OBJECT
private slots:
    void init();
    void treeNamesBelowFolder();
    void walkedTakesEachFileOnce();
    void walkTellsFilesApartByTheirListing_data();
    void walkTellsFilesApartByTheirListing();
    void templateInAnyCase();
    void backupsMarked_data();
    void backupsMarked();

private:
    // Needs the folder that init() makes, as it dereferences m_dir. The name need not exist on
    // disk: the tests also use it for missing files.
    NativePath path(const char *name) const
    {
        return PathFromQString(m_dir->filePath(QString::fromUtf8(name)));
    }
    std::optional<QTemporaryDir> m_dir;
};

void TestJobBuilder::init()
{
    // Qt Test calls init() before each test function and each data row. emplace() destroys the
    // previous QTemporaryDir, which removes its files, so links and files made by one row can't
    // reach the next.
    m_dir.emplace();
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("site/sub")));
    WriteFile(m_dir->filePath(QStringLiteral("site/a.htm")), "a");
    WriteFile(m_dir->filePath(QStringLiteral("site/sub/b.htm")), "b");
}

void TestJobBuilder::treeNamesBelowFolder()
{
    ReplaceJob fields;
    fields.search = QStringLiteral("a");
    fields.backup = true;
    const std::vector<NativePath> files = {path("site/a.htm"), path("site/sub/b.htm"), path("other.htm")};
    // The folder with and without its final slash; a file outside it keeps its whole path.
    for (const NativePath &folder : {path("site"), NativePath(path("site").native() + '/')}) {
        const ReplaceJob job = TreeJob(fields, folder, files);
        QCOMPARE(job.files, files);
        QCOMPARE(job.names,
            (std::vector<NativePath> {NativePath("a.htm"), NativePath("sub/b.htm"), path("other.htm")}));
        // The builder adds files and names to the fields it is given; the search and the backup
        // choice must come through unchanged.
        QCOMPARE(job.search, fields.search);
        QVERIFY(job.backup);
    }
}

void TestJobBuilder::walkedTakesEachFileOnce()
{
    QVERIFY(::link(path("site/a.htm").c_str(), path("site/hard.htm").c_str()) == 0);
    QVERIFY(::symlink("a.htm", path("site/soft.htm").c_str()) == 0);
    FolderIdentity site;
    site.set = true;
    // A made-up number, used only to see that the identity given by the walk arrives in the job
    // beside the same file.
    site.inode = 7;
    WalkFound walk;
    walk.files = {path("site/a.htm"), path("site/sub/b.htm")};
    walk.folders = {site, site};
    WalkFound named; // names given on their own: a hard link, a link, a missing name twice, b again
    named.files = {path("site/hard.htm"), path("site/soft.htm"), path("gone.htm"),
        path("site/../gone.htm"), path("site/sub/b.htm"), path("c.htm")};
    // The folders run parallel to the files, so each loose name needs an entry too; these stay
    // unset because no walk listed them.
    named.folders.resize(named.files.size());
    const ReplaceJob job = WalkedJob(ReplaceJob {}, {walk, named});
    // Six loose names shrink to two. The hard link and the symbolic link both lead to a.htm, b.htm
    // was walked already, and the second gone.htm is the first one spelled through site/..
    // instead. c.htm is missing as well, but it is a different name and stays.
    QCOMPARE(job.files, (std::vector<NativePath> {path("site/a.htm"), path("site/sub/b.htm"),
                            path("gone.htm"), path("c.htm")}));
    QCOMPARE(job.names, job.files);
    // Dropping a duplicate must drop its folder entry too, or later files would get the identity
    // of another. The first two entries come from the walk and the last two from the loose names.
    QCOMPARE(job.walkedFolders.size(), std::size_t(4));
    QVERIFY(job.walkedFolders[0].set && job.walkedFolders[1].inode == 7);
    QVERIFY(!job.walkedFolders[2].set && !job.walkedFolders[3].set);
}

void TestJobBuilder::walkTellsFilesApartByTheirListing_data()
{
    QTest::addColumn<bool>("recurse");
    QTest::newRow("the tree") << true;
    // One folder, sorted by name after the walk: each file keeps its own inode.
    QTest::newRow("one folder") << false;
}

// The walk's plan tells files apart by the inode each folder's listing gives, for every plain
// file: a hard link, a link and a folder walked twice still give each file once, each with the
// inode the file has, and a link with none (it is resolved when the run opens it).
void TestJobBuilder::walkTellsFilesApartByTheirListing()
{
    QFETCH(bool, recurse);
    // The mixed case tells the orders apart: by bytes Zeta.htm comes before beta.htm, without
    // regard to case it comes after.
    for (const char *name : {"site/Zeta.htm", "site/beta.htm", "site/Alpha.htm"})
        WriteFile(m_dir->filePath(QString::fromUtf8(name)), name);
    QVERIFY(::link(path("site/a.htm").c_str(), path("site/hard.htm").c_str()) == 0);
    QVERIFY(::symlink("beta.htm", path("site/soft.htm").c_str()) == 0);
    // In the sorted folder 0link.htm comes ahead of Zeta.htm, so the link is the one kept, while
    // soft.htm comes after beta.htm and is dropped.
    QVERIFY(::symlink("Zeta.htm", path("site/0link.htm").c_str()) == 0);
    WalkChoice choice;
    choice.recurse = recurse;
    choice.ignoreRules = false;
    const std::vector<WalkFound> walks
        = WalkPaths({path("site"), path("site")}, choice, WalkHooks {});
    const ReplaceJob job = WalkedJob(ReplaceJob {}, walks);
    QCOMPARE(job.walkedFolders.size(), job.files.size());
    std::set<std::pair<dev_t, ino_t>> seen;
    QStringList names;
    for (std::size_t at = 0; at < job.files.size(); ++at) {
        struct stat own { };
        struct stat led { };
        // lstat() describes the entry itself and stat() the file it leads to: the first tells
        // whether the entry is a link, the second which file would be opened.
        QVERIFY(::lstat(job.files[at].c_str(), &own) == 0 && ::stat(job.files[at].c_str(), &led) == 0);
        // Device and inode together identify a file. insert() reports false for a pair already
        // seen, so a file taken twice fails here under its name.
        QVERIFY2(seen.insert({led.st_dev, led.st_ino}).second, job.files[at].c_str());
        const FolderIdentity &listed = job.walkedFolders[at];
        QVERIFY(listed.set);
        QCOMPARE(listed.fileInode, S_ISLNK(own.st_mode) ? std::uint64_t(0) : std::uint64_t(own.st_ino));
        names << PathToQString(job.files[at].filename());
    }
    // Of a.htm and its hard link, of each link and the file it leads to: the first the walk
    // took. Every file of the folder (and of the tree) is there once.
    QCOMPARE(seen.size(), std::size_t(recurse ? 5 : 4));
    // The order by name is promised for a single folder only, so the order of the tree is left
    // unchecked.
    if (!recurse) {
        QStringList sorted = names;
        std::sort(sorted.begin(), sorted.end(),
            [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        QCOMPARE(names, sorted);
    }
}

void TestJobBuilder::templateInAnyCase()
{
    const QString file = m_dir->filePath(QStringLiteral("Verbmill.ini"));
    // The key is the search text. The first section gives its replacement, and the second gives
    // options under the same key.
    WriteFile(file, "[ReplaceShablon]\r\nOld Text=new\r\n[ReplaceShablonOptions]\r\nOld Text=Regex\r\n");
    const TemplateStore store(file);
    const std::optional<Template> found = FindTemplate(store, QStringLiteral("old text"));
    QVERIFY(found);
    // The lookup ignores case, but the search text must keep the spelling of the ini file, not
    // that of the request.
    QCOMPARE(found->search, QStringLiteral("Old Text"));
    QCOMPARE(found->replacement, QStringLiteral("new"));
    QCOMPARE(found->options, (SearchOptions {false, false, true}));
    // The whole name has to match; the beginning of one is not enough.
    QVERIFY(!FindTemplate(store, QStringLiteral("old")));
}

// A name counts as a backup only when the name without its mark belongs to a plain file in the
// same folder. The mark _backup stands before the first dot, or in front of a name without dots,
// and its case and that of the rest must match exactly.
void TestJobBuilder::backupsMarked_data()
{
    QTest::addColumn<QStringList>("present"); // in a folder of their own; "NAME/" a folder
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("backup");

    // clang-format off
    QTest::newRow("beside its file") << QStringList{"index.htm", "index_backup.htm"} << "index_backup.htm" << true;
    QTest::newRow("the file itself") << QStringList{"index.htm", "index_backup.htm"} << "index.htm" << false;
    QTest::newRow("alone: an ordinary file") << QStringList{"x_backup.htm"} << "x_backup.htm" << false;
    QTest::newRow("the mark in another case") << QStringList{"index.htm", "index_BACKUP.htm"} << "index_BACKUP.htm" << false;
    QTest::newRow("beside a name of another case") << QStringList{"Index.htm", "index_backup.htm"} << "index_backup.htm" << false;
    // Taking away one mark leaves a_backup.htm, which is present, so a backup can itself have a
    // backup.
    QTest::newRow("a backup's backup") << QStringList{"a_backup.htm", "a_backup_backup.htm"} << "a_backup_backup.htm" << true;
    QTest::newRow("dotless") << QStringList{"README", "_backupREADME"} << "_backupREADME" << true;
    QTest::newRow("two dots") << QStringList{"jquery.min.js", "jquery_backup.min.js"} << "jquery_backup.min.js" << true;
    QTest::newRow("its name a folder") << QStringList{"index.htm/", "index_backup.htm"} << "index_backup.htm" << false;
    QTest::newRow("in a sub-folder, its file beside") << QStringList{"sub/index.htm", "sub/index_backup.htm"} << "sub/index_backup.htm" << true;
    QTest::newRow("in a sub-folder, its name above") << QStringList{"index.htm", "sub/index_backup.htm"} << "sub/index_backup.htm" << false;
    // clang-format on
}

void TestJobBuilder::backupsMarked()
{
    QFETCH(QStringList, present);
    QFETCH(QString, file);
    QFETCH(bool, backup);
    QDir root(m_dir->filePath(QStringLiteral("b")));
    for (const QString &name : present) {
        // mkpath() makes the folder itself for a name ending in a slash, and the parent otherwise.
        // For a bare file name the parent is ".", which creates root, so the files can be written
        // into it.
        QVERIFY(root.mkpath(name.endsWith(u'/') ? name : QFileInfo(name).path()));
        if (!name.endsWith(u'/'))
            WriteFile(root.filePath(name), "foo");
    }
    const NativePath whole = PathFromQString(root.filePath(file));
    QCOMPARE(IsBackup(whole), backup);
    WalkFound walk;
    walk.files = {whole};
    walk.folders.resize(1);
    // A job without backups carries an empty list, not a list holding false.
    const std::vector<bool> marked = backup ? std::vector<bool> {true} : std::vector<bool> {};
    for (const bool take : {false, true}) {
        ReplaceJob fields;
        fields.takeBackups = take;
        // The same single file goes through each way of building a job, so the marks can't depend
        // on how the file was chosen. The selection takes a folder and bare names, the others take
        // whole paths.
        const std::vector<ReplaceJob> jobs {
            SelectionJob(fields, whole.parent_path(), {whole.filename()}),
            PageListJob(fields, {whole}),
            TreeJob(fields, PathFromQString(root.path()), {whole}),
            WalkedJob(fields, {walk}),
        };
        for (const ReplaceJob &job : jobs) {
            QCOMPARE(job.files, std::vector<NativePath> {whole});
            QCOMPARE(job.backups, take ? std::vector<bool> {} : marked);
            // A marked backup stays among the files but is left out of the total. index_backup.htm
            // beside index.htm counts 0 by default and 1 with takeBackups set, when the job
            // carries no marks.
            QCOMPARE(RunTotalOf(job), take || !backup ? 1 : 0);
        }
    }
}

QTEST_GUILESS_MAIN(TestJobBuilder)
#include "tst_jobbuilder.moc"
