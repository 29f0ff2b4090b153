/*
 * Checks ListFolder and SortWithoutCase, the first against real folder trees. A table row
 * describes a tree in a short entry notation; MakeEntries builds it in a temporary folder, and the
 * names returned are compared with the expected list, order included. A second test provokes
 * failures and checks that the errno value comes back, with no names, for both kinds of entry. The
 * sort is then tested alone on plain lists, where neither a mask nor the file system plays a part.
 */
#include "listing.h"
#include "nativename.h"
#include "treefixture.h"
#include "writefailure.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <optional>
#include <string>

#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace treefixture;
using verbmill::EntryKind;
using verbmill::FolderListing;
using verbmill::ListFolder;

// Needed so that the enum can be a column of the test tables; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(verbmill::EntryKind)

using verbmill::testsupport::NobodyFsUid;

namespace {

// bind creates the entry in the file system and closing the descriptor does not remove it, so a
// socket file stays behind with nobody listening.
bool MakeSocket(const std::string &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // A path that exactly fills the array is refused too: one zero byte of the zeroed structure
    // must remain behind it as the terminator.
    if (path.size() >= sizeof address.sun_path)
        return false;
    path.copy(address.sun_path, path.size());
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (sock < 0)
        return false;
    const bool bound = ::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(sock);
    return bound;
}

// Entries under root: "name" is a file, "name/" a folder, "name@target" a link to target,
// "name|" a named pipe, "name=" a socket.
bool MakeEntries(const std::string &root, const QStringList &entries)
{
    // Entries are made in list order, so a folder must stand before anything inside it, as
    // "locked/" does before "locked/a.htm". A link may stand before its target.
    for (const QString &entry : entries) {
        // Cuts off the type mark. The link and plain file branches build their own path, since
        // their last character belongs to a name.
        const std::string path = root + '/' + verbmill::NameToNative(entry.chopped(1));
        bool made = false;
        // The closing marks are tested before the "@", so an entry such as "a@b/" makes a folder
        // named "a@b" and not a link.
        if (entry.endsWith(u'/')) {
            made = MakeDir(path);
        } else if (entry.endsWith(u'|')) {
            made = ::mkfifo(path.c_str(), 0644) == 0;
        } else if (entry.endsWith(u'=')) {
            made = MakeSocket(path);
        } else if (const qsizetype at = entry.indexOf(u'@'); at >= 0) {
            // "ln@b" makes the link root/ln with the target "b". The split is at the first "@", so
            // a target may contain another one but a link's name may not.
            made = MakeLink(verbmill::NameToNative(entry.mid(at + 1)),
                root + '/' + verbmill::NameToNative(entry.left(at)));
        } else {
            made = MakeFile(root + '/' + verbmill::NameToNative(entry));
        }
        if (!made)
            return false;
    }
    return true;
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name without that ending. Qt
// Test pairs them by name, so rename both together.
class TestListing : public QObject {
    Q_OBJECT

private slots:
    void listsByRule_data();
    void listsByRule();
    void failureGivesErrno_data();
    void failureGivesErrno();
    void sortWithoutCase_data();
    void sortWithoutCase();
};

void TestListing::listsByRule_data()
{
    // Column names and types must agree with the QFETCH lines in listsByRule; a mismatch is
    // noticed at run time, not by the compiler.
    QTest::addColumn<EntryKind>("kind");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QStringList>("expected");

    const EntryKind files = EntryKind::Files;
    const EntryKind folders = EntryKind::Folders;
    // clang-format off
    QTest::newRow("one mask") << files << QStringList {"a.htm", "b.txt", "c.html"} << "*.htm" << QStringList {"a.htm"};
    // The masks stand in another order than the names, so the result is seen to follow the names
    // and not the masks.
    QTest::newRow("several masks") << files << QStringList {"a.htm", "b.txt", "c.css", "d.php"} << "*.htm;*.php;*.txt" << QStringList {"a.htm", "b.txt", "d.php"};
    // Cut at the semicolons, this mask has three empty parts around "*.txt"; a.htm staying out
    // shows that an empty part does not stand for all files.
    QTest::newRow("empty mask parts skipped") << files << QStringList {"a.htm", "b.txt"} << ";*.txt;;" << QStringList {"b.txt"};
    QTest::newRow("empty mask matches no file") << files << QStringList {"a.htm", "README"} << "" << QStringList {};
    QTest::newRow("mask without regard to case") << files << QStringList {"a.htm", "b.HTM", "c.html"} << "*.Htm" << QStringList {"a.htm", "b.HTM"};
    QTest::newRow("star dot star takes names without a dot") << files << QStringList {"README", "a.txt"} << "*.*" << QStringList {"a.txt", "README"};
    QTest::newRow("hidden files left out") << files << QStringList {".hidden.htm", ".htm", "page.htm"} << "*.htm" << QStringList {"page.htm"};
    QTest::newRow("link to a file listed") << files << QStringList {"real.htm", "link.htm@real.htm"} << "*.htm" << QStringList {"link.htm", "real.htm"};
    // The rule for hidden files looks at the link's own name, not at its target's.
    QTest::newRow("link to a hidden file listed by its own name") << files << QStringList {".real.htm", "shown.htm@.real.htm"} << "*.htm" << QStringList {"shown.htm"};
    QTest::newRow("link matched by its own name") << files << QStringList {"real.txt", "link.htm@real.txt"} << "*.htm" << QStringList {"link.htm"};
    // The name fits the mask, so it is the kind of the target that keeps the link out.
    QTest::newRow("link to a folder is no file") << files << QStringList {"sub/", "sub.htm@sub"} << "*.htm" << QStringList {};
    QTest::newRow("dangling link left out") << files << QStringList {"dangling.htm@missing.htm", "page.htm"} << "*.htm" << QStringList {"page.htm"};
    QTest::newRow("link loop left out") << files << QStringList {"a.htm@b.htm", "b.htm@a.htm"} << "*.htm" << QStringList {};
    QTest::newRow("FIFO left out") << files << QStringList {"pipe.htm|", "page.htm"} << "*.htm" << QStringList {"page.htm"};
    QTest::newRow("link to a FIFO left out") << files << QStringList {"pipe.htm|", "pipelink.htm@pipe.htm"} << "*.*" << QStringList {};
    QTest::newRow("socket left out") << files << QStringList {"socket.htm=", "page.htm"} << "*.*" << QStringList {"page.htm"};
    QTest::newRow("name with LF left out") << files << QStringList {"broken\nname.htm", "fine.htm"} << "*.htm" << QStringList {"fine.htm"};
    QTest::newRow("name with CR left out") << files << QStringList {"broken\rname.htm", "fine.htm"} << "*.htm" << QStringList {"fine.htm"};
    QTest::newRow("link named with LF left out") << files << QStringList {"fine.htm", "link\n.htm@fine.htm"} << "*.htm" << QStringList {"fine.htm"};
    QTest::newRow("folder is no file") << files << QStringList {"folder.htm/", "page.htm"} << "*.htm" << QStringList {"page.htm"};
    // b.htm comes before B2.htm because "." (46) is lower than "2" (50) at the second character.
    QTest::newRow("files sorted without case") << files << QStringList {"b.htm", "C.htm", "a.htm", "B2.htm"} << "*.htm" << QStringList {"a.htm", "b.htm", "B2.htm", "C.htm"};
    // Names equal but for case need a second rule, which puts upper case first. This row and the
    // next make the files in opposite orders, so the order of creation must not show in the
    // result.
    QTest::newRow("case twins, lower made first") << files << QStringList {"a.htm", "A.htm", "b.htm", "B.htm"} << "*.htm" << QStringList {"A.htm", "a.htm", "B.htm", "b.htm"};
    QTest::newRow("case twins, upper made first") << files << QStringList {"B.htm", "b.htm", "A.htm", "a.htm"} << "*.htm" << QStringList {"A.htm", "a.htm", "B.htm", "b.htm"};
    // By plain code order Яблоко (U+042F) would stand before арбуз (U+0430).
    QTest::newRow("Cyrillic sorted without case") << files << QStringList {"Яблоко.htm", "арбуз.htm", "Банан.htm"} << "*.htm" << QStringList {"арбуз.htm", "Банан.htm", "Яблоко.htm"};
    QTest::newRow("empty folder") << files << QStringList {} << "*.*" << QStringList {};

    QTest::newRow("folders and links to them") << folders << QStringList {"b/", "A/", "ln@b", "page.htm"} << "" << QStringList {"A", "b", "ln"};
    QTest::newRow("mask not used for folders") << folders << QStringList {"site/", "pages.htm/"} << "*.htm" << QStringList {"pages.htm", "site"};
    QTest::newRow("hidden folders left out") << folders << QStringList {".cache/", ".git@site", "site/"} << "" << QStringList {"site"};
    QTest::newRow("link to a file is no folder") << folders << QStringList {"page.htm", "ln@page.htm"} << "" << QStringList {};
    QTest::newRow("dangling link is no folder") << folders << QStringList {"ln@nowhere", "sub/"} << "" << QStringList {"sub"};
    QTest::newRow("FIFO is no folder") << folders << QStringList {"pipe|", "sub/"} << "" << QStringList {"sub"};
    // Unlike a file, a folder with a line break in its name is kept.
    QTest::newRow("folder named with LF listed") << folders << QStringList {"two\nlines/"} << "" << QStringList {"two\nlines"};
    QTest::newRow("folders sorted without case") << folders << QStringList {"яма/", "Ель/", "c d/", "B/", "a/"} << "" << QStringList {"a", "B", "c d", "Ель", "яма"};
    // clang-format on
}

void TestListing::listsByRule()
{
    QFETCH(EntryKind, kind);
    QFETCH(QStringList, entries);
    QFETCH(QString, mask);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(MakeEntries(RootOf(dir), entries));

    const FolderListing listing = ListFolder(dir.path(), kind, mask);
    QVERIFY(listing.ok);
    QCOMPARE(listing.errnoValue, 0);
    QCOMPARE(listing.names, expected);
}

void TestListing::failureGivesErrno_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("errnoValue");

    // clang-format off
    QTest::newRow("missing folder") << "missing" << ENOENT;
    QTest::newRow("empty path") << "" << ENOENT;
    QTest::newRow("a file") << "file.htm" << ENOTDIR;
    QTest::newRow("parent is a file") << "file.htm/sub" << ENOTDIR;
    // A plain open of a FIFO for reading blocks until a writer comes, so a wrong way of opening
    // would hang here instead of failing.
    QTest::newRow("a FIFO, without waiting for a writer") << "pipe" << ENOTDIR;
    QTest::newRow("dangling link") << "dangling" << ENOENT;
    QTest::newRow("unreadable folder") << "locked" << EACCES;
    // clang-format on
}

void TestListing::failureGivesErrno()
{
    QFETCH(QString, path);
    QFETCH(int, errnoValue);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = RootOf(dir);
    // Open to others, so that a folder below is refused for its own mode only.
    QCOMPARE(::chmod(root.c_str(), 0755), 0);
    QVERIFY(
        MakeEntries(root, {"file.htm", "pipe|", "dangling@missing", "locked/", "locked/a.htm"}));
    // Taken away only after locked/a.htm has been made inside.
    QCOMPARE(::chmod((root + "/locked").c_str(), 0), 0);
    // Runs on a failed check or a skip as well. It is declared after dir and before asUser, so
    // asUser is destroyed first, then the mode is restored, and then dir removes the tree.
    const auto unlock = qScopeGuard([&] { ::chmod((root + "/locked").c_str(), 0755); });
    // dir.filePath of an empty string would name the temporary folder itself, which can be listed.
    const QString folder = path.isEmpty() ? QString() : dir.filePath(path);

    std::optional<NobodyFsUid> asUser;
    // Root is not held back by mode bits, so the "locked" row would not fail for it.
    if (::geteuid() == 0) {
        asUser.emplace();
        if (!asUser->active())
            QSKIP("running as root and the file-system identity cannot be dropped");
    }
    for (const EntryKind kind : {EntryKind::Files, EntryKind::Folders}) {
        const FolderListing listing = ListFolder(folder, kind, QStringLiteral("*.*"));
        QVERIFY(!listing.ok);
        QCOMPARE(listing.errnoValue, errnoValue);
        QVERIFY(listing.names.isEmpty());
    }
}

void TestListing::sortWithoutCase_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("expected");

    // clang-format off
    QTest::newRow("case left aside") << QStringList {"b", "C", "a", "B2"} << QStringList {"a", "b", "B2", "C"};
    QTest::newRow("case twins, lower first in") << QStringList {"a", "A"} << QStringList {"A", "a"};
    QTest::newRow("case twins, upper first in") << QStringList {"A", "a"} << QStringList {"A", "a"};
    QTest::newRow("three case twins") << QStringList {"ab", "Ab", "AB", "aB"} << QStringList {"AB", "Ab", "aB", "ab"};
    QTest::newRow("shorter name first") << QStringList {"Abc", "ab", "A"} << QStringList {"A", "ab", "Abc"};
    // "_" (95) lies between the upper-case and the lower-case letters, so its place before "A"
    // shows that names are compared in lower case.
    QTest::newRow("digits and underscore before letters") << QStringList {"b", "_x", "1", "A"} << QStringList {"1", "_x", "A", "b"};
    // The order is by character code, not by alphabet: in lower case ё is U+0451 and comes after
    // я, U+044F.
    QTest::newRow("Cyrillic") << QStringList {"Яма", "ель", "Ёж", "Арбуз"} << QStringList {"Арбуз", "ель", "Яма", "Ёж"};
    QTest::newRow("no names") << QStringList {} << QStringList {};
    // clang-format on
}

void TestListing::sortWithoutCase()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, expected);
    verbmill::SortWithoutCase(names);
    QCOMPARE(names, expected);
}

QTEST_GUILESS_MAIN(TestListing)
#include "tst_listing.moc"
