/*
 * Builds jobs from lists of paths and checks that their files, report names and folder identities
 * stay in step, index by index. The paths lie in a temporary folder that is laid out anew before
 * each test, and some are left missing on purpose. The last test looks up a stored template by a
 * name in another case.
 */
#include "jobbuilder.h"
#include "templatestore.h"
#include "testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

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
    void templateInAnyCase();

private:
    NativePath path(const char *name) const
    {
        return PathFromQString(m_dir->filePath(QString::fromUtf8(name)));
    }
    // Optional, so that init() can drop the folder of the test before and make a new one in its
    // place.
    std::optional<QTemporaryDir> m_dir;
};

void TestJobBuilder::init()
{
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
    // Nothing writes other.htm, so TreeJob has to take a path that is not on disk as it is given.
    const std::vector<NativePath> files = {path("site/a.htm"), path("site/sub/b.htm"), path("other.htm")};
    // The folder with and without its final slash; a file outside it keeps its whole path.
    for (const NativePath &folder : {path("site"), NativePath(path("site").native() + '/')}) {
        const ReplaceJob job = TreeJob(fields, folder, files);
        QCOMPARE(job.files, files);
        QCOMPARE(job.names,
            (std::vector<NativePath> {NativePath("a.htm"), NativePath("sub/b.htm"), path("other.htm")}));
        QCOMPARE(job.search, fields.search);
        QVERIFY(job.backup);
    }
}

void TestJobBuilder::walkedTakesEachFileOnce()
{
    QVERIFY(::link(path("site/a.htm").c_str(), path("site/hard.htm").c_str()) == 0);
    // The target is relative to the link's own folder, so it leads to site/a.htm.
    QVERIFY(::symlink("a.htm", path("site/soft.htm").c_str()) == 0);
    FolderIdentity site;
    site.set = true;
    // Not a real inode, just a value to recognise when the identity comes out in walkedFolders.
    site.inode = 7;
    WalkFound walk;
    walk.files = {path("site/a.htm"), path("site/sub/b.htm")};
    walk.folders = {site, site};
    WalkFound named; // names given on their own: a hard link, a link, a missing name twice, b again
    named.files = {path("site/hard.htm"), path("site/soft.htm"), path("gone.htm"),
        path("site/../gone.htm"), path("site/sub/b.htm"), path("c.htm")};
    // One identity for each file, all left unset, since these names did not come from a walked
    // folder.
    named.folders.resize(named.files.size());
    const ReplaceJob job = WalkedJob(ReplaceJob {}, {walk, named});
    // Of the eight names four stay. The hard and the symbolic link both lead to a.htm, which is
    // taken already, site/../gone.htm is gone.htm spelt another way, and b.htm is repeated. The
    // missing names cannot be compared as files on disk, yet each is kept once.
    QCOMPARE(job.files, (std::vector<NativePath> {path("site/a.htm"), path("site/sub/b.htm"),
                            path("gone.htm"), path("c.htm")}));
    QCOMPARE(job.names, job.files);
    QCOMPARE(job.walkedFolders.size(), std::size_t(4));
    // Each kept file brings its own identity along: the first two have the walked one, gone.htm
    // and c.htm an unset one.
    QVERIFY(job.walkedFolders[0].set && job.walkedFolders[1].inode == 7);
    QVERIFY(!job.walkedFolders[2].set && !job.walkedFolders[3].set);
}

void TestJobBuilder::templateInAnyCase()
{
    const QString file = m_dir->filePath(QStringLiteral("Verbmill.ini"));
    WriteFile(file, "[ReplaceShablon]\r\nOld Text=new\r\n[ReplaceShablonOptions]\r\nOld Text=Regex\r\n");
    const TemplateStore store(file);
    const std::optional<Template> found = FindTemplate(store, QStringLiteral("old text"));
    QVERIFY(found);
    // The name comes back as it is stored, not as it was asked for.
    QCOMPARE(found->search, QStringLiteral("Old Text"));
    QCOMPARE(found->replacement, QStringLiteral("new"));
    QCOMPARE(found->options, (SearchOptions {false, false, true}));
    // Only the case may differ: the beginning of a name does not find it.
    QVERIFY(!FindTemplate(store, QStringLiteral("old")));
}

QTEST_GUILESS_MAIN(TestJobBuilder)
#include "tst_jobbuilder.moc"
